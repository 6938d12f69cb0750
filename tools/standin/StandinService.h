#pragma once

#include "AnthropicProvider.h"
#include "AuthBackend.h"
#include "BuildSettings.h"
#include "DashScopeProvider.h"
#include "GeminiProvider.h"
#include "OpenAIProvider.h"
#include "Relay.h"
#include "WorkersAIProvider.h"

class StandinServer;

// Every outside party on one server: the five provider protocols at /openai, /anthropic,
// /gemini, /dashscope, /cloudflare, the relay at /relay and the account backend at
// /auth/v1 and /rest/v1.
struct StandinService
{
    OpenAIProvider openai;
    AnthropicProvider anthropic;
    GeminiProvider gemini;
    DashScopeProvider dashscope;
    WorkersAIProvider workers;
    Relay relay{{&openai, &anthropic, &gemini, &dashscope, &workers}};
    AuthBackend auth{BuildSettings::kAuthPublicKey};

    void install(StandinServer &server);
    // Every provider answers with the demo model's reply.
    void useDemoScripts();
};
