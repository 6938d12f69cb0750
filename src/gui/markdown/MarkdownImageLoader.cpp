#include "MarkdownImageLoader.h"

#include "EmbeddedView.h"

#include <QDir>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QTimer>

namespace {
QString g_imagesDirectory;
// Messages show images, not posters: bound what one image may cost.
constexpr qint64 kMaxImageBytes = 32 * 1024 * 1024;
} // namespace

MarkdownImageLoader &MarkdownImageLoader::instance()
{
    static MarkdownImageLoader *loader = new MarkdownImageLoader();
    return *loader;
}

MarkdownImageLoader::MarkdownImageLoader(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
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

QString MarkdownImageLoader::keyOf(const ImageView &view)
{
    return view.local ? QStringLiteral("file:") + view.localPath : QStringLiteral("net:") + view.source;
}

MarkdownImageLoader::Entry MarkdownImageLoader::request(const ImageView &view)
{
    const QString key = keyOf(view);
    const auto it = m_entries.constFind(key);
    if (it != m_entries.constEnd())
        return it.value();

    m_entries.insert(key, Entry());
    ++m_pending;
    if (view.local) {
        const QString path = view.localPath;
        // Read on the next turn of the event loop so the view first shows progress.
        QTimer::singleShot(0, this, [this, key, path] {
            QImage image;
            if (!path.isEmpty()) {
                QImageReader reader(path);
                reader.setAutoTransform(true);
                image = reader.read();
            }
            finish(key, image);
        });
        return m_entries.value(key);
    }
    const QUrl url(view.source);
    if (!url.isValid() || url.scheme().isEmpty()) {
        QTimer::singleShot(0, this, [this, key] { finish(key, QImage()); });
        return m_entries.value(key);
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = m_network->get(request);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxImageBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, key, reply] {
        reply->deleteLater();
        QImage image;
        if (reply->error() == QNetworkReply::NoError)
            image.loadFromData(reply->readAll());
        finish(key, image);
    });
    return m_entries.value(key);
}

void MarkdownImageLoader::finish(const QString &key, const QImage &image)
{
    Entry &entry = m_entries[key];
    entry.state = image.isNull() ? State::Failed : State::Loaded;
    entry.image = image;
    --m_pending;
    emit imageChanged(key);
}
