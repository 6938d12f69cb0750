/*
 * Stands in for the Gemini v1beta API: install registers a paged model listing and a streaming
 * generate route, both of which read the key through keyAccepted. handleStream first builds the
 * reply as a list of JSON elements, then frames them either as server-sent events or as a streamed
 * JSON array. The model names and page size are guarded by m_mutex, which setModels and handleList
 * share.
 */
#include "GeminiProvider.h"

#include "ImageCheck.h"
#include "StandinServer.h"

#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;

std::string GeminiProvider::errorBody(int status)
{
    // 400 and 401 get the same invalid-key body, whose code field is 400 either way; it is
    // pretty-printed with dump(2).
    if (status == 400 || status == 401) {
        return json{{"error",
                     {{"code", 400},
                      {"message", "API key not valid. Please pass a valid API key."},
                      {"status", "INVALID_ARGUMENT"},
                      {"details", json::array({{{"@type", "type.googleapis.com/google.rpc.ErrorInfo"},
                                                {"reason", "API_KEY_INVALID"},
                                                {"domain", "googleapis.com"}}})}}}}
            .dump(2);
    }
    if (status == 429) {
        return json{{"error",
                     {{"code", 429},
                      {"message", "Resource has been exhausted (e.g. check quota)."},
                      {"status", "RESOURCE_EXHAUSTED"}}}}
            .dump(2);
    }
    // Other statuses keep their own number in the code field but always say the model is
    // overloaded.
    return json{{"error",
                 {{"code", status},
                  {"message", "The model is overloaded. Please try again later."},
                  {"status", "UNAVAILABLE"}}}}
        .dump(2);
}

void GeminiProvider::setModels(std::vector<std::string> names, size_t pageSize)
{
    std::lock_guard lock(m_mutex);
    m_models = std::move(names);
    m_pageSize = pageSize;
}

void GeminiProvider::install(StandinServer &server, const std::string &prefix)
{
    server.http().Get(prefix + "/v1beta/models",
                      [this](const httplib::Request &req, httplib::Response &res) { handleList(req, res, false); });
    // The model name is any run of characters without a slash before ":streamGenerateContent".
    server.http().Post(prefix + "/v1beta/models/[^/]+:streamGenerateContent",
                       [this](const httplib::Request &req, httplib::Response &res) { handleStream(req, res, false); });
}

bool GeminiProvider::keyAccepted(const httplib::Request &req, const ProviderScript &s, bool viaRelay) const
{
    // The header wins when present; the "key" query parameter is read only without it.
    const std::string key =
        req.has_header("x-goog-api-key") ? req.get_header_value("x-goog-api-key") : req.get_param_value("key");
    return Scripted::keyAccepted(s, viaRelay, key);
}

void GeminiProvider::handleList(const httplib::Request &req, httplib::Response &res, bool viaRelay) const
{
    const ProviderScript s = m_script.get();
    // A scripted redirect is answered before the key is even checked.
    if (Scripted::redirected(res, s))
        return;
    if (!keyAccepted(req, s, viaRelay)) {
        // An unknown key is answered 400, not 401, matching errorBody's shared invalid-key body.
        Scripted::sendJson(res, 400, errorBody(400));
        return;
    }
    std::lock_guard lock(m_mutex);
    size_t start = 0;
    if (req.has_param("pageToken"))
        start = std::stoul(req.get_param_value("pageToken").substr(4)); // "page<N>"
    json models = json::array();
    // Names containing "embedding" advertise the embedding methods, all others the generation
    // methods.
    for (size_t i = start; i < m_models.size() && i < start + m_pageSize; ++i)
        models.push_back({{"name", m_models[i]},
                          {"supportedGenerationMethods", m_models[i].find("embedding") != std::string::npos
                                                             ? json::array({"embedContent", "countTextTokens"})
                                                             : json::array({"generateContent", "countTokens"})}});
    json page{{"models", models}};
    if (start + m_pageSize < m_models.size())
        page["nextPageToken"] = "page" + std::to_string(start + m_pageSize);
    Scripted::sendJson(res, 200, page.dump());
}

void GeminiProvider::handleStream(const httplib::Request &req, httplib::Response &res, bool viaRelay) const
{
    ProviderScript s = m_script.get();
    if (Scripted::refused(res, s, keyAccepted(req, s, viaRelay), 400, &errorBody))
        return;
    if (ImageCheck::answer(ImageCheck::Shape::Gemini, req, res, s))
        return;
    const bool sse = req.get_param_value("alt") == "sse";
    std::vector<json> elements;
    // Thought elements come first, one per thinking piece, flagged "thought": true and without
    // usage metadata.
    for (const std::string &thought : s.thinkingPieces) {
        json candidate{
            {"content", {{"parts", json::array({{{"text", thought}, {"thought", true}}})}, {"role", "model"}}},
            {"index", 0}};
        elements.push_back({{"candidates", json::array({candidate})}, {"modelVersion", "gemini-standin"}});
    }
    const int thoughts = int(s.thinkingPieces.size());
    for (size_t i = 0; i < s.pieces.size(); ++i) {
        json candidate{{"content", {{"parts", json::array({{{"text", s.pieces[i]}}})}, {"role", "model"}}},
                       {"index", 0}};
        // Only the last reply piece carries finishReason STOP; under the mid-stream error, which
        // breaks after the first piece, it appears only when there is a single piece.
        if (i + 1 == s.pieces.size())
            candidate["finishReason"] = "STOP";
        // Usage counts grow by one per piece: with 3 thoughts, the second piece reports 2
        // candidate tokens and a total of 8 + 2 + 3 = 13.
        const int count = static_cast<int>(i) + 1;
        elements.push_back({{"candidates", json::array({candidate})},
                            {"usageMetadata",
                             {{"promptTokenCount", 8},
                              {"candidatesTokenCount", count},
                              {"thoughtsTokenCount", thoughts},
                              {"totalTokenCount", 8 + count + thoughts}}},
                            {"modelVersion", "gemini-standin"}});
        if (s.commentLines && i == 0)
            elements.push_back({{"usageMetadata", {{"promptTokenCount", 8}}}}); // a chunk without candidates
        if (s.outcome == ProviderScript::Outcome::MidStreamError && i == 0) {
            elements.push_back({{"error",
                                 {{"code", 503},
                                  {"message", "The model is overloaded. Please try again later."},
                                  {"status", "UNAVAILABLE"}}}});
            break;
        }
    }
    std::vector<std::string> writes;
    // In event mode every element, the error included, becomes one data line; the NoTerminator
    // outcome changes nothing here.
    if (sse) {
        for (const json &e : elements)
            writes.push_back(Scripted::dataLine(s, e.dump()) + Scripted::eol(s));
        Scripted::send(res, "text/event-stream", writes, s);
        return;
    }
    // The observed framing: "[{" ... "}\n,\r\n{" ... "}\n]".
    for (size_t i = 0; i < elements.size(); ++i)
        writes.push_back((i == 0 ? "[" : "\n,\r\n") + elements[i].dump(2));
    // Leaving out the closing "\n]" keeps the array unterminated, for both the NoTerminator and
    // the mid-stream error outcomes.
    const bool cut =
        s.outcome == ProviderScript::Outcome::NoTerminator || s.outcome == ProviderScript::Outcome::MidStreamError;
    if (!cut)
        writes.push_back("\n]");
    // As the service sends it; it also keeps the stand-in from compressing (and so holding back) the stream.
    Scripted::send(res, "application/json; charset=UTF-8", writes, s);
}
