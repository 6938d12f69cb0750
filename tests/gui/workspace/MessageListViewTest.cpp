/*
 * GUI tests of MessageListView, the scrolling chat list that builds MessageItemWidget items only
 * near the viewport and places them from its MessageListLayout. A fixture shows an 800 by 600 view
 * and waits until it is exposed. Each test fills it with setMessages or appendMessages, drives it
 * with synthetic wheel, key, hover and mouse events, and checks which items exist, where they sit
 * relative to the scroll value and whether their heights are measured. Other tests cover following
 * the end, streamed updates, busy state, item reuse on reload, width changes, hover actions, and
 * stale pixels after partial repaints. expectItemsInPlace ties every shown widget back to the
 * layout.
 */
#include "gui/workspace/MessageListView.h"
#include "gui/theme/ThemeController.h"
#include "gui/workspace/MessageItemWidget.h"

#include "gui/markdown/MarkdownWidget.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace {

// A stored chat: user questions and replies of prose, lists and code, of varying length.
QList<MessageEntry> chat(int count, const QString &tag = QStringLiteral("m"))
{
    // Even indices are user questions. Odd ones are replies whose sentence repeats 2 to 10 times,
    // with a list when i % 3 == 1 and a code block when i % 5 == 3. The tag makes two chats of the
    // same length differ in text.
    QList<MessageEntry> messages;
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0) {
            messages.append({QStringLiteral("user"),
                             QStringLiteral("Question %1 %2: how does this work?").arg(tag).arg(i),
                             QStringLiteral("You")});
            continue;
        }
        QString reply = QStringLiteral("Answer %1 %2. ").arg(tag).arg(i);
        reply += QString(QStringLiteral("Some explanation that wraps over lines. ")).repeated(2 + i % 9);
        if (i % 3 == 1)
            reply += QStringLiteral("\n\n- first point\n- second point\n");
        if (i % 5 == 3)
            reply += QStringLiteral("\n\n```python\ndef f(x):\n    return x * %1\n```\n").arg(i);
        messages.append({QStringLiteral("assistant"), reply, QStringLiteral("Model")});
    }
    return messages;
}

void wheel(QWidget *target, int steps)
{
    const QPoint at(target->width() / 2, target->height() / 2);
    // 120 angle units are one standard wheel notch, and positive steps scroll toward the top of
    // the list. The event goes straight to the target without moving the real cursor.
    QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, 120 * steps), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

void key(QWidget *target, Qt::Key k)
{
    // Only the press is sent; the tests rely on the view acting on key presses.
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

void hover(QWidget *item)
{
    // Sent straight to the item at local (10, 10), so hover handling runs without a real pointer.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), item->mapToGlobal(QPointF(10, 10)));
    QApplication::sendEvent(item, &enter);
}

class MessageListViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        view.resize(800, 600);
        view.show();
        // Geometry and painting are only real once the window is exposed; the tests that follow
        // depend on them.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    // Every built and shown item sits where the layout puts it.
    void expectItemsInPlace()
    {
        // An item's y must be the list padding plus its layout top minus the scroll value. Unbuilt
        // or hidden items are skipped; every shown one must also have the layout's height and
        // count as measured.
        const int scroll = view.verticalScrollBar()->value();
        for (int i = 0; i < view.count(); ++i) {
            MessageItemWidget *item = view.itemAt(i);
            if (!item || !item->isVisible())
                continue;
            EXPECT_EQ(item->y(), MessageListLayout::kListPadding + view.listLayout().top(i) - scroll) << i;
            EXPECT_EQ(item->height(), view.listLayout().height(i)) << i;
            EXPECT_TRUE(view.listLayout().isMeasured(i)) << i;
        }
    }

    int visibleCount() const
    {
        int n = 0;
        for (int i = 0; i < view.count(); ++i)
            n += view.itemAt(i) && view.itemAt(i)->isVisible() ? 1 : 0;
        return n;
    }

    MessageListView view;
};

} // namespace

