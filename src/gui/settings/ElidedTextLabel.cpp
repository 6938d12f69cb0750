/*
 * Paints plain text wrapped to the widget's width. visibleLines lays out each paragraph with
 * QTextLayout until the number of lines that fit is reached, and gives the last line the rest of
 * the text with an ellipsis. paintEvent draws those lines one per line spacing, from the top.
 */
#include "gui/settings/ElidedTextLabel.h"

#include <QPainter>
#include <QTextLayout>

ElidedTextLabel::ElidedTextLabel(const QString &text, int maxLines, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
    , m_maxLines(maxLines)
{
    // The accessible name holds at most the first 200 characters of the text.
    setAccessibleName(text.left(200));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QStringList ElidedTextLabel::visibleLines() const
{
    const QFontMetrics metrics(font());
    const int lineHeight = metrics.lineSpacing();
    // Example: maxLines 5, height 40 and line spacing 16 give min(5, 2) = 2 lines. The result is
    // at least 1 even when the widget is shorter than one line.
    const int fitting = qMax(1, qMin(m_maxLines, height() / qMax(1, lineHeight)));
    const int width = qMax(1, this->width());
    QStringList lines;
    // Paragraph by paragraph, so the text's own line ends are kept.
    const QStringList paragraphs = m_text.split(QLatin1Char('\n'));
    for (qsizetype p = 0; p < paragraphs.size() && lines.size() < fitting; ++p) {
        QTextLayout layout(paragraphs.at(p), font());
        layout.beginLayout();
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(width);
            if (lines.size() == fitting - 1) {
                // The last line that fits takes the rest, cut with an ellipsis when needed.
                QString rest = paragraphs.at(p).mid(line.textStart());
                // When paragraphs follow, a marker is appended to the rest. If the result fits, it
                // is rebuilt as the rest followed directly by "…". Otherwise elidedText cuts it
                // and adds its own ellipsis.
                const bool more = p + 1 < paragraphs.size();
                if (more)
                    rest += QStringLiteral(" \u2026");
                QString elided = metrics.elidedText(rest, Qt::ElideRight, width);
                if (more && elided == rest)
                    elided = metrics.elidedText(paragraphs.at(p).mid(line.textStart()) + QStringLiteral("\u2026"),
                                                Qt::ElideRight, width);
                lines << elided;
                break;
            }
            // Lines before the last are trimmed, so spaces at a wrap point are not drawn.
            lines << paragraphs.at(p).mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
    }
    return lines;
}

QSize ElidedTextLabel::sizeHint() const
{
    // Asks for 200 pixels by three lines, and allows as little as 40 pixels by one line.
    return {200, QFontMetrics(font()).lineSpacing() * 3};
}

QSize ElidedTextLabel::minimumSizeHint() const
{
    return {40, QFontMetrics(font()).lineSpacing()};
}

void ElidedTextLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const int lineHeight = fontMetrics().lineSpacing();
    int y = 0;
    for (const QString &line : visibleLines()) {
        // Each line is drawn in its own box, one line spacing high, with no wrapping.
        painter.drawText(QRect(0, y, width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
        y += lineHeight;
    }
}
