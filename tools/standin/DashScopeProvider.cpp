/*
 * Stands in for DashScope's OpenAI-compatible mode: install registers a streaming chat route and a
 * model-list route, and handle turns the current ProviderScript into a list of server-sent event
 * writes. Each request works on its own copy of the script, so ImageCheck may replace its pieces
 * without touching the stored script. dashScopeChunk and choice build every event, and errorBody
 * supplies the bodies of refused requests.
 */
#include "DashScopeProvider.h"

#include "ImageCheck.h"
#include "StandinServer.h"

#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;

namespace {

// Uses ordered_json so keys keep insertion order and "choices" leads each chunk, the order the
// service uses.
json dashScopeChunk(const json &choices, const json &usage)
{
    return {{"choices", choices},    {"object", "chat.completion.chunk"}, {"usage", usage},
            {"created", 1715931028}, {"system_fingerprint", nullptr},     {"model", "qwen-plus"},
            {"id", "chatcmpl-3bb0"}};
}

// Wraps one delta in a single-element choices array at index 0; finishReason is null except on the
// closing chunk.
json choice(const json &delta, const json &finishReason)
{
    return json::array({{{"finish_reason", finishReason}, {"delta", delta}, {"index", 0}, {"logprobs", nullptr}}});
}

} // namespace

std::string DashScopeProvider::errorBody(int status)
{
    if (status == 401) {
        // The trailing space in the message is what the service sends.
        return json{{"error",
                     {{"message", "Incorrect API key provided. "},
                      {"type", "invalid_request_error"},
                      {"param", nullptr},
                      {"code", "invalid_api_key"}}},
                    {"request_id", "0a1b2c3d-standin"}}
            .dump();
    }
    if (status == 429) {
        return json{{"error",
                     {{"message", "Requests rate limit exceeded, please try again later."},
                      {"type", "limit_requests"},
                      {"param", nullptr},
                      {"code", "limit_requests"}}}}
            .dump();
    }
    // Any status other than 401 and 429 gets this same internal-error body, whatever its number.
    return json{{"error",
                 {{"message", "The server had an error."},
                  {"type", "internal_error"},
                  {"param", nullptr},
                  {"code", "internal_error"}}}}
        .dump();
}

void DashScopeProvider::install(StandinServer &server, const std::string &prefix)
{
    // The optional group lets the pattern match the prefix itself as well as any path below it.
    server.http().Post(prefix + "(/.*)?",
                       [this](const httplib::Request &req, httplib::Response &res) { handle(req, res, false); });
    server.http().Get(
        prefix + "(/.*)?/compatible-mode/v1/models", [this](const httplib::Request &req, httplib::Response &res) {
            // The listing always checks the key as a direct request, with viaRelay false.
            const ProviderScript s = m_script.get();
            if (!Scripted::refused(res, s, Scripted::keyAccepted(s, false, Scripted::bearer(req)), 401, &errorBody))
                Scripted::sendJson(res, 200, ModelLists::openAIBody(m_models.get()));
        });
}

void DashScopeProvider::handle(const httplib::Request &req, httplib::Response &res, bool viaRelay) const
{
    ProviderScript s = m_script.get();
    if (Scripted::refused(res, s, Scripted::keyAccepted(s, viaRelay, Scripted::bearer(req)), 401, &errorBody))
        return;
    if (ImageCheck::answer(ImageCheck::Shape::OpenAI, req, res, s))
        return;
    const std::string eol = Scripted::eol(s);
    std::vector<std::string> writes;
    // The first event only announces the assistant role with empty content, before any piece.
    writes.push_back(Scripted::dataLine(
                         s, dashScopeChunk(choice({{"content", ""}, {"role", "assistant"}}, nullptr), nullptr).dump()) +
                     eol);
    const std::vector<std::string> pieces = Scripted::withThinkTags(s);
    for (size_t i = 0; i < pieces.size(); ++i) {
        writes.push_back(
            Scripted::dataLine(s, dashScopeChunk(choice({{"content", pieces[i]}}, nullptr), nullptr).dump()) + eol);
        // Both extras go in right after the first piece only; with no pieces the loop never runs,
        // so neither the comment lines nor the mid-stream error appear.
        if (s.commentLines && i == 0)
            writes.push_back(": keep-alive" + eol + eol + "event: unknown" + eol + eol);
        if (s.outcome == ProviderScript::Outcome::MidStreamError && i == 0) {
            writes.push_back(
                Scripted::dataLine(
                    s, json{{"error", {{"message", "Internal error mid-stream"}, {"code", "internal_error"}}}}.dump()) +
                eol);
            // The error stream ends here: no stop chunk, usage chunk or [DONE] follows.
            Scripted::send(res, "text/event-stream", writes, s);
            return;
        }
    }
    writes.push_back(Scripted::dataLine(s, dashScopeChunk(choice({{"content", ""}}, "stop"), nullptr).dump()) + eol);
    // The usage chunk has an empty choices array and fixed counts, 22 + 17 = 39.
    if (s.usageChunk) {
        writes.push_back(Scripted::dataLine(
                             s, dashScopeChunk(json::array(),
                                               {{"prompt_tokens", 22}, {"completion_tokens", 17}, {"total_tokens", 39}})
                                    .dump()) +
                         eol);
    }
    if (s.outcome != ProviderScript::Outcome::NoTerminator) {
        std::string done = Scripted::dataLine(s, "[DONE]") + eol;
        // The trailing chunk shares one entry of writes with [DONE], so it follows the terminator
        // in the same write.
        if (s.extraAfterDone)
            done +=
                Scripted::dataLine(s, dashScopeChunk(choice({{"content", "AFTER-DONE"}}, nullptr), nullptr).dump()) +
                eol;
        writes.push_back(done);
    }
    Scripted::send(res, "text/event-stream", writes, s);
}
