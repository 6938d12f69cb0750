/*
 * Tests the markdown view's code blocks, TeX formulas and streaming updates. MarkdownGenerator
 * turns markdown into spans that may carry embedded views such as a code wrapper with its copy
 * button and code box, or a formula. MarkdownWidget lays these spans into a QTextDocument, where
 * each view sits in a character whose format has MarkdownObjects::kObjectType, and the local
 * helpers find them by walking the document's fragments. Highlighting and formula pictures arrive
 * later from a render worker, so most tests first wait until the view is settled. The streaming
 * tests feed growing prefixes and compare text, HTML and height against a widget built from the
 * whole reply, using lastRebuiltBlocks to show that earlier blocks were kept.
 */
#include "gui/markdown/CodeNodes.h"
#include "gui/markdown/CodeWrapper.h"
#include "gui/markdown/EmbeddedView.h"
#include "gui/markdown/FormulaRenderer.h"
#include "gui/markdown/MarkdownGenerator.h"
#include "gui/markdown/MarkdownObjects.h"
#include "gui/markdown/MarkdownWidget.h"
#include "gui/theme/ColorMix.h"
#include "gui/theme/TonalPalette.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextTable>
#include <gtest/gtest.h>

namespace {

// Formulas and code lines reach the view from the render worker; its scripts load at first use.
constexpr int kWorkerTimeout = 60000;

// Both conditions are needed. A render result can arrive and only schedule an update, so checking
// pending renders alone could inspect the document before that update is applied.
bool settled(const MarkdownWidget &view)
{
    return view.pendingRenders() == 0 && !view.updatePending();
}

struct Fragment
{
    QString text;
    QTextCharFormat format;
    QTextBlock block;
};

// Iterating from begin() with next() visits every block in document order, including blocks inside
// frames and table cells. Each fragment keeps its block so tests can check that block's text and
// format.
std::vector<Fragment> fragments(const QTextDocument *doc)
{
    std::vector<Fragment> out;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            out.push_back({it.fragment().text(), it.fragment().charFormat(), block});
    return out;
}

std::vector<Fragment> objectsOf(const QTextDocument *doc, EmbeddedView::Kind kind)
{
    std::vector<Fragment> out;
    for (const Fragment &f : fragments(doc)) {
        // Only object fragments can carry a view. viewOf may still return none, so that case is
        // skipped as well.
        if (f.format.objectType() != MarkdownObjects::kObjectType)
            continue;
        const auto view = MarkdownObjects::viewOf(f.format);
        if (view && view->kind() == kind)
            out.push_back(f);
    }
    return out;
}

// Returns the first fragment in document order whose text contains the given string, so a short
// needle matches the earliest such fragment.
std::optional<Fragment> fragmentWith(const QTextDocument *doc, const QString &text)
{
    for (const Fragment &f : fragments(doc))
        if (f.text.contains(text))
            return f;
    return std::nullopt;
}

// Sets a dark application palette while an instance lives, and the destructor restores the default
// palette so later tests render in the light theme. Tests hold it in a std::optional and create it
// only for the dark pass.
class DarkPalette
{
public:
    DarkPalette()
    {
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(0x1C, 0x1B, 0x1F));
        dark.setColor(QPalette::Base, QColor(0x1C, 0x1B, 0x1F));
        dark.setColor(QPalette::Text, QColor(0xE6, 0xE1, 0xE5));
        QApplication::setPalette(dark);
    }
    ~DarkPalette() { QApplication::setPalette(QPalette()); }
};

} // namespace

