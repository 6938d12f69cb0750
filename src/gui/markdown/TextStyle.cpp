/*
 * Merges text styles property by property and writes the set properties onto a Qt character
 * format. An unset optional leaves its target untouched in both operations.
 */
#include "gui/markdown/TextStyle.h"

namespace {

// Copies only a set value, so a property the later style leaves unset keeps the earlier style's
// value.
template <typename T> void take(std::optional<T> &into, const std::optional<T> &from)
{
    if (from)
        into = from;
}

} // namespace

TextStyle TextStyle::merge(const TextStyle &other) const
{
    TextStyle out = *this;
    take(out.fontSize, other.fontSize);
    take(out.fontWeight, other.fontWeight);
    take(out.italic, other.italic);
    take(out.color, other.color);
    take(out.backgroundColor, other.backgroundColor);
    take(out.underline, other.underline);
    take(out.lineThrough, other.lineThrough);
    take(out.lineHeight, other.lineHeight);
    take(out.fontFamily, other.fontFamily);
    return out;
}

// When either side is unset, the other is returned as it is: merge(nullopt, s) gives s, and
// merge(nullopt, nullopt) gives nullopt.
std::optional<TextStyle> TextStyle::merge(const std::optional<TextStyle> &a, const std::optional<TextStyle> &b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    return a->merge(*b);
}

void TextStyle::applyTo(QTextCharFormat &format) const
{
    if (fontSize) {
        // The point size is cleared so that only the pixel size is left. The size is rounded to at
        // least 1, so 0.4 gives 1 and 15.6 gives 16.
        format.clearProperty(QTextFormat::FontPointSize);
        format.setProperty(QTextFormat::FontPixelSize, qMax(1, qRound(*fontSize)));
    }
    if (fontWeight)
        format.setFontWeight(*fontWeight);
    if (italic)
        format.setFontItalic(*italic);
    if (color)
        format.setForeground(*color);
    if (backgroundColor)
        format.setBackground(*backgroundColor);
    if (underline)
        format.setFontUnderline(*underline);
    if (lineThrough)
        format.setFontStrikeOut(*lineThrough);
    if (fontFamily)
        format.setFontFamilies({*fontFamily});
}
