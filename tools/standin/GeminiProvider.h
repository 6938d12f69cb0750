#pragma once

#include "ProviderScript.h"

class StandinServer;

// Gemini v1beta: GET {prefix}/v1beta/models (pages linked by nextPageToken) and POST
// {prefix}/v1beta/models/NAME:streamGenerateContent answered as a streamed JSON array
// (or as server-sent events with ?alt=sse). The key comes in "x-goog-api-key" or "key".
class GeminiProvider
{
public:
    void install(StandinServer &server, const std::string &prefix = "/gemini");
    void setScript(ProviderScript script) { m_script.set(std::move(script)); }
    // Model names of the listing, `pageSize` per page.
    void setModels(std::vector<std::string> names, size_t pageSize = 2);

    void handleStream(const httplib::Request &req, httplib::Response &res, bool viaRelay) const;
    void handleList(const httplib::Request &req, httplib::Response &res, bool viaRelay) const;
    static std::string errorBody(int status);

private:
    bool keyAccepted(const httplib::Request &req, const ProviderScript &s, bool viaRelay) const;

    ScriptHolder m_script;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_models{"models/gemini-embedding-001", "models/gemini-2.5-flash",
                                      "models/gemini-2.0-flash-latest"};
    size_t m_pageSize = 2;
};