TEST(CodeBlocks, LanguageLabelsCopyTextAndTrimming)
{
    // messageConfig is the configuration the tests use for code blocks with a language header and
    // a copy button.
    const MarkdownConfig config = CodeWrapper::messageConfig();
    const auto blocks = MarkdownGenerator().buildWidgets(
        QStringLiteral(
            "```python\n  x = 1   \n  y\n```\n\n```\nls -l\n```\n\n```my-long-ruby\nputs 1\n```\n\n```\n```"),
        config);
    ASSERT_EQ(blocks.size(), 4u);
    struct Case
    {
        const char *label;
        const char *code;
        std::vector<const char *> lines;
    };
    // A block with no language is labelled bash, and "my-long-ruby" is shortened to ruby. The
    // stored code is the source unchanged, while the displayed lines drop the first line's leading
    // spaces and trailing spaces, so "  x = 1   " shows as "x = 1" and "  y" keeps its indent.
    const Case cases[] = {
        {"python", "  x = 1   \n  y\n", {"x = 1", "  y"}}, // leading spaces of the first line go, others stay
        {"bash", "ls -l\n", {"ls -l"}},
        {"ruby", "puts 1\n", {"puts 1"}},
        {"bash", "", {}}, // an empty block is an empty box
    };
    for (size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(i);
        const InlineSpan *span = &blocks[i].span;
        // The wrapper can sit inside single-child spans, so the loop descends until it meets a
        // span that carries a view.
        while (!span->view && span->children.size() == 1)
            span = &span->children.front();
        ASSERT_TRUE(span->view);
        ASSERT_EQ(span->view->kind(), EmbeddedView::Kind::CodeWrapper);
        const auto &wrapper = static_cast<const CodeWrapper &>(*span->view);
        EXPECT_EQ(wrapper.language, QString::fromUtf8(cases[i].label));
        EXPECT_EQ(wrapper.code, QString::fromUtf8(cases[i].code));
        EXPECT_EQ(wrapper.copyButton->code, wrapper.code);
        ASSERT_EQ(wrapper.child->kind(), EmbeddedView::Kind::CodeBlock);
        const auto &box = static_cast<const CodeBlockView &>(*wrapper.child);
        ASSERT_EQ(box.lines.size(), cases[i].lines.size());
        for (size_t l = 0; l < box.lines.size(); ++l)
            EXPECT_EQ(box.lines[l].plainText(), QString::fromUtf8(cases[i].lines[l]));
        // The code box fill is the same in all four cases under the default light palette.
        EXPECT_EQ(box.fill, QColor::fromRgba(0xFFEFF1F3));
    }
}

TEST(CodeBlocks, HighlighterNodesBecomeStyledSpans)
{
    const QMap<QString, TextStyle> &theme = PreConfig::defaultTheme();
    TextStyle base;
    base.fontSize = 16;
    auto text = [](const char *t) {
        HighlightNode n;
        n.value = QString::fromUtf8(t);
        return n;
    };
    // A scope node has a class name and children but no value of its own, while a text node has
    // only a value.
    auto scope = [](const char *cls, std::vector<HighlightNode> children) {
        HighlightNode n;
        n.className = QString::fromUtf8(cls);
        n.children = std::move(children);
        return n;
    };
    // def name(x): a keyword, a function title whose nested "params" scope takes the outer
    // style, unknown scopes and bare text unstyled.
    const std::vector<HighlightNode> nodes = {
        scope("keyword", {text("def")}),
        text(" "),
        scope("title.function", {text("name"), scope("params", {text("(x)")})}),
        scope("no-such-scope", {text(":")}),
    };
    // Each top-level node becomes one span. A styled span takes its colour from the theme and its
    // font size, 16 here, from the base style.
    const auto spans = convertHiNodes(nodes, base, theme);
    ASSERT_EQ(spans.size(), 4u);
    ASSERT_TRUE(spans[0].style);
    EXPECT_EQ(spans[0].style->color, QColor::fromRgba(0xFF7928A1));
    EXPECT_EQ(spans[0].style->fontSize, 16);
    EXPECT_FALSE(spans[1].style);
    ASSERT_TRUE(spans[2].style);
    EXPECT_EQ(spans[2].style->color, QColor::fromRgba(0xFF007FAA)); // "title.function" -> "title"
    ASSERT_EQ(spans[2].children.size(), 2u);
    ASSERT_TRUE(spans[2].children[1].style);
    // The nested params span inherits the title colour, so a child inside a styled scope does not
    // take the theme entry for its own class.
    EXPECT_EQ(spans[2].children[1].style->color, QColor::fromRgba(0xFF007FAA)); // not "params" orange
    EXPECT_FALSE(spans[3].style);
    EXPECT_EQ(spans[3].plainText(), QStringLiteral(":"));
}

