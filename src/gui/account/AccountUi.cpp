/*
 * Derives the account screens' colour roles from the palette. The error roles come from the
 * running ThemeController's colours whenever instance() returns one, and otherwise are computed
 * from the given palette.
 */
#include "gui/account/AccountUi.h"

#include "gui/theme/ColorMix.h"
#include "gui/theme/ThemeController.h"

namespace {

bool isDark(const QPalette &palette)
{
    // Lightness runs from 0 to 255, so a window colour below the midpoint counts as dark.
    return palette.color(QPalette::Window).lightness() < 128;
}

} // namespace

QColor AccountUi::primaryContainer(const QPalette &palette)
{
    return mixColors(palette.color(QPalette::Base), primary(palette), 0.25);
}

QColor AccountUi::error(const QPalette &palette)
{
    if (const ThemeController *theme = ThemeController::instance())
        return theme->colors().error;
    // The fallback red is lighter on dark windows (lightness 170) than on light ones (100).
    return QColor::fromHsl(2, 170, isDark(palette) ? 170 : 100);
}

QColor AccountUi::onError(const QPalette &palette)
{
    if (const ThemeController *theme = ThemeController::instance())
        return theme->colors().onError;
    // A darker error colour, with lightness below 140, takes BrightText; a lighter one takes Text.
    return error(palette).lightness() < 140 ? palette.color(QPalette::BrightText) : palette.color(QPalette::Text);
}

QColor AccountUi::errorContainer(const QPalette &palette)
{
    if (const ThemeController *theme = ThemeController::instance())
        return theme->colors().errorContainer;
    return mixColors(palette.color(QPalette::Base), error(palette), 0.22);
}

QColor AccountUi::onErrorContainer(const QPalette &palette)
{
    if (const ThemeController *theme = ThemeController::instance())
        return theme->colors().onErrorContainer;
    return palette.color(QPalette::Text);
}