TEST_F(MessageListViewTest, LongChatOpensAtItsEndBuildingOnlyWhatIsNearTheScreen)
{
    // A fresh chat opens scrolled to its end.
    view.setMessages(chat(2000));
    EXPECT_EQ(view.count(), 2000);
    EXPECT_TRUE(view.isAtEnd());
    EXPECT_LE(view.builtCount(), 20) << "only the last screenful is built";
    EXPECT_GE(view.builtCount(), 1);
    ASSERT_NE(view.itemAt(1999), nullptr);
    EXPECT_TRUE(view.itemAt(1999)->isVisible());
    // Message 0 is far above the screen and must not be built.
    EXPECT_EQ(view.itemAt(0), nullptr);
    EXPECT_LE(view.listLayout().measuredCount(), 20);
    expectItemsInPlace();
    const MessageItemWidget *last = view.itemAt(1999);
    // One pixel of slack for rounding in the final position.
    EXPECT_LE(last->y() + last->height() + MessageListLayout::kListPadding, view.viewport()->height() + 1)
        << "the last message ends at the bottom";
}

TEST_F(MessageListViewTest, ScrollingToTheTopBuildsTheTopMessagesAndKeepsTheCacheBounded)
{
    view.setMessages(chat(2000));
    key(&view, Qt::Key_Home);
    EXPECT_EQ(view.verticalScrollBar()->value(), 0);
    ASSERT_NE(view.itemAt(0), nullptr);
    EXPECT_TRUE(view.itemAt(0)->isVisible());
    EXPECT_EQ(view.itemAt(0)->y(), MessageListLayout::kListPadding);
    EXPECT_FALSE(view.isFollowingEnd()) << "the user left the end";
    // Built items stay within kMaxCachedItems even after jumping across 2000 messages.
    EXPECT_LE(view.builtCount(), MessageListView::kMaxCachedItems);
    expectItemsInPlace();

    // Page by page down a stretch: the cache stays bounded and every shown item is measured.
    for (int i = 0; i < 40; ++i)
        key(&view, Qt::Key_PageDown);
    EXPECT_LE(view.builtCount(), MessageListView::kMaxCachedItems);
    EXPECT_LE(visibleCount(), 20);
    expectItemsInPlace();

    // End both reaches the bottom and turns following back on.
    key(&view, Qt::Key_End);
    EXPECT_TRUE(view.isAtEnd());
    EXPECT_TRUE(view.isFollowingEnd());
    expectItemsInPlace();
}

TEST_F(MessageListViewTest, WheelScrollingUpKeepsTheVisibleMessageInPlaceWhileEstimatesAreCorrected)
{
    view.setMessages(chat(400));
    for (int step = 0; step < 60; ++step) {
        const int scroll = view.verticalScrollBar()->value();
        // The message under the top of the viewport; the scroll value is shifted by the padding
        // into layout coordinates.
        const int first = view.listLayout().indexAt(scroll - MessageListLayout::kListPadding);
        MessageItemWidget *item = view.itemAt(first);
        ASSERT_NE(item, nullptr);
        const int before = item->y();
        wheel(view.viewport(), 1);
        ASSERT_NE(view.itemAt(first), nullptr);
        const int moved = view.itemAt(first)->y() - before;
        // One wheel notch moves the content by three single steps, whatever was measured above.
        EXPECT_EQ(moved, qMin(3 * view.verticalScrollBar()->singleStep(), scroll)) << "step " << step;
    }
    expectItemsInPlace();
}

