/*
 * Appends rendered markdown to the end of a QTextDocument and later reads it back as plain text.
 * build walks each block's inline spans recursively, inserting text with inherited character
 * formats and sending embedded views through emitView, which either inserts an inline object or
 * wraps the content in a box made of a table or a frame. A few members carry state between these
 * calls: m_needBlock, m_pendingBreak and m_pendingTopMargin delay block creation, breaks and
 * spacing until content arrives, and m_lastBox and m_lastBlock tell addBottomMargin where to put
 * trailing space. After all blocks, collapseEmptyBlocks flattens leftover empty blocks. The static
 * swapInFormulas and plainText work on a finished document range.
 */
#include "gui/markdown/MarkdownDocumentBuilder.h"

#include "core/markdown/LongRuns.h"

#include "gui/markdown/CodeWrapper.h"
#include "gui/markdown/EmbeddedView.h"
#include "gui/markdown/FormulaRenderer.h"
#include "gui/markdown/MarkdownObjects.h"
#include "gui/markdown/RenderWaits.h"

#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>

#include <algorithm>

namespace {

// A character format property: the line height a span asks for, in pixels.
constexpr int kLineHeightProperty = QTextFormat::UserProperty + 10;

// Table format that adds nothing around its content: no border, padding, spacing or margin, and
// full width; each box starts from it and adds only its own look.
QTextTableFormat boxFormat()
{
    QTextTableFormat format;
    format.setBorderCollapse(true);
    format.setBorder(0);
    format.setCellPadding(0);
    format.setCellSpacing(0);
    format.setMargin(0);
    format.setPadding(0);
    format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    return format;
}

// Cell with no borders and the given padding; callers set borders or fill on the result
// afterwards.
QTextTableCellFormat cellFormat(const QMarginsF &padding)
{
    QTextTableCellFormat format;
    format.setTopBorder(0);
    format.setBottomBorder(0);
    format.setLeftBorder(0);
    format.setRightBorder(0);
    format.setLeftPadding(padding.left());
    format.setTopPadding(padding.top());
    format.setRightPadding(padding.right());
    format.setBottomPadding(padding.bottom());
    return format;
}

// The frame of a code wrapper: space above and below, fill, and a border where it has one.
void applyWrapperLook(QTextFrameFormat &format, const CodeWrapper &wrapper)
{
    format.setTopMargin(wrapper.margin);
    format.setBottomMargin(wrapper.margin);
    format.setBackground(wrapper.colors.frameFill);
    if (wrapper.colors.frameBorder) {
        format.setBorder(1);
        format.setBorderBrush(*wrapper.colors.frameBorder);
        format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    }
}

void applyLink(QTextCharFormat &format, const QString &href)
{
    format.setAnchor(true);
    format.setAnchorHref(href);
}

} // namespace

MarkdownDocumentBuilder::MarkdownDocumentBuilder(QTextDocument *document, const Theme &theme)
    : m_document(document)
    , m_theme(theme)
    , m_cursor(document)
{
}

// Root format that every span inherits from: 16 px text in the theme's text color.
QTextCharFormat MarkdownDocumentBuilder::baseFormat() const
{
    QTextCharFormat format;
    format.setProperty(QTextFormat::FontPixelSize, 16);
    format.setForeground(m_theme.text);
    return format;
}

// Appends after any existing content inside one edit block, so the whole insertion is one undo
// step. Builder state is reset for every block, so a break, box or margin never leaks into the
// next block.
void MarkdownDocumentBuilder::build(const std::vector<MarkdownBlock> &blocks)
{
    m_cursor.movePosition(QTextCursor::End);
    // The start of the cursor's block is recorded, not the cursor position, so an empty trailing
    // block already in the document is included when collapseEmptyBlocks runs.
    m_startPosition = m_cursor.block().position();
    m_cursor.beginEditBlock();
    const QTextCharFormat base = baseFormat();
    for (const auto &block : blocks) {
        m_context = Context();
        m_needBlock = true;
        m_pendingBreak = false;
        m_pendingTopMargin = block.margin.top();
        m_lastBox = nullptr;
        m_lastBlock = QTextBlock();
        emitSpan(block.span, base);
        // The block's bottom margin goes on whatever it produced last: the last box if a box was
        // left, otherwise the last started text block.
        addBottomMargin(block.margin.bottom());
    }
    // Runs before endEditBlock so the collapse is part of the same undo step.
    collapseEmptyBlocks();
    m_cursor.endEditBlock();
}

bool MarkdownDocumentBuilder::cursorBlockEmpty() const
{
    // A block's length counts its separator, so a length of 1 or less means it holds no
    // characters.
    return m_cursor.block().length() <= 1;
}

