#pragma once

#include "ModelLists.h"
#include "ProviderScript.h"

class StandinServer;

// OpenAI-compatible chat completions (OpenAI, OpenRouter, DeepSeek): POST
// {prefix}[/anything]/chat/completions with a Bearer key, and the model list at
// GET {prefix}[/anything]/models.
class OpenAIProvider
{
public:
    void install(StandinServer &server, const std::string &prefix = "/openai");
    void setScript(ProviderScript script) { m_script.set(std::move(script)); }
    ProviderScript script() const { return m_script.get(); }

    // `viaRelay`: the relay has checked the caller; the key is not the provider's.
    void handle(const httplib::Request &req, httplib::Response &res, bool viaRelay) const;

    static std::string errorBody(int status);
    ModelList &models() { return m_models; }

private:
    ScriptHolder m_script;
    ModelList m_models{{"gpt-4o-mini", "gpt-4o", "o3-mini"}};
};