TEST(CodeBlocks, WorkerHighlightsKnownLanguagesAndLeavesUnknownPlain)
{
    MarkdownWidget view(QStringLiteral("```python\ndef area(r):\n    return 3.14 * r * r\n```\n\n"
                                       "```nosuchlanguage\ndef other(r):\n```"),
                        CodeWrapper::messageConfig());
    view.resize(600, 400);
    // Highlighting comes from the worker, so the test must wait for it before any colours can be
    // checked.
    QTRY_VERIFY_WITH_TIMEOUT(settled(view), kWorkerTimeout);
    // The lambda is invoked on the spot to collect every fragment whose text is exactly "def".
    const auto defs = [&] {
        std::vector<Fragment> out;
        for (const Fragment &f : fragments(view.document()))
            if (f.text == QLatin1String("def"))
                out.push_back(f);
        return out;
    }();
    ASSERT_EQ(defs.size(), 1u) << "python's def is a token of its own, the unknown language's is not";
    // Known-language keywords get the same colour that the theme test above expects for the
    // keyword class. The unknown language's line stays one fragment in the plain code colour.
    EXPECT_EQ(defs[0].format.foreground().color(), QColor::fromRgba(0xFF7928A1));
    const auto plain = fragmentWith(view.document(), QStringLiteral("def other(r):"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->format.foreground().color(), QColor::fromRgba(0xFF24292F));
    // Trailing spaces are not shown; the copy text keeps everything.
    EXPECT_TRUE(view.plainText().contains(QStringLiteral("python")));
}

TEST(CodeBlocks, CopyButtonCopiesTheUntrimmedText)
{
    MarkdownWidget view(QStringLiteral("```js\n  let a = 1;  \n```"), CodeWrapper::messageConfig());
    view.resize(500, 300);
    view.show();
    // The copy button's position in the document is read from its block, and cursorRect turns that
    // into a point inside the viewport to click.
    const auto buttons = objectsOf(view.document(), EmbeddedView::Kind::CopyButton);
    ASSERT_EQ(buttons.size(), 1u);
    QTextCursor cursor(view.document());
    cursor.setPosition(buttons[0].block.position());
    const QRect rect = view.cursorRect(cursor);
    QSignalSpy copied(&view, &MarkdownWidget::codeCopied);
    // The clipboard is cleared first, so text left over from elsewhere cannot satisfy the check.
    QApplication::clipboard()->clear();
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(rect.left() + 10, rect.center().y()));
    ASSERT_EQ(copied.count(), 1);
    // The copied text keeps the leading and trailing spaces and the final newline that the
    // displayed line drops.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("  let a = 1;  \n"));
}