// Reuses the current block when it is empty instead of adding one, so a frame, cell or document
// start does not gain a blank paragraph. Pending top margin is consumed here, and the new block
// becomes the target of later bottom margins.
void MarkdownDocumentBuilder::startBlock()
{
    QTextBlockFormat format;
    format.setLeftMargin(m_context.leftMargin);
    // Only the horizontal bits of the context alignment apply to a block.
    format.setAlignment(m_context.alignment & Qt::AlignHorizontal_Mask);
    format.setTopMargin(m_pendingTopMargin);
    m_pendingTopMargin = 0;
    if (cursorBlockEmpty())
        m_cursor.setBlockFormat(format);
    else
        m_cursor.insertBlock(format);
    m_needBlock = false;
    m_pendingBreak = false;
    m_lastBlock = m_cursor.block();
    m_lastBox = nullptr;
}

void MarkdownDocumentBuilder::beginBlockView()
{
    // A line break right before a box is implied by the box.
    m_pendingBreak = false;
    m_needBlock = true;
}

// Starts a block lazily, so no block exists until real text arrives. A span's line-height request
// only raises the block's minimum height: with a 30 px minimum already set, a later 24 px request
// leaves it at 30.
void MarkdownDocumentBuilder::insertText(const QString &text, const QTextCharFormat &format)
{
    if (text.isEmpty())
        return;
    if (m_needBlock)
        startBlock();
    if (format.hasProperty(kLineHeightProperty)) {
        const qreal wanted = format.doubleProperty(kLineHeightProperty);
        QTextBlockFormat block = m_cursor.blockFormat();
        if (block.lineHeightType() != QTextBlockFormat::MinimumHeight || block.lineHeight() < wanted) {
            block.setLineHeight(wanted, QTextBlockFormat::MinimumHeight);
            m_cursor.setBlockFormat(block);
        }
    }
    // Newlines become pending breaks written only before the next non-empty piece. "a\n\nb" gives
    // pieces "a", "", "b" and a single line separator; a trailing newline leaves the break pending
    // for the next span.
    const QStringList pieces = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            m_pendingBreak = true;
        if (pieces[i].isEmpty())
            continue;
        if (m_pendingBreak) {
            m_cursor.insertText(QString(QChar::LineSeparator), format);
            m_pendingBreak = false;
        }
        // Bounded layout work: long runs without spaces get break opportunities, and the
        // longest are cut (the message keeps them for copy and export).
        m_cursor.insertText(LongRuns::forLayout(pieces[i]), format);
    }
}

// An object replacement character whose format carries the view, so the document paints the view
// in its place.
void MarkdownDocumentBuilder::insertObject(const std::shared_ptr<EmbeddedView> &view, QTextCharFormat format)
{
    insertText(QString(QChar::ObjectReplacementCharacter), MarkdownObjects::objectFormat(view, format));
}

// The span's style is applied to a copy of the inherited format, and its children inherit the
// result. A line-height factor becomes pixels using the span's font size or 16: 1.5 with no size
// gives 24 px. A span with a view emits only the view; its text and children are not inserted.
void MarkdownDocumentBuilder::emitSpan(const InlineSpan &span, const QTextCharFormat &inherited)
{
    QTextCharFormat format = inherited;
    if (span.style) {
        span.style->applyTo(format);
        // Highlighted tokens carry the block's 16 px size; a line keeps one size.
        if (m_codeLine)
            format.setProperty(QTextFormat::FontPixelSize, inherited.property(QTextFormat::FontPixelSize));
        if (span.style->lineHeight)
            format.setProperty(kLineHeightProperty, *span.style->lineHeight * span.style->fontSize.value_or(16));
    }
    if (!span.link.isEmpty())
        applyLink(format, span.link);
    if (span.view) {
        emitView(span.view, format);
        return;
    }
    insertText(span.text, format);
    for (const auto &child : span.children)
        emitSpan(child, format);
}

// A box needs a block of its own, so a non-empty current block is ended first. The context indent
// and pending top margin go onto the box's own margins, which is why the format is taken by
// reference.
void MarkdownDocumentBuilder::placeBox(QTextFrameFormat &format)
{
    beginBlockView();
    if (!cursorBlockEmpty())
        m_cursor.insertBlock(QTextBlockFormat());
    format.setLeftMargin(format.leftMargin() + m_context.leftMargin);
    format.setTopMargin(format.topMargin() + m_pendingTopMargin);
    m_pendingTopMargin = 0;
}

QTextTable *MarkdownDocumentBuilder::insertBox(int rows, int columns, QTextTableFormat format)
{
    placeBox(format);
    return m_cursor.insertTable(rows, columns, format);
}

QTextFrame *MarkdownDocumentBuilder::insertFrameBox(QTextFrameFormat format)
{
    placeBox(format);
    return m_cursor.insertFrame(format);
}

