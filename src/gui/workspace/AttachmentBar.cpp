/*
 * Shows the composer's waiting attachments as a row of chips, one per ComposerAttachments item,
 * followed by a trailing stretch. Any change to the attachments, theme or locale rebuilds the
 * whole row through refresh, which also drops cached thumbnails of items no longer listed.
 * Thumbnails arrive separately through setThumbnail; until one comes, an image chip shows a
 * generic icon. The bar hides itself while nothing is attached.
 */
#include "gui/workspace/AttachmentBar.h"

#include "core/attachments/ComposerAttachments.h"
#include "core/i18n/TranslationController.h"
#include "gui/app/Icons.h"
#include "gui/theme/ThemeController.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QToolButton>

AttachmentBar::AttachmentBar(ComposerAttachments *attachments, QWidget *parent)
    : QWidget(parent)
    , m_attachments(attachments)
    , m_row(new QHBoxLayout(this))
{
    setObjectName(QStringLiteral("attachmentBar"));
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(8);
    // This stretch is the one item refresh keeps, so chips are inserted before it and stay
    // left-aligned.
    m_row->addStretch(1);
    connect(m_attachments, &ComposerAttachments::changed, this, &AttachmentBar::refresh);
    if (auto *theme = ThemeController::instance())
        connect(theme, &ThemeController::themeChanged, this, &AttachmentBar::refresh);
    if (auto *translations = TranslationController::instance())
        connect(translations, &TranslationController::currentLocaleChanged, this, &AttachmentBar::refresh);
    // Builds the first row, and hides the bar when the list starts empty.
    refresh();
}

void AttachmentBar::setThumbnail(int id, const QImage &thumbnail)
{
    // Keyed by attachment id rather than position, so a thumbnail stays with its item when earlier
    // items are removed; it survives the next refresh only if that id is still listed.
    m_thumbnails.insert(id, thumbnail);
    refresh();
}

void AttachmentBar::refresh()
{
    // Deletes every chip but keeps the final stretch: with three chips plus the stretch, takeAt(0)
    // runs three times and the count falls from 4 to 1.
    while (m_row->count() > 1) {
        QLayoutItem *item = m_row->takeAt(0);
        delete item->widget();
        delete item;
    }
    const auto &items = m_attachments->items();
    QHash<int, QImage> kept;
    for (int i = 0; i < items.size(); ++i) {
        m_row->insertWidget(i, makeChip(i));
        if (m_thumbnails.contains(items[i].id))
            kept.insert(items[i].id, m_thumbnails.value(items[i].id));
    }
    // Thumbnails of removed ids are dropped here, so the cache never holds more entries than the
    // list has items.
    m_thumbnails = std::move(kept);
    setVisible(!items.isEmpty());
}

QWidget *AttachmentBar::makeChip(int index)
{
    const ThemeColors &colors = ThemeController::current();
    const ComposerAttachments::Item &item = m_attachments->items().at(index);
    const bool image = item.kind == ComposerAttachments::Kind::Image;
    const QString label =
        trText(image ? QStringLiteral("aichatpage.attach.image_chip") : QStringLiteral("aichatpage.attach.file_chip"),
               {{QStringLiteral("name"), item.displayName}});

    auto *chip = new QFrame;
    chip->setObjectName(QStringLiteral("attachmentChip"));
    chip->setProperty("attachmentId", item.id);
    chip->setAccessibleName(label);
    // The tooltip may be read as rich text, so the name is escaped; the name label below uses
    // plain text instead.
    chip->setToolTip(label.toHtmlEscaped());
    chip->setAutoFillBackground(true);
    QPalette palette = chip->palette();
    palette.setColor(QPalette::Window, colors.surfaceContainerHigh);
    palette.setColor(QPalette::WindowText, colors.onSurface);
    chip->setPalette(palette);
    chip->setFrameShape(QFrame::StyledPanel);
    auto *row = new QHBoxLayout(chip);
    row->setContentsMargins(6, 4, 4, 4);
    row->setSpacing(6);

    auto *icon = new QLabel;
    icon->setObjectName(QStringLiteral("attachmentIcon"));
    icon->setFixedSize(32, 32);
    icon->setAlignment(Qt::AlignCenter);
    // A missing id gives a null image, which falls back to the kind's icon.
    const QImage thumbnail = m_thumbnails.value(item.id);
    if (image && !thumbnail.isNull())
        icon->setPixmap(QPixmap::fromImage(thumbnail.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    else
        icon->setPixmap(Icons::pixmap(image ? QStringLiteral("image") : QStringLiteral("description"),
                                      colors.onSurfaceVariant, 24, devicePixelRatioF()));
    row->addWidget(icon);

    auto *name = new QLabel;
    name->setObjectName(QStringLiteral("attachmentName"));
    name->setTextFormat(Qt::PlainText);
    // Long names keep their start and end, cut to 180 pixels with an ellipsis in the middle.
    name->setText(fontMetrics().elidedText(item.displayName, Qt::ElideMiddle, 180));
    row->addWidget(name);

    auto *remove = new QToolButton;
    remove->setObjectName(QStringLiteral("attachmentRemove"));
    remove->setAutoRaise(true);
    remove->setFixedSize(24, 24);
    remove->setIcon(Icons::icon(QStringLiteral("close"), colors.onSurfaceVariant, 18));
    const QString removeText =
        trText(QStringLiteral("aichatpage.attach.remove"), {{QStringLiteral("name"), item.displayName}});
    remove->setAccessibleName(removeText);
    remove->setToolTip(removeText.toHtmlEscaped());
    remove->setCursor(Qt::PointingHandCursor);
    // Captures the id rather than the index, because the index shifts once items before it are
    // removed.
    const int id = item.id;
    connect(remove, &QToolButton::clicked, this, [this, id] {
        // After the click has returned: removing rebuilds the chips, this button included.
        QMetaObject::invokeMethod(
            this, [this, id] { m_attachments->remove(id); }, Qt::QueuedConnection);
    });
    row->addWidget(remove);
    return chip;
}