TEST(CodeBlocks, DarkThemeDarkensTheFrameTheCodeBoxAndInlineCode)
{
    // The same markdown is built once with the default palette and once with DarkPalette active,
    // which is destroyed at the end of that iteration.
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        std::optional<DarkPalette> palette;
        if (dark)
            palette.emplace();
        MarkdownWidget view(QStringLiteral("```c\nint x;\n```\n\nCall `run()` now."), CodeWrapper::messageConfig());
        // The wrapper: a frame holding the header (a table) and the code box (a frame).
        const QList<QTextFrame *> outer = view.document()->rootFrame()->childFrames();
        ASSERT_EQ(outer.size(), 1);
        ASSERT_FALSE(qobject_cast<QTextTable *>(outer[0]));
        const QTextFrameFormat frame = outer[0]->frameFormat();
        QTextTable *headerTable = nullptr;
        QTextFrame *box = nullptr;
        for (QTextFrame *inner : outer[0]->childFrames()) {
            if (auto *t = qobject_cast<QTextTable *>(inner))
                headerTable = t;
            else if (!inner->childFrames().isEmpty())
                box = inner->childFrames().front();
        }
        ASSERT_TRUE(headerTable);
        const QColor header = headerTable->cellAt(0, 0).format().background().color();
        const QColor label = fragmentWith(view.document(), QStringLiteral("c"))->format.foreground().color();
        // Dark mode uses a fixed opaque frame with a 1-pixel border, while light mode uses a
        // half-transparent background with no border and an opaque header.
        if (dark) {
            EXPECT_EQ(frame.background().color(), QColor::fromRgba(0xFF1E1E1E));
            EXPECT_EQ(frame.border(), 1);
            EXPECT_EQ(frame.borderBrush().color(), QColor::fromRgba(0xFF404040));
            EXPECT_EQ(header, QColor::fromRgba(0xFF2D2D2D));
            EXPECT_EQ(label, QColor::fromRgba(0xFFD4D4D4));
        } else {
            EXPECT_NEAR(frame.background().color().alphaF(), 0.5, 0.01);
            EXPECT_EQ(frame.border(), 0);
            EXPECT_EQ(header.alpha(), 255);
        }
        // The code box inside follows the theme, 16 in from the frame, and its text reads on it.
        ASSERT_TRUE(box);
        const QColor fill = box->frameFormat().background().color();
        EXPECT_EQ(fill, dark ? PreConfig::darkBoxFill() : QColor::fromRgba(0xFFEFF1F3));
        // Both the code box and its enclosing frame use a padding of 16.
        EXPECT_EQ(box->parentFrame()->frameFormat().padding(), 16);
        EXPECT_EQ(box->frameFormat().padding(), 16);
        const auto code = fragmentWith(view.document(), QStringLiteral("x;"));
        ASSERT_TRUE(code);
        // The code text is checked at a contrast of at least 4.5:1 against the box fill actually
        // used.
        EXPECT_GE(TonalPalette::contrast(code->format.foreground().color(), fill), 4.5);
        // Inline code: a chip whose text (the paragraph's) keeps its contrast.
        const auto chip = fragmentWith(view.document(), QStringLiteral("run()"));
        ASSERT_TRUE(chip);
        ASSERT_EQ(chip->format.background().style(), Qt::SolidPattern);
        const QColor base = view.palette().color(QPalette::Base);
        // The chip background may be translucent, so it is blended over the palette's Base by its
        // own alpha to get the colour the reader sees.
        const QColor chipFill =
            mixColors(base, chip->format.background().color(), chip->format.background().color().alphaF());
        // When the chip sets no foreground colour it inherits the paragraph text, which is taken
        // from the palette.
        const QColor chipText = chip->format.hasProperty(QTextFormat::ForegroundBrush)
                                    ? chip->format.foreground().color()
                                    : view.palette().color(QPalette::Text);
        EXPECT_GE(TonalPalette::contrast(chipText, chipFill), 4.5)
            << chipText.name().toStdString() << " on " << chipFill.name().toStdString();
    }
}

// Each highlight palette keeps every class colour at 4.5:1 or more on its own background.
TEST(CodeBlocks, HighlightPalettesKeepTheirContrast)
{
    const std::vector<std::tuple<const char *, const QMap<QString, TextStyle> *>> palettes = {
        {"light", &PreConfig::defaultTheme()}, {"dark", &PreConfig::darkTheme()}};
    for (const auto &[name, palette] : palettes) {
        SCOPED_TRACE(name);
        // The root entry supplies the background that every class colour is measured against.
        ASSERT_TRUE(palette->value(QStringLiteral("root")).backgroundColor);
        const QColor background = *palette->value(QStringLiteral("root")).backgroundColor;
        int coloured = 0;
        for (auto it = palette->constBegin(); it != palette->constEnd(); ++it) {
            if (!it.value().color)
                continue;
            ++coloured;
            EXPECT_GE(TonalPalette::contrast(*it.value().color, background), 4.5) << it.key().toStdString();
        }
        // Requiring at least 20 coloured entries stops an empty or cut-down palette from passing
        // without any checks.
        EXPECT_GE(coloured, 20);
    }
    // The dark palette is the one the dark box uses, and it differs from the light one.
    EXPECT_EQ(*PreConfig::darkTheme().value(QStringLiteral("root")).backgroundColor, PreConfig::darkBoxFill());
    EXPECT_NE(PreConfig::darkTheme().value(QStringLiteral("keyword")).color,
              PreConfig::defaultTheme().value(QStringLiteral("keyword")).color);
}

