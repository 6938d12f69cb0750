/*
 * Shows a message's stored pictures as a row of fixed-size tool buttons, and a click opens the
 * picture in the image viewer. setNames rebuilds the row only when the list of names changes. Each
 * new button starts with a generic image icon, then takes its thumbnail from a process-wide cache
 * or from a decode that runs on the global thread pool. The decoded and scaled image comes back to
 * the UI thread through a queued call on the application object, which fills the cache and sets
 * the icon if the button still exists. retranslate relabels every child button whenever the locale
 * changes.
 */
#include "gui/workspace/MessageThumbnails.h"

#include "core/attachments/AttachmentRules.h"
#include "core/attachments/ImageStore.h"
#include "core/i18n/TranslationController.h"
#include "gui/app/Icons.h"
#include "gui/markdown/ImageViewer.h"
#include "gui/theme/ThemeController.h"

#include <QBuffer>
#include <QCache>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QPointer>
#include <QThreadPool>
#include <QToolButton>

namespace {

QCache<QString, QImage> &thumbnailCache()
{
    // Holds up to 256 thumbnails keyed by stored name, each inserted at QCache's default cost of
    // one. QCache owns the images and deletes the ones it evicts. In this file the cache is read
    // in setNames and written in the queued callback, both on the UI thread.
    static QCache<QString, QImage> cache(256);
    return cache;
}

// Decodes a stored picture within the attachment bounds; null when it cannot be read.
QImage readStoredPicture(const QString &name)
{
    const auto bytes = ImageStore::read(name);
    if (!bytes)
        return QImage();
    QBuffer buffer;
    buffer.setData(*bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    // The size comes from the image header, so an invalid size, or more pixels than
    // kMaxImagePixels, is refused before any pixel memory is allocated. The width is widened to
    // qint64 first so the product cannot overflow int.
    if (!size.isValid() || qint64(size.width()) * size.height() > AttachmentRules::kMaxImagePixels)
        return QImage();
    return reader.read();
}

} // namespace

MessageThumbnails::MessageThumbnails(QWidget *parent)
    : QWidget(parent)
    , m_row(new QHBoxLayout(this))
{
    setObjectName(QStringLiteral("messageThumbnails"));
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(6);
    // The stretch stays as the last layout item and keeps the thumbnails packed to the left. The
    // clearing loop in setNames stops at one item so that the stretch is never removed.
    m_row->addStretch(1);
    if (auto *translations = TranslationController::instance())
        connect(translations, &TranslationController::currentLocaleChanged, this, &MessageThumbnails::retranslate);
}

void MessageThumbnails::setNames(const QStringList &names)
{
    if (names == m_names)
        return;
    m_names = names;
    // Takes items from the front until only the stretch is left. Deleting each button also drops
    // its click connection.
    while (m_row->count() > 1) {
        QLayoutItem *item = m_row->takeAt(0);
        delete item->widget();
        delete item;
    }
    const ThemeColors &colors = ThemeController::current();
    for (int i = 0; i < m_names.size(); ++i) {
        const QString name = m_names.at(i);
        auto *button = new QToolButton;
        button->setObjectName(QStringLiteral("messageThumbnail"));
        button->setProperty("imageName", name);
        button->setAutoRaise(true);
        button->setFixedSize(kSide, kSide);
        button->setIconSize(QSize(kSide - 8, kSide - 8));
        button->setCursor(Qt::PointingHandCursor);
        button->setIcon(Icons::icon(QStringLiteral("image"), colors.onSurfaceVariant, 32));
        connect(button, &QToolButton::clicked, this, [this, name] { openInViewer(window(), name); });
        // Inserting at index i keeps the buttons in name order and ahead of the stretch.
        m_row->insertWidget(i, button);
        if (const QImage *cached = thumbnailCache().object(name)) {
            button->setIcon(QPixmap::fromImage(*cached));
            continue;
        }
        // The QPointer lets the queued callback see that the button was deleted in the meantime,
        // by a later setNames or by destruction. The cache is still filled in that case.
        QPointer<QToolButton> target(button);
        QThreadPool::globalInstance()->start([target, name] {
            const QImage full = readStoredPicture(name);
            const QImage small = full.isNull()
                                     ? QImage()
                                     : full.scaled(kSide - 8, kSide - 8, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [target, name, small] {
                    // A picture that cannot be read keeps its placeholder icon and is not cached,
                    // so the next rebuild tries to decode it again.
                    if (small.isNull())
                        return;
                    thumbnailCache().insert(name, new QImage(small));
                    if (target)
                        target->setIcon(QPixmap::fromImage(small));
                },
                Qt::QueuedConnection);
        });
    }
    // The new buttons have no tooltip or accessible name until retranslate runs.
    retranslate();
}

void MessageThumbnails::retranslate()
{
    const QString text = trText(QStringLiteral("aichatpage.attach.thumbnail"));
    for (QToolButton *button : findChildren<QToolButton *>()) {
        button->setAccessibleName(text);
        button->setToolTip(text);
    }
}

bool MessageThumbnails::openInViewer(QWidget *window, const QString &name)
{
    // Decodes the picture again at full size rather than reusing the thumbnail. Returns false for
    // an unreadable picture or a null window, and shows nothing in that case.
    const QImage image = readStoredPicture(name);
    if (image.isNull() || !window)
        return false;
    ImageViewer::show(window, image);
    return true;
}