// Moves from the box's last position to the block after the box, so the next content lands below
// it, and marks the box as the target for a following bottom margin.
void MarkdownDocumentBuilder::leaveBox(QTextFrame *box)
{
    m_cursor = box->lastCursorPosition();
    m_cursor.movePosition(QTextCursor::NextBlock);
    m_needBlock = true;
    m_pendingBreak = false;
    m_lastBox = box;
    m_lastBlock = QTextBlock();
}

// The cursor is not restored here; the caller ends with leaveBox on the same frame. Inside, the
// context starts fresh one level deeper, since the frame already carries the outer indent.
void MarkdownDocumentBuilder::inFrame(QTextFrame *frame, const std::function<void()> &body)
{
    const Context savedContext = m_context;
    m_cursor = frame->firstCursorPosition();
    m_context = Context();
    m_context.boxDepth = savedContext.boxDepth + 1;
    m_needBlock = true;
    m_pendingBreak = false;
    m_pendingTopMargin = 0;
    body();
    m_context = savedContext;
}

// Unlike inFrame, the cursor, context and pending top margin are restored afterwards, so the
// caller can go on to fill another cell of the same table.
void MarkdownDocumentBuilder::inCell(const QTextTableCell &cell, Qt::Alignment alignment,
                                     const std::function<void()> &body)
{
    const QTextCursor savedCursor = m_cursor;
    const Context savedContext = m_context;
    const qreal savedTop = m_pendingTopMargin;
    m_cursor = cell.firstCursorPosition();
    m_context = Context();
    m_context.boxDepth = savedContext.boxDepth + 1;
    m_context.alignment = alignment;
    m_needBlock = true;
    m_pendingBreak = false;
    m_pendingTopMargin = 0;
    body();
    m_cursor = savedCursor;
    m_context = savedContext;
    m_pendingTopMargin = savedTop;
}

// Zero or negative margins are ignored. With neither a box nor a valid block recorded, the margin
// is dropped.
void MarkdownDocumentBuilder::addBottomMargin(qreal margin)
{
    if (margin <= 0)
        return;
    if (m_lastBox) {
        QTextFrameFormat format = m_lastBox->frameFormat();
        format.setBottomMargin(format.bottomMargin() + margin);
        m_lastBox->setFrameFormat(format);
    } else if (m_lastBlock.isValid()) {
        QTextCursor cursor(m_lastBlock);
        QTextBlockFormat format = cursor.blockFormat();
        format.setBottomMargin(format.bottomMargin() + margin);
        cursor.setBlockFormat(format);
    }
}

// The static casts rely on kind() matching the view's concrete type.
void MarkdownDocumentBuilder::emitView(const std::shared_ptr<EmbeddedView> &view, const QTextCharFormat &format)
{
    switch (view->kind()) {
    case EmbeddedView::Kind::Marker:
    case EmbeddedView::Kind::CheckBox:
    case EmbeddedView::Kind::Image:
        insertObject(view, format);
        return;
    case EmbeddedView::Kind::CopyButton: {
        QTextCharFormat f = format;
        f.setVerticalAlignment(QTextCharFormat::AlignMiddle);
        insertObject(view, f);
        return;
    }
    case EmbeddedView::Kind::CodeWrapper:
        emitCodeWrapper(static_cast<const CodeWrapper &>(*view), format);
        return;
    case EmbeddedView::Kind::Formula:
        emitFormula(static_cast<const FormulaView &>(*view), view, format);
        return;
    case EmbeddedView::Kind::Heading:
        emitHeading(static_cast<const HeadingView &>(*view), format);
        return;
    case EmbeddedView::Kind::List:
        emitList(static_cast<const ListView &>(*view), format);
        return;
    case EmbeddedView::Kind::ListItem:
        emitListItem(static_cast<const ListItemView &>(*view), format);
        return;
    case EmbeddedView::Kind::Table:
        emitTable(static_cast<const TableView &>(*view), format);
        return;
    case EmbeddedView::Kind::Align:
        emitAlign(static_cast<const AlignView &>(*view), format);
        return;
    case EmbeddedView::Kind::Quote:
        emitQuote(static_cast<const QuoteView &>(*view), format);
        return;
    case EmbeddedView::Kind::Hr:
        emitHr(static_cast<const HrView &>(*view));
        return;
    case EmbeddedView::Kind::CodeBlock:
        emitCodeBlock(static_cast<const CodeBlockView &>(*view), format);
        return;
    }
}

// Once nesting reaches kMaxBoxDepth, every box-making view is emitted as plain indented or joined
// text instead of another table or frame.
bool MarkdownDocumentBuilder::isFlat() const
{
    return m_context.boxDepth >= kMaxBoxDepth;
}