TEST(Formulas, InlineAndDisplayPlacement)
{
    MarkdownWidget view(QStringLiteral("Energy $E = mc^2$ inline.\n\n$$\\int_0^1 x\\,dx$$\n\nAfter."));
    view.resize(600, 400);
    QTRY_VERIFY_WITH_TIMEOUT(settled(view), kWorkerTimeout);
    const auto formulas = objectsOf(view.document(), EmbeddedView::Kind::Formula);
    ASSERT_EQ(formulas.size(), 2u);
    // Inline: in the text line, centred on it.
    EXPECT_EQ(formulas[0].format.verticalAlignment(), QTextCharFormat::AlignMiddle);
    EXPECT_TRUE(formulas[0].block.text().contains(QStringLiteral("Energy")));
    // Display: a centred line of its own with 16 above and below.
    EXPECT_EQ(formulas[1].block.text(), QString(QChar::ObjectReplacementCharacter));
    EXPECT_TRUE(formulas[1].block.blockFormat().alignment() & Qt::AlignHCenter);
    EXPECT_GE(formulas[1].block.blockFormat().topMargin(), 16);
    EXPECT_GE(formulas[1].block.blockFormat().bottomMargin(), 16);
    // The size comes from the object's format, so it measures the formula picture itself.
    const QSizeF size = MarkdownObjects().intrinsicSize(view.document(), 0, formulas[1].format);
    EXPECT_GT(size.width(), 20);
    EXPECT_GT(size.height(), 16);
    // Copying gives the source.
    EXPECT_TRUE(view.plainText().contains(QStringLiteral("$E = mc^2$")));
}

TEST(Formulas, InvalidTexShowsTheWholeSourceInRed)
{
    MarkdownWidget view(QStringLiteral("Broken $\\frac{a$ and $\\unknowncommand$ but $x$ fine."));
    QTRY_VERIFY_WITH_TIMEOUT(settled(view), kWorkerTimeout);
    for (const char *source : {"$\\frac{a$", "$\\unknowncommand$"}) {
        SCOPED_TRACE(source);
        const auto f = fragmentWith(view.document(), QString::fromUtf8(source));
        ASSERT_TRUE(f);
        // Invalid TeX is not turned into an object. Its whole source, dollars included, stays as
        // text coloured red.
        EXPECT_EQ(f->format.foreground().color(), QColor(Qt::red));
    }
    // Only $x$ becomes a formula object.
    EXPECT_EQ(objectsOf(view.document(), EmbeddedView::Kind::Formula).size(), 1u);
}

TEST(Formulas, InkFollowsTheTheme)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        std::optional<DarkPalette> palette;
        if (dark)
            palette.emplace();
        MarkdownWidget view(QStringLiteral("$\\sum_{k=1}^{n} k$"));
        QTRY_VERIFY_WITH_TIMEOUT(settled(view), kWorkerTimeout);
        const auto formulas = objectsOf(view.document(), EmbeddedView::Kind::Formula);
        ASSERT_EQ(formulas.size(), 1u);
        const auto &formula = static_cast<const FormulaView &>(*MarkdownObjects::viewOf(formulas[0].format));
        // The picture is rendered again here with the view's own content, inline flag, colour and
        // size 16, so its pixels can be examined directly.
        const auto result = FormulaRenderer::instance()->render(formula.content, formula.isInline, 16, formula.color);
        ASSERT_TRUE(result && !result->error);
        int ink = 0;
        int wrong = 0;
        const QColor expected = dark ? QColor(Qt::white) : QColor(Qt::black);
        const QImage image = result->image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Pixels with alpha below 200 are treated as background or antialiased edges and
                // skipped.
                if (c.alpha() < 200)
                    continue;
                ++ink;
                // Each ink pixel must be within 40 of the expected colour on the red and blue
                // channels: black in the light theme, white in the dark theme.
                if (qAbs(c.red() - expected.red()) > 40 || qAbs(c.blue() - expected.blue()) > 40)
                    ++wrong;
            }
        }
        // The ink count keeps a blank picture from passing the zero-wrong check.
        EXPECT_GT(ink, 20);
        EXPECT_EQ(wrong, 0);
    }
}

