#pragma once

#include <QImage>
#include <QPlainTextEdit>
#include <QStringList>

// The composer's message field, in the messages' text size: Enter asks to send, Shift+Enter
// breaks the line, Up in an empty field asks for the last question back, and the field
// grows with its text up to 480 pixels, then scrolls. Files dropped or pasted on it and
// pasted pictures are handed on as attachments instead of becoming text.
class ComposerEdit : public QPlainTextEdit
{
    Q_OBJECT

public:
    static constexpr int kMaxHeight = 480;
    static constexpr int kMinHeight = 44;

    explicit ComposerEdit(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The height the field wants for its text, between one line and 480.
    int wantedHeight() const;

signals:
    void sendRequested();
    void lastQuestionRequested();
    // Local files dropped or pasted.
    void filesAttached(const QStringList &paths);
    // A picture pasted as encoded bytes (its MIME type's data), or as pixels only.
    void imageBytesAttached(const QString &name, const QByteArray &bytes);
    void imageAttached(const QImage &image);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    void fitHeight();
};
