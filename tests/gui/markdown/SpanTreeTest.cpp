/*
 * Checks that MarkdownGenerator turns Markdown text into MarkdownBlocks whose InlineSpan trees
 * carry the styles and embedded views described by MarkdownConfig's defaults. The helpers flatten
 * each block's span tree into a pointer list in document order. That list includes spans nested
 * inside headings, lists, list items, tables, alignments, quotes and code blocks. Tests then pick
 * out views of one type by dynamic_cast, or a plain text span by its exact text. Built owns the
 * blocks so those pointers stay valid for as long as a test needs them. Most tests build from a
 * Markdown string; one builds from a MarkdownNode through WidgetVisitor.
 */
#include "gui/markdown/BlockNodes.h"
#include "gui/markdown/EmbeddedView.h"
#include "gui/markdown/InlineNodes.h"
#include "gui/markdown/MarkdownConfig.h"
#include "gui/markdown/MarkdownGenerator.h"
#include "gui/markdown/MarkdownImageLoader.h"
#include "gui/markdown/WidgetVisitor.h"

#include "RestoreGuard.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

// Every span below `span`, views' inner spans included, in document order.
void collect(const InlineSpan &span, std::vector<const InlineSpan *> &out)
{
    // The span comes first, then its children, then whatever its view holds, so a view's inner
    // spans always follow the span that owns the view; the index-based checks in the tests depend
    // on this order.
    out.push_back(&span);
    for (const auto &child : span.children)
        collect(child, out);
    // A span without a view has nothing more to walk.
    if (!span.view)
        return;
    // The view is cast to its concrete type by its kind tag; any kind not listed here adds only
    // the span itself.
    switch (span.view->kind()) {
    case EmbeddedView::Kind::Heading:
        collect(static_cast<const HeadingView &>(*span.view).content, out);
        break;
    case EmbeddedView::Kind::List:
        for (const auto &item : static_cast<const ListView &>(*span.view).items)
            collect(item, out);
        break;
    // A list item's marker is visited before its content, so a marker view precedes the item's
    // text in the flattened list.
    case EmbeddedView::Kind::ListItem: {
        const auto &item = static_cast<const ListItemView &>(*span.view);
        collect(item.marker, out);
        for (const auto &c : item.content)
            collect(c, out);
        break;
    }
    // Table cells are visited row by row, each row's cells in stored order.
    case EmbeddedView::Kind::Table:
        for (const auto &row : static_cast<const TableView &>(*span.view).rows)
            for (const auto &cell : row.cells)
                collect(cell.content, out);
        break;
    case EmbeddedView::Kind::Align:
        collect(static_cast<const AlignView &>(*span.view).content, out);
        break;
    case EmbeddedView::Kind::Quote:
        collect(static_cast<const QuoteView &>(*span.view).content, out);
        break;
    case EmbeddedView::Kind::CodeBlock:
        for (const auto &line : static_cast<const CodeBlockView &>(*span.view).lines)
            collect(line, out);
        break;
    default:
        break;
    }
}

// Builds with the default config; the Toc callback copies the heading list only when a target
// pointer is given, so callers that do not check headings pass nothing.
std::vector<MarkdownBlock> build(const QString &markdown, std::vector<Toc> *toc = nullptr)
{
    return MarkdownGenerator().buildWidgets(markdown, MarkdownConfig::defaultConfig(),
                                            [toc](const std::vector<Toc> &list) {
                                                if (toc)
                                                    *toc = list;
                                            });
}

// Blocks are flattened in order, each block's spans kept together.
std::vector<const InlineSpan *> spansOf(const std::vector<MarkdownBlock> &blocks)
{
    std::vector<const InlineSpan *> out;
    for (const auto &block : blocks)
        collect(block.span, out);
    return out;
}

// The blocks of a text and all their spans; keeps the blocks alive for the pointers.
struct Built
{
    // blocks is declared before spans, so it is initialised first; spans then holds pointers into
    // this object's own blocks member.
    explicit Built(const QString &markdown)
        : blocks(build(markdown))
        , spans(spansOf(blocks))
    {
    }
    // Copying is deleted because a copy's spans would still point into the original's blocks.
    Built(const Built &) = delete;
    std::vector<MarkdownBlock> blocks;
    std::vector<const InlineSpan *> spans;
};

