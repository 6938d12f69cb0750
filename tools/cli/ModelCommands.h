#pragma once

#include "CliCommand.h"

// The model catalogue from the command line: the models page's steps and checks.
namespace ModelCommands {
inline constexpr const char *kArguments = "[enable ID | disable ID | add OPTIONS | remove ID | test ID | discover]";
inline constexpr const char *kSummary = "list, switch, add (key from VELMORA_API_KEY), remove, test or discover models";
int run(CliContext &context);
} // namespace ModelCommands