// A wrapper without a child emits nothing; past the depth limit only the child is emitted, without
// header or frame.
void MarkdownDocumentBuilder::emitCodeWrapper(const CodeWrapper &wrapper, const QTextCharFormat &format)
{
    if (!wrapper.child)
        return;
    if (isFlat()) {
        emitView(wrapper.child, format);
        return;
    }
    // At the top level the box is made of frames, which lay out only what changed when a
    // long block grows; a frame with side margins would overflow its parent, so indented
    // and nested blocks keep tables.
    if (m_context.boxDepth == 0 && m_context.leftMargin == 0) {
        QTextFrameFormat ff;
        ff.setMargin(0);
        ff.setPadding(0);
        ff.setBorder(0);
        applyWrapperLook(ff, wrapper);
        QTextFrame *frame = insertFrameBox(ff);
        inFrame(frame, [&] { emitWrapperInside(wrapper, format); });
        leaveBox(frame);
        return;
    }
    // Table layout: row 0 holds the header, row 1 the body with its own padding and body style.
    QTextTableFormat tf = boxFormat();
    applyWrapperLook(tf, wrapper);
    QTextTable *table = insertBox(2, 1, tf);

    emitWrapperHeader(wrapper, table->cellAt(0, 0), format);

    table->cellAt(1, 0).setFormat(cellFormat(wrapper.bodyPadding));
    inCell(table->cellAt(1, 0), Qt::AlignLeft, [&] {
        QTextCharFormat body = format;
        wrapper.bodyStyle.applyTo(body);
        emitView(wrapper.child, body);
    });
    leaveBox(table);
}

// A display formula gets its own centered block with its margin above; the old alignment is
// restored right after startBlock, so only that block is centered.
void MarkdownDocumentBuilder::emitFormula(const FormulaView &formula, const std::shared_ptr<EmbeddedView> &view,
                                          const QTextCharFormat &format)
{
    if (!formula.isInline) {
        beginBlockView();
        m_pendingTopMargin += formula.margin;
        const Qt::Alignment saved = m_context.alignment;
        m_context.alignment = Qt::AlignHCenter;
        startBlock();
        m_context.alignment = saved;
    }
    // f is the text format used when the formula shows as source; objectFormat, middle-aligned, is
    // used when it shows as a picture.
    QTextCharFormat f = format;
    formula.style.applyTo(f);
    f.setForeground(formula.color);
    const FormulaRenderer::Result *rendered = formula.rendered();
    QTextCharFormat objectFormat = format;
    objectFormat.setVerticalAlignment(QTextCharFormat::AlignMiddle);
    // A block of formulas is painted again as their pictures arrive: it keeps its shaped
    // text instead of shaping every line at each paint.
    if (m_needBlock)
        startBlock();
    m_cursor.block().layout()->setCacheEnabled(true);
    // Only a finished render that is neither an error nor plain becomes an object; otherwise the
    // source text is inserted, in the error color for errors.
    if (rendered && !rendered->error && !rendered->plain) {
        insertObject(view, objectFormat);
    } else {
        if (rendered) {
            if (rendered->error)
                f.setForeground(formula.errorColor);
        } else {
            // The view swaps the picture in where the source stands once it arrives.
            f.setProperty(MarkdownObjects::kPendingFormulaProperty,
                          RenderWaits::mathKey(formula.content, !formula.isInline) + QLatin1Char('#') +
                              QString::number(m_pendingFormulas++));
            f.setProperty(MarkdownObjects::kPendingObjectProperty,
                          QVariant::fromValue(QTextFormat(MarkdownObjects::objectFormat(view, objectFormat))));
        }
        insertText(formula.source, f);
    }
    // After a display formula, its margin goes below its block and the next content starts a new
    // block.
    if (!formula.isInline) {
        addBottomMargin(formula.margin);
        m_needBlock = true;
    }
}

// Without a divider, or past the depth limit, the heading is just its content in a fresh block.
// Otherwise a one-cell table draws the divider as the cell's bottom border, with the divider's
// space as bottom padding.
void MarkdownDocumentBuilder::emitHeading(const HeadingView &heading, const QTextCharFormat &format)
{
    if (isFlat() || !heading.divider) {
        beginBlockView();
        emitSpan(heading.content, format);
        m_needBlock = true;
        return;
    }
    QTextTableFormat tf = boxFormat();
    tf.setTopMargin(heading.padding.top());
    tf.setBottomMargin(heading.padding.bottom());
    QTextTable *table = insertBox(1, 1, tf);
    QTextTableCellFormat cf = cellFormat(QMarginsF(0, 0, 0, heading.divider->space()));
    cf.setBottomBorder(heading.divider->height());
    cf.setBottomBorderBrush(heading.divider->color());
    cf.setBottomBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    table->cellAt(0, 0).setFormat(cf);
    inCell(table->cellAt(0, 0), Qt::AlignLeft, [&] { emitSpan(heading.content, format); });
    leaveBox(table);
}