// A span without a view gives a null pointer to dynamic_cast, which yields null and is skipped;
// views derived from T match too; the result keeps document order, so tests can index it.
template <typename T> std::vector<const T *> viewsOf(const std::vector<const InlineSpan *> &spans)
{
    std::vector<const T *> out;
    for (const auto *span : spans)
        if (const auto *view = dynamic_cast<const T *>(span->view.get()))
            out.push_back(view);
    return out;
}

// The styled text span holding exactly `text`.
const InlineSpan *textSpan(const std::vector<const InlineSpan *> &spans, const QString &text)
{
    // The first match in document order wins; spans carrying a view are skipped, and nullptr means
    // no match, which callers assert on before use.
    for (const auto *span : spans)
        if (!span->view && span->text == text)
            return span;
    return nullptr;
}

} // namespace

TEST(MarkdownConfig, DefaultsAndLookup)
{
    // A MarkdownConfig built with no widget configs still answers every lookup with built-in
    // defaults.
    const MarkdownConfig empty;
    EXPECT_EQ(empty.p().textStyle().fontSize, 16);
    EXPECT_EQ(empty.h1().style().fontSize, 32);
    EXPECT_EQ(empty.h3().style().fontSize, 20);
    EXPECT_EQ(empty.h6().style().fontWeight, 700);
    EXPECT_EQ(empty.h2().style().lineHeight, 1.25);
    EXPECT_FALSE(empty.h4().divider().has_value());
    EXPECT_EQ(empty.pre().decorationColor(), QColor::fromRgba(0xFFEFF1F3));
    EXPECT_EQ(empty.pre().language(), QStringLiteral("bash"));
    EXPECT_EQ(empty.pre().theme().value(QStringLiteral("keyword")).color, QColor::fromRgba(0xFF7928A1));
    EXPECT_EQ(empty.code().style().backgroundColor, QColor::fromRgba(0xCCEFF1F3));
    EXPECT_EQ(empty.blockquote().sideColor(), QColor::fromRgba(0xFFD0D7DE));
    EXPECT_EQ(empty.hr().height(), 2);
    EXPECT_EQ(empty.li().marginLeft(), 32);
    // The tag text is the enum's qualified name.
    EXPECT_EQ(markdownTagText(MarkdownTag::pre), QStringLiteral("MarkdownTag.pre"));

    // An object of the wrong kind under "pre" is ignored; of two PreConfigs the later wins.
    bool laterCalled = false;
    // copy with a wrapper callback gives a PreConfig whose wrapper records that it ran and returns
    // the child unchanged.
    const auto later = std::make_shared<PreConfig>(PreConfig().copy([&](auto child, const QString &, const QString &) {
        laterCalled = true;
        return child;
    }));
    // Reports the tag pre but is not a PreConfig, so the lookup has to check the object's type and
    // not only its tag.
    class WrongPre : public WidgetConfig
    {
    public:
        QString tag() const override { return QStringLiteral("pre"); }
    };
    // Only the wrong-kind object is registered, so pre() falls back to a config without a wrapper.
    const MarkdownConfig wrong({std::make_shared<WrongPre>()});
    EXPECT_FALSE(wrong.pre().wrapper());
    const MarkdownConfig two({std::make_shared<PreConfig>(), later});
    ASSERT_TRUE(two.pre().wrapper());
    // Calling the wrapper shows it is the later config's, since only that one sets laterCalled.
    two.pre().wrapper()(nullptr, QString(), QString());
    EXPECT_TRUE(laterCalled);

    // copy() without an argument keeps the h1 divider's colour and space; a colour argument
    // replaces only the colour.
    EXPECT_EQ(HeadingDivider::h1().copy().color(), QColor::fromRgba(0xFFD7DDE3));
    EXPECT_EQ(HeadingDivider::h1().copy(QColor(Qt::red)).color(), QColor(Qt::red));
    EXPECT_EQ(HeadingDivider::h1().copy().space(), 4.8);
}

