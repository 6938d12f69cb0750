#pragma once

#include "core/chat/ThinkingBlockState.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

class QPlainTextEdit;
class QToolButton;

// A reply's thinking above its answer: a header that says how long the model thought
// (a click or Enter folds and unfolds), the thinking as muted plain text, and its own
// copy button. While the model thinks the text streams in and the time runs.
class ThinkingBlock : public QWidget
{
    Q_OBJECT

public:
    explicit ThinkingBlock(QWidget *parent = nullptr);

    void setEntry(const MessageEntry &entry, bool streaming);
    // The height the block takes at `width`.
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override { return true; }

    const ThinkingBlockState &state() const { return m_state; }
    QToolButton *header() const { return m_header; }
    QToolButton *copyButton() const { return m_copy; }
    QPlainTextEdit *view() const { return m_view; }

signals:
    // Folded, unfolded or grown: the message lays itself out again.
    void heightChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

    // Folds or unfolds, as a click or Enter on the header does.
    void toggle();

private:
    void showText();
    void refreshHeader();
    void applyLook();
    double nowS() const;
    int textHeight(int width) const;

    ThinkingBlockState m_state;
    QToolButton *m_header = nullptr;
    QToolButton *m_copy = nullptr;
    QPlainTextEdit *m_view = nullptr;
    QTimer m_tick;  // the running time while thinking
    QTimer m_flush; // streamed text reaches the view once per frame
    QElapsedTimer m_clock;
    qsizetype m_shown = 0; // characters of the thinking in the view
    bool m_folded = false;
};
