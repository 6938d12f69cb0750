/*
 * Turns a server's configuration and optional client into the one-line status shown in lists,
 * checking the enabled flag first, then whether a client exists, then the client's state.
 */
#include "core/tools/ToolServerStatus.h"

#include "core/tools/ToolServerClient.h"

QString ToolServerStatus::describe(const ToolServerConfig &config, const ToolServerClient *client)
{
    if (!config.enabled)
        return QStringLiteral("disabled");
    if (!client)
        return QStringLiteral("not started");
    switch (client->state()) {
    case ToolServerClient::State::Stopped:
        return QStringLiteral("not started");
    case ToolServerClient::State::Starting:
        return QStringLiteral("starting");
    case ToolServerClient::State::Ready: {
        const qsizetype count = client->tools().size();
        // Singular only for exactly one: zero tools reads "ready with 0 tools".
        return count == 1 ? QStringLiteral("ready with 1 tool") : QStringLiteral("ready with %1 tools").arg(count);
    }
    case ToolServerClient::State::Failed:
        // Only the first line of the error is kept, so a multi-line message stays on one list
        // line.
        return QStringLiteral("failed: ") + client->lastError().section(u'\n', 0, 0);
    }
    return {};
}
