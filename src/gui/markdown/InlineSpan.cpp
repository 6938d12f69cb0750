/*
 * Flattens spans and the list, table and formula views into plain text, and renders a formula on
 * first request.
 */
#include "gui/markdown/InlineSpan.h"

#include "gui/markdown/EmbeddedView.h"

QString InlineSpan::plainText() const
{
    // A view replaces the span's own text and children entirely.
    if (view)
        return view->plainText();
    QString out = text;
    for (const auto &child : children)
        out += child.plainText();
    return out;
}

QString ListView::plainText() const
{
    QStringList lines;
    for (const auto &item : items)
        lines << item.plainText();
    return lines.join(QLatin1Char('\n'));
}

QString ListItemView::plainText() const
{
    QString out = marker.plainText();
    for (const auto &span : content)
        out += span.plainText();
    return out;
}

QString TableView::plainText() const
{
    QStringList lines;
    for (const auto &row : rows) {
        QStringList cells;
        for (const auto &cell : row.cells)
            cells << cell.content.plainText();
        // Cells join with tabs and rows with newlines, so a 2x2 table gives "a\tb\nc\td".
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n'));
}

const FormulaRenderer::Result *FormulaView::rendered() const
{
    if (!picture) {
        // The result is cached; with no renderer yet, null is returned and the next call tries
        // again.
        if (FormulaRenderer *renderer = FormulaRenderer::instance())
            picture = renderer->render(content, isInline, style.fontSize.value_or(16), color);
    }
    return picture ? &*picture : nullptr;
}
