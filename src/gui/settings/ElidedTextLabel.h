#pragma once

#include <QWidget>

// Word-wrapped plain text cut to at most `maxLines` lines (and to its height), the last
// shown line ending in an ellipsis when text remains.
class ElidedTextLabel : public QWidget
{
    Q_OBJECT

public:
    explicit ElidedTextLabel(const QString &text, int maxLines, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    // The lines as drawn at the current width (tests and accessibility).
    QStringList visibleLines() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    int m_maxLines;
};
