#include "StandinService.h"

#include "StandinServer.h"

void StandinService::install(StandinServer &server)
{
    openai.install(server);
    anthropic.install(server);
    gemini.install(server);
    dashscope.install(server);
    workers.install(server);
    relay.install(server);
    // Handlers that play a silent server wait; let them go before the server stops.
    server.addStopHook([] { Scripted::releaseSilence(); });
    auth.install(server);
}

void StandinService::useDemoScripts()
{
    const ProviderScript demo = ProviderScript::demo();
    openai.setScript(demo);
    anthropic.setScript(demo);
    gemini.setScript(demo);
    dashscope.setScript(demo);
    workers.setScript(demo);
}