TEST(SpanTree, EmptyTextAndLineEnds)
{
    // An empty text yields no blocks at all.
    EXPECT_TRUE(build(QString()).empty());
    // Paragraph a, paragraph b and a one-item list give three blocks.
    const auto lf = build(QStringLiteral("a\n\nb\n- c"));
    ASSERT_EQ(lf.size(), 3u);
    // CRLF and lone CR line ends must split exactly like LF.
    EXPECT_EQ(build(QStringLiteral("a\r\n\r\nb\r\n- c")).size(), 3u);
    EXPECT_EQ(build(QStringLiteral("a\r\rb\r- c")).size(), 3u);
    // A paragraph block gets 8 above and 8 below.
    EXPECT_EQ(lf.front().margin, QMarginsF(0, 8, 0, 8));
}

TEST(SpanTree, HeadingsDividersAndToc)
{
    std::vector<Toc> toc;
    // Six heading lines with no blank lines between them still give one block each; the toc
    // pointer receives the generator's heading list.
    const auto blocks = build(QStringLiteral("# one\n## two\n### three\n#### four\n##### five\n###### six"), &toc);
    ASSERT_EQ(blocks.size(), 6u);
    // Divider spaces exist for levels 1 to 3 only; levels 4 to 6 share size 16.
    const qreal spaces[] = {4.8, 3.6, 2.4};
    const qreal sizes[] = {32, 24, 20, 16, 16, 16};
    for (int i = 0; i < 6; ++i) {
        // The heading's view, if any, sits on the block span's first child.
        const InlineSpan &span = blocks[i].span.children.front();
        std::vector<const InlineSpan *> spans;
        collect(blocks[i].span, spans);
        // The text is the last span flattened, because collect visits a view's content after the
        // span that holds the view.
        const InlineSpan *text = spans.back();
        ASSERT_TRUE(text->style) << i;
        EXPECT_EQ(text->style->fontSize, sizes[i]) << i;
        EXPECT_EQ(text->style->fontWeight, 700) << i;
        // Only the first three levels get a HeadingView with a divider and padding.
        if (i < 3) {
            const auto *heading = dynamic_cast<const HeadingView *>(span.view.get());
            ASSERT_TRUE(heading) << i;
            ASSERT_TRUE(heading->divider);
            EXPECT_EQ(heading->divider->space(), spaces[i]);
            EXPECT_EQ(heading->divider->color(), QColor::fromRgba(0xFFD7DDE3));
            EXPECT_EQ(heading->divider->height(), 1);
            EXPECT_EQ(heading->padding, QMarginsF(0, 8, 0, 4));
        } else {
            EXPECT_FALSE(span.view) << "levels 4 to 6 have no divider and no padding";
        }
    }
    // widgetIndex matches the block index, so the sixth heading has index 5.
    ASSERT_EQ(toc.size(), 6u);
    EXPECT_EQ(toc[1].text, QStringLiteral("two"));
    EXPECT_EQ(toc[1].level, 2);
    EXPECT_EQ(toc[5].widgetIndex, 5);
}

TEST(SpanTree, BulletShapesByDepthAndOrderedNumbers)
{
    // Four nesting levels, each indented two more spaces than the last.
    const Built spansBuilt(QStringLiteral("- a\n  - b\n    - c\n      - d"));
    const auto &spans = spansBuilt.spans;
    const auto markers = viewsOf<MarkerView>(spans);
    ASSERT_EQ(markers.size(), 4u);
    // Shapes follow depth: filled circle, outline, square, then filled circle again at the fourth
    // level.
    EXPECT_EQ(markers[0]->shape, MarkerView::Shape::FilledCircle);
    EXPECT_EQ(markers[1]->shape, MarkerView::Shape::CircleOutline);
    EXPECT_EQ(markers[2]->shape, MarkerView::Shape::FilledSquare);
    EXPECT_EQ(markers[3]->shape, MarkerView::Shape::FilledCircle);
    // With the defaults (16 × 1.2) a bullet sits 6.6 below the top of its line.
    EXPECT_NEAR(markers[0]->offset, 6.6, 1e-9);
    EXPECT_EQ(markers[0]->width, 32);

    // The first item's number sets where counting starts, and the marker text keeps the trailing
    // dot.
    const Built orderedBuilt(QStringLiteral("3. a\n4. b\n5. c"));
    const auto ordered = viewsOf<MarkerView>(orderedBuilt.spans);
    ASSERT_EQ(ordered.size(), 3u);
    EXPECT_TRUE(ordered[0]->ordered);
    EXPECT_EQ(ordered[0]->text, QStringLiteral("3."));
    EXPECT_EQ(ordered[2]->text, QStringLiteral("5."));

    // A nested list starts on a new line below the item's text.
    const Built itemsBuilt(QStringLiteral("- a\n  - b"));
    // One ListItemView for the outer item and one for the nested item.
    const auto items = viewsOf<ListItemView>(itemsBuilt.spans);
    ASSERT_EQ(items.size(), 2u);
    // The outer item's content is its text, a newline span, then the span holding the nested
    // ListView.
    ASSERT_EQ(items[0]->content.size(), 3u);
    EXPECT_EQ(items[0]->content[1].text, QStringLiteral("\n"));
    EXPECT_TRUE(dynamic_cast<const ListView *>(items[0]->content[2].view.get()));
}