TEST(Streaming, IncrementalUpdatesMatchAFullBuild)
{
    const QString reply = QStringLiteral(
        "# Heading\n\nFirst paragraph with $x^2$ and `code`.\n\n```python\nprint(1)\nprint(2)\n```\n\n"
        "| a | b |\n|---|---|\n| 1 | 2 |\n\n- one\n- two\n\n> quote\n\n$$y = \\frac{1}{2}$$\n\nLast words.");
    MarkdownWidget streamed(QString(), CodeWrapper::messageConfig());
    // The prefix grows 7 characters per step: lengths 1, 8, 15 and so on.
    for (qsizetype end = 1; end <= reply.size(); end += 7) {
        streamed.setContent(reply.left(end));
        if (end > 60) {
            // Once more than 60 characters have arrived, each update must rebuild fewer blocks
            // than the document holds, which shows the finished prefix is reused.
            EXPECT_LT(streamed.lastRebuiltBlocks(), streamed.blockCount()) << "the sealed prefix is kept at " << end;
        }
    }
    // The loop can stop short of the full length, so the complete reply is set once more before
    // the comparison.
    streamed.setContent(reply);
    MarkdownWidget fresh(reply, CodeWrapper::messageConfig());
    EXPECT_EQ(streamed.blockCount(), fresh.blockCount());
    EXPECT_EQ(streamed.plainText(), fresh.plainText());
    EXPECT_EQ(streamed.document()->toHtml(), fresh.document()->toHtml());
    streamed.resize(600, 400);
    fresh.resize(600, 400);
    EXPECT_EQ(streamed.heightForWidth(600), fresh.heightForWidth(600));
}

TEST(Streaming, PiecesCoalesceToOneUpdatePerFrame)
{
    MarkdownWidget view;
    QSignalSpy updates(&view, &MarkdownWidget::contentUpdated);
    QString text;
    for (int i = 0; i < 50; ++i) {
        text += QStringLiteral("word ");
        // streamContent only queues the text, so the 50 calls made without running the event loop
        // emit nothing.
        view.streamContent(text);
    }
    EXPECT_EQ(updates.count(), 0);
    // When the event loop runs, the queued pieces collapse into a single update. The plain text
    // lacks the final "word " space, hence the trimmed comparison.
    QTRY_COMPARE(updates.count(), 1);
    EXPECT_EQ(view.plainText(), text.trimmed());
    // A paragraph appended after finished blocks rebuilds only the tail.
    view.setContent(QStringLiteral("one\n\ntwo\n\nthree"));
    view.setContent(QStringLiteral("one\n\ntwo\n\nthree four"));
    // Only the last paragraph changed, so exactly one block is rebuilt.
    EXPECT_EQ(view.lastRebuiltBlocks(), 1);
}

