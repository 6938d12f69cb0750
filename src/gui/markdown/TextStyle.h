#pragma once

#include <QColor>
#include <QString>
#include <QTextCharFormat>

#include <optional>

// A text style in which every property may be unset. Merging A with B gives a style in
// which every property that B sets replaces the one of A.
struct TextStyle
{
    std::optional<qreal> fontSize;
    std::optional<int> fontWeight; // 100..900, 700 bold
    std::optional<bool> italic;
    std::optional<QColor> color;
    std::optional<QColor> backgroundColor;
    std::optional<bool> underline;
    std::optional<bool> lineThrough;
    std::optional<qreal> lineHeight; // a multiple of the font size
    std::optional<QString> fontFamily;

    TextStyle merge(const TextStyle &other) const;
    static std::optional<TextStyle> merge(const std::optional<TextStyle> &a, const std::optional<TextStyle> &b);

    // Applies the set properties to a character format.
    void applyTo(QTextCharFormat &format) const;

    bool operator==(const TextStyle &) const = default;
};
