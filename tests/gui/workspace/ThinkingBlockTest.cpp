// A reply's thinking in the message list: it streams open with a running time, folds
// when the answer starts, unfolds by click or Enter, copies apart from the answer; the
// usage line sits under the finished reply.
#include "gui/workspace/ThinkingBlock.h"
#include "gui/workspace/MessageItemWidget.h"
#include "gui/workspace/MessageListView.h"

#include "core/chat/ThinkingBlockState.h"
#include "core/settings/Prefs.h"
#include "gui/markdown/MarkdownWidget.h"
#include "gui/theme/ThemeController.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Builds an assistant reply with the thinking in reasoning and the answer in content; with empty
// thinking the item shows no thinking block, as the first test checks.
MessageEntry reply(const QString &thinking, const QString &answer)
{
    MessageEntry entry{QStringLiteral("assistant"), answer, QStringLiteral("Model")};
    entry.reasoning = thinking;
    return entry;
}

class ThinkingBlockTest : public ::testing::Test
{
protected:
    // Every test starts from a user question and an empty assistant reply at index 1, with the
    // view busy, so later updates count as streaming.
    void SetUp() override
    {
        // Turned off so the block folds when the answer starts; a value left from an earlier run
        // would keep it open and break the fold checks.
        Prefs::keepThinkingOpen.set(false);
        view.resize(800, 600);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        view.setMessages(
            {{QStringLiteral("user"), QStringLiteral("Why?"), QStringLiteral("You")}, reply(QString(), QString())});
        view.setBusy(true);
        // Waits until item 1 exists and is visible before any test reads its widgets; through
        // GTestQtWait this fails the test on time-out.
        QTRY_VERIFY(view.itemAt(1) && view.itemAt(1)->isVisible());
    }

    // The assistant reply, always at index 1 in these tests.
    MessageItemWidget *item() const { return view.itemAt(1); }

    MessageListView view;
};

} // namespace

TEST_F(ThinkingBlockTest, StreamsOpenThenFoldsWhenTheAnswerStartsAndUnfoldsByKeyboard)
{
    EXPECT_EQ(item()->thinkingBlock(), nullptr) << "no block for a reply without thinking";
    // The first streamed thinking creates the block; the pointer is kept, so the later checks rely
    // on this same block being updated, never replaced.
    view.updateMessage(1, reply(QStringLiteral("First I "), QString()), true);
    ThinkingBlock *block = item()->thinkingBlock();
    ASSERT_NE(block, nullptr);
    view.updateMessage(1, reply(QStringLiteral("First I <b>look</b>"), QString()), true);
    // The tags come back as literal characters, so the thinking reaches the view as plain text,
    // not rendered markup.
    QTRY_COMPARE(block->view()->toPlainText(), QStringLiteral("First I <b>look</b>"));
    EXPECT_TRUE(block->view()->isVisible());
    EXPECT_TRUE(block->header()->text().startsWith(QStringLiteral("Thinking… ")));
    // The time runs while the model thinks.
    const QString before = block->header()->text();
    // Waits, up to 5000 ms, for the header's running time to tick past the text read just before.
    QTRY_VERIFY(block->header()->text() != before);
    // The open height, for comparing once the block has folded.
    const int openHeight = item()->height();

    // The first answer text, still streaming, folds the block, because keepThinkingOpen is off;
    // the header turns from the running time to the final one.
    view.updateMessage(1, reply(QStringLiteral("First I <b>look</b>"), QStringLiteral("The answer")), true);
    EXPECT_TRUE(block->state().isFolded());
    EXPECT_FALSE(block->view()->isVisible());
    EXPECT_TRUE(block->header()->text().startsWith(QStringLiteral("Thought for ")));
    EXPECT_TRUE(block->header()->text().endsWith(QStringLiteral(" s")));
    QTRY_VERIFY(item()->height() < openHeight);
    // The list layout's stored height for row 1 must follow the widget, or the rows below would
    // overlap or leave a gap.
    EXPECT_EQ(view.listLayout().height(1), item()->height());

    // Enter on the focused header unfolds it and folds it again.
    block->header()->setFocus();
    // Return and the keypad's Enter each toggle the fold, and a mouse click does the same.
    QTest::keyClick(block->header(), Qt::Key_Return);
    EXPECT_FALSE(block->state().isFolded());
    EXPECT_TRUE(block->view()->isVisible());
    QTRY_COMPARE(view.listLayout().height(1), item()->height());
    QTest::keyClick(block->header(), Qt::Key_Enter);
    EXPECT_TRUE(block->state().isFolded());
    QTest::mouseClick(block->header(), Qt::LeftButton);
    EXPECT_FALSE(block->state().isFolded());
    EXPECT_FALSE(block->header()->accessibleName().isEmpty());
}

