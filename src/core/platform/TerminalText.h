#pragma once

#include <QString>

// Text from outside (model replies, server messages, stored chats) made safe for a
// terminal or a log: escape sequences could retitle the window, write the clipboard or
// clear the screen, so every control character other than newline and tab is dropped
// (C0, DEL and the C1 range, which some terminals read as escape sequences too), and so
// are the bidirectional overrides, embeddings and isolates, which reorder the text shown.
namespace TerminalText {

QString clean(const QString &text);

} // namespace TerminalText
