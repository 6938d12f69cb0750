#pragma once

#include "ProviderScript.h"

class StandinServer;

// Cloudflare Workers AI: POST {prefix}/client/v4/accounts/ID/ai/run/MODEL with a Bearer
// token; native "response" frames with "p" padding and a usage frame, or OpenAI-form
// chunks; errors in the v4 envelope.
class WorkersAIProvider
{
public:
    void install(StandinServer &server, const std::string &prefix = "/cloudflare");
    void setScript(ProviderScript script) { m_script.set(std::move(script)); }
    void handle(const httplib::Request &req, httplib::Response &res, bool viaRelay) const;
    static std::string errorBody(int status);

private:
    ScriptHolder m_script;
};