void MarkdownDocumentBuilder::emitList(const ListView &list, const QTextCharFormat &format)
{
    beginBlockView();
    // The list's top padding lands on the first item's block through the pending top margin.
    m_pendingTopMargin += list.topPadding;
    for (const auto &item : list.items) {
        emitSpan(item, format);
        m_needBlock = true;
    }
}

// Hanging indent: the left margin grows by the marker width and the first line is pulled back by
// the same amount, so wrapped lines align with the text. With left margin 20 and marker width 24,
// the block margin is 44, the text indent is -24, and the marker starts at 20. Past kMaxIndent the
// margin is not increased.
void MarkdownDocumentBuilder::emitListItem(const ListItemView &item, const QTextCharFormat &format)
{
    beginBlockView();
    const Context saved = m_context;
    const bool indent = m_context.leftMargin + item.markerWidth <= kMaxIndent;
    if (indent)
        m_context.leftMargin += item.markerWidth;
    startBlock();
    QTextBlockFormat hanging = m_cursor.blockFormat();
    hanging.setTextIndent(-item.markerWidth);
    m_cursor.setBlockFormat(hanging);
    // A checkbox marker is an object sized to the marker width; any other marker is emitted as a
    // span, styled by its marker view when it has one.
    if (item.marker.view && item.marker.view->kind() == EmbeddedView::Kind::CheckBox) {
        QTextCharFormat f = format;
        f.setVerticalAlignment(QTextCharFormat::AlignMiddle);
        f.setProperty(QTextFormat::ImageWidth, item.markerWidth);
        insertObject(item.marker.view, f);
    } else {
        QTextCharFormat f = format;
        if (item.marker.view && item.marker.view->kind() == EmbeddedView::Kind::Marker)
            static_cast<const MarkerView &>(*item.marker.view).style.applyTo(f);
        emitSpan(item.marker, f);
    }
    for (const auto &span : item.content)
        emitSpan(span, format);
    addBottomMargin(item.bottomPadding);
    // Restoring the context returns following content to the outer indent.
    m_context = saved;
    m_needBlock = true;
}

// Columns are capped at kMaxColumns, and cells past the cap are dropped. A table with no rows or
// columns emits nothing.
void MarkdownDocumentBuilder::emitTable(const TableView &tableView, const QTextCharFormat &format)
{
    const int columns = std::min(tableView.columns, kMaxColumns);
    const int rows = static_cast<int>(tableView.rows.size());
    if (columns <= 0 || rows <= 0)
        return;
    // Past the depth limit, each row is one block with its cells joined by " | ".
    if (isFlat()) {
        beginBlockView();
        for (const auto &row : tableView.rows) {
            for (int c = 0; c < columns && c < static_cast<int>(row.cells.size()); ++c) {
                if (c > 0)
                    insertText(QStringLiteral(" | "), format);
                emitSpan(row.cells[c].content, format);
            }
            m_needBlock = true;
        }
        return;
    }
    QTextTableFormat tf = boxFormat();
    tf.setBorder(1);
    tf.setBorderBrush(tableView.borderColor.value_or(QColor(Qt::gray)));
    tf.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    QList<QTextLength> widths;
    // Equal percentage widths: four columns get 25% each.
    for (int c = 0; c < columns; ++c)
        widths << QTextLength(QTextLength::PercentageLength, 100.0 / columns);
    tf.setColumnWidthConstraints(widths);
    QTextTable *table = insertBox(rows, columns, tf);
    for (int r = 0; r < rows; ++r) {
        const auto &row = tableView.rows[r];
        for (int c = 0; c < columns; ++c) {
            QTextTableCell cell = table->cellAt(r, c);
            QTextTableCellFormat cf = cellFormat(row.header ? tableView.headPadding : tableView.bodyPadding);
            // Calls each side setter through a member pointer to give every cell a 1 px border on
            // all four sides.
            for (auto side : {&QTextTableCellFormat::setTopBorder, &QTextTableCellFormat::setBottomBorder,
                              &QTextTableCellFormat::setLeftBorder, &QTextTableCellFormat::setRightBorder})
                (cf.*side)(1);
            cf.setBorderBrush(tableView.borderColor.value_or(QColor(Qt::gray)));
            cf.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
            cell.setFormat(cf);
            // Missing or absent cells keep their bordered format but stay empty;
            // collapseEmptyBlocks later gives their blocks zero height. Header rows are centered.
            if (c < static_cast<int>(row.cells.size()) && row.cells[c].present) {
                inCell(cell, row.header ? Qt::AlignHCenter : Qt::AlignLeft,
                       [&] { emitSpan(row.cells[c].content, format); });
            }
        }
    }
    leaveBox(table);
}

// The alignment holds only while the content is emitted, and the next content starts a new block.
void MarkdownDocumentBuilder::emitAlign(const AlignView &align, const QTextCharFormat &format)
{
    beginBlockView();
    const Qt::Alignment saved = m_context.alignment;
    m_context.alignment = align.alignment;
    emitSpan(align.content, format);
    m_context.alignment = saved;
    m_needBlock = true;
}

