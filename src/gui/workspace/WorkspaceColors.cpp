/*
 * Builds the workspace's colour roles in one of two ways. When a ThemeController exists, they are
 * copied from its colours. Otherwise they are derived from a Qt palette: the window colour's
 * lightness picks light or dark variants, containers and outlines are mixed from the window and
 * text colours, and the error and success roles use fixed colours.
 */
#include "gui/workspace/WorkspaceColors.h"

#include "gui/theme/ColorMix.h"
#include "gui/theme/ThemeController.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

#include <cmath>

WorkspaceColors WorkspaceColors::current(const QWidget *widget)
{
    // A theme controller takes precedence, and the widget argument is then ignored.
    if (const ThemeController *theme = ThemeController::instance()) {
        const ThemeColors &t = theme->colors();
        WorkspaceColors c;
        c.primary = t.primary;
        c.onPrimary = t.onPrimary;
        c.primaryContainer = t.primaryContainer;
        c.onPrimaryContainer = t.onPrimaryContainer;
        c.tertiaryContainer = t.tertiaryContainer;
        c.onTertiaryContainer = t.onTertiaryContainer;
        c.surface = t.surface;
        c.surfaceContainer = t.surfaceContainer;
        c.onSurface = t.onSurface;
        c.onSurfaceVariant = t.onSurfaceVariant;
        c.outline = t.outline;
        c.outlineVariant = t.outlineVariant;
        c.error = t.error;
        c.onError = t.onError;
        c.errorContainer = t.errorContainer;
        c.onErrorContainer = t.onErrorContainer;
        // Success has no role of its own: the secondary container reads as the calm one.
        c.successContainer = t.secondaryContainer;
        c.onSuccessContainer = t.onSecondaryContainer;
        return c;
    }
    // Without a theme controller (tools, some tests): roles derived from the palette.
    const QPalette palette = widget ? widget->palette() : QApplication::palette();
    const QColor window = palette.color(QPalette::Window);
    const QColor text = palette.color(QPalette::WindowText);
    // A window lightness below 0.5 counts as dark. For example, a lightness of 0.2 selects the
    // dark column of every choice below.
    const bool dark = window.lightnessF() < 0.5;
    WorkspaceColors c;
    c.primary = palette.color(QPalette::Highlight);
    c.onPrimary = palette.color(QPalette::HighlightedText);
    // The primary container mixes the window colour with the highlight, using a different weight
    // for dark and for light.
    c.primaryContainer = mixColors(window, c.primary, dark ? 0.35 : 0.22);
    c.onPrimaryContainer = dark ? c.primary.lighter(160) : c.primary.darker(170);
    // The tertiary hue is the primary hue turned a third of the way round the circle. fmod wraps
    // the result, so a hue of 0.8 becomes 0.13.
    const QColor tertiary = QColor::fromHsvF(std::fmod(c.primary.hsvHueF() + 0.33, 1.0), 0.45, dark ? 0.8 : 0.55);
    c.tertiaryContainer = mixColors(window, tertiary, dark ? 0.35 : 0.25);
    c.onTertiaryContainer = dark ? tertiary.lighter(150) : tertiary.darker(160);
    c.surface = window;
    c.surfaceContainer = palette.color(QPalette::AlternateBase);
    c.onSurface = text;
    c.onSurfaceVariant = palette.color(QPalette::PlaceholderText);
    // Both outlines come from the window and text colours at two different weights.
    c.outline = mixColors(window, text, 0.45);
    c.outlineVariant = mixColors(window, text, 0.18);
    c.error = dark ? QColor(0xff, 0xb4, 0xab) : QColor(0xba, 0x1a, 0x1a);
    c.onError = dark ? QColor(0x69, 0x00, 0x05) : QColor(Qt::white);
    c.errorContainer = dark ? QColor(0x93, 0x00, 0x0a) : QColor(0xff, 0xda, 0xd6);
    c.onErrorContainer = dark ? QColor(0xff, 0xda, 0xd6) : QColor(0x41, 0x00, 0x02);
    c.successContainer = dark ? QColor(0x1f, 0x51, 0x23) : QColor(0xc8, 0xf0, 0xc4);
    c.onSuccessContainer = dark ? QColor(0xc8, 0xf0, 0xc4) : QColor(0x0a, 0x2e, 0x0d);
    return c;
}
