#pragma once

#include "ModelLists.h"
#include "ProviderScript.h"

class StandinServer;

// Anthropic messages: POST {prefix}[/anything]/v1/messages with "x-api-key" and
// "anthropic-version"; the full event sequence, every event with its "event:" line. The
// model list at GET {prefix}[/anything]/v1/models, with the same two headers.
class AnthropicProvider
{
public:
    void install(StandinServer &server, const std::string &prefix = "/anthropic");
    void setScript(ProviderScript script) { m_script.set(std::move(script)); }
    void handle(const httplib::Request &req, httplib::Response &res, bool viaRelay) const;
    static std::string errorBody(int status);
    ModelList &models() { return m_models; }

private:
    ScriptHolder m_script;
    ModelList m_models{{"claude-sonnet-4", "claude-opus-4", "claude-3-5-haiku-latest"}};
};
