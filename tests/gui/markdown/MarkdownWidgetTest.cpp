/*
 * Checks MarkdownWidget's ordinary behaviour: it takes its height from its document at the given
 * width, and it copies one selection across blocks as plain text with tabs between table cells.
 * Link clicks go through the static URL opener. Local images load from the configured images
 * folder and open an ImageViewer when clicked. Formula colour follows the application palette, and
 * hostile input still builds one block. The opener, the images folder and the palette are shared
 * state, so each test puts them back.
 */
#include "gui/markdown/MarkdownWidget.h"
#include "gui/markdown/EmbeddedView.h"
#include "gui/markdown/ImageViewer.h"
#include "gui/markdown/MarkdownImageLoader.h"
#include "gui/markdown/MarkdownObjects.h"

#include "RestoreGuard.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// Seven top-level blocks: heading, paragraph, list, table, code, quote, and a paragraph with a
// formula. SizesItselfToItsDocument counts these.
const char *kRichText = "# Title\n\n"
                        "Para *one*. A longer sentence that wraps when the view is narrow enough.\n\n"
                        "- item a\n"
                        "- [x] task\n\n"
                        "| h1 | h2 |\n|---|---|\n| c1 | c2 |\n\n"
                        "```\ncode line\n\nafter blank\n```\n\n"
                        "> quoted\n\n"
                        "$x^2$ end";

// The point at the middle of the character at `position`.
QPoint pointAt(MarkdownWidget &view, int position)
{
    // Unlike a point for an object, y is the centre of the cursor rectangle, which hits text
    // characters on their line.
    QTextCursor cursor(view.document());
    cursor.setPosition(position);
    const QRect before = view.cursorRect(cursor);
    cursor.setPosition(position + 1);
    const QRect after = view.cursorRect(cursor);
    return QPoint((before.left() + after.left()) / 2, before.center().y());
}

int positionOf(MarkdownWidget &view, const QString &text)
{
    return view.document()->find(text).selectionStart();
}

} // namespace

TEST(MarkdownWidget, SizesItselfToItsDocument)
{
    MarkdownWidget view(QStringLiteral("one short line"));
    view.resize(600, 10);
    // The view's height after resize equals heightForWidth at that width, with more than 16 px for
    // one line.
    const int oneLine = view.heightForWidth(600);
    EXPECT_GT(oneLine, 16);
    EXPECT_EQ(view.height(), oneLine) << "the view takes the height of its content";

    view.setContent(QString::fromUtf8(kRichText));
    // Resizing again makes the view recompute its height for the new content.
    view.resize(600, view.height());
    EXPECT_GT(view.height(), oneLine * 5);
    EXPECT_EQ(view.height(), view.documentHeightForWidth(600));
    EXPECT_GT(view.heightForWidth(150), view.heightForWidth(600)) << "narrower means taller";
    EXPECT_EQ(view.blockCount(), 7);

    // An empty string produces no blocks at all.
    MarkdownWidget empty{QString()};
    EXPECT_EQ(empty.blockCount(), 0);
}

TEST(MarkdownWidget, OneSelectionAcrossBlocksCopiesTheText)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *view = new MarkdownWidget(QString::fromUtf8(kRichText));
    layout->addWidget(view);
    window.resize(640, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // Markdown markers are dropped except the task box "[x]". Table cells are joined with tabs and
    // rows with newlines, the blank line inside the code is kept, and the formula keeps its source
    // with dollar signs.
    const QString expected =
        QStringLiteral("Title\nPara one. A longer sentence that wraps when the view is narrow enough.\nitem a\n[x] "
                       "task\nh1\th2\nc1\tc2\ncode line\n\nafter blank\nquoted\n$x^2$ end");
    view->selectAll();
    EXPECT_EQ(view->selectedText().toStdString(), expected.toStdString());
    view->copy();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), expected.toStdString());

    // A mouse drag from inside the paragraph into the quote selects across the list, the
    // table and the code.
    QTextCursor none(view->document());
    // Clears the select-all above so that only the drag selects.
    view->setTextCursor(none);
    const QPoint from = pointAt(*view, positionOf(*view, QStringLiteral("one")));
    const QPoint to = pointAt(*view, positionOf(*view, QStringLiteral("quoted")) + 3);
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(view->viewport(), (from + to) / 2);
    QTest::mouseMove(view->viewport(), to);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, to);
    const QString selected = view->selectedText();
    // The selection begins at "one", where the drag started, not at the start of the paragraph.
    EXPECT_TRUE(selected.startsWith(QStringLiteral("one. A longer"))) << selected.toStdString();
    EXPECT_TRUE(selected.contains(QStringLiteral("item a\n[x] task"))) << selected.toStdString();
    EXPECT_TRUE(selected.contains(QStringLiteral("c1\tc2"))) << selected.toStdString();
    EXPECT_TRUE(selected.contains(QStringLiteral("code line\n\nafter blank"))) << selected.toStdString();
    // Entering a box (the quote) from outside selects the whole box.
    EXPECT_TRUE(selected.endsWith(QStringLiteral("quoted"))) << selected.toStdString();
}

