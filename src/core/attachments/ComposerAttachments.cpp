/*
 * Keeps the composer's pending attachments as a list of items, each with an id from a counter that
 * is never reset, and tells the UI through the changed and refused signals. A text file is checked
 * and stored at once. An image is checked, added as a pending item and handed out through
 * imageToPrepare. imagePrepared then completes it by writing the encoded bytes to ImageStore, or
 * imageFailed drops it. messageText and imageNames read the list at send time.
 */
#include "core/attachments/ComposerAttachments.h"

#include "core/attachments/ImageStore.h"
#include "core/i18n/TranslationController.h"

#include <QFile>
#include <QFileInfo>

using Refusal = AttachmentRules::Refusal;

ComposerAttachments::ComposerAttachments(QObject *parent)
    : QObject(parent)
{
}

Refusal ComposerAttachments::refuse(const QString &name, Refusal refusal)
{
    // Emits before returning, so every refusal path both reports and returns the same value.
    emit refused(refusalText(name, refusal));
    return refusal;
}

QString ComposerAttachments::refusalText(const QString &name, Refusal refusal)
{
    return trText(AttachmentRules::refusalKey(refusal), {{QStringLiteral("name"), AttachmentRules::displayName(name)}});
}

Refusal ComposerAttachments::addFile(const QString &path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    // isFile is false for a missing path or a directory, and both are reported as unreadable.
    if (!info.isFile())
        return refuse(name, Refusal::Unreadable);
    if (info.size() == 0)
        return refuse(name, Refusal::Empty);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(name, Refusal::Unreadable);
    // Read no more than the larger bound allows, so a huge file costs one bounded read.
    const QByteArray bytes = file.read(AttachmentRules::kMaxImageBytes + 1);
    // A file larger than 20 MB comes back as 20 MB plus one byte. checkImage or checkText then
    // refuses it as too large, since the text bound is the smaller one.
    return addBytes(name, bytes);
}

Refusal ComposerAttachments::addBytes(const QString &name, const QByteArray &bytes)
{
    // The leading bytes alone choose the path: bytes that look like an image but fail checkImage
    // are refused and never retried as text.
    if (!AttachmentRules::imageFormatOf(bytes).isEmpty()) {
        const Refusal refusal = AttachmentRules::checkImage(bytes);
        if (refusal != Refusal::None)
            return refuse(name, refusal);
        // The pending chip is added and changed is emitted before the bytes go out for
        // preparation.
        emit imageToPrepare(addPendingImage(name), bytes);
        return Refusal::None;
    }
    const Refusal refusal = AttachmentRules::checkText(bytes);
    if (refusal != Refusal::None)
        return refuse(name, refusal);
    Item item;
    item.id = m_nextId++;
    item.kind = Kind::Text;
    item.displayName = AttachmentRules::displayName(name);
    // checkText has already accepted these bytes as UTF-8, so this conversion meets no invalid
    // sequences.
    item.text = QString::fromUtf8(bytes);
    m_items.append(item);
    emit changed();
    return Refusal::None;
}

int ComposerAttachments::addPendingImage(const QString &name)
{
    Item item;
    item.id = m_nextId++;
    item.kind = Kind::Image;
    item.displayName = AttachmentRules::displayName(name);
    m_items.append(item);
    emit changed();
    return item.id;
}

void ComposerAttachments::imagePrepared(int id, const QByteArray &encoded, const QString &format, QSize size)
{
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (m_items[i].id != id)
            continue;
        // A failed store becomes an Unreadable refusal, which removes the chip and reports it.
        const auto stored = ImageStore::store(encoded, format);
        if (!stored) {
            imageFailed(id, Refusal::Unreadable);
            return;
        }
        m_items[i].imageName = *stored;
        m_items[i].size = size;
        emit changed();
        return;
    }
    // Removed while it was being prepared: nothing to keep.
}

void ComposerAttachments::imageFailed(int id, Refusal refusal)
{
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (m_items[i].id != id)
            continue;
        // The name is copied because removeAt would invalidate a reference into the list.
        const QString name = m_items[i].displayName;
        m_items.removeAt(i);
        emit changed();
        refuse(name, refusal);
        return;
    }
}

void ComposerAttachments::remove(int id)
{
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (m_items[i].id == id) {
            m_items.removeAt(i);
            emit changed();
            return;
        }
    }
}

void ComposerAttachments::clear()
{
    // No changed signal is emitted when the list is already empty.
    if (m_items.isEmpty())
        return;
    m_items.clear();
    emit changed();
}

bool ComposerAttachments::isPreparing() const
{
    for (const Item &item : m_items)
        if (item.kind == Kind::Image && item.imageName.isEmpty())
            return true;
    return false;
}

QString ComposerAttachments::messageText(const QString &typed) const
{
    QString text = typed;
    for (const Item &item : m_items) {
        if (item.kind != Kind::Text)
            continue;
        // Blocks are joined to the typed text by a blank line: typed "hi" plus one file gives
        // "hi\n\n" followed by the block. With nothing typed, the text begins with the block.
        if (!text.isEmpty())
            text += QStringLiteral("\n\n");
        text += AttachmentRules::fencedBlock(item.displayName, item.text);
    }
    return text;
}

QStringList ComposerAttachments::imageNames() const
{
    QStringList names;
    for (const Item &item : m_items)
        if (item.kind == Kind::Image && !item.imageName.isEmpty())
            names.append(item.imageName);
    return names;
}
