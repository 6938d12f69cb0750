#pragma once

#include <QLabel>

// One line of plain text: the first line of its text, cut at the right with "…" to the
// label's width, the whole text (as plain text) in its tooltip. For titles that come from
// users or models: markup in them is shown, never interpreted.
class ElidedLabel : public QLabel
{
public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    void setFullText(const QString &text);
    const QString &fullText() const { return m_fullText; }

    // The text as a rich-text tooltip shows it literally (markup escaped, lines kept).
    static QString plainToolTip(const QString &text);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void elide();

    QString m_fullText;
};
