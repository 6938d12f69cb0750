#pragma once

#include "core/attachments/AttachmentRules.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QThreadPool>

// Decodes an attached picture on a worker thread within the decoder's bounds, scales it
// to at most 2048 pixels on its long side and encodes it again (JPEG stays JPEG, anything
// else becomes PNG), which also drops whatever the file carried besides its pixels.
class ImagePreparer : public QObject
{
    Q_OBJECT

public:
    struct Result
    {
        AttachmentRules::Refusal refusal = AttachmentRules::Refusal::None;
        QByteArray encoded{};
        // "png" or "jpeg".
        QString format{};
        QSize size{};
        QImage thumbnail{};
    };

    static constexpr int kThumbnailSide = 64;

    explicit ImagePreparer(QObject *parent = nullptr);
    ~ImagePreparer() override;

    // The work itself, on whichever thread calls it.
    static Result prepare(const QByteArray &bytes);
    static Result prepare(QImage image, const QString &format = QStringLiteral("png"));

    // Starts the work for attachment `id`; `prepared` follows on this object's thread.
    void start(int id, const QByteArray &bytes);
    void start(int id, const QImage &image);
    // Waits for the work under way; for tests and shutdown.
    void waitForDone() { m_pool.waitForDone(); }

signals:
    void prepared(int id, const ImagePreparer::Result &result);

private:
    QThreadPool m_pool;
};