TEST_F(MessageListViewTest, StreamedReplyGrowsTheLastItemAndTheListFollowsIt)
{
    view.setMessages(chat(300));
    const int builtBefore = view.builtCount();
    // An empty reply followed by busy state gives the last item the typing indicator.
    view.appendMessages({{QStringLiteral("user"), QStringLiteral("Tell me more"), QStringLiteral("You")},
                         {QStringLiteral("assistant"), QString(), QStringLiteral("Model")}});
    view.setBusy(true);
    const int last = view.count() - 1;
    ASSERT_EQ(last, 301);
    QTRY_VERIFY(view.itemAt(last) && view.itemAt(last)->isVisible());
    EXPECT_TRUE(view.itemAt(last)->showsTyping());
    EXPECT_FALSE(view.itemAt(last - 1)->showsTyping()) << "the user's message never types";
    EXPECT_FALSE(view.itemAt(last - 2)->showsTyping()) << "only the last reply types";

    QString reply;
    for (int piece = 0; piece < 40; ++piece) {
        reply += QStringLiteral("Piece %1 of the reply, long enough to wrap now and then. ").arg(piece);
        if (piece % 10 == 9)
            reply += QStringLiteral("\n\n");
        // With true, the body may defer the update, which updatePending reports. The false call
        // further down must apply at once.
        view.updateMessage(last, {QStringLiteral("assistant"), reply, QStringLiteral("Model")}, true);
    }
    MarkdownWidget *body = view.itemAt(last)->body();
    // Right after the burst, the body is either still pending or already shows the full text.
    EXPECT_TRUE(body->updatePending() || body->content() == reply) << "streamed pieces are coalesced";
    QTRY_VERIFY(!body->updatePending());
    EXPECT_EQ(body->content(), reply);
    QTRY_VERIFY(view.isAtEnd());
    EXPECT_EQ(view.listLayout().height(last), view.itemAt(last)->height());
    EXPECT_GT(view.itemAt(last)->height(), 200);
    // Streaming one reply builds at most 12 items beyond those built before.
    EXPECT_LE(view.builtCount(), builtBefore + 12);
    expectItemsInPlace();

    view.updateMessage(last, {QStringLiteral("assistant"), reply + QStringLiteral("Done."), QStringLiteral("Model")},
                       false);
    EXPECT_EQ(body->content(), reply + QStringLiteral("Done.")) << "a final update is applied at once";
    view.setBusy(false);
    EXPECT_FALSE(view.itemAt(last)->showsTyping());
}

TEST_F(MessageListViewTest, FollowsTheEndUntilTheUserScrollsUp)
{
    view.setMessages(chat(60));
    ASSERT_TRUE(view.isAtEnd());
    // Three notches up leave the end, so following stops.
    wheel(view.viewport(), 3);
    EXPECT_FALSE(view.isAtEnd());
    EXPECT_FALSE(view.isFollowingEnd());
    // The message the view keeps in place (the first measured one on screen): messages above
    // it may still change height as their formulas arrive.
    const int scroll = view.verticalScrollBar()->value();
    // The anchor is queried the same way the view chooses it: a measured message on screen if
    // there is one.
    const int first =
        view.listLayout().stableAnchorAt(scroll - MessageListLayout::kListPadding, view.viewport()->height()).index;
    const int firstY = view.itemAt(first)->y();

    view.appendMessages({{QStringLiteral("user"), QStringLiteral("More?"), QStringLiteral("You")},
                         {QStringLiteral("assistant"), QStringLiteral("Yes."), QStringLiteral("Model")}});
    view.updateMessage(view.count() - 1,
                       {QStringLiteral("assistant"), QStringLiteral("Yes, ").repeated(300), QStringLiteral("Model")},
                       false);
    // Gives any scroll animation time to finish before position is checked.
    QTest::qWait(MessageListView::kScrollAnimationMs + 50); // an animation would have run by now
    EXPECT_FALSE(view.isAtEnd()) << "the list stays where the user left it";
    EXPECT_EQ(view.itemAt(first)->y(), firstY);

    // Bounded at 1000 notches so a view that never reaches the end fails instead of hanging.
    for (int i = 0; i < 1000 && !view.isAtEnd(); ++i)
        wheel(view.viewport(), -1); // back down to the end
    EXPECT_TRUE(view.isFollowingEnd());
    view.appendMessages({{QStringLiteral("user"), QStringLiteral("And?"), QStringLiteral("You")}});
    QTRY_VERIFY(view.isAtEnd());

    wheel(view.viewport(), 3);
    ASSERT_FALSE(view.isFollowingEnd());
    // A full reload resets following even though the user had scrolled away.
    view.setMessages(chat(61));
    EXPECT_TRUE(view.isFollowingEnd()) << "a full reload follows the end again";
    QTRY_VERIFY(view.isAtEnd());
}

