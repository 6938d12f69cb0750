#pragma once

#include "CliCommand.h"

// Subcommands on the local notebook files.
namespace StoreCommands {
int createNotebook(CliContext &context);
int notebooks(CliContext &context);
int chats(CliContext &context);
int search(CliContext &context);
int exportChat(CliContext &context);
int deleteChat(CliContext &context);
int importChat(CliContext &context);
} // namespace StoreCommands
