#pragma once

struct CliContext;

// velmora-cli ask: streams the reply of one model to standard output, piece by piece,
// exactly as received.
//   ask --model ID TEXT...                                 a model of the catalogue
//   ask --type KIND --base-url URL --model-id ID TEXT...   an ad-hoc model; its key comes
//                                     from VELMORA_API_KEY, never from the command line
//   ... --notebook NAME --chat CHAT_ID      sent through that chat's session with its stored
//                                          history; the exchange is stored as the app does
//   ... --regenerate --notebook NAME --chat CHAT_ID   (no TEXT) the chat's last reply asked
//                                          for again; the new one replaces it
//   --show-thinking  the model's thinking to standard error as it streams (dimmed on a terminal)
//   --usage          after the reply, one JSON line of its counts and times to standard error
// Exit code 0 when the reply ended, 1 when it failed (the error text on standard error),
// 2 on wrong usage.
namespace AskCommand {
inline constexpr const char *kArguments =
    "--model ID | --type KIND --base-url URL --model-id ID  [--notebook NAME --chat CHAT_ID]  "
    "[--show-thinking] [--usage]  TEXT | --regenerate --notebook NAME --chat CHAT_ID";
inline constexpr const char *kSummary = "stream a model's reply (ad-hoc models take their key from VELMORA_API_KEY)";
int run(CliContext &context);
} // namespace AskCommand