TEST_F(ThinkingBlockTest, UsageLineUnderTheFinishedReplyAndCopyTakesTheAnswerOnly)
{
    MessageEntry done = reply(QStringLiteral("Plan."), QStringLiteral("Answer."));
    // Worked: 567 out over 7.09 − 0.42 = 6.67 s after the first token gives 85 tok/s; the total
    // 7.09 shows as 7.1 s, the 1234 as 1,234.
    done.stats.usage.inputTokens = 1234;
    done.stats.usage.outputTokens = 567;
    done.stats.usage.reasoningTokens = 120;
    done.stats.firstTokenS = 0.42;
    done.stats.totalS = 7.09;
    view.updateMessage(1, done, true);
    // The third argument true marks the update as streaming, and while it streams no usage line is
    // shown.
    EXPECT_FALSE(item()->usageLabel()->isVisible()) << "no usage line while streaming";
    view.setBusy(false);
    view.updateMessage(1, done, false);
    QLabel *usage = item()->usageLabel();
    EXPECT_TRUE(usage->isVisible());
    EXPECT_EQ(usage->text(),
              QStringLiteral("1,234 in · 567 out (120 thinking) · 0.42 s to first token · 85 tok/s · 7.1 s"));
    // The usage line must lie below the answer body's bottom edge.
    EXPECT_GT(usage->y(), item()->body()->geometry().bottom());
    EXPECT_EQ(view.listLayout().height(1), item()->height());

    QSignalSpy copied(&view, &MessageListView::copyRequested);
    // Hovers the item, as the pointer would, before its copy button is clicked.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), item()->mapToGlobal(QPointF(10, 10)));
    QApplication::sendEvent(item(), &enter);
    QTest::mouseClick(item()->copyButton(), Qt::LeftButton);
    ASSERT_EQ(copied.count(), 1);
    // The second signal argument is the copied text: the answer alone, without "Plan.".
    EXPECT_EQ(copied.at(0).at(1).toString(), QStringLiteral("Answer."));

    // The thinking has its own copy.
    ThinkingBlock *block = item()->thinkingBlock();
    // Unfolds the block, which the answer folded, so its own copy button can be clicked; that
    // button writes to the clipboard directly instead of emitting a signal.
    block->header()->click();
    QTest::mouseClick(block->copyButton(), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Plan."));
}

TEST(ThinkingBlockStateTest, FoldsByTheSettingAndSaysHowLongItThought)
{
    MessageEntry entry = reply(QStringLiteral("hm"), QString());
    // The constructor's flag keeps the block open (true) or lets it fold once the answer starts
    // (false).
    ThinkingBlockState open(true);
    ThinkingBlockState folding(false);
    for (ThinkingBlockState *state : {&open, &folding}) {
        // The third argument is the current time: thinking starts at 10.0, so title(12.5) reports
        // 12.5 − 10.0 = 2.5 s.
        state->update(entry, true, 10.0);
        EXPECT_FALSE(state->isFolded()) << "open while thinking";
        EXPECT_EQ(state->title(12.5), QStringLiteral("Thinking… 2.5 s"));
    }
    entry.content = QStringLiteral("a");
    for (ThinkingBlockState *state : {&open, &folding}) {
        // The answer arrives at 22.4, fixing the time at 22.4 − 10.0 = 12.4 s; title(30.0) still
        // says 12.4.
        state->update(entry, true, 22.4);
        EXPECT_EQ(state->title(30.0), QStringLiteral("Thought for 12.4 s"));
    }
    EXPECT_FALSE(open.isFolded());
    EXPECT_TRUE(folding.isFolded());

    // Stored: the measured time, folded; an unclosed tag says so; redacted blocks are counted.
    MessageEntry stored = reply(QString(), QStringLiteral("x"));
    stored.redactedThinking = 2;
    stored.stats.thinkingS = 3.0;
    ThinkingBlockState later;
    // A stored reply: no thinking text, but two redacted blocks and a measured 3.0 s, which make
    // it visible, folded and titled with one decimal.
    later.update(stored, false, 0);
    EXPECT_TRUE(later.isVisible());
    EXPECT_TRUE(later.isFolded());
    EXPECT_EQ(later.text(), QStringLiteral("[redacted × 2]"));
    EXPECT_EQ(later.title(0), QStringLiteral("Thought for 3.0 s"));
    MessageEntry unclosed = reply(QStringLiteral("never ends"), QString());
    unclosed.thinkingUnclosed = true;
    ThinkingBlockState cut;
    cut.update(unclosed, false, 0);
    // The unclosed flag replaces the time with a note that the reply ended while thinking.
    EXPECT_EQ(cut.title(0), QStringLiteral("Thinking (the reply ended while thinking)"));
}

// With VELMORA_SCREENSHOT_DIR set: a reply thinking, and a finished one folded with its
// usage line, light and dark (run with QT_SCALE_FACTOR=2 for the 2x pictures).
TEST(ThinkingBlockScreenshot, StreamingAndFolded)
{
    if (qEnvironmentVariableIsEmpty("VELMORA_SCREENSHOT_DIR"))
        GTEST_SKIP() << "set VELMORA_SCREENSHOT_DIR to write the screenshots";
    const QString dir = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR");
    // The "-2x" suffix is added only when QT_SCALE_FACTOR is exactly "2".
    const QString scale =
        qEnvironmentVariable("QT_SCALE_FACTOR") == QLatin1String("2") ? QStringLiteral("-2x") : QString();
    Prefs::keepThinkingOpen.set(false);
    for (const bool dark : {false, true}) {
        ThemeController theme;
        // The theme is registered for this pass only and unregistered at its end, before it goes
        // out of scope.
        ThemeController::registerInstance(&theme);
        theme.setDark(dark);
        MessageListView view;
        theme.applyStyleSheet(&view);
        view.resize(720, 560);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        MessageEntry finished = reply(QStringLiteral("The user asks how many r's are in strawberry. Let me spell it: "
                                                     "s-t-r-a-w-b-e-r-r-y. That is one r after t and two after e."),
                                      QStringLiteral("There are **3** r's in *strawberry*."));
        finished.stats.usage = ReplyUsage{97, 106, 88, 0, {}};
        finished.stats.firstTokenS = 0.42;
        finished.stats.thinkingS = 4.2;
        finished.stats.totalS = 5.6;
        view.setMessages(
            {{QStringLiteral("user"), QStringLiteral("How many r's are in strawberry?"), QStringLiteral("You")},
             finished,
             {QStringLiteral("user"), QStringLiteral("And in raspberry?"), QStringLiteral("You")},
             reply(QString(), QString())});
        view.setBusy(true);
        QTRY_VERIFY(view.itemAt(3) && view.itemAt(3)->isVisible());
        view.updateMessage(3,
                           reply(QStringLiteral("Raspberry: r-a-s-p-b-e-r-r-y. One r at the start, then two in "
                                                "\"berry\". So the count is"),
                                 QString()),
                           true);
        QTRY_VERIFY(view.itemAt(3)->thinkingBlock() &&
                    !view.itemAt(3)->thinkingBlock()->view()->toPlainText().isEmpty());
        // The running time moves on.
        const QString started = view.itemAt(3)->thinkingBlock()->header()->text();
        QTRY_VERIFY(view.itemAt(3)->thinkingBlock()->header()->text() != started);
        // Scrolls so the streaming reply at index 3 is inside the grabbed picture.
        view.scrollToEnd(false);
        QCoreApplication::processEvents();
        // Light at scale 1 gives workspace-thinking.png; dark at scale 2 gives
        // workspace-thinking-dark-2x.png.
        const QString name = QStringLiteral("workspace-thinking%1%2.png").arg(dark ? "-dark" : "", scale);
        EXPECT_TRUE(view.grab().save(QDir(dir).filePath(name)));
        ThemeController::registerInstance(nullptr);
    }
}
