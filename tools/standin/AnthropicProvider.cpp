/*
 * Serves a scripted Anthropic-style Messages API. install registers POST .../v1/messages and GET
 * .../v1/models under a route prefix. handle checks the key and the anthropic-version header,
 * applies the script's refusal and image check, then builds the whole server-sent event stream as
 * a list of strings and passes it to Scripted::send. The script is copied from m_script once per
 * request, so one request sees one script throughout. Script fields choose an optional thinking
 * block, the text pieces, an extra unknown event, an error mid-stream, or a stream without
 * message_stop.
 */
#include "AnthropicProvider.h"

#include "ImageCheck.h"
#include "StandinServer.h"

#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;

// Maps 401, 429, 529 and 400 to their error type and message; any other status, 500 for example,
// gets api_error with "Internal server error".
std::string AnthropicProvider::errorBody(int status)
{
    std::string type = "api_error";
    std::string message = "Internal server error";
    if (status == 401) {
        type = "authentication_error";
        message = "invalid x-api-key";
    } else if (status == 429) {
        type = "rate_limit_error";
        message = "Number of requests has exceeded your rate limit";
    } else if (status == 529) {
        type = "overloaded_error";
        message = "Overloaded";
    } else if (status == 400) {
        type = "invalid_request_error";
        message = "messages: field required";
    }
    return json{
        {"type", "error"}, {"error", {{"type", type}, {"message", message}}}, {"request_id", "req_011CXstandin"}}
        .dump();
}

void AnthropicProvider::install(StandinServer &server, const std::string &prefix)
{
    // The route is a regex: the prefix, an optional path, then /v1/messages, so "/v1/messages" and
    // "/x/v1/messages" both match; requests here are handled with viaRelay false.
    server.http().Post(prefix + "(/.*)?/v1/messages",
                       [this](const httplib::Request &req, httplib::Response &res) { handle(req, res, false); });
    server.http().Get(prefix + "(/.*)?/v1/models", [this](const httplib::Request &req, httplib::Response &res) {
        const ProviderScript s = m_script.get();
        // Listing models needs an accepted key and a non-empty anthropic-version header; refused
        // is given that result and may answer with the 401 body instead of the list.
        const bool keyOk = Scripted::keyAccepted(s, false, req.get_header_value("x-api-key")) &&
                           !req.get_header_value("anthropic-version").empty();
        if (!Scripted::refused(res, s, keyOk, 401, &errorBody))
            Scripted::sendJson(res, 200, ModelLists::anthropicBody(m_models.get()));
    });
}

void AnthropicProvider::handle(const httplib::Request &req, httplib::Response &res, bool viaRelay) const
{
    ProviderScript s = m_script.get();
    // The key is checked first, so a bad key gets 401 even when the version header is missing too.
    if (!Scripted::keyAccepted(s, viaRelay, req.get_header_value("x-api-key"))) {
        Scripted::sendJson(res, 401, errorBody(401));
        return;
    }
    // A missing version header gets a 400 with its own message, not errorBody's.
    if (req.get_header_value("anthropic-version").empty()) {
        Scripted::sendJson(
            res, 400,
            json{{"type", "error"},
                 {"error", {{"type", "invalid_request_error"}, {"message", "anthropic-version: header is required"}}}}
                .dump());
        return;
    }
    // The key has already passed, so true is given and only the script's own refusal can answer
    // here.
    if (Scripted::refused(res, s, true, 401, &errorBody))
        return;
    // The image check may answer the request itself, in which case nothing is streamed.
    if (ImageCheck::answer(ImageCheck::Shape::Anthropic, req, res, s))
        return;
    const std::string eol = Scripted::eol(s);
    // Each event is an "event:" line, a data line from Scripted::dataLine, and a blank line, all
    // ended with the script's line ending.
    auto event = [&](const std::string &name, const json &data) {
        return "event: " + name + eol + Scripted::dataLine(s, data.dump()) + eol;
    };
    std::vector<std::string> writes;
    writes.push_back(event("message_start", {{"type", "message_start"},
                                             {"message",
                                              {{"id", "msg_01Xyz"},
                                               {"type", "message"},
                                               {"role", "assistant"},
                                               {"content", json::array()},
                                               {"model", "claude-standin"},
                                               {"stop_reason", nullptr},
                                               {"stop_sequence", nullptr},
                                               {"usage", {{"input_tokens", 25}, {"output_tokens", 1}}}}}}));
    // The text block's index is 0, or 1 when a thinking block comes first.
    int index = 0;
    // A thinking block is sent when the flag is set or thoughts are given; with only the flag, it
    // holds the one thought "Let me think.".
    if (s.thinking || !s.thinkingPieces.empty()) {
        writes.push_back(event("content_block_start",
                               {{"type", "content_block_start"},
                                {"index", 0},
                                {"content_block", {{"type", "thinking"}, {"thinking", ""}, {"signature", ""}}}}));
        const std::vector<std::string> thoughts =
            s.thinkingPieces.empty() ? std::vector<std::string>{"Let me think."} : s.thinkingPieces;
        for (const std::string &thought : thoughts)
            writes.push_back(
                event("content_block_delta", {{"type", "content_block_delta"},
                                              {"index", 0},
                                              {"delta", {{"type", "thinking_delta"}, {"thinking", thought}}}}));
        // The signature delta comes after the thoughts and before the block stops.
        writes.push_back(
            event("content_block_delta", {{"type", "content_block_delta"},
                                          {"index", 0},
                                          {"delta", {{"type", "signature_delta"}, {"signature", "EqQBCgIYAhIM"}}}}));
        writes.push_back(event("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}}));
        index = 1;
    }
    writes.push_back(event(
        "content_block_start",
        {{"type", "content_block_start"}, {"index", index}, {"content_block", {{"type", "text"}, {"text", ""}}}}));
    writes.push_back(event("ping", {{"type", "ping"}}));
    for (size_t i = 0; i < s.pieces.size(); ++i) {
        writes.push_back(event("content_block_delta", {{"type", "content_block_delta"},
                                                       {"index", index},
                                                       {"delta", {{"type", "text_delta"}, {"text", s.pieces[i]}}}}));
        // After the first piece an unknown event type is sent, followed by a ": comment" line,
        // which server-sent events treat as a comment.
        if (s.commentLines && i == 0)
            writes.push_back(event("future_event_type", {{"type", "future_event_type"}, {"detail", 1}}) + ": comment" +
                             eol + eol);
        // A mid-stream error is sent right after the first piece and the stream ends without block
        // or message stops; with no pieces the loop never runs and no error is sent.
        if (s.outcome == ProviderScript::Outcome::MidStreamError && i == 0) {
            writes.push_back(event(
                "error", {{"type", "error"}, {"error", {{"type", "overloaded_error"}, {"message", "Overloaded"}}}}));
            Scripted::send(res, "text/event-stream", writes, s);
            return;
        }
    }
    writes.push_back(event("content_block_stop", {{"type", "content_block_stop"}, {"index", index}}));
    writes.push_back(event("message_delta", {{"type", "message_delta"},
                                             {"delta", {{"stop_reason", "end_turn"}, {"stop_sequence", nullptr}}},
                                             {"usage", {{"output_tokens", 15}}}}));
    // With NoTerminator the stream ends after message_delta, without message_stop.
    if (s.outcome != ProviderScript::Outcome::NoTerminator)
        writes.push_back(event("message_stop", {{"type", "message_stop"}}));
    Scripted::send(res, "text/event-stream", writes, s);
}
