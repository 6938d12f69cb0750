#pragma once

#include "core/render/RenderTypes.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QThreadPool>

#include <optional>
#include <utility>
#include <vector>

namespace render {

// A rendered formula as a view draws it: the SVG rasterised by QtSvg at the text size.
struct MathPicture
{
    QImage image;       // device-independent size: image.size() / image.devicePixelRatio()
    qreal baseline = 0; // distance from the image's bottom edge up to the text baseline

    bool isNull() const { return image.isNull(); }

    // Rasterises a Rendered result for a font of `fontPixelSize` on a screen with
    // `devicePixelRatio`; a null picture for any other result. Safe on any thread.
    static MathPicture fromResult(const MathResult &result, qreal fontPixelSize, qreal devicePixelRatio = 1.0);
};

// The pictures views draw, rasterised off the UI thread: parsing and drawing an SVG costs
// about a millisecond, and a reply can hold thousands of formulas. Used on the UI thread.
class MathPictures : public QObject
{
    Q_OBJECT
public:
    explicit MathPictures(QObject *parent = nullptr);
    ~MathPictures() override;

    // The process-wide cache, destroyed with the application object.
    static MathPictures *shared();

    // The cached picture (null for a result that cannot be drawn), or nothing after queueing
    // its rasterisation; pictureReady(tex, display) follows.
    std::optional<MathPicture> picture(const MathResult &result, qreal fontPixelSize, qreal devicePixelRatio,
                                       const QString &tex, bool display);

    // What the cached pictures and their keys hold, in bytes.
    qsizetype cachedBytes() const { return m_cache.totalCost(); }

signals:
    void pictureReady(const QString &tex, bool display);

private:
    struct Key
    {
        QByteArray svg;
        qreal fontPixelSize;
        qreal devicePixelRatio;
        bool operator==(const Key &o) const = default;
    };
    friend size_t qHash(const Key &key, size_t seed) noexcept
    {
        return qHashMulti(seed, key.svg, key.fontPixelSize, key.devicePixelRatio);
    }
    // Called on the worker: queues the picture and wakes this thread once per batch.
    void post(const Key &key, const MathPicture &picture);
    // Takes every picture that finished since the last call.
    void deliver();

    QCache<Key, MathPicture> m_cache;
    QMutex m_doneMutex;
    std::vector<std::pair<Key, MathPicture>> m_done;   // finished, not yet delivered
    QHash<Key, QList<QPair<QString, bool>>> m_pending; // who to tell when each arrives
    QThreadPool m_pool;
};

} // namespace render
