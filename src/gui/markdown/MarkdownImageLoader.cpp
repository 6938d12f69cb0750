#include "gui/markdown/MarkdownImageLoader.h"

#include "gui/markdown/EmbeddedView.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

QString g_imagesDirectory;

// Decodes within the bounds; a null image when the data is not an image or is too large.
// Runs on a worker thread.
QImage decode(QIODevice *device)
{
    QImageReader reader(device);
    reader.setAutoTransform(true);
    // The formats of pictures on web pages; the decoders of others (TIFF, TGA, MNG…) that
    // an installed plugin package brings along never see a reply's bytes.
    static const QList<QByteArray> webFormats{"png", "jpeg", "jpg", "gif", "webp", "bmp", "ico", "svg", "svgz"};
    if (!webFormats.contains(reader.format().toLower()))
        return QImage();
    // The header says how large the picture is; one that does not say is not decoded.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() ||
        qint64(size.width()) * qint64(size.height()) > MarkdownImageLoader::kMaxImagePixels)
        return QImage();
    QImage image = reader.read();
    if (image.isNull())
        return image;
    // Keep no more pixels than a message can show.
    const qint64 pixels = qint64(image.width()) * qint64(image.height());
    if (pixels > MarkdownImageLoader::kKeptPixels) {
        const double scale = std::sqrt(double(MarkdownImageLoader::kKeptPixels) / double(pixels));
        image = image.scaled(qMax(1, int(image.width() * scale)), qMax(1, int(image.height() * scale)),
                             Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

// The file behind `path` when it lies inside the images folder once every link is
// resolved; empty otherwise.
QString containedFile(const QString &path, const QString &imagesFolder)
{
    const QString folder = QFileInfo(imagesFolder).canonicalFilePath();
    const QFileInfo file(path);
    const QString real = file.canonicalFilePath();
    if (folder.isEmpty() || real.isEmpty() || !real.startsWith(folder + QLatin1Char('/')))
        return QString();
    const QFileInfo target(real);
    if (!target.isFile() || target.size() > MarkdownImageLoader::kMaxImageBytes)
        return QString();
    return real;
}

qint64 costOf(const QImage &image)
{
    return qMax<qint64>(1, image.sizeInBytes() / 1024);
}

} // namespace

MarkdownImageLoader &MarkdownImageLoader::instance()
{
    static QPointer<MarkdownImageLoader> loader;
    if (!loader)
        loader = new MarkdownImageLoader(nullptr, QCoreApplication::instance());
    return *loader;
}

MarkdownImageLoader::MarkdownImageLoader(QNetworkAccessManager *network, QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_images(kCacheBytes / 1024)
{
    m_decoders.setMaxThreadCount(1);
    m_decoders.setExpiryTimeout(2000);
}

MarkdownImageLoader::~MarkdownImageLoader()
{
    m_decoders.clear();
    m_decoders.waitForDone();
}

void MarkdownImageLoader::setNetworkAccessManager(QNetworkAccessManager *network)
{
    m_network = network;
}

QString MarkdownImageLoader::imagesDirectory()
{
    if (!g_imagesDirectory.isEmpty())
        return g_imagesDirectory;
    return QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath(QStringLiteral("images"));
}

void MarkdownImageLoader::setImagesDirectory(const QString &directory)
{
    g_imagesDirectory = directory;
}

void MarkdownImageLoader::setCacheBytes(qint64 bytes)
{
    m_images.setMaxCost(qMax<qint64>(1, bytes / 1024));
}

void MarkdownImageLoader::reset()
{
    ++m_generation;
    m_entries.clear();
    m_images.clear();
    m_allowedHosts.clear();
    m_pending = 0;
    m_images.setMaxCost(kCacheBytes / 1024);
}

QString MarkdownImageLoader::keyOf(const ImageView &view)
{
    if (view.local)
        return QStringLiteral("file:") + view.localPath;
    if (view.remote)
        return QStringLiteral("net:") + view.source;
    return QStringLiteral("refused:") + view.source;
}

bool MarkdownImageLoader::isHostAllowed(const QString &host) const
{
    return m_allowedHosts.contains(host.toLower());
}

void MarkdownImageLoader::allowHost(const QString &host)
{
    if (host.isEmpty())
        return;
    m_allowedHosts.insert(host.toLower());
    // The views ask again and start what is now allowed.
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->state == State::Blocked && it->host == host.toLower())
            emit imageChanged(it.key());
    }
}

