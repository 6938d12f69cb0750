#pragma once

#include <QHash>
#include <QImage>
#include <QWidget>

class ComposerAttachments;
class QHBoxLayout;

// The chips above the composer, one per attached file or picture: an icon (the picture's
// thumbnail once it is ready), the file's name and a remove button. Hidden when empty.
class AttachmentBar : public QWidget
{
    Q_OBJECT

public:
    explicit AttachmentBar(ComposerAttachments *attachments, QWidget *parent = nullptr);

    void setThumbnail(int id, const QImage &thumbnail);
    // Rebuilds the chips from the list, in the current language and theme.
    void refresh();

private:
    QWidget *makeChip(int index);

    ComposerAttachments *m_attachments;
    QHBoxLayout *m_row;
    QHash<int, QImage> m_thumbnails;
};
