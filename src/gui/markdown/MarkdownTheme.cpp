#include "MarkdownTheme.h"

#include <QGuiApplication>

bool MarkdownTheme::isDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

bool MarkdownTheme::isDark()
{
    return isDark(QGuiApplication::palette());
}