TEST(SpanTree, UnparsableListStartCountsFromOne)
{
    // An ol node whose start attribute is not a number, built directly through WidgetVisitor
    // rather than parsed from Markdown.
    MarkdownNode list = MarkdownNode::element(QStringLiteral("ol"), {{QStringLiteral("start"), QStringLiteral("x")}});
    list.appendChild(MarkdownNode::element(QStringLiteral("li"), {}, {MarkdownNode::text(QStringLiteral("a"))}));
    WidgetVisitor visitor(MarkdownConfig::defaultConfig());
    const auto roots = visitor.visit({list});
    ASSERT_EQ(roots.size(), 1u);
    // The built root span is wrapped in a single block so spansOf can walk it.
    const std::vector<MarkdownBlock> blocks{{roots.front()->build(), {}}};
    const auto spans = spansOf(blocks);
    const auto markers = viewsOf<MarkerView>(spans);
    ASSERT_EQ(markers.size(), 1u);
    // An unparsable start falls back to numbering from 1.
    EXPECT_EQ(markers[0]->text, QStringLiteral("1."));
}

TEST(SpanTree, TaskItemsShowCheckBoxes)
{
    // One checked and one unchecked task item.
    const Built spansBuilt(QStringLiteral("- [x] done\n- [ ] open"));
    const auto &spans = spansBuilt.spans;
    const auto items = viewsOf<ListItemView>(spans);
    ASSERT_EQ(items.size(), 2u);
    // The check box takes the place of the bullet as the item's marker view.
    const auto *done = dynamic_cast<const CheckBoxView *>(items[0]->marker.view.get());
    const auto *open = dynamic_cast<const CheckBoxView *>(items[1]->marker.view.get());
    ASSERT_TRUE(done && open);
    EXPECT_TRUE(done->checked);
    EXPECT_FALSE(open->checked);
    EXPECT_EQ(done->size, 20);
    EXPECT_EQ(done->padding, QMarginsF(2, 0, 2, 0));
    // The [x] text is consumed, so the content starts with the item's own words.
    EXPECT_EQ(items[0]->content.front().plainText(), QStringLiteral("done"));
}

