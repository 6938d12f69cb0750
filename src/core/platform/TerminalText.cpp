#include "core/platform/TerminalText.h"

namespace {

bool isDropped(char16_t c)
{
    if (c == u'\n' || c == u'\t')
        return false;
    // The bidirectional embeddings, overrides and isolates reorder what follows on the
    // screen: a reply could show a command or a file name other than the one it holds.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

QString TerminalText::clean(const QString &text)
{
    qsizetype first = 0;
    while (first < text.size() && !isDropped(text.at(first).unicode()))
        ++first;
    if (first == text.size())
        return text;
    QString out = text.left(first);
    out.reserve(text.size());
    for (qsizetype i = first; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (!isDropped(c))
            out.append(QChar(c));
    }
    return out;
}