TEST_F(MessageListViewTest, SetMessagesReusesUnchangedItemsAndRebuildsChangedOnes)
{
    // A viewport this tall fits all six messages, so each is built.
    view.resize(800, 2400);
    QList<MessageEntry> messages = chat(6);
    view.setMessages(messages);
    QList<MessageItemWidget *> before;
    for (int i = 0; i < 6; ++i)
        before.append(view.itemAt(i));
    ASSERT_FALSE(before.contains(nullptr)) << "a short chat is built whole";

    messages[3].content = QStringLiteral("Edited reply");
    view.setMessages(messages);
    // Unchanged entries keep the very same widget pointers.
    EXPECT_EQ(view.itemAt(2), before[2]);
    EXPECT_EQ(view.itemAt(4), before[4]);
    ASSERT_NE(view.itemAt(3), nullptr);
    EXPECT_EQ(view.itemAt(3)->body()->content(), QStringLiteral("Edited reply"));

    // Deleting a pair shifts the later messages: those are rebuilt, the earlier kept.
    messages.remove(2, 2);
    view.setMessages(messages);
    EXPECT_EQ(view.count(), 4);
    EXPECT_EQ(view.itemAt(1), before[1]);
    ASSERT_NE(view.itemAt(2), nullptr);
    EXPECT_EQ(view.itemAt(2)->entry(), messages[2]);
    EXPECT_EQ(view.itemAt(4), nullptr);
    expectItemsInPlace();

    // An empty list drops every item and leaves nothing to scroll.
    view.setMessages({});
    EXPECT_EQ(view.count(), 0);
    EXPECT_EQ(view.builtCount(), 0);
    EXPECT_EQ(view.verticalScrollBar()->maximum(), 0);
}

