#pragma once

#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QString>

class QWidget;

// Shared looks of the account screens: tinted icons and the colour roles they use, all taken
// from the palette of the current theme.
class AccountUi
{
public:
    static QColor primary(const QPalette &palette) { return palette.color(QPalette::Highlight); }
    static QColor onPrimary(const QPalette &palette) { return palette.color(QPalette::HighlightedText); }
    // The primary colour mixed into the base: the success and badge background.
    static QColor primaryContainer(const QPalette &palette);
    static QColor onPrimaryContainer(const QPalette &palette) { return palette.color(QPalette::Text); }
    static QColor muted(const QPalette &palette) { return palette.color(QPalette::PlaceholderText); }
    // The theme's error roles while the theme controller runs, else a red of the palette's
    // lightness (dialogs shown without the main window, in tests and tools).
    static QColor error(const QPalette &palette);
    static QColor onError(const QPalette &palette);
    static QColor errorContainer(const QPalette &palette);
    static QColor onErrorContainer(const QPalette &palette);

    static QString cssColor(const QColor &color) { return color.name(QColor::HexArgb); }
};