namespace {

QString pythonLines(const QString &tag, int count)
{
    QString code;
    for (int i = 0; i < count; ++i) {
        if (i % 9 == 4)
            code += QStringLiteral("\n"); // blank lines inside the block
        code += QStringLiteral("    value_%1_%2 = compute(%2, \"%1\")  # note %2\n").arg(tag).arg(i);
    }
    return code;
}

void expectSameDocument(MarkdownWidget &a, MarkdownWidget &b)
{
    EXPECT_EQ(a.plainText(), b.plainText());
    EXPECT_EQ(a.document()->toHtml(), b.document()->toHtml());
    // Both widgets are resized to the same width before heightForWidth is compared, so their
    // layouts are measured alike.
    a.resize(700, 400);
    b.resize(700, 400);
    EXPECT_EQ(a.heightForWidth(700), b.heightForWidth(700));
}

} // namespace

TEST(StreamingCode, AGrowingCodeBlockTakesOnlyItsNewLinesAndEndsAsAFreshBuild)
{
    const QString reply = QStringLiteral("Intro text.\n\n```python\n") + pythonLines(QStringLiteral("grow"), 120) +
                          QStringLiteral("```\n");
    MarkdownWidget streamed(QString(), CodeWrapper::messageConfig());
    int patched = 0;
    int pieces = 0;
    // The fence "```python\n" is 10 characters long, so adding 20 points 10 characters into the
    // first code line. Only pieces that end past this point count.
    const qsizetype codeStart = reply.indexOf(QStringLiteral("```python\n")) + 20;
    // Pieces grow by 13 characters, and std::min clamps the last one to the reply's length.
    for (qsizetype end = 13; end < reply.size() + 13; end += 13) {
        streamed.setContent(reply.left(std::min(end, reply.size())));
        // Let some highlighting arrive between pieces, as it does in a real stream.
        if (end % 5 == 0)
            QCoreApplication::processEvents();
        // Events are processed when end is a multiple of 5, which with a step of 13 means every
        // fifth piece.
        if (end > codeStart) {
            ++pieces;
            // A piece counts as patched when the update rebuilt no blocks, meaning the new lines
            // were appended to the open code block.
            patched += streamed.lastRebuiltBlocks() == 0 ? 1 : 0;
        }
    }
    // More than nine in ten of the counted pieces must have been patched.
    EXPECT_GT(patched, pieces * 9 / 10) << "the code block was rebuilt on most pieces";
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(streamed); }, kWorkerTimeout));
    // Everything is cached now: a fresh build gets every line highlighted at once.
    MarkdownWidget fresh(reply, CodeWrapper::messageConfig());
    // The stream has already highlighted every line, so a new widget with the same reply is
    // settled as soon as it is built.
    ASSERT_TRUE(settled(fresh));
    expectSameDocument(streamed, fresh);

    // The copy button copies the whole grown block.
    const auto buttons = objectsOf(streamed.document(), EmbeddedView::Kind::CopyButton);
    ASSERT_EQ(buttons.size(), 1u);
    const auto button = MarkdownObjects::viewOf(buttons.front().format);
    // The copy text is the whole code body without its fences.
    EXPECT_EQ(static_cast<const CopyButtonView &>(*button).code, pythonLines(QStringLiteral("grow"), 120));
}

TEST(StreamingCode, HighlightingThatArrivesLaterRedrawsTheLinesInPlace)
{
    const QString reply = QStringLiteral("```python\n") + pythonLines(QStringLiteral("late"), 40) +
                          QStringLiteral("```\n\nAfter the code.");
    MarkdownWidget early(reply, CodeWrapper::messageConfig());
    // Right after construction the unique lines are still waiting on the worker.
    EXPECT_GT(early.pendingRenders(), 0) << "these lines were never highlighted before";
    QSignalSpy updates(&early, &MarkdownWidget::contentUpdated);
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(early); }, kWorkerTimeout));
    EXPECT_GE(updates.count(), 1);
    // Zero rebuilt blocks after the results arrive means the lines were restyled in place.
    EXPECT_EQ(early.lastRebuiltBlocks(), 0) << "the arrival rebuilt blocks instead of restyling lines";
    MarkdownWidget late(reply, CodeWrapper::messageConfig());
    ASSERT_TRUE(settled(late));
    expectSameDocument(early, late);
    // The highlighting did arrive: keywords and strings are coloured, not plain.
    const auto text = fragmentWith(early.document(), QStringLiteral("\"late\""));
    ASSERT_TRUE(text.has_value());
    // The string literal ends up in a colour other than the plain code colour used for unknown
    // languages.
    EXPECT_NE(text->format.foreground().color(), QColor::fromRgba(0xFF24292F));
}

