#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QList>
#include <QString>

#include <functional>

class QPainter;

// Material icons drawn from the system's Material Icons font, named by their ligature name
// ("settings", "dark_mode") or by a code point ("e8b8", "U+E8B8"). Coloured by the caller,
// who takes the colour from the theme's roles.
class Icons
{
public:
    static QIcon icon(const QString &name, const QColor &color, int size = 24);
    static QPixmap pixmap(const QString &name, const QColor &color, int size, qreal devicePixelRatio = 2.0);

    // A single-colour SVG file (drawn with a stroke or fill colour of its own) in `color`.
    static QIcon svg(const QString &path, const QColor &color, int size = 24);
    // The single-colour icon `name` of the assets' "icons" folder in `color`.
    static QIcon asset(const QString &name, const QColor &color, int size = 24);
    // A transparent square of `size` logical pixels drawn by `paint` on a canvas of
    // `grid` units, for the icons drawn by hand (folders, page glyphs).
    static QPixmap drawn(int size, qreal grid, const std::function<void(QPainter &)> &paint,
                         qreal devicePixelRatio = 1.0);

    // The glyph's code point for a known ligature or a code-point name; 0 when neither.
    static char32_t codePoint(const QString &name);
    // The icon font, loaded once; its family is empty when the font is missing.
    static QFont font(int pixelSize);
    static bool available();
    // The device pixel ratios every icon is drawn at.
    static QList<qreal> scales();
};
