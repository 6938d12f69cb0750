#pragma once

#include <QFont>

// A settings page's font at one of its fixed pixel sizes and weights.
inline QFont sizedFont(QFont font, int pixelSize, QFont::Weight weight)
{
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}
