#pragma once

#include "ModelLists.h"
#include "ProviderScript.h"

class StandinServer;

// DashScope compatible mode: POST to any path below {prefix} (the client may post to its
// base URL itself) with a Bearer key; chunks with "choices" first, as DashScope orders them.
// The model list at GET {prefix}[/anything]/compatible-mode/v1/models.
class DashScopeProvider
{
public:
    void install(StandinServer &server, const std::string &prefix = "/dashscope");
    void setScript(ProviderScript script) { m_script.set(std::move(script)); }
    void handle(const httplib::Request &req, httplib::Response &res, bool viaRelay) const;
    static std::string errorBody(int status);
    ModelList &models() { return m_models; }

private:
    ScriptHolder m_script;
    ModelList m_models{{"qwen-plus", "qwen-max", "qwen-turbo"}};
};
