#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QThreadPool>

struct ImageView;

// Loads the images of messages once per source, from the network or from the "images"
// folder, and tells the views when one has arrived or failed.
//
// A reply is outside input: a remote image is fetched only once the user has asked for its
// host (then for that host for the rest of the run) and never while its reply streams, a
// file is read only inside the images folder, and decoding runs on a worker thread within
// fixed bounds of bytes and pixels. Decoded pixels are kept in a cache bounded by bytes.
class MarkdownImageLoader : public QObject
{
    Q_OBJECT

public:
    enum class State
    {
        Loading,
        Loaded,
        Failed,
        // A remote image waiting for the user to allow its host (or for its reply to end).
        Blocked
    };
    struct Entry
    {
        State state = State::Loading;
        QImage image;
        // The image's size once known; it stays when the pixels leave the cache.
        QSize size;
    };

    // Bytes read or downloaded per image, decoded pixels per image, and the pixels kept.
    static constexpr qint64 kMaxImageBytes = 16 * 1024 * 1024;
    static constexpr qint64 kMaxImagePixels = 4096LL * 4096;
    static constexpr qint64 kKeptPixels = 2048LL * 2048;
    static constexpr qint64 kCacheBytes = 96 * 1024 * 1024;

    // `network` is the owner's manager (may be null until setNetworkAccessManager).
    explicit MarkdownImageLoader(QNetworkAccessManager *network = nullptr, QObject *parent = nullptr);
    ~MarkdownImageLoader() override;

    // The loader the message views share, owned by the application object.
    static MarkdownImageLoader &instance();

    // The manager remote images are fetched with; the owner keeps it alive. Without one,
    // remote images show the error image.
    void setNetworkAccessManager(QNetworkAccessManager *network);

    // The entry of the view's image; starts loading when that is allowed: a file at once, a
    // remote image when its host is allowed and `mayFetch` (its reply no longer streams).
    // Pixels that left the cache load again only for `wantPixels` (drawing, not layout).
    Entry request(const ImageView &view, bool mayFetch = true, bool wantPixels = true);
    static QString keyOf(const ImageView &view);

    // The user asked for an image of `host`: images from it load from now on in this run.
    void allowHost(const QString &host);
    bool isHostAllowed(const QString &host) const;

    // The folder local images are read from: "images" in the documents directory.
    static QString imagesDirectory();
    static void setImagesDirectory(const QString &directory);

    // True while any image is still loading.
    bool busy() const { return m_pending > 0; }

    // The bound of the decoded-pixel cache; for tests.
    void setCacheBytes(qint64 bytes);
    qint64 cachedBytes() const { return m_images.totalCost() * 1024; }

    // Forgets every entry and allowed host; for tests.
    void reset();

signals:
    void imageChanged(const QString &key);

private:
    struct Meta
    {
        State state = State::Loading;
        QSize size;
        QString host;
    };
    void start(const QString &key, const ImageView &view);
    void decodeLater(const QString &key, const QByteArray &data, const QString &path);
    void finish(const QString &key, const QImage &image);
    QNetworkAccessManager *network() const { return m_network; }

    QPointer<QNetworkAccessManager> m_network;
    QHash<QString, Meta> m_entries;
    // Decoded pixels, cost in KB.
    QCache<QString, QImage> m_images;
    QSet<QString> m_allowedHosts;
    QThreadPool m_decoders;
    int m_pending = 0;
    // Bumped by reset(): results of loads started before are dropped.
    int m_generation = 0;
};