void MarkdownDocumentBuilder::emitQuote(const QuoteView &quote, const QTextCharFormat &format)
{
    if (isFlat()) {
        // Deeper quotes are indented text: each nested box doubles the cost of laying it out.
        beginBlockView();
        const qreal savedMargin = m_context.leftMargin;
        m_context.leftMargin = std::min(kMaxIndent, m_context.leftMargin + kFlatQuoteIndent);
        emitSpan(quote.content, format);
        m_context.leftMargin = savedMargin;
        m_needBlock = true;
        return;
    }
    // A one-cell table whose left border is the quote's side bar.
    QTextTableFormat tf = boxFormat();
    tf.setTopMargin(quote.margin.top());
    tf.setBottomMargin(quote.margin.bottom());
    QTextTable *table = insertBox(1, 1, tf);
    QTextTableCellFormat cf = cellFormat(quote.padding);
    cf.setLeftBorder(quote.sideWidth);
    cf.setLeftBorderBrush(quote.sideColor);
    cf.setLeftBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    table->cellAt(0, 0).setFormat(cf);
    inCell(table->cellAt(0, 0), Qt::AlignLeft, [&] { emitSpan(quote.content, format); });
    leaveBox(table);
}

// The rule is a filled cell: its one block has a fixed height equal to the rule's height, and the
// keep-empty property stops collapseEmptyBlocks from zeroing it.
void MarkdownDocumentBuilder::emitHr(const HrView &hr)
{
    QTextTableFormat tf = boxFormat();
    QTextTable *table = insertBox(1, 1, tf);
    QTextTableCellFormat cf = cellFormat(QMarginsF());
    cf.setBackground(hr.color);
    table->cellAt(0, 0).setFormat(cf);
    QTextCursor cell = table->cellAt(0, 0).firstCursorPosition();
    QTextBlockFormat bf;
    bf.setLineHeight(hr.height, QTextBlockFormat::FixedHeight);
    bf.setProperty(MarkdownObjects::kKeepEmptyProperty, true);
    cell.setBlockFormat(bf);
    leaveBox(table);
}

void MarkdownDocumentBuilder::emitCodeBlock(const CodeBlockView &code, const QTextCharFormat &format)
{
    // Code text drops what it inherited: monospace at 14 px, normal weight, no italic, the theme's
    // plain code color, no background, and no line-height request, so an enclosing span cannot
    // grow code lines.
    QTextCharFormat codeFormat = format;
    codeFormat.clearProperty(kLineHeightProperty);
    codeFormat.setFontFamilies({QStringLiteral("monospace")});
    codeFormat.setFontStyleHint(QFont::TypeWriter);
    codeFormat.setProperty(QTextFormat::FontPixelSize, 14);
    codeFormat.setFontWeight(QFont::Normal);
    codeFormat.setFontItalic(false);
    codeFormat.setForeground(PreConfig::plainCodeColor(m_theme.dark));
    codeFormat.clearBackground();
    auto emitLines = [&] {
        // At least one line is emitted, so an empty code block still has a block to show its fill.
        const size_t count = std::max<size_t>(1, code.lines.size());
        for (size_t i = 0; i < count; ++i) {
            // Every line is a block of its own, blank lines included.
            // Each line starts from the code format, whatever the line before ended with.
            if (i > 0)
                m_cursor.insertBlock(QTextBlockFormat(), codeFormat);
            // Forcing m_needBlock makes startBlock run on the block just inserted, where it
            // applies the indent and alignment but adds no block because that block is empty.
            m_needBlock = true;
            startBlock();
            QTextBlockFormat bf = m_cursor.blockFormat();
            // Each line is at least 21 px high, is kept from collapsing, and is marked as a code
            // line so plainText keeps blank code lines.
            bf.setLineHeight(21, QTextBlockFormat::MinimumHeight);
            bf.setProperty(MarkdownObjects::kKeepEmptyProperty, true);
            bf.setProperty(MarkdownObjects::kCodeLineProperty, true);
            m_cursor.setBlockFormat(bf);
            if (i < code.lines.size()) {
                m_codeLine = true;
                emitSpan(code.lines[i], codeFormat);
                m_codeLine = false;
            }
        }
    };
    if (isFlat()) {
        beginBlockView();
        emitLines();
        m_needBlock = true;
        return;
    }
    // Frames are used inside a framed wrapper or at the top level with no indent and no side
    // margins; the flag is cleared before inserting, so code nested deeper does not inherit it.
    // The frame padding takes only the left value of the code padding, on all sides.
    if (m_framedCode ||
        (m_context.boxDepth == 0 && m_context.leftMargin == 0 && code.margin.left() == 0 && code.margin.right() == 0)) {
        QTextFrameFormat ff;
        ff.setBorder(0);
        ff.setMargin(0);
        ff.setTopMargin(code.margin.top());
        ff.setBottomMargin(code.margin.bottom());
        ff.setPadding(code.padding.left());
        ff.setBackground(code.fill);
        m_framedCode = false;
        QTextFrame *box = insertFrameBox(ff);
        inFrame(box, emitLines);
        leaveBox(box);
        return;
    }
    QTextTableFormat tf = boxFormat();
    tf.setTopMargin(code.margin.top());
    tf.setBottomMargin(code.margin.bottom());
    QTextTable *table = insertBox(1, 1, tf);
    QTextTableCellFormat cf = cellFormat(code.padding);
    cf.setBackground(code.fill);
    table->cellAt(0, 0).setFormat(cf);
    inCell(table->cellAt(0, 0), Qt::AlignLeft, emitLines);
    leaveBox(table);
}

