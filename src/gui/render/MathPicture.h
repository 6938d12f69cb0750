#pragma once

#include "render/RenderTypes.h"

#include <QImage>

namespace render {

// A rendered formula as a view draws it: the SVG rasterised by QtSvg at the text size.
struct MathPicture
{
    QImage image;       // device-independent size: image.size() / image.devicePixelRatio()
    qreal baseline = 0; // distance from the image's bottom edge up to the text baseline

    bool isNull() const { return image.isNull(); }

    // Rasterises a Rendered result for a font of `fontPixelSize` on a screen with
    // `devicePixelRatio`; a null picture for any other result. Pictures are cached, so a
    // message rebuilt on every streamed piece does not rasterise its formulas again.
    static MathPicture fromResult(const MathResult &result, qreal fontPixelSize, qreal devicePixelRatio = 1.0);
};

} // namespace render
