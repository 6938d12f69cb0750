#pragma once

#include <QStringList>
#include <QWidget>

class QHBoxLayout;

// The pictures of a user's message as a row of thumbnails, read from the image store only
// (never from a path of the message's own) and decoded off the UI thread. A click opens the
// picture in the image viewer.
class MessageThumbnails : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kSide = 72;

    explicit MessageThumbnails(QWidget *parent = nullptr);

    void setNames(const QStringList &names);
    const QStringList &names() const { return m_names; }
    // The row's height for a message: none without pictures.
    int rowHeight() const { return m_names.isEmpty() ? 0 : kSide; }

    // Opens the stored picture `name` in the viewer over `window`; false when it cannot be read.
    static bool openInViewer(QWidget *window, const QString &name);

private:
    void retranslate();

    QStringList m_names;
    QHBoxLayout *m_row;
};
