/*
 * Rasterises a rendered formula's SVG into a transparent premultiplied ARGB image sized for a font
 * size and screen scale, and keeps the results in a static cache bounded by image bytes. The cache
 * key holds the SVG bytes, font size and device pixel ratio. A hit returns a copy of the stored
 * picture. A miss renders, stores a copy costed at the image's byte size, and returns the picture.
 */
#include "render/MathPicture.h"

#include <QCache>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace render {

namespace {

// Two results with the same SVG at the same text size and screen scale share one raster.
struct PictureKey
{
    QByteArray svg;
    qreal fontPixelSize;
    qreal devicePixelRatio;
    bool operator==(const PictureKey &o) const
    {
        return fontPixelSize == o.fontPixelSize && devicePixelRatio == o.devicePixelRatio && svg == o.svg;
    }
};

size_t qHash(const PictureKey &key, size_t seed = 0)
{
    // Hashes the same three fields that operator== compares, so equal keys always hash alike.
    return qHashMulti(seed, key.svg, key.fontPixelSize, key.devicePixelRatio);
}

} // namespace

MathPicture MathPicture::fromResult(const MathResult &result, qreal fontPixelSize, qreal devicePixelRatio)
{
    // Unrendered results, empty SVG or a non-positive font size give a null picture, which is
    // never cached.
    if (!result.isRendered() || result.svg.isEmpty() || fontPixelSize <= 0)
        return {};
    // Pictures live on the UI thread only (QSvgRenderer and the views are there).
    static QCache<PictureKey, MathPicture> cache(64 * 1024 * 1024);
    const PictureKey key{result.svg, fontPixelSize, devicePixelRatio};
    if (const MathPicture *hit = cache.object(key))
        return *hit;

    QSvgRenderer renderer(result.svg);
    if (!renderer.isValid())
        return {};
    const QSizeF logical = result.sizeForFont(fontPixelSize);
    // Rounded up and at least one pixel each way: 10.2 by 4.0 logical at ratio 1.5 gives 16 by 6
    // pixels.
    const QSize pixels(qMax(1, int(std::ceil(logical.width() * devicePixelRatio))),
                       qMax(1, int(std::ceil(logical.height() * devicePixelRatio))));
    MathPicture picture;
    picture.image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    picture.image.fill(Qt::transparent);
    {
        QPainter painter(&picture.image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(QPointF(0, 0), logical * devicePixelRatio));
    }
    picture.image.setDevicePixelRatio(devicePixelRatio);
    // vertical-align is the bottom edge's offset from the baseline (negative: below it).
    picture.baseline = -result.verticalAlignEx * fontPixelSize / 2.0;
    // Cost is at least 1, so even an empty image counts against the 64 MiB budget.
    cache.insert(key, new MathPicture(picture), qMax<qsizetype>(1, picture.image.sizeInBytes()));
    return picture;
}

} // namespace render