MarkdownImageLoader::Entry MarkdownImageLoader::request(const ImageView &view, bool mayFetch, bool wantPixels)
{
    const QString key = keyOf(view);
    auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        Meta meta;
        meta.host = view.host.toLower();
        if (!view.local && !view.remote)
            meta.state = State::Failed;
        else if (view.remote)
            meta.state = State::Blocked;
        it = m_entries.insert(key, meta);
        if (view.local)
            start(key, view);
    }
    Meta &meta = it.value();
    if (meta.state == State::Blocked && mayFetch && isHostAllowed(meta.host))
        start(key, view);
    Entry entry;
    entry.state = meta.state;
    entry.size = meta.size;
    if (meta.state == State::Loaded) {
        if (const QImage *image = m_images.object(key)) {
            entry.image = *image;
        } else if (!wantPixels) {
            // Layout needs only the size.
        } else if (view.local || mayFetch) {
            // The pixels left the cache: load them again, keeping the known size meanwhile.
            start(key, view);
            entry.state = State::Loading;
        } else {
            // Fetched again once the reply has ended.
            entry.state = State::Loading;
        }
    }
    return entry;
}

void MarkdownImageLoader::start(const QString &key, const ImageView &view)
{
    Meta &meta = m_entries[key];
    meta.state = State::Loading;
    ++m_pending;
    if (view.local) {
        const QString path = view.localPath;
        decodeLater(key, QByteArray(), path);
        return;
    }
    QNetworkAccessManager *manager = network();
    const QUrl url(view.source);
    if (!manager || !url.isValid()) {
        QTimer::singleShot(0, this, [this, key, generation = m_generation] {
            if (generation == m_generation)
                finish(key, QImage());
        });
        return;
    }
    QNetworkRequest request(url);
    // Only the web schemes, and no redirect to a less safe one.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    QNetworkReply *reply = manager->get(request);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if (received > kMaxImageBytes || total > kMaxImageBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl &target) {
        const QString scheme = target.scheme().toLower();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, key, reply, generation = m_generation] {
        reply->deleteLater();
        if (generation != m_generation)
            return;
        if (reply->error() != QNetworkReply::NoError) {
            finish(key, QImage());
            return;
        }
        decodeLater(key, reply->read(std::min(reply->bytesAvailable(), kMaxImageBytes + 1)), QString());
    });
}

void MarkdownImageLoader::decodeLater(const QString &key, const QByteArray &data, const QString &path)
{
    const int generation = m_generation;
    const QString folder = imagesDirectory();
    // The destructor waits for the pool, so the loader outlives every decoding; a result
    // queued after it is gone is dropped with its context.
    m_decoders.start([this, key, data, path, folder, generation] {
        QImage image;
        if (!path.isEmpty()) {
            const QString real = containedFile(path, folder);
            QFile file(real);
            if (!real.isEmpty() && file.open(QIODevice::ReadOnly))
                image = decode(&file);
        } else if (data.size() <= kMaxImageBytes) {
            QBuffer buffer;
            buffer.setData(data);
            buffer.open(QIODevice::ReadOnly);
            image = decode(&buffer);
        }
        QMetaObject::invokeMethod(
            this,
            [this, key, image, generation] {
                if (generation == m_generation)
                    finish(key, image);
            },
            Qt::QueuedConnection);
    });
}

void MarkdownImageLoader::finish(const QString &key, const QImage &image)
{
    Meta &meta = m_entries[key];
    meta.state = image.isNull() ? State::Failed : State::Loaded;
    if (!image.isNull()) {
        meta.size = image.size();
        m_images.insert(key, new QImage(image), costOf(image));
    }
    --m_pending;
    emit imageChanged(key);
}