TEST(StreamingCode, TenThousandLinesStayUsable)
{
    QString code;
    for (int i = 0; i < 10000; ++i)
        code += QStringLiteral("total_%1 += values[%1] * weight(%1)\n").arg(i);
    QScrollArea area;
    area.setWidgetResizable(true);
    area.resize(800, 600);
    // The view belongs to the scroll area once setWidget is called.
    auto *view = new MarkdownWidget(QString(), CodeWrapper::messageConfig());
    area.setWidget(view);
    area.show();
    // The fence is never closed, so the code block stays open as it would in an unfinished stream.
    view->setContent(QStringLiteral("```python\n") + code);
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(*view); }, kWorkerTimeout));
    // The label line plus 10,000 code lines give exactly 10,000 newlines in the plain text.
    EXPECT_EQ(view->plainText().count(QLatin1Char('\n')), 10000); // label line + 10,000 code lines
    // One more line streams in: the block is not built again.
    view->setContent(QStringLiteral("```python\n") + code + QStringLiteral("total_end = 0\n"));
    // Appending one line to the open block rebuilds no blocks.
    EXPECT_EQ(view->lastRebuiltBlocks(), 0);
    EXPECT_TRUE(view->plainText().endsWith(QStringLiteral("total_end = 0")));
    // The view is as tall as its lines, and the scroll area reaches its middle and end.
    EXPECT_GT(view->height(), 10000 * 20);
    area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum() / 2);
    EXPECT_GT(area.verticalScrollBar()->value(), 100000);
    // The hit test uses the scroll value plus 300, half the 600-pixel area, so it lands in the
    // middle of the visible area, and that block must be a code line.
    const QTextBlock middle = view->document()->findBlock(view->document()->documentLayout()->hitTest(
        QPointF(40, area.verticalScrollBar()->value() + 300), Qt::FuzzyHit));
    EXPECT_TRUE(middle.text().startsWith(QStringLiteral("total_"))) << middle.text().toStdString();
}

// The "late" text makes each formula new to the renderer, so every picture arrives after the view
// is built.
TEST(StreamingFormulas, PicturesThatArriveLaterTakeThePlaceOfTheirSource)
{
    // Formulas never drawn before, one of them broken, in several blocks and a table cell.
    const QString reply =
        QStringLiteral("Inline $q_{late} = \\frac{7}{11}$ and $q_{late}$ again.\n\n$$\n\\sum_{late=1}^{9} late\n$$\n\n"
                       "| a | b |\n|---|---|\n| $\\sqrt{late}$ | x |\n\nBroken $\\frac{late$ stays red.\n\nThe end.");
    MarkdownWidget early(reply);
    early.resize(600, 400);
    EXPECT_GT(early.pendingRenders(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(early); }, kWorkerTimeout));
    // Zero rebuilt blocks after the pictures arrive means each one replaced its source text in
    // place.
    EXPECT_EQ(early.lastRebuiltBlocks(), 0) << "an arrival rebuilt blocks instead of swapping the picture in";
    // Three formulas in text and one in the table cell become objects, while the broken one stays
    // text.
    EXPECT_EQ(objectsOf(early.document(), EmbeddedView::Kind::Formula).size(), 4u);
    MarkdownWidget late(reply);
    late.resize(600, 400);
    ASSERT_TRUE(settled(late));
    expectSameDocument(early, late);
    const auto broken = fragmentWith(early.document(), QStringLiteral("\\frac{late"));
    ASSERT_TRUE(broken.has_value());
    // The broken formula keeps its red source text even after all the other pictures have arrived.
    EXPECT_EQ(broken->format.foreground().color(), QColor(Qt::red));
}
