/*
 * Turns picture bytes, or an already decoded QImage, into a size-capped re-encoded picture with a
 * thumbnail. The static prepare calls do this on the calling thread; start runs them on a
 * single-thread pool. The byte path checks AttachmentRules, then the decoder's reported size
 * against the pixel cap, and only then decodes. Both paths end in the QImage overload, which
 * scales, encodes and fills Result. Failures return a Result with refusal set, and start posts
 * each Result back as prepared.
 */
#include "gui/workspace/ImagePreparer.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

using Refusal = AttachmentRules::Refusal;

ImagePreparer::ImagePreparer(QObject *parent)
    : QObject(parent)
{
    // One picture at a time: the machine keeps its other cores for the window.
    m_pool.setMaxThreadCount(1);
}

ImagePreparer::~ImagePreparer()
{
    m_pool.waitForDone();
}

ImagePreparer::Result ImagePreparer::prepare(const QByteArray &bytes)
{
    Result result;
    // The header's size is checked before a pixel is decoded: a small file that declares
    // a huge picture costs nothing.
    AttachmentRules::ImageHeader header;
    // checkImage also fills header, and its format later decides between JPEG and PNG.
    result.refusal = AttachmentRules::checkImage(bytes, &header);
    if (result.refusal != Refusal::None)
        return result;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // With auto-transform, the pixels come out turned as the file's orientation asks.
    reader.setAutoTransform(true);
    // size() reads the picture's dimensions from the header without decoding pixels.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) {
        result.refusal = Refusal::ImageDamaged;
        return result;
    }
    // The product is taken in 64 bits: 50000 × 50000 = 2.5 billion would overflow an int.
    if (qint64(size.width()) * size.height() > AttachmentRules::kMaxImagePixels) {
        result.refusal = Refusal::ImageTooManyPixels;
        return result;
    }
    QImage image = reader.read();
    if (image.isNull()) {
        result.refusal = Refusal::ImageDamaged;
        return result;
    }
    // Only a JPEG header keeps JPEG; any other format is re-encoded as PNG.
    return prepare(std::move(image), header.format == QLatin1String("jpeg") ? header.format : QStringLiteral("png"));
}

ImagePreparer::Result ImagePreparer::prepare(QImage image, const QString &format)
{
    Result result;
    if (image.isNull()) {
        result.refusal = Refusal::ImageDamaged;
        return result;
    }
    const int side = AttachmentRules::kMaxSentSide;
    // The picture is fitted inside side × side. With a side of 2048, a 4000×3000 picture becomes
    // 2048×1536.
    if (image.width() > side || image.height() > side)
        image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // A picture with an alpha channel is written as PNG even when JPEG was asked for, since JPEG
    // stores no alpha.
    const bool jpeg = format == QLatin1String("jpeg") && !image.hasAlphaChannel();
    QBuffer out(&result.encoded);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, jpeg ? "jpeg" : "png");
    if (jpeg)
        writer.setQuality(90);
    if (!writer.write(image)) {
        result.refusal = Refusal::ImageDamaged;
        // On a failed write, any bytes already written are dropped so encoded is empty.
        result.encoded.clear();
        return result;
    }
    result.format = jpeg ? QStringLiteral("jpeg") : QStringLiteral("png");
    result.size = image.size();
    // The thumbnail is fitted inside 64×64 from the already scaled picture.
    result.thumbnail = image.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return result;
}

void ImagePreparer::start(int id, const QByteArray &bytes)
{
    // The destructor waits for the pool, so `this` outlives the task; a queued call whose
    // context is gone is dropped.
    m_pool.start([this, id, bytes] {
        // This runs on the pool thread. The Result is moved into a call queued back to this
        // object's thread.
        Result result = prepare(bytes);
        QMetaObject::invokeMethod(
            this, [this, id, result = std::move(result)] { emit prepared(id, result); }, Qt::QueuedConnection);
    });
}

void ImagePreparer::start(int id, const QImage &image)
{
    m_pool.start([this, id, image] {
        // The QImage overload uses its default format, so pasted pixels always come out as PNG.
        Result result = prepare(image);
        QMetaObject::invokeMethod(
            this, [this, id, result = std::move(result)] { emit prepared(id, result); }, Qt::QueuedConnection);
    });
}
