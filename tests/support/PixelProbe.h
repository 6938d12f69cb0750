#pragma once

#include <QColor>
#include <QImage>

#include <cstdlib>

// Pixels of `image` within a small distance of `color` (anti-aliased edges aside): a check
// that a widget really drew in a colour, read back from what it painted.
inline int pixelsNear(const QImage &image, const QColor &color, int tolerance = 6)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            if (std::abs(p.red() - color.red()) + std::abs(p.green() - color.green()) +
                    std::abs(p.blue() - color.blue()) <=
                tolerance)
                ++count;
        }
    }
    return count;
}
