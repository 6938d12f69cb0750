#pragma once

#include "AnthropicProvider.h"
#include "DashScopeProvider.h"
#include "GeminiProvider.h"
#include "OpenAIProvider.h"
#include "Relay.h"
#include "WorkersAIProvider.h"

class StandinServer;

// Every outside party of the chat path on one server: the five provider protocols at
// /openai, /anthropic, /gemini, /dashscope, /cloudflare and the relay at /relay.
struct StandinService
{
    OpenAIProvider openai;
    AnthropicProvider anthropic;
    GeminiProvider gemini;
    DashScopeProvider dashscope;
    WorkersAIProvider workers;
    Relay relay{{&openai, &anthropic, &gemini, &dashscope, &workers}};

    void install(StandinServer &server);
    // Every provider answers with the demo model's reply.
    void useDemoScripts();
};
