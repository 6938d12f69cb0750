/*
 * Serves OpenAI-style chat completion streams and the model list, following a script that is read
 * fresh for each request. install registers both routes, and the relay can also call handle
 * directly. handle first lets Scripted::refused answer redirects, silence, key mismatches and
 * scripted pre-stream errors, then lets ImageCheck answer. Otherwise it builds the whole event
 * stream as a list of writes, which Scripted::send delivers with the script's pacing and breakage.
 * errorBody gives the JSON error shape used whenever a status is answered without a scripted body.
 */
#include "OpenAIProvider.h"

#include "ImageCheck.h"
#include "StandinServer.h"

#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;

namespace {

// Every chunk has the same id, model and created fields; only the delta and finish_reason vary,
// and "usage" stays null unless a caller overwrites it.
json openAIChunk(const json &delta, const json &finishReason)
{
    return {{"id", "chatcmpl-standin"},
            {"object", "chat.completion.chunk"},
            {"created", 1753357673},
            {"model", "standin-model"},
            {"choices",
             json::array({{{"index", 0}, {"delta", delta}, {"logprobs", nullptr}, {"finish_reason", finishReason}}})},
            {"usage", nullptr}};
}

} // namespace

std::string OpenAIProvider::errorBody(int status)
{
    // Statuses other than 401, 429 and 404 keep this generic body with a null code; for example,
    // 503 gives type "server_error" and code null.
    std::string message = "The server had an error while processing your request. Sorry about that!";
    std::string type = "server_error";
    json code = nullptr;
    if (status == 401) {
        message = "Incorrect API key provided: sk-wr***ng.";
        type = "invalid_request_error";
        code = "invalid_api_key";
    } else if (status == 429) {
        message = "Rate limit reached for requests";
        type = "requests";
        code = "rate_limit_exceeded";
    } else if (status == 404) {
        message = "The model `x` does not exist or you do not have access to it.";
        type = "invalid_request_error";
        code = "model_not_found";
    }
    return json{{"error", {{"message", message}, {"type", type}, {"param", nullptr}, {"code", code}}}}.dump();
}

void OpenAIProvider::install(StandinServer &server, const std::string &prefix)
{
    // The "(/.*)?" group lets any segments sit between the prefix and /chat/completions, so
    // /openai/v1/chat/completions matches as well as /openai/chat/completions.
    server.http().Post(prefix + "(/.*)?/chat/completions",
                       [this](const httplib::Request &req, httplib::Response &res) { handle(req, res, false); });
    server.http().Get(prefix + "(/.*)?/models", [this](const httplib::Request &req, httplib::Response &res) {
        // One copy is taken, so a concurrent setScript cannot change the answer halfway through.
        const ProviderScript s = m_script.get();
        // This route is only reached directly, so viaRelay is false and the Bearer key must match
        // unless expectedKey is empty.
        if (!Scripted::refused(res, s, Scripted::keyAccepted(s, false, Scripted::bearer(req)), 401, &errorBody))
            Scripted::sendJson(res, 200, ModelLists::openAIBody(m_models.get()));
    });
}

void OpenAIProvider::handle(const httplib::Request &req, httplib::Response &res, bool viaRelay) const
{
    ProviderScript s = m_script.get();
    if (Scripted::refused(res, s, Scripted::keyAccepted(s, viaRelay, Scripted::bearer(req)), 401, &errorBody))
        return;
    // When ImageCheck answers the request itself, no stream is sent.
    if (ImageCheck::answer(ImageCheck::Shape::OpenAI, req, res, s))
        return;
    const std::string eol = Scripted::eol(s);
    std::vector<std::string> writes;
    if (s.commentLines)
        writes.push_back(": OPENROUTER PROCESSING" + eol + eol);
    // The opening chunk announces the assistant role with empty content, before any reasoning or
    // text.
    writes.push_back(Scripted::dataLine(s, openAIChunk({{"role", "assistant"}, {"content", ""}}, nullptr).dump()) +
                     eol);
    // Reasoning deltas carry null content, which lets a client tell them apart from answer text.
    for (const std::string &thought : s.thinkingPieces)
        writes.push_back(
            Scripted::dataLine(s, openAIChunk({{"content", nullptr}, {"reasoning_content", thought}}, nullptr).dump()) +
            eol);
    for (size_t i = 0; i < s.pieces.size(); ++i) {
        writes.push_back(Scripted::dataLine(s, openAIChunk({{"content", s.pieces[i]}}, nullptr).dump()) + eol);
        // The comment goes after the first piece, so comment lines sit between data lines rather
        // than only at the start.
        if (s.commentLines && i == 0)
            writes.push_back(": keep-alive" + eol + eol);
        // With MidStreamError the stream stops after exactly one piece: an error chunk with
        // finish_reason "error" follows, and no stop chunk, usage or [DONE] is written. With no
        // pieces, the loop never runs and the normal ending is sent.
        if (s.outcome == ProviderScript::Outcome::MidStreamError && i == 0) {
            json error = openAIChunk({{"content", ""}}, "error");
            error["error"] = {{"code", "server_error"}, {"message", "Provider disconnected unexpectedly"}};
            writes.push_back(Scripted::dataLine(s, error.dump()) + eol);
            Scripted::send(res, "text/event-stream", writes, s);
            return;
        }
    }
    writes.push_back(Scripted::dataLine(s, openAIChunk(json::object(), "stop").dump()) + eol);
    if (s.usageChunk) {
        json usage = openAIChunk(json::object(), nullptr);
        // The usage chunk has an empty choices array. With two thinking pieces, completion_tokens
        // becomes 3 + 2 = 5 and reasoning_tokens becomes 2, while total_tokens stays 12.
        usage["choices"] = json::array();
        usage["usage"] = {{"prompt_tokens", 9}, {"completion_tokens", 3}, {"total_tokens", 12}};
        if (!s.thinkingPieces.empty()) {
            usage["usage"]["completion_tokens"] = 3 + int(s.thinkingPieces.size());
            usage["usage"]["completion_tokens_details"] = {{"reasoning_tokens", int(s.thinkingPieces.size())}};
        }
        writes.push_back(Scripted::dataLine(s, usage.dump()) + eol);
    }
    if (s.outcome != ProviderScript::Outcome::NoTerminator) {
        std::string done = Scripted::dataLine(s, "[DONE]") + eol;
        // The extra line is added to the same write as [DONE], so both leave together unless
        // chunkSize re-cuts the body.
        if (s.extraAfterDone)
            done += Scripted::dataLine(s, openAIChunk({{"content", "AFTER-DONE"}}, nullptr).dump()) + eol;
        writes.push_back(done);
    }
    Scripted::send(res, "text/event-stream", writes, s);
}
