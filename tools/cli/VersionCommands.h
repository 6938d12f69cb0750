#pragma once

#include "CliCommand.h"

// Versions of a stored chat's messages, and forks of a chat.
namespace VersionCommands {
int versions(CliContext &context);
int fork(CliContext &context);
} // namespace VersionCommands
