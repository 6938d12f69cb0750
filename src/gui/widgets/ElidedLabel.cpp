/*
 * Shows the first line of the full text, elided at the right to the label's current width and
 * recomputed on every resize. The whole text goes into a plain-text tooltip and the accessible
 * description.
 */
#include "gui/widgets/ElidedLabel.h"

#include <QTextDocument>

ElidedLabel::ElidedLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    // Ignored horizontally, so a long title never makes the layout wider; elide() fits the text
    // into whatever width it gets.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QString ElidedLabel::plainToolTip(const QString &text)
{
    return text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

void ElidedLabel::setFullText(const QString &text)
{
    m_fullText = text;
    setToolTip(plainToolTip(text));
    // Without it a screen reader gets the tooltip's markup as the description.
    setAccessibleDescription(text);
    elide();
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide()
{
    const QString firstLine = m_fullText.section(QLatin1Char('\n'), 0, 0);
    setText(fontMetrics().elidedText(firstLine, Qt::ElideRight, qMax(0, contentsRect().width())));
}