// The header cell gets the header fill and an optional bottom border. Inside it, a two-column
// table holds the label in a variable-width column and the copy button in a fixed one: icon 16
// with padding 6 gives 28 px.
void MarkdownDocumentBuilder::emitWrapperHeader(const CodeWrapper &wrapper, QTextTableCell cell,
                                                const QTextCharFormat &format)
{
    QTextTableCellFormat head = cellFormat(wrapper.headerPadding);
    head.setBackground(wrapper.colors.headerFill);
    if (wrapper.colors.headerBorder) {
        head.setBottomBorder(1);
        head.setBorderBrush(*wrapper.colors.headerBorder);
        head.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    }
    cell.setFormat(head);
    inCell(cell, Qt::AlignLeft, [&] {
        QTextTableFormat rowFormat = boxFormat();
        const qreal buttonWidth = wrapper.copyButton->iconSize + 2 * wrapper.copyButton->padding;
        rowFormat.setColumnWidthConstraints(
            {QTextLength(QTextLength::VariableLength, 0), QTextLength(QTextLength::FixedLength, buttonWidth)});
        QTextTable *row = insertBox(1, 2, rowFormat);
        row->cellAt(0, 0).setFormat(cellFormat(QMarginsF()));
        row->cellAt(0, 1).setFormat(cellFormat(QMarginsF()));
        inCell(row->cellAt(0, 0), Qt::AlignLeft, [&] {
            QTextCharFormat label = format;
            label.clearProperty(kLineHeightProperty);
            wrapper.labelStyle.applyTo(label);
            startBlock();
            QTextBlockFormat bf = m_cursor.blockFormat();
            // The label block's minimum height equals the button width, and it is kept from
            // collapsing, so the header keeps its height even with an empty language.
            bf.setLineHeight(buttonWidth, QTextBlockFormat::MinimumHeight);
            bf.setProperty(MarkdownObjects::kKeepEmptyProperty, true);
            m_cursor.setBlockFormat(bf);
            insertText(wrapper.language, label);
        });
        inCell(row->cellAt(0, 1), Qt::AlignRight, [&] { emitView(wrapper.copyButton, format); });
        leaveBox(row);
    });
}

// Frame form of a wrapper: the header sits in a one-cell table, then the body in a padded frame.
// Setting m_framedCode lets the child code block use a frame even though it is nested.
void MarkdownDocumentBuilder::emitWrapperInside(const CodeWrapper &wrapper, const QTextCharFormat &format)
{
    QTextTable *table = insertBox(1, 1, boxFormat());
    emitWrapperHeader(wrapper, table->cellAt(0, 0), format);
    leaveBox(table);
    QTextFrameFormat bodyFormat;
    bodyFormat.setBorder(0);
    bodyFormat.setMargin(0);
    bodyFormat.setPadding(wrapper.bodyPadding.left());
    QTextFrame *bodyFrame = insertFrameBox(bodyFormat);
    inFrame(bodyFrame, [&] {
        QTextCharFormat body = format;
        wrapper.bodyStyle.applyTo(body);
        m_framedCode = true;
        emitView(wrapper.child, body);
        m_framedCode = false;
    });
    leaveBox(bodyFrame);
}

