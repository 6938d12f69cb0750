#pragma once

#include "core/attachments/AttachmentRules.h"

#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>

// The files and pictures waiting above the composer until the next send. A text file is
// kept as its text; a picture is handed out to be decoded and scaled off the UI thread
// (`imageToPrepare`) and comes back through `imagePrepared`, when it is written to the
// image store. Refusals are reported as one sentence naming the file.
class ComposerAttachments : public QObject
{
    Q_OBJECT

public:
    enum class Kind
    {
        Text,
        Image
    };
    struct Item
    {
        int id = 0;
        Kind kind = Kind::Text;
        // The file's name as the chip shows it; never used as a path.
        QString displayName;
        QString text{};
        // The stored image's name once prepared ("" while it is being prepared).
        QString imageName{};
        QSize size{};
    };

    explicit ComposerAttachments(QObject *parent = nullptr);

    // Reads a file (a regular file, at most 20 MB) and attaches it as text or as a picture
    // by its bytes. Returns the refusal, also reported through `refused`.
    AttachmentRules::Refusal addFile(const QString &path);
    // Bytes without a file of their own (a pasted picture); `name` only labels the chip.
    AttachmentRules::Refusal addBytes(const QString &name, const QByteArray &bytes);

    // A picture that arrives as pixels (pasted without encoded bytes): its chip waits for
    // `imagePrepared`. Returns its id.
    int addPendingImage(const QString &name);

    // The preparation of image `id` ended: `encoded` in `format` ("png" or "jpeg") of `size`,
    // or a refusal when it could not be decoded.
    void imagePrepared(int id, const QByteArray &encoded, const QString &format, QSize size);
    void imageFailed(int id, AttachmentRules::Refusal refusal);

    void remove(int id);
    void clear();

    const QList<Item> &items() const { return m_items; }
    bool isEmpty() const { return m_items.isEmpty(); }
    // True while a picture is still being prepared: a send waits for it.
    bool isPreparing() const;
    // The message as sent: the typed text followed by each text file's fenced block.
    QString messageText(const QString &typed) const;
    // The stored names of the pictures, in the order they were attached.
    QStringList imageNames() const;

    // The sentence that says why `name` was not attached.
    static QString refusalText(const QString &name, AttachmentRules::Refusal refusal);

signals:
    void changed();
    void refused(const QString &message);
    void imageToPrepare(int id, const QByteArray &bytes);

private:
    AttachmentRules::Refusal refuse(const QString &name, AttachmentRules::Refusal refusal);

    QList<Item> m_items;
    int m_nextId = 1;
};
