#pragma once

#include "CliCommand.h"

// Tool servers from the command line: the configured servers, their tools, a call, an
// mcp.json import, and the driver the protocol's conformance suite runs as its client.
namespace ToolCommands {
inline constexpr const char *kArguments =
    "servers | list [SERVER] | call SERVER TOOL [--args JSON] | import FILE | remove SERVER | conformance URL";
inline constexpr const char *kSummary = "tool servers: state, tools, calls, mcp.json import";
int run(CliContext &context);
} // namespace ToolCommands
