#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
struct ImageView;

// Loads the images of messages once per source, from the network or from the "images"
// folder, and tells the views when one has arrived or failed.
class MarkdownImageLoader : public QObject
{
    Q_OBJECT

public:
    enum class State
    {
        Loading,
        Loaded,
        Failed
    };
    struct Entry
    {
        State state = State::Loading;
        QImage image;
    };

    static MarkdownImageLoader &instance();

    // Starts loading when the image is not known yet; returns its current entry.
    Entry request(const ImageView &view);
    static QString keyOf(const ImageView &view);

    // The folder local images are read from: "images" in the documents directory.
    static QString imagesDirectory();
    static void setImagesDirectory(const QString &directory);

    // True while any image is still loading.
    bool busy() const { return m_pending > 0; }

signals:
    void imageChanged(const QString &key);

private:
    explicit MarkdownImageLoader(QObject *parent = nullptr);
    void finish(const QString &key, const QImage &image);

    QNetworkAccessManager *m_network = nullptr;
    QHash<QString, Entry> m_entries;
    int m_pending = 0;
};