TEST(MarkdownWidget, LinkTapOpensTheTargetButNotTheTrailingSpace)
{
    QList<QUrl> opened;
    // Clears the static opener even if an ASSERT ends the test early.
    const RestoreGuard restoreOpener([] { MarkdownWidget::setUrlOpener({}); });
    MarkdownWidget::setUrlOpener([&](const QUrl &url) { opened << url; });
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *view = new MarkdownWidget(QStringLiteral("go [**here**](https://example.org/a) now"));
    layout->addWidget(view);
    window.resize(500, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const int link = positionOf(*view, QStringLiteral("here"));
    // The space after the link text is plain text.
    const QTextBlock block = view->document()->findBlock(link);
    QTextCursor space(view->document());
    // A cursor's charFormat is the format of the character before it. Position link + 5 therefore
    // reads the space after "here" (link + 4), and link + 2 reads "e".
    space.setPosition(link + 5);
    EXPECT_FALSE(space.charFormat().isAnchor());
    space.setPosition(link + 2);
    EXPECT_TRUE(space.charFormat().isAnchor());
    EXPECT_EQ(space.charFormat().anchorHref(), QStringLiteral("https://example.org/a"));
    EXPECT_EQ(space.charFormat().foreground().color(), QColor::fromRgba(0xFF0969DA));
    EXPECT_TRUE(space.charFormat().fontUnderline());
    // The link text keeps the bold weight from `**here**`.
    EXPECT_EQ(space.charFormat().fontWeight(), 700);

    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, pointAt(*view, link + 1));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.front(), QUrl(QStringLiteral("https://example.org/a")));
    // Clicking the plain word after the link opens nothing more.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, pointAt(*view, positionOf(*view, QStringLiteral("now"))));
    EXPECT_EQ(opened.size(), 1);
    Q_UNUSED(block);
}

TEST(MarkdownWidget, LocalImageLoadsAndOpensTheViewer)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("images")));
    QImage image(120, 60, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    ASSERT_TRUE(image.save(dir.filePath(QStringLiteral("images/pic.png"))));
    const RestoreGuard restoreImages([] { MarkdownImageLoader::setImagesDirectory(QString()); });
    MarkdownImageLoader::setImagesDirectory(dir.filePath(QStringLiteral("images")));

    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    // The second image climbs out of the images folder, so only its alt text remains. The plain
    // text therefore reads "pic\ngone".
    auto *view = new MarkdownWidget(QStringLiteral("![pic](file://pic.png)\n\n![gone](file://../pic.png)"));
    layout->addWidget(view);
    window.resize(500, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(!MarkdownImageLoader::instance().busy());
    // A height above 60 px shows that the 60 px picture is now part of the layout.
    QTRY_VERIFY(view->height() > 60);
    EXPECT_EQ(view->plainText(), QStringLiteral("pic\ngone"));

    QSignalSpy opened(view, &MarkdownWidget::imageViewerOpened);
    const QTextBlock first = view->document()->findBlock(positionOf(*view, QString(QChar::ObjectReplacementCharacter)));
    const QRectF rect = view->document()->documentLayout()->blockBoundingRect(first);
    // The click lands at (60, 30), inside the first image's 120 × 60 picture.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(int(rect.left()) + 60, int(rect.top()) + 30));
    ASSERT_EQ(opened.count(), 1);
    auto *viewer = window.findChild<ImageViewer *>();
    ASSERT_TRUE(viewer);
    EXPECT_TRUE(viewer->isVisible());
    QPointer<ImageViewer> guard(viewer);
    QTest::mouseClick(viewer, Qt::LeftButton, {}, viewer->closeButtonRect().center().toPoint());
    // The QPointer becomes null once the viewer has been deleted after its close button is
    // clicked.
    QTRY_VERIFY(guard.isNull());
}

TEST(MarkdownWidget, FormulaColourFollowsTheTheme)
{
    // The source while the worker renders it, the picture's colour once it is there.
    auto formulaColour = [](MarkdownWidget &view) {
        for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                if (format.objectType() == MarkdownObjects::kObjectType) {
                    if (const auto formula = std::dynamic_pointer_cast<FormulaView>(MarkdownObjects::viewOf(format)))
                        return formula->color;
                }
            }
        }
        // Without a formula object, the colour comes from the source text. Position start + 1
        // reads the format of the first "$".
        QTextCursor cursor = view.document()->find(QStringLiteral("$x$"));
        cursor.setPosition(cursor.selectionStart() + 1);
        return cursor.charFormat().foreground().color();
    };
    MarkdownWidget view(QStringLiteral("text $x$"));
    EXPECT_EQ(formulaColour(view), QColor(Qt::black));
    QPalette dark = view.palette();
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::Text, QColor(0xEE, 0xEE, 0xEE));
    QApplication::setPalette(dark);
    // Content is set again so that the document is rebuilt with the new palette. The formula is
    // then drawn pure white, not in the palette's text colour.
    view.setContent(view.content());
    EXPECT_EQ(formulaColour(view), QColor(Qt::white));
    // Restores the default application palette for later tests.
    QApplication::setPalette(QPalette());
}

TEST(MarkdownWidget, HostileInputStillBuildsAView)
{
    QString lists;
    for (int i = 0; i < 1000; ++i)
        lists += QString(2 * i, QLatin1Char(' ')) + QStringLiteral("- level %1\n").arg(i);
    QString table = QStringLiteral("|") + QStringLiteral("h|").repeated(10000) + QStringLiteral("\n|") +
                    QStringLiteral("-|").repeated(10000) + QStringLiteral("\n|") +
                    QStringLiteral("c|").repeated(10000) + QLatin1Char('\n');
    // The inputs are deep lists, 1000 quote markers, a 10,000-column table and unclosed formula
    // delimiters. Each one must still give one block, a positive height and some text.
    const QStringList inputs = {lists, QString(1000, QLatin1Char('>')) + QStringLiteral(" deep"), table,
                                QStringLiteral("$$ unclosed \\[ and \\( and $x")};
    for (const QString &input : inputs) {
        MarkdownWidget view(input);
        view.resize(600, 10);
        EXPECT_EQ(view.blockCount(), 1);
        EXPECT_GT(view.heightForWidth(600), 0);
        EXPECT_FALSE(view.plainText().isEmpty());
    }
}