TEST_F(MessageListViewTest, WidthChangeRelaysTheVisibleItemsAndMarksTheRestEstimated)
{
    view.setMessages(chat(500));
    key(&view, Qt::Key_Home);
    for (int i = 0; i < 5; ++i)
        key(&view, Qt::Key_PageDown);
    const int measuredBefore = view.listLayout().measuredCount();
    // Measured items passed on the way outnumber the visible ones.
    ASSERT_GT(measuredBefore, visibleCount()) << "items passed on the way were measured";

    view.resize(500, 600);
    // After a width change, only the visible items are measured again; every other height is an
    // estimate.
    EXPECT_EQ(view.listLayout().measuredCount(), visibleCount());
    for (int i = 0; i < view.count(); ++i) {
        if (view.itemAt(i) && view.itemAt(i)->isVisible()) {
            // The column fills the viewport minus the list padding on both sides.
            EXPECT_EQ(view.itemAt(i)->laidOutWidth(), view.viewport()->width() - 2 * MessageListLayout::kListPadding);
        }
    }
    expectItemsInPlace();

    // A pane wider than the reading width keeps the column at that width, centred.
    view.resize(MessageListView::kReadingWidth + 400, 600);
    // The reading-width column is centred, with equal space left and right.
    const int left = (view.viewport()->width() - MessageListView::kReadingWidth) / 2;
    int checked = 0;
    for (int i = 0; i < view.count(); ++i) {
        if (view.itemAt(i) && view.itemAt(i)->isVisible()) {
            EXPECT_EQ(view.itemAt(i)->laidOutWidth(), MessageListView::kReadingWidth) << i;
            EXPECT_EQ(view.itemAt(i)->x(), left) << i;
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
    expectItemsInPlace();
}

TEST_F(MessageListViewTest, HoverShowsCopyAndDeleteWhenIdleAndNothingWhenBusy)
{
    view.setMessages(chat(4));
    QSignalSpy hovered(&view, &MessageListView::hoveredIndexChanged);
    QSignalSpy copied(&view, &MessageListView::copyRequested);
    QSignalSpy deleted(&view, &MessageListView::deleteRequested);
    MessageItemWidget *item = view.itemAt(1);
    ASSERT_NE(item, nullptr);
    const int idleHeight = item->height();
    // Not hovered, the action bar's place is kept as empty space, so hovering does not change the
    // height.
    EXPECT_FALSE(item->copyButton()->isVisible()) << "not hovered: empty space only";

    hover(item);
    EXPECT_EQ(view.hoveredIndex(), 1);
    ASSERT_EQ(hovered.count(), 1);
    EXPECT_EQ(hovered.at(0).at(0).toInt(), 1);
    EXPECT_TRUE(item->copyButton()->isVisible());
    EXPECT_TRUE(item->deleteButton()->isVisible());
    EXPECT_EQ(item->height(), idleHeight) << "the bar takes the place of the empty space";
    // The tooltip and accessible name match and are not empty.
    EXPECT_EQ(item->copyButton()->toolTip(), item->copyButton()->accessibleName());
    EXPECT_FALSE(item->copyButton()->accessibleName().isEmpty());
    EXPECT_FALSE(item->deleteButton()->accessibleName().isEmpty());

    QTest::mouseClick(item->copyButton(), Qt::LeftButton);
    ASSERT_EQ(copied.count(), 1);
    EXPECT_EQ(copied.at(0).at(0).toInt(), 1);
    // copyRequested carries the message index and its content.
    EXPECT_EQ(copied.at(0).at(1).toString(), view.message(1).content);
    QTest::mouseClick(item->deleteButton(), Qt::LeftButton);
    ASSERT_EQ(deleted.count(), 1);
    EXPECT_EQ(deleted.at(0).at(0).toInt(), 1);

    view.setBusy(true);
    EXPECT_FALSE(item->copyButton()->isVisible());
    // Busy hides the bar together with its space, and the layout follows the new height.
    EXPECT_EQ(item->height(), idleHeight - MessageListLayout::kFooterHeight) << "hovered while busy: no space either";
    EXPECT_EQ(view.listLayout().height(1), item->height());
    expectItemsInPlace();

    view.setBusy(false);
    // A Leave event clears the hovered index to -1 and restores the idle height.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(item, &leave);
    EXPECT_EQ(view.hoveredIndex(), -1);
    EXPECT_FALSE(item->copyButton()->isVisible());
    EXPECT_EQ(item->height(), idleHeight);

    // Another message hovered: its own index is carried.
    MessageItemWidget *other = view.itemAt(3);
    hover(other);
    QTest::mouseClick(other->deleteButton(), Qt::LeftButton);
    ASSERT_EQ(deleted.count(), 2);
    // The deleteRequested index comes from the item clicked, not from the earlier hover.
    EXPECT_EQ(deleted.at(1).at(0).toInt(), 3);
}

TEST_F(MessageListViewTest, ItemShowsTheRolesLookAndTheFailedReply)
{
    // The reply's fourth field set to true marks a failed reply, which must read in the theme's
    // error colour.
    view.setMessages({{QStringLiteral("user"), QStringLiteral("Hi"), QStringLiteral("You")},
                      {QStringLiteral("assistant"), QStringLiteral("Request failed"), QStringLiteral("AI"), true}});
    MessageItemWidget *user = view.itemAt(0);
    MessageItemWidget *reply = view.itemAt(1);
    ASSERT_TRUE(user && reply);
    EXPECT_EQ(user->nameLabel()->text(), QStringLiteral("You"));
    EXPECT_EQ(reply->nameLabel()->text(), QStringLiteral("AI"));
    const ThemeColors &colors = ThemeController::current();
    EXPECT_EQ(reply->body()->palette().color(QPalette::Text), colors.error) << "a failed reply reads as an error";
    EXPECT_NE(user->body()->palette().color(QPalette::Text), colors.error);
    EXPECT_EQ(reply->body()->plainText().trimmed(), QStringLiteral("Request failed"));

    view.setBusy(true);
    EXPECT_TRUE(reply->showsTyping());
    // Appending makes the reply no longer last, so its typing indicator goes away.
    view.appendMessages({{QStringLiteral("user"), QStringLiteral("Again"), QStringLiteral("You")}});
    EXPECT_FALSE(reply->showsTyping()) << "no longer the last";
    QTRY_VERIFY(view.itemAt(2) != nullptr);
    EXPECT_FALSE(view.itemAt(2)->showsTyping()) << "a user message never types";
}

namespace {

// What the window shows now (grabbed from the screen: where partial repaints land) against
// the list painted afresh: they differ where a partial repaint left stale pixels.
int stalePixels(MessageListView &view)
{
    // Past the list's scroll animation, and painted.
    QTest::qWait(300);
    // The window grab reads what is actually on screen, where partial repaints land. view.grab
    // renders the list afresh; it returns -1 when the grab fails or the sizes differ, else the
    // count of differing pixels.
    const QPoint at = view.mapTo(view.window(), QPoint(0, 0));
    const QImage shown = view.screen()
                             ->grabWindow(view.window()->winId(), at.x(), at.y(), view.width(), view.height())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    const QImage fresh = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (shown.isNull() || shown.size() != fresh.size())
        return -1;
    int stale = 0;
    for (int y = 0; y < fresh.height(); ++y)
        for (int x = 0; x < fresh.width(); ++x)
            stale += shown.pixel(x, y) != fresh.pixel(x, y) ? 1 : 0;
    return stale;
}

} // namespace

TEST_F(MessageListViewTest, PartialRepaintsLeaveNothingStaleWhileStreamingHoveringAndScrolling)
{
    // Items move their pixels and paint only what changed: the window must still show
    // exactly what a full repaint would.
    view.setMessages(chat(12));
    view.appendMessages({{QStringLiteral("user"), QStringLiteral("Go on"), QStringLiteral("You")},
                         {QStringLiteral("assistant"), QString(), QStringLiteral("Model")}});
    view.setBusy(true);
    const int last = view.count() - 1;
    QTRY_VERIFY(view.itemAt(last) && view.itemAt(last)->isVisible());
    // The first grab also tells whether this platform supports the check.
    if (stalePixels(view) < 0)
        GTEST_SKIP() << "this platform cannot grab the window";
    QString reply;
    for (int piece = 0; piece < 12; ++piece) {
        reply += QStringLiteral("Piece %1 of the reply, long enough to wrap now and then. ").arg(piece);
        if (piece % 4 == 3)
            reply += QStringLiteral("\n\n| a | b |\n|---|---|\n| %1 | x |\n\n").arg(piece);
        // With false, each piece is applied at once, so the grab sees its result.
        view.updateMessage(last, {QStringLiteral("assistant"), reply, QStringLiteral("Model")}, false);
        ASSERT_EQ(stalePixels(view), 0) << "piece " << piece;
    }
    view.setBusy(false);
    EXPECT_EQ(stalePixels(view), 0) << "the typing pill and strip are gone";
    // A reply replaced by a shorter one (its end and the table go away).
    view.updateMessage(last, {QStringLiteral("assistant"), reply.left(reply.size() / 3), QStringLiteral("Model")},
                       false);
    EXPECT_EQ(stalePixels(view), 0) << "shorter";
    // Other colours (a theme switch) reach every item and every text.
    QPalette dark = view.palette();
    dark.setColor(QPalette::Base, QColor(0x20, 0x22, 0x26));
    dark.setColor(QPalette::Window, QColor(0x1a, 0x1b, 0x1e));
    dark.setColor(QPalette::Text, QColor(0xe8, 0xe8, 0xe8));
    dark.setColor(QPalette::WindowText, QColor(0xe8, 0xe8, 0xe8));
    // A palette change must repaint every item and text; leftovers in old colours show as stale
    // pixels.
    view.setPalette(dark);
    EXPECT_EQ(stalePixels(view), 0) << "other colours";
    MessageItemWidget *item = view.itemAt(last);
    hover(item);
    EXPECT_EQ(stalePixels(view), 0) << "hovered";
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(item, &leave);
    EXPECT_EQ(stalePixels(view), 0) << "the action card and its shadow are gone";
    // Each notch scrolls and moves pixels; every position is checked.
    for (int notch = 0; notch < 6; ++notch) {
        wheel(view.viewport(), 1);
        ASSERT_EQ(stalePixels(view), 0) << "notch " << notch;
    }
    // A narrower view re-lays out every shown item and must leave no old pixels.
    view.resize(640, 600);
    EXPECT_EQ(stalePixels(view), 0) << "narrower";
}
