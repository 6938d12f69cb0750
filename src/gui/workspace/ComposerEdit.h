#pragma once

#include <QPlainTextEdit>

// The composer's message field, in the messages' text size: Enter asks to send, Shift+Enter
// breaks the line, Up in an empty field asks for the last question back, and the field
// grows with its text up to 480 pixels, then scrolls.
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

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitHeight();
};
