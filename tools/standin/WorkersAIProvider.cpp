/*
 * Serves Workers AI-style event streams that follow a script, both at the account/model route and
 * through the relay. After refused, the reply text, with any thinking wrapped in split <think>
 * tags, is sent either as "response" frames or, with openAIShape, as OpenAI-style chunks. An
 * optional usage frame and [DONE] follow, and Scripted::send delivers the writes.
 */
#include "WorkersAIProvider.h"

#include "StandinServer.h"

#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;

std::string WorkersAIProvider::errorBody(int status)
{
    // Statuses other than 429, 400 and those of 500 or above keep code 10000 and "Authentication
    // error"; this covers the 403 used for a rejected key.
    int code = 10000;
    std::string message = "Authentication error";
    if (status == 429) {
        code = 3036;
        message = "Capacity temporarily exceeded, please try again.";
    } else if (status >= 500) {
        code = 3043;
        message = "Internal server error";
    } else if (status == 400) {
        code = 5007;
        message = "No such model or task";
    }
    return json{{"success", false},
                {"errors", json::array({{{"code", code}, {"message", message}}})},
                {"messages", json::array()},
                {"result", nullptr}}
        .dump();
}

void WorkersAIProvider::install(StandinServer &server, const std::string &prefix)
{
    server.http().Post(prefix + "/client/v4/accounts/[^/]+/ai/run/.+",
                       [this](const httplib::Request &req, httplib::Response &res) { handle(req, res, false); });
}

void WorkersAIProvider::handle(const httplib::Request &req, httplib::Response &res, bool viaRelay) const
{
    const ProviderScript s = m_script.get();
    // A key mismatch is answered 403 rather than 401.
    if (Scripted::refused(res, s, Scripted::keyAccepted(s, viaRelay, Scripted::bearer(req)), 403, &errorBody))
        return;
    const std::string eol = Scripted::eol(s);
    std::vector<std::string> writes;
    const std::vector<std::string> pieces = Scripted::withThinkTags(s);
    for (size_t i = 0; i < pieces.size(); ++i) {
        json frame;
        if (s.openAIShape)
            frame = {{"id", "chatcmpl-9a"},
                     {"object", "chat.completion.chunk"},
                     {"choices",
                      json::array({{{"index", 0}, {"delta", {{"content", pieces[i]}}}, {"finish_reason", nullptr}}})}};
        else
            frame = {{"response", pieces[i]}, {"p", std::string(i % 7 + 1, 'x')}};
        writes.push_back(Scripted::dataLine(s, frame.dump()) + eol);
        if (s.commentLines && i == 0)
            writes.push_back(": keep-alive" + eol + eol);
        // With thinking, the first piece is the "<thi" tag fragment, so the error follows a
        // half-open tag.
        if (s.outcome == ProviderScript::Outcome::MidStreamError && i == 0) {
            writes.push_back(
                Scripted::dataLine(
                    s, json{{"errors", json::array({{{"code", 3040}, {"message", "Out of capacity"}}})}}.dump()) +
                eol);
            Scripted::send(res, "text/event-stream", writes, s);
            return;
        }
    }
    if (s.openAIShape)
        writes.push_back(Scripted::dataLine(s, json{{"choices", json::array()}}.dump()) + eol);
    // The usage frame keeps the "response" shape even when openAIShape is set.
    if (s.usageChunk)
        writes.push_back(Scripted::dataLine(
                             s, json{{"response", ""},
                                     {"usage", {{"prompt_tokens", 31}, {"completion_tokens", 4}, {"total_tokens", 35}}}}
                                    .dump()) +
                         eol);
    if (s.outcome != ProviderScript::Outcome::NoTerminator) {
        std::string done = Scripted::dataLine(s, "[DONE]") + eol;
        // The extra frame shares the [DONE] write, so both arrive together unless chunkSize
        // re-cuts them.
        if (s.extraAfterDone)
            done += Scripted::dataLine(s, json{{"response", "AFTER-DONE"}}.dump()) + eol;
        writes.push_back(done);
    }
    Scripted::send(res, "text/event-stream", writes, s);
}
