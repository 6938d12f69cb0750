#pragma once

#include "gui/markdown/MarkdownGenerator.h"

#include <QColor>
#include <QSet>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>

#include <memory>
#include <optional>
#include <vector>

class QTextDocument;
class QTextFrame;
class QTextFrameFormat;
class QTextTable;
class QTextTableCell;
struct AlignView;
struct CodeBlockView;
struct CodeWrapper;
struct EmbeddedView;
struct FormulaView;
struct HeadingView;
struct HrView;
struct ListItemView;
struct ListView;
struct QuoteView;
struct TableView;

// Turns the blocks of one message into one rich-text document: inline spans become
// character formats, boxes (headings with dividers, quotes, code, tables, rules) become
// tables with per-side borders, small views become inline objects (MarkdownObjects).
class MarkdownDocumentBuilder
{
public:
    struct Theme
    {
        QColor text = Qt::black;
        bool dark = false;
    };

    // Boxes are Qt text tables, and each level of tables nested in tables doubles the cost of
    // the layout; deeper boxes render flat (quotes as indentation), lists indent up to
    // kMaxIndent: no input can build an unbounded layout.
    static constexpr int kMaxBoxDepth = 4;
    static constexpr qreal kMaxIndent = 12 * 32;
    static constexpr qreal kFlatQuoteIndent = 8;
    static constexpr int kMaxColumns = 200;

    MarkdownDocumentBuilder(QTextDocument *document, const Theme &theme);
    // Appends the blocks at the end of the document.
    void build(const std::vector<MarkdownBlock> &blocks);

    // The text of [start, end) as a reader sees it: views as their text, cells of one
    // row joined by tabs, blocks by line ends.
    static QString plainText(const QTextDocument *document, int start, int end);

    // Puts the pictures of formulas among `arrived` (wait keys) where their source stands in
    // [start, end), or their source in red when they cannot be drawn; returns the keys of
    // those whose picture is still not there.
    static QSet<QString> swapInFormulas(QTextDocument *document, int start, int end, const QSet<QString> &arrived);

private:
    struct Context
    {
        qreal leftMargin = 0;
        int boxDepth = 0;
        Qt::Alignment alignment = Qt::AlignLeft;
    };

    void emitSpan(const InlineSpan &span, const QTextCharFormat &inherited);
    void emitView(const std::shared_ptr<EmbeddedView> &view, const QTextCharFormat &format);
    // One emitter per kind of view; beyond the nesting limit boxes become flat text.
    bool isFlat() const;
    void emitCodeWrapper(const CodeWrapper &wrapper, const QTextCharFormat &format);
    void emitFormula(const FormulaView &formula, const std::shared_ptr<EmbeddedView> &view,
                     const QTextCharFormat &format);
    void emitHeading(const HeadingView &heading, const QTextCharFormat &format);
    void emitList(const ListView &list, const QTextCharFormat &format);
    void emitListItem(const ListItemView &item, const QTextCharFormat &format);
    void emitTable(const TableView &tableView, const QTextCharFormat &format);
    void emitAlign(const AlignView &align, const QTextCharFormat &format);
    void emitQuote(const QuoteView &quote, const QTextCharFormat &format);
    void emitHr(const HrView &hr);
    void emitCodeBlock(const CodeBlockView &code, const QTextCharFormat &format);
    // The header (label and copy button) of a code wrapper in `cell`, and the header and the
    // code box in the wrapper's frame.
    void emitWrapperHeader(const CodeWrapper &wrapper, QTextTableCell cell, const QTextCharFormat &format);
    void emitWrapperInside(const CodeWrapper &wrapper, const QTextCharFormat &format);
    void insertText(const QString &text, const QTextCharFormat &format);
    void insertObject(const std::shared_ptr<EmbeddedView> &view, QTextCharFormat format);
    void startBlock();
    void beginBlockView();
    bool cursorBlockEmpty() const;
    // Starts a box on a line of its own, with the indentation and pending space it takes.
    void placeBox(QTextFrameFormat &format);
    QTextTable *insertBox(int rows, int columns, QTextTableFormat format);
    // A plain box: unlike a table, a change inside lays out only what changed, which a long
    // code block needs. It takes its parent's width plus its side margins, so it has none.
    QTextFrame *insertFrameBox(QTextFrameFormat format);
    void leaveBox(QTextFrame *box);
    void inCell(const QTextTableCell &cell, Qt::Alignment alignment, const std::function<void()> &body);
    void inFrame(QTextFrame *frame, const std::function<void()> &body);
    void addBottomMargin(qreal margin);
    void collapseEmptyBlocks();
    QTextCharFormat baseFormat() const;

    QTextDocument *m_document;
    Theme m_theme;
    QTextCursor m_cursor;
    Context m_context;
    bool m_needBlock = true;
    bool m_pendingBreak = false;
    qreal m_pendingTopMargin = 0;
    QTextFrame *m_lastBox = nullptr;
    // The next code box goes into a wrapper's frame.
    bool m_framedCode = false;
    int m_pendingFormulas = 0;
    QTextBlock m_lastBlock;
    int m_startPosition = 0;
    bool m_codeLine = false;
};