TEST(SpanTree, QuoteLinkCodeAndEmphasisStyles)
{
    // Plain quoted text followed by emphasis, to check that the quote colour reaches nested
    // styles.
    const Built quoteBuilt(QStringLiteral("> grey *text*"));
    const auto &quote = quoteBuilt.spans;
    const InlineSpan *grey = textSpan(quote, QStringLiteral("grey "));
    ASSERT_TRUE(grey && grey->style);
    EXPECT_EQ(grey->style->color, QColor::fromRgba(0xFF57606A));
    // Emphasis keeps the quote's colour and adds italic.
    const InlineSpan *italic = textSpan(quote, QStringLiteral("text"));
    ASSERT_TRUE(italic && italic->style);
    EXPECT_EQ(italic->style->italic, true);
    EXPECT_EQ(italic->style->color, QColor::fromRgba(0xFF57606A));
    const auto quotes = viewsOf<QuoteView>(quote);
    ASSERT_EQ(quotes.size(), 1u);
    EXPECT_EQ(quotes[0]->sideColor, QColor::fromRgba(0xFFD0D7DE));
    EXPECT_EQ(quotes[0]->sideWidth, 4);
    EXPECT_EQ(quotes[0]->padding, QMarginsF(16, 2, 0, 2));

    // A link whose text mixes plain and bold parts, followed by inline code.
    const Built built(QStringLiteral("see [the **docs**](https://example.org/x) and `code`"));
    const auto &spans = built.spans;
    // The link target and link style are carried by every text span inside the link, the bold one
    // included.
    const InlineSpan *link = textSpan(spans, QStringLiteral("the "));
    ASSERT_TRUE(link && link->style);
    EXPECT_EQ(link->link, QStringLiteral("https://example.org/x"));
    EXPECT_EQ(link->style->color, QColor::fromRgba(0xFF0969DA));
    EXPECT_EQ(link->style->underline, true);
    const InlineSpan *bold = textSpan(spans, QStringLiteral("docs"));
    ASSERT_TRUE(bold && bold->style);
    EXPECT_EQ(bold->style->fontWeight, 700);
    EXPECT_EQ(bold->style->color, QColor::fromRgba(0xFF0969DA));
    EXPECT_EQ(bold->link, QStringLiteral("https://example.org/x"));
    // The space after the link is not part of it.
    const InlineSpan *space = textSpan(spans, QStringLiteral(" "));
    ASSERT_TRUE(space);
    EXPECT_TRUE(space->link.isEmpty());
    // Inline code keeps the paragraph's font size and gets the code background.
    const InlineSpan *code = textSpan(spans, QStringLiteral("code"));
    ASSERT_TRUE(code && code->style);
    EXPECT_EQ(code->style->backgroundColor, QColor::fromRgba(0xCCEFF1F3));
    EXPECT_EQ(code->style->fontSize, 16);
}

TEST(SpanTree, TablesAlignmentAndShortRows)
{
    // Three columns with default, centre and right alignment; the last body row gives only one
    // cell.
    const Built spansBuilt(QStringLiteral("| a | b | c |\n|---|:-:|--:|\n| 1 | 2 | 3 |\n| 4 |"));
    const auto &spans = spansBuilt.spans;
    const auto tables = viewsOf<TableView>(spans);
    ASSERT_EQ(tables.size(), 1u);
    const TableView &table = *tables[0];
    EXPECT_EQ(table.columns, 3);
    ASSERT_EQ(table.rows.size(), 3u);
    EXPECT_TRUE(table.rows[0].header);
    EXPECT_FALSE(table.rows[1].header);
    ASSERT_EQ(table.rows[1].cells.size(), 3u);
    EXPECT_FALSE(table.rows[1].cells[0].content.view) << "no align: the text flows at the start";
    const auto *centre = dynamic_cast<const AlignView *>(table.rows[1].cells[1].content.view.get());
    ASSERT_TRUE(centre);
    EXPECT_TRUE(centre->alignment & Qt::AlignHCenter);
    const auto *right = dynamic_cast<const AlignView *>(table.rows[1].cells[2].content.view.get());
    ASSERT_TRUE(right);
    EXPECT_TRUE(right->alignment & Qt::AlignRight);
    // A short body row keeps the column count: the missing cells are empty.
    ASSERT_EQ(table.rows[2].cells.size(), 3u);
    // The one cell written in the short row is marked present and keeps its text.
    EXPECT_TRUE(table.rows[2].cells[0].present);
    EXPECT_EQ(table.rows[2].cells[0].content.plainText(), QStringLiteral("4"));
    EXPECT_EQ(table.headPadding, QMarginsF(8, 4, 8, 4));
}

TEST(SpanTree, UnknownTagsAndHtmlAreText)
{
    // The footnote reference and the raw HTML are not rendered as markup: the reference shows as
    // [1], the tags stay literal, and the footnote definition becomes its own block.
    const auto blocks = build(QStringLiteral("Note[^1] <b>raw</b>\n\n[^1]: The note."));
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].span.plainText(), QStringLiteral("Note[1] <b>raw</b>"));
    EXPECT_EQ(blocks[1].span.plainText(), QStringLiteral("[1] The note."));
}