// Looks only at blocks overlapping the range. Adjacent fragments with the same tag are merged into
// one run, and only tags whose key is in arrived are collected. Returns the keys of runs whose
// view is gone or still has no render.
QSet<QString> MarkdownDocumentBuilder::swapInFormulas(QTextDocument *document, int start, int end,
                                                      const QSet<QString> &arrived)
{
    // The key is everything before the last '#': "k#3" gives "k", so a '#' inside the key itself
    // is kept.
    auto keyOf = [](const QString &tag) { return tag.left(tag.lastIndexOf(QLatin1Char('#'))); };
    // Find the runs first: each swap moves the positions after it.
    struct Run
    {
        int from;
        int to;
        QString tag;
        QTextCharFormat format;
    };
    std::vector<Run> runs;
    for (QTextBlock block = document->findBlock(start); block.isValid() && block.position() < end;
         block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            const QString tag = format.stringProperty(MarkdownObjects::kPendingFormulaProperty);
            if (tag.isEmpty() || !arrived.contains(keyOf(tag)))
                continue;
            if (!runs.empty() && runs.back().tag == tag && runs.back().to == fragment.position())
                runs.back().to += fragment.length();
            else
                runs.push_back({fragment.position(), fragment.position() + fragment.length(), tag, format});
        }
    }
    QSet<QString> waiting;
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
        const QTextCharFormat objectFormat =
            run->format.property(MarkdownObjects::kPendingObjectProperty).value<QTextFormat>().toCharFormat();
        const auto view = std::dynamic_pointer_cast<FormulaView>(MarkdownObjects::viewOf(objectFormat));
        const FormulaRenderer::Result *result = view ? view->rendered() : nullptr;
        if (!result) {
            waiting.insert(keyOf(run->tag));
            continue;
        }
        cursor.setPosition(run->from);
        cursor.setPosition(run->to, QTextCursor::KeepAnchor);
        // Errors and plain results keep their source text and only lose the pending properties;
        // errors also take the error color. Finished pictures replace the whole run with one
        // object character.
        if (result->error || result->plain) {
            QTextCharFormat source = run->format;
            source.clearProperty(MarkdownObjects::kPendingFormulaProperty);
            source.clearProperty(MarkdownObjects::kPendingObjectProperty);
            if (result->error)
                source.setForeground(view->errorColor);
            cursor.setCharFormat(source);
        } else {
            cursor.insertText(QString(QChar::ObjectReplacementCharacter), objectFormat);
        }
    }
    cursor.endEditBlock();
    return waiting;
}

// Separators the document needs around tables, and empty cells, take no height. Their
// character format is left alone: the first block of a table cell carries the cell's format.
void MarkdownDocumentBuilder::collapseEmptyBlocks()
{
    // Starts at the position recorded by build, so earlier content is untouched. A new block
    // format replaces the old one entirely, so margins and alignment of these blocks go too,
    // leaving a fixed height of 0.
    for (QTextBlock block = m_document->findBlock(m_startPosition); block.isValid(); block = block.next()) {
        if (block.length() > 1 || block.blockFormat().hasProperty(MarkdownObjects::kKeepEmptyProperty))
            continue;
        QTextCursor cursor(block);
        QTextBlockFormat format;
        format.setLineHeight(0, QTextBlockFormat::FixedHeight);
        cursor.setBlockFormat(format);
    }
}

// Builds copy text for [start, end). Fragments are clipped to the range, objects become their copy
// text, line separators become newlines, and non-breaking spaces become spaces.
// LongRuns::withoutBreaks removes the break opportunities added for layout.
QString MarkdownDocumentBuilder::plainText(const QTextDocument *document, int start, int end)
{
    QString out;
    bool first = true;
    const QTextTable *previousTable = nullptr;
    int previousRow = -1;
    int previousColumn = -1;
    for (QTextBlock block = document->findBlock(start); block.isValid() && block.position() < end;
         block = block.next()) {
        QString line;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int from = std::max(fragment.position(), start);
            const int to = std::min(fragment.position() + fragment.length(), end);
            if (from >= to)
                continue;
            QString text = fragment.text().mid(from - fragment.position(), to - from);
            const QTextCharFormat format = fragment.charFormat();
            if (format.objectType() == MarkdownObjects::kObjectType)
                text.replace(QChar::ObjectReplacementCharacter,
                             format.stringProperty(MarkdownObjects::kCopyTextProperty));
            text.replace(QChar::LineSeparator, QLatin1Char('\n'));
            text.replace(QChar::Nbsp, QLatin1Char(' '));
            line += LongRuns::withoutBreaks(text);
        }
        const bool codeLine = block.blockFormat().hasProperty(MarkdownObjects::kCodeLineProperty);
        // Empty blocks are skipped, except code lines, so blank lines inside code survive.
        if (line.isEmpty() && !codeLine)
            continue;
        QChar separator = QLatin1Char('\n');
        const QTextTable *table = QTextCursor(block).currentTable();
        int row = -1;
        int column = -1;
        if (table) {
            const QTextTableCell cell = table->cellAt(block.position());
            row = cell.row();
            column = cell.column();
            // Blocks in the same table row but a different column are joined by a tab; everything
            // else, including a second block in the same cell, by a newline. A row with cells "a"
            // and "b" gives "a\tb".
            if (table == previousTable && row == previousRow && column != previousColumn)
                separator = QLatin1Char('\t');
        }
        if (!first)
            out += separator;
        out += line;
        first = false;
        previousTable = table;
        previousRow = row;
        previousColumn = column;
    }
    return out;
}
