#pragma once

struct CliContext;

// velmora-cli account: the same account service and stored session as the app.
//   account status | sign-in EMAIL | sign-out | sign-up EMAIL | reset-password EMAIL | delete EMAIL
// The password comes from VELMORA_PASSWORD or, when that is unset, from the terminal
// without echo; never from the command line.
namespace AccountCommand {
inline constexpr const char *kArguments =
    "status | sign-in EMAIL | sign-out | sign-up EMAIL | reset-password EMAIL | delete EMAIL";
inline constexpr const char *kSummary = "the optional account (password from VELMORA_PASSWORD or the terminal)";
int run(CliContext &context);
} // namespace AccountCommand