TEST(SpanTree, FormulasAndTheirFallback)
{
    // Dollar signs before numbers do not open a formula, so only $x^2$ and $$y$$ become formulas.
    const Built spansBuilt(QStringLiteral("cost $5 and $10, $x^2$ and $$y$$"));
    const auto &spans = spansBuilt.spans;
    const auto formulas = viewsOf<FormulaView>(spans);
    ASSERT_EQ(formulas.size(), 2u);
    EXPECT_TRUE(formulas[0]->isInline);
    EXPECT_EQ(formulas[0]->content, QStringLiteral("x^2"));
    EXPECT_EQ(formulas[0]->source, QStringLiteral("$x^2$"));
    EXPECT_FALSE(formulas[1]->isInline);
    // The double-dollar formula is a display formula with margin 16.
    EXPECT_EQ(formulas[1]->margin, 16);
    EXPECT_EQ(formulas[0]->color, QColor(Qt::black));
    EXPECT_EQ(formulas[0]->errorColor, QColor(Qt::red));
    // The currency text stays a single plain span, dollar signs included.
    EXPECT_TRUE(textSpan(spans, QStringLiteral("cost $5 and $10, ")));
}

TEST(SpanTree, CodeBlocksLanguageAndLines)
{
    // The first fence has the info string my-python; the second has none.
    const Built codeBuilt(QStringLiteral("```my-python\n  x = 1   \n  y\n```\n\n```\nls\n```"));
    const auto code = viewsOf<CodeBlockView>(codeBuilt.spans);
    ASSERT_EQ(code.size(), 2u);
    // my-python yields python, and a fence without a language takes the default bash from the pre
    // config.
    EXPECT_EQ(code[0]->language, QStringLiteral("python"));
    // code keeps the fenced text as written, with its indentation, its trailing spaces and its
    // final newline.
    EXPECT_EQ(code[0]->code, QStringLiteral("  x = 1   \n  y\n"));
    ASSERT_EQ(code[0]->lines.size(), 2u);
    EXPECT_EQ(code[0]->lines[0].plainText(), QStringLiteral("x = 1"));
    EXPECT_EQ(code[0]->lines[1].plainText(), QStringLiteral("  y"));
    EXPECT_EQ(code[1]->language, QStringLiteral("bash"));
}

TEST(SpanTree, ImageSourcesAndThePathRule)
{
    // Local images resolve against this folder; the guard's lambda sets the folder back to empty.
    const QString images = QDir::temp().filePath(QStringLiteral("velmora-images-test"));
    const RestoreGuard restoreImages([] { MarkdownImageLoader::setImagesDirectory(QString()); });
    MarkdownImageLoader::setImagesDirectory(images);
    // Six images: a name inside the folder, a name that climbs out, an absolute file URL, a bare
    // relative name, a network image, and, in a second paragraph, an image wrapped in a link.
    const Built spansBuilt(QStringLiteral("![a](file://pic.png) ![b](file://../out.png) ![c](file:///etc/passwd) "
                                          "![d](rel.png) ![e](https://x.test/i.png)\n\n"
                                          "[![f](https://x.test/l.png)](https://x.test)"));
    const auto &spans = spansBuilt.spans;
    const auto imgs = viewsOf<ImageView>(spans);
    ASSERT_EQ(imgs.size(), 6u);
    EXPECT_TRUE(imgs[0]->local);
    // The file URL's name is joined to the images folder and the path is cleaned.
    EXPECT_EQ(imgs[0]->localPath, QDir::cleanPath(images + QStringLiteral("/pic.png")));
    EXPECT_TRUE(imgs[1]->local);
    EXPECT_TRUE(imgs[1]->localPath.isEmpty()) << "a name that climbs out of the folder is refused";
    EXPECT_TRUE(imgs[2]->localPath.isEmpty()) << "an absolute path is refused";
    EXPECT_FALSE(imgs[3]->local) << "a source without a scheme goes to the network loader";
    EXPECT_FALSE(imgs[4]->local);
    EXPECT_EQ(imgs[4]->alt, QStringLiteral("e"));
    EXPECT_TRUE(imgs[0]->opensViewer);
    EXPECT_FALSE(imgs[5]->opensViewer) << "an image inside a link opens the link";
    EXPECT_NEAR(imgs[0]->errorIconSize, 19.2, 1e-9);
}
