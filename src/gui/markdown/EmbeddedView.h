#pragma once

#include "gui/markdown/FormulaRenderer.h"
#include "gui/markdown/InlineSpan.h"
#include "gui/markdown/MarkdownConfig.h"

#include <QColor>
#include <QMarginsF>
#include <QString>

#include <optional>
#include <vector>

// The views a span can embed. They describe layout; MarkdownDocumentBuilder realises
// them in the message's document (blocks as tables and frames, small ones as inline
// objects), so one message stays one selectable area.
struct EmbeddedView
{
    enum class Kind
    {
        Heading,
        List,
        ListItem,
        Marker,
        Table,
        Align,
        Quote,
        Hr,
        CodeBlock,
        Formula,
        CheckBox,
        Image,
        CodeWrapper,
        CopyButton
    };
    virtual ~EmbeddedView() = default;
    virtual Kind kind() const = 0;
    // Block views start on a line of their own; the others sit in the text flow.
    virtual bool isBlock() const { return true; }
    // The view's text for copying and tests.
    virtual QString plainText() const = 0;
};

struct HeadingView : EmbeddedView
{
    Kind kind() const override { return Kind::Heading; }
    QString plainText() const override { return content.plainText(); }
    QMarginsF padding;
    InlineSpan content;
    std::optional<HeadingDivider> divider;
    std::optional<qreal> lineHeight;
};

// A column of list items (UlOrOLNode).
struct ListView : EmbeddedView
{
    Kind kind() const override { return Kind::List; }
    QString plainText() const override;
    qreal topPadding = 0;
    std::vector<InlineSpan> items;
};

// One row: the marker in a fixed-width column, then the content.
struct ListItemView : EmbeddedView
{
    Kind kind() const override { return Kind::ListItem; }
    QString plainText() const override;
    InlineSpan marker;
    std::vector<InlineSpan> content;
    qreal markerWidth = 32;
    qreal bottomPadding = 4;
};

// The marker of a list item: "3." for ordered items, a 6 × 6 shape for bullets. Not
// selectable text.
struct MarkerView : EmbeddedView
{
    enum class Shape
    {
        FilledCircle,
        CircleOutline,
        FilledSquare
    };
    Kind kind() const override { return Kind::Marker; }
    bool isBlock() const override { return false; }
    QString plainText() const override { return QString(); }
    bool ordered = false;
    QString text;
    Shape shape = Shape::FilledCircle;
    std::optional<QColor> color;
    qreal offset = 0; // bullets: distance of the shape's top from the line's top
    qreal width = 32;
    TextStyle style;
};

struct TableView : EmbeddedView
{
    struct Cell
    {
        InlineSpan content;
        bool present = false;
    };
    struct Row
    {
        bool header = false;
        std::vector<Cell> cells;
    };
    Kind kind() const override { return Kind::Table; }
    QString plainText() const override;
    std::vector<Row> rows;
    int columns = 0;
    std::optional<QColor> borderColor;
    QMarginsF headPadding;
    QMarginsF bodyPadding;
};

// Content aligned inside its box (a table cell with "align").
struct AlignView : EmbeddedView
{
    Kind kind() const override { return Kind::Align; }
    QString plainText() const override { return content.plainText(); }
    Qt::Alignment alignment = Qt::AlignLeft;
    InlineSpan content;
};

struct QuoteView : EmbeddedView
{
    Kind kind() const override { return Kind::Quote; }
    QString plainText() const override { return content.plainText(); }
    QColor sideColor;
    qreal sideWidth = 4;
    QMarginsF padding;
    QMarginsF margin;
    InlineSpan content;
};

struct HrView : EmbeddedView
{
    Kind kind() const override { return Kind::Hr; }
    QString plainText() const override { return QString(); }
    qreal height = 2;
    QColor color;
};

struct CodeBlockView : EmbeddedView
{
    Kind kind() const override { return Kind::CodeBlock; }
    QString plainText() const override { return code; }
    std::vector<InlineSpan> lines;
    QString code;     // the block's text, untrimmed
    QString language; // empty when none could be read
    QMarginsF padding;
    QMarginsF margin;
    QColor fill;
    qreal radius = 8;
    TextStyle style;
};

// A TeX formula. Drawn as its source until a formula renderer provides a picture.
struct FormulaView : EmbeddedView
{
    Kind kind() const override { return Kind::Formula; }
    bool isBlock() const override { return !isInline; }
    QString plainText() const override { return source; }
    QString source; // the whole match, delimiters included
    QString content;
    bool isInline = true;
    TextStyle style;
    QColor color;      // white in a dark theme, black otherwise
    QColor errorColor; // the fallback's colour
    qreal margin = 16; // display formulas: above and below
    // The picture once drawn: a paragraph of many formulas is laid out again whenever one of
    // them arrives, and each layout asks every formula for its size.
    mutable std::optional<FormulaRenderer::Result> picture;
    const FormulaRenderer::Result *rendered() const;
};

struct CheckBoxView : EmbeddedView
{
    Kind kind() const override { return Kind::CheckBox; }
    bool isBlock() const override { return false; }
    QString plainText() const override { return checked ? QStringLiteral("[x] ") : QStringLiteral("[ ] "); }
    bool checked = false;
    qreal size = 20;
    QMarginsF padding;
};

struct ImageView : EmbeddedView
{
    Kind kind() const override { return Kind::Image; }
    bool isBlock() const override { return false; }
    QString plainText() const override { return alt; }
    QString source;
    QString alt;
    std::optional<qreal> width;
    std::optional<qreal> height;
    // Where the image comes from: the network (an http or https source, `host` its host),
    // or a local file. An empty local path, or a source that is neither, is refused and
    // shows the error image.
    bool local = false;
    QString localPath;
    bool remote = false;
    QString host;
    // Tapping opens the image viewer (not inside a link, where the link takes taps).
    bool opensViewer = true;
    TextStyle altStyle;
    qreal errorIconSize = 19.2;
};
