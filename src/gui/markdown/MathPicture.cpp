#include "gui/markdown/MathPicture.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPointer>
#include <QSvgRenderer>

#include <cmath>

namespace render {

namespace {
// Pictures for a few screens of formulas (a typical inline one is about 10 KB at 1x, four
// times that at 2x): a full cache stays full for the rest of the day, and a picture is
// redrawn quickly from the formula cache's SVG.
constexpr qsizetype kCacheBytes = 8 * 1024 * 1024;
} // namespace

MathPicture MathPicture::fromResult(const MathResult &result, qreal fontPixelSize, qreal devicePixelRatio)
{
    if (!result.isRendered() || result.svg.isEmpty() || fontPixelSize <= 0)
        return {};
    QSvgRenderer renderer(result.svg);
    if (!renderer.isValid())
        return {};
    const QSizeF logical = result.sizeForFont(fontPixelSize);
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
    return picture;
}

MathPictures::MathPictures(QObject *parent)
    : QObject(parent)
    , m_cache(kCacheBytes)
{
    // One thread: pictures arrive in the order they were asked for, and the UI keeps a core.
    m_pool.setMaxThreadCount(1);
    m_pool.setObjectName(QStringLiteral("velmora-math-pictures"));
}

MathPictures::~MathPictures()
{
    // Jobs post their results to this object: none may outlive it.
    m_pool.clear();
    m_pool.waitForDone();
}

namespace {
QPointer<MathPictures> g_shared;
} // namespace

MathPictures *MathPictures::shared()
{
    if (!g_shared)
        g_shared = new MathPictures(QCoreApplication::instance());
    return g_shared;
}

std::optional<MathPicture> MathPictures::picture(const MathResult &result, qreal fontPixelSize, qreal devicePixelRatio,
                                                 const QString &tex, bool display)
{
    if (!result.isRendered() || result.svg.isEmpty() || fontPixelSize <= 0)
        return MathPicture{};
    Key key{result.svg, fontPixelSize, devicePixelRatio};
    if (const MathPicture *hit = m_cache.object(key))
        return *hit;
    auto pending = m_pending.find(key);
    if (pending != m_pending.end()) {
        if (!pending->contains(qMakePair(tex, display)))
            pending->append(qMakePair(tex, display));
        return std::nullopt;
    }
    m_pending.insert(key, {qMakePair(tex, display)});
    m_pool.start([this, key, result, fontPixelSize, devicePixelRatio] {
        post(key, MathPicture::fromResult(result, fontPixelSize, devicePixelRatio));
    });
    return std::nullopt;
}

void MathPictures::post(const Key &key, const MathPicture &picture)
{
    // A batch of formulas finishes faster than the UI thread wakes: one wake-up takes all.
    bool first = false;
    {
        const QMutexLocker lock(&m_doneMutex);
        first = m_done.empty();
        m_done.emplace_back(key, picture);
    }
    if (first)
        QMetaObject::invokeMethod(this, &MathPictures::deliver, Qt::QueuedConnection);
}

void MathPictures::deliver()
{
    std::vector<std::pair<Key, MathPicture>> done;
    {
        const QMutexLocker lock(&m_doneMutex);
        done.swap(m_done);
    }
    for (const auto &[key, picture] : done) {
        // The key holds the formula's SVG: it counts as much as a small picture.
        m_cache.insert(key, new MathPicture(picture),
                       qsizetype(sizeof(MathPicture)) + key.svg.capacity() + picture.image.sizeInBytes());
        const QList<QPair<QString, bool>> waiting = m_pending.take(key);
        for (const auto &[tex, display] : waiting)
            emit pictureReady(tex, display);
    }
}

} // namespace render
