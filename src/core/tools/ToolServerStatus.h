#pragma once

#include "core/tools/ToolServerConfig.h"

#include <QString>

class ToolServerClient;

// One line about a configured server for lists: "disabled", "not started", "starting",
// "ready with 12 tools", "failed: could not start: …".
namespace ToolServerStatus {
QString describe(const ToolServerConfig &config, const ToolServerClient *client);
} // namespace ToolServerStatus
