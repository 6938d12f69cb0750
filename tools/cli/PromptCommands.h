#pragma once

#include "CliCommand.h"

// The prompt library from the command line, with the prompt editor's rules.
namespace PromptCommands {
inline constexpr const char *kArguments = "[add TITLE (text on stdin) | remove TITLE]";
inline constexpr const char *kSummary = "list the prompt titles, add or remove a prompt";
int run(CliContext &context);
} // namespace PromptCommands
