#pragma once

#include "ProviderScript.h"

class StandinServer;

// Anthropic messages: POST {prefix}[/anything]/v1/messages with "x-api-key" and
// "anthropic-version"; the full event sequence, every event with its "event:" line.
class AnthropicProvider
{
public:
    void install(StandinServer &server, const std::string &prefix = "/anthropic");
    void setScript(ProviderScript script) { m_script.set(std::move(script)); }
    void handle(const httplib::Request &req, httplib::Response &res, bool viaRelay) const;
    static std::string errorBody(int status);

private:
    ScriptHolder m_script;
};
