/*
 * Decides whether colours are dark: a running theme controller's answer first, else the palette's
 * window lightness.
 */
#include "gui/markdown/MarkdownTheme.h"

#include "gui/theme/ThemeController.h"

#include <QGuiApplication>

bool MarkdownTheme::isDark(const QPalette &palette)
{
    // Lightness spans 0 to 255, so a window colour below the midpoint counts as dark.
    return palette.color(QPalette::Window).lightness() < 128;
}

bool MarkdownTheme::isDark()
{
    if (const ThemeController *theme = ThemeController::instance())
        return theme->isDark();
    return isDark(QGuiApplication::palette());
}
