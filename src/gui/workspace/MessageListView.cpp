/*
 * Shows a chat's messages in a scroll area that builds item widgets only for messages on screen or
 * within a quarter viewport of it. Every other message counts by the estimated height held in
 * m_layout. relayout is the centre: it takes an anchor, builds and measures the visible items,
 * corrects their heights, then restores the anchor or pins the end, positions the items and trims
 * the cache. Scroll changes made by the view are bracketed by m_programmatic, so scrollContentsBy
 * can tell them from the user's, and that decides m_following. Items report height, hover, caret
 * and actions through signals, and their focus and key events reach the view through its event
 * filter.
 */
#include "gui/workspace/MessageListView.h"

#include "gui/app/Shortcuts.h"
#include "gui/markdown/MarkdownWidget.h"
#include "gui/widgets/AccessibleRoles.h"
#include "gui/workspace/MessageItemWidget.h"

#include <QEasingCurve>
#include <QKeyEvent>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

constexpr int kPadding = MessageListLayout::kListPadding;
// The scroll bar's step, also the margin kept beyond a caret scrolled into view.
constexpr int kSingleStep = 24;
// Corrections can reveal more messages; a few rounds settle any list.
constexpr int kMaxLayoutRounds = 8;

// The ease curve (cubic Bézier 0.25, 0.1, 0.25, 1).
QEasingCurve easeCurve()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.25, 0.1), QPointF(0.25, 1.0), QPointF(1.0, 1.0));
    return curve;
}

bool isListKey(const QKeyEvent *event)
{
    // The page and first/last keys, which the view handles even when a message or its body has the
    // focus.
    return Shortcuts::matches(ShortcutAction::FirstMessage, event) ||
           Shortcuts::matches(ShortcutAction::LastMessage, event) ||
           Shortcuts::matches(ShortcutAction::ScrollPage, event);
}

} // namespace

MessageListView::MessageListView(QWidget *parent)
    : QAbstractScrollArea(parent)
{
    setObjectName(QStringLiteral("messageList"));
    setAccessibleName(QStringLiteral("Messages"));
    AccessibleRoles::set(this, QAccessible::List);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    verticalScrollBar()->setSingleStep(kSingleStep);
    // Gives the tree its unused node 0 before the first append.
    m_layout.clear();

    m_animation.setDuration(kScrollAnimationMs);
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    m_animation.setEasingCurve(easeCurve());
    // The target is read on every tick, so a list that grows while it runs is still
    // followed to its end.
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        // Values reported while the animation is not running are ignored, so only ticks move the
        // view. Example: starting at 400 with the maximum grown to 1000, an eased value of 0.5
        // sets 700.
        if (m_animation.state() != QAbstractAnimation::Running)
            return;
        const int end = verticalScrollBar()->maximum();
        setScrollValue(m_animationStart + int(std::lround((end - m_animationStart) * value.toDouble())));
    });
    connect(&m_animation, &QVariantAnimation::finished, this, [this] {
        // Ends at the current maximum in case the list grew after the last tick; relayout then
        // builds what the new position shows.
        setScrollValue(verticalScrollBar()->maximum());
        relayout();
    });
}

MessageListView::~MessageListView()
{
    // The items are deleted after this class's members, by QWidget; meanwhile a closing
    // window still moves the focus, and an item's height change would reach a spent map.
    for (MessageItemWidget *item : findChildren<MessageItemWidget *>())
        item->disconnect(this);
}

int MessageListView::itemWidth() const
{
    // The viewport width less the list padding, kept between 1 and kReadingWidth.
    return qBound(1, viewport()->width() - 2 * kPadding, kReadingWidth);
}

int MessageListView::itemLeft() const
{
    // Centres the column: a 1200-pixel viewport gives width 960 and left 120, while a narrower one
    // keeps the left padding.
    return qMax(kPadding, (viewport()->width() - itemWidth()) / 2);
}

int MessageListView::estimate(int index) const
{
    // The padding is added back because estimateHeight subtracts the list padding from the width
    // it gets.
    return MessageListLayout::estimateHeight(m_entries[index].content, itemWidth() + 2 * kPadding);
}

MessageItemWidget *MessageListView::itemAt(int index) const
{
    const auto it = m_items.find(index);
    return it == m_items.end() ? nullptr : it->second;
}

void MessageListView::setMessages(const QList<MessageEntry> &messages)
{
    const int common = int(qMin(m_entries.size(), messages.size()));
    int reused = 0;
    for (auto it = m_items.begin(); it != m_items.end();) {
        const int index = it->first;
        // An item survives only if its index exists in both lists and its entry compares equal.
        // The others are hidden, disconnected and deleted later.
        if (index < common && messages[index] == m_entries[index]) {
            ++reused;
            ++it;
            continue;
        }
        MessageItemWidget *item = it->second;
        it = m_items.erase(it);
        item->hide();
        item->disconnect(this);
        item->deleteLater();
    }
    // Any reused item marks the same chat, which scrolls to its end animated; a list with nothing
    // in common jumps there.
    const bool sameChat = reused > 0;
    // Truncating first keeps the setEstimate calls below in range. Entries are exchanged before
    // estimating because estimate reads m_entries.
    m_layout.truncate(int(messages.size()));
    const QList<MessageEntry> old = std::exchange(m_entries, messages);
    for (int i = 0; i < common; ++i) {
        if (!(old[i] == messages[i]))
            m_layout.setEstimate(i, estimate(i));
    }
    for (int i = common; i < count(); ++i)
        m_layout.append(estimate(i));
    // The last index may have moved, so every kept item gets its last-message and busy state
    // again.
    for (const auto &[index, item] : m_items)
        refreshState(index);
    if (m_hovered >= count())
        setHovered(-1);

    updateScrollRange();
    m_following = true;
    if (sameChat) {
        scrollToEnd(true);
    } else {
        // Another chat: open it at its end.
        m_animation.stop();
        setScrollValue(verticalScrollBar()->maximum());
    }
    relayout();
}

void MessageListView::appendMessages(const QList<MessageEntry> &more)
{
    if (more.isEmpty())
        return;
    const int before = count();
    m_entries.append(more);
    for (int i = before; i < count(); ++i)
        m_layout.append(estimate(i));
    // The former last message is no longer last.
    if (before > 0)
        refreshState(before - 1);
    updateScrollRange();
    followAfterChange();
    relayout();
}

void MessageListView::updateMessage(int index, const MessageEntry &entry, bool streaming)
{
    if (index < 0 || index >= count())
        return;
    m_entries[index] = entry;
    if (MessageItemWidget *item = itemAt(index)) {
        // A changed height comes back through heightChanged.
        item->setEntry(entry, streaming);
    } else {
        // Without an item only the estimate changes, in O(log n) through the tree.
        m_layout.setEstimate(index, estimate(index));
        updateScrollRange();
    }
    followAfterChange();
    relayout();
}

void MessageListView::setBusy(bool busy)
{
    // A repeated value does nothing.
    if (busy == m_busy)
        return;
    m_busy = busy;
    for (const auto &[index, item] : m_items)
        refreshState(index);
    relayout();
}

void MessageListView::refreshState(int index)
{
    if (MessageItemWidget *item = itemAt(index))
        item->setState(index == count() - 1, m_busy);
}

void MessageListView::followAfterChange()
{
    if (m_following)
        scrollToEnd(true);
}

void MessageListView::scrollToEnd(bool animated)
{
    m_following = true;
    if (!animated) {
        m_animation.stop();
        setScrollValue(verticalScrollBar()->maximum());
        relayout();
        return;
    }
    // A running animation reads the maximum on every tick, so it is not restarted.
    if (m_animation.state() == QAbstractAnimation::Running)
        return;
    m_animationStart = verticalScrollBar()->value();
    m_animation.start();
}

bool MessageListView::isAtEnd() const
{
    const QScrollBar *bar = verticalScrollBar();
    // Two pixels of slack still count as the end.
    return bar->value() >= bar->maximum() - 2;
}

void MessageListView::updateScrollRange()
{
    QScrollBar *bar = verticalScrollBar();
    const int height = viewport()->height();
    // Top and bottom padding count only when there are messages. A total of 1000 in a 400-pixel
    // viewport gives content 1032 and a maximum of 632.
    const int content = m_layout.totalHeight() + (count() > 0 ? 2 * kPadding : 0);
    // A new range can clamp the value and call scrollContentsBy; the counter marks that call as
    // not the user's.
    ++m_programmatic;
    bar->setPageStep(height);
    bar->setRange(0, qMax(0, content - height));
    --m_programmatic;
}

void MessageListView::setScrollValue(int value)
{
    ++m_programmatic;
    verticalScrollBar()->setValue(value);
    --m_programmatic;
}

void MessageListView::relayout()
{
    // Measuring, range changes and scroll changes call back here through scrollContentsBy and
    // heightChanged; the flag stops that recursion.
    if (m_inRelayout)
        return;
    m_inRelayout = true;
    const int width = itemWidth();
    const int height = viewport()->height();
    const int overscan = height / 4;
    QScrollBar *bar = verticalScrollBar();
    const bool animating = m_animation.state() == QAbstractAnimation::Running;
    MessageListLayout::Range range;
    for (int round = 0; round < kMaxLayoutRounds; ++round) {
        // The anchor is taken before this round measures anything, so it records where the view
        // stood under the old heights.
        const MessageListLayout::Anchor anchor = m_layout.stableAnchorAt(bar->value() - kPadding, height);
        range = m_layout.visibleRange(bar->value() - kPadding, height, overscan);
        bool corrected = false;
        for (int i = range.first; i <= range.last; ++i) {
            MessageItemWidget *item = ensureItem(i);
            // Items laid out at another width are laid out again before they are measured.
            if (item->laidOutWidth() != width)
                item->layoutForWidth(width);
            // An estimate, or a measured height that differs from the item, is corrected. A
            // correction can change the range, so another round follows.
            if (!m_layout.isMeasured(i) || m_layout.height(i) != item->height()) {
                m_layout.setMeasured(i, item->height());
                corrected = true;
            }
        }
        updateScrollRange();
        // While following, the end is pinned; otherwise a correction puts the anchor back where it
        // was. During the animation neither happens, because the animation owns the scroll value.
        if (m_following && !animating)
            setScrollValue(bar->maximum());
        else if (corrected && !animating)
            setScrollValue(kPadding + m_layout.offsetOf(anchor));
        // The loop ends at the first round with no corrections, or after kMaxLayoutRounds rounds.
        if (!corrected)
            break;
    }
    const int scroll = bar->value();
    // Items are placed in viewport coordinates. Built items outside the final range stay cached
    // but hidden.
    for (const auto &[index, item] : m_items) {
        if (range.contains(index)) {
            item->move(itemLeft(), kPadding + m_layout.top(index) - scroll);
            item->show();
        } else {
            item->hide();
        }
    }
    trimCache(range);
    m_inRelayout = false;
}

MessageItemWidget *MessageListView::ensureItem(int index)
{
    if (MessageItemWidget *item = itemAt(index))
        return item;
    // Parented to the viewport; relayout sets its position from the layout offsets, and the
    // viewport itself is not scrolled.
    auto *item = new MessageItemWidget(index, viewport());
    ++m_itemsBuilt;
    connect(item, &MessageItemWidget::heightChanged, this, &MessageListView::onItemHeightChanged);
    connect(item, &MessageItemWidget::hoverChanged, this, [this](int at, bool hovered) {
        if (hovered)
            setHovered(at);
        else if (m_hovered == at)
            setHovered(-1);
    });
    connect(item, &MessageItemWidget::copyRequested, this,
            [this](int at) { emit copyRequested(at, m_entries.value(at).content); });
    connect(item, &MessageItemWidget::deleteRequested, this, &MessageListView::deleteRequested);
    connect(item, &MessageItemWidget::regenerateRequested, this, &MessageListView::regenerateRequested);
    connect(item, &MessageItemWidget::editSubmitted, this, &MessageListView::editSubmitted);
    connect(item, &MessageItemWidget::versionRequested, this, &MessageListView::versionRequested);
    connect(item, &MessageItemWidget::menuRequested, this, &MessageListView::menuRequested);
    // The filter sees the body's keys for Escape and the page keys, and the item's own focus and
    // navigation keys.
    item->body()->installEventFilter(this);
    item->installEventFilter(this);
    connect(item, &MessageItemWidget::caretMoved, this, [this](int at, const QRect &caret) {
        // The view follows the caret through a message taller than the list.
        const MessageItemWidget *shown = itemAt(at);
        if (!shown)
            return;
        // The caret in viewport coordinates. The view moves by the overshoot plus one step: a
        // caret bottom at 620 in a 600-pixel viewport scrolls by 44.
        const QRect inView = caret.translated(shown->pos());
        QScrollBar *bar = verticalScrollBar();
        int delta = 0;
        if (inView.top() < 0)
            delta = inView.top() - kSingleStep;
        else if (inView.bottom() > viewport()->height())
            delta = inView.bottom() - viewport()->height() + kSingleStep;
        if (delta != 0) {
            m_animation.stop();
            setScrollValue(bar->value() + delta);
            // Following is decided again from the new position.
            m_following = isAtEnd();
            relayout();
        }
    });
    m_items.emplace(index, item);
    item->setState(index == count() - 1, m_busy);
    item->setHovered(index == m_hovered);
    // Placed at its layout offset before it is shown, so it appears in its place.
    item->move(itemLeft(), kPadding + m_layout.top(index) - verticalScrollBar()->value());
    // Shown and sized first, so the body lays its text out once, at its final width.
    item->show();
    item->layoutForWidth(itemWidth());
    item->setEntry(m_entries[index]);
    return item;
}

void MessageListView::dropItem(int index)
{
    const auto it = m_items.find(index);
    if (it == m_items.end())
        return;
    MessageItemWidget *item = it->second;
    m_items.erase(it);
    item->hide();
    item->disconnect(this);
    // Later: the drop may come from inside one of the item's own signals.
    item->deleteLater();
}

void MessageListView::trimCache(const MessageListLayout::Range &visible)
{
    // Nothing is dropped while the cache is within its bound.
    if (int(m_items.size()) <= kMaxCachedItems)
        return;
    std::vector<std::pair<int, int>> far; // distance, index
    for (const auto &[index, item] : m_items) {
        // Visible, hovered and current items are never dropped; the rest are ranked by their
        // distance from the visible range.
        if (!visible.contains(index) && index != m_hovered && index != m_current)
            far.emplace_back(index < visible.first ? visible.first - index : index - visible.last, index);
    }
    // Sorted in descending order, farthest first, with ties going to the higher index. Example: 50
    // items and a bound of 48 drop the two farthest; with fewer candidates, fewer are dropped.
    std::sort(far.begin(), far.end(), std::greater<>());
    const size_t excess = m_items.size() - size_t(kMaxCachedItems);
    for (size_t i = 0; i < excess && i < far.size(); ++i)
        dropItem(far[i].second);
}

void MessageListView::setHovered(int index)
{
    if (index == m_hovered)
        return;
    const int old = m_hovered;
    m_hovered = index;
    // itemAt gives nullptr for -1 or an unbuilt index, so only built items are told.
    if (MessageItemWidget *item = itemAt(old))
        item->setHovered(false);
    if (MessageItemWidget *item = itemAt(index))
        item->setHovered(true);
    emit hoveredIndexChanged(index);
}

void MessageListView::onItemHeightChanged(int index, int height)
{
    // A signal from a dropped item, or for an index no longer in the list, is ignored.
    if (index < 0 || index >= count() || itemAt(index) == nullptr)
        return;
    // During a relayout the loop measures the item itself and keeps the anchor.
    if (m_inRelayout)
        return;
    // Keep the first visible message where it is while one above it changes.
    const int scroll = verticalScrollBar()->value();
    // The anchor is taken before the height changes, so it is the position to restore.
    const MessageListLayout::Anchor anchor = m_layout.stableAnchorAt(scroll - kPadding, viewport()->height());
    m_layout.setMeasured(index, height);
    updateScrollRange();
    // Only a change above the anchor moves it; while following, relayout pins the end instead.
    if (!m_following && anchor.index > index)
        setScrollValue(kPadding + m_layout.offsetOf(anchor));
    relayout();
}

void MessageListView::onUserScroll()
{
    // Any user scroll stops the follow animation, and the list keeps following only if the user is
    // still at the end.
    m_animation.stop();
    m_following = isAtEnd();
}

void MessageListView::scrollContentsBy(int, int)
{
    // dx and dy are unused; relayout moves every item to its new offset.
    if (m_programmatic == 0)
        onUserScroll();
    relayout();
}

void MessageListView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    const int width = itemWidth();
    // Only a new width rewraps text. A height-only resize keeps every height.
    if (width != m_width) {
        m_width = width;
        // Every message goes back to an estimate for the new width; relayout lays out
        // again only the ones on screen.
        const MessageListLayout::Anchor anchor = m_layout.anchorAt(verticalScrollBar()->value() - kPadding);
        for (int i = 0; i < count(); ++i)
            m_layout.setEstimate(i, estimate(i));
        updateScrollRange();
        if (!m_following)
            setScrollValue(kPadding + m_layout.offsetOf(anchor));
    } else {
        updateScrollRange();
    }
    // Following without an animation pins the new end, including after a height-only resize.
    if (m_following && m_animation.state() != QAbstractAnimation::Running)
        setScrollValue(verticalScrollBar()->maximum());
    relayout();
}

void MessageListView::keyPressEvent(QKeyEvent *event)
{
    QScrollBar *bar = verticalScrollBar();
    if (Shortcuts::matches(ShortcutAction::FirstMessage, event))
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
    else if (Shortcuts::matches(ShortcutAction::LastMessage, event))
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
    else if (Shortcuts::matches(ShortcutAction::ScrollPage, event))
        bar->triggerAction(event->key() == Qt::Key_PageUp ? QAbstractSlider::SliderPageStepSub
                                                          : QAbstractSlider::SliderPageStepAdd);
    else
        QAbstractScrollArea::keyPressEvent(event);
}

void MessageListView::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    // The list is one stop of the Tab chain; its messages take the focus inside it. After
    // this focus change has been reported, or a screen reader hears the list last.
    if (count() > 0 && (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Checked again when the queued call runs, since the focus or the list may have
                // changed by then. The last message is the fallback.
                if (hasFocus() && count() > 0)
                    focusMessage(m_current >= 0 && m_current < count() ? m_current : count() - 1);
            },
            Qt::QueuedConnection);
    }
}

void MessageListView::scrollIntoView(int index)
{
    QScrollBar *bar = verticalScrollBar();
    const int top = kPadding + m_layout.top(index);
    const int bottom = top + m_layout.height(index);
    const int height = viewport()->height();
    int value = bar->value();
    // A message taller than the viewport, or above it, is aligned by its top with padding; one
    // below is aligned by its bottom. Example: a 400-pixel viewport at 0 and a message at 500 with
    // height 100 give 600 + 16 - 400 = 216.
    if (bottom - top > height || top < value)
        value = top - kPadding;
    else if (bottom > value + height)
        value = bottom + kPadding - height;
    // A message already in view causes no scroll and no relayout.
    if (value == bar->value())
        return;
    m_animation.stop();
    setScrollValue(value);
    m_following = isAtEnd();
    relayout();
}

void MessageListView::focusMessage(int index)
{
    if (count() == 0)
        return;
    index = qBound(0, index, count() - 1);
    m_current = index;
    MessageItemWidget *item = ensureItem(index);
    if (item->laidOutWidth() != itemWidth())
        item->layoutForWidth(itemWidth());
    // Measured before scrolling, so scrollIntoView uses the real height rather than the estimate.
    m_layout.setMeasured(index, item->height());
    updateScrollRange();
    scrollIntoView(index);
    relayout();
    // Looked up again after relayout rather than reusing the earlier pointer.
    if (MessageItemWidget *shown = itemAt(index))
        shown->setFocus(Qt::OtherFocusReason);
}

void MessageListView::leaveBackward()
{
    for (QWidget *w = previousInFocusChain(); w && w != this; w = w->previousInFocusChain()) {
        // Skips the list's own descendants, so Shift+Tab leaves the messages, and any widget that
        // is hidden, disabled or not tab-focusable. The walk stops if it comes back to the list.
        if (isAncestorOf(w) || !w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus))
            continue;
        w->setFocus(Qt::BacktabFocusReason);
        return;
    }
}

bool MessageListView::itemKey(MessageItemWidget *item, QKeyEvent *event)
{
    const int index = item->index();
    if (Shortcuts::matches(ShortcutAction::StepMessage, event)) {
        // Up steps back and any other step key steps forward; focusMessage clamps, so the ends
        // hold.
        focusMessage(index + (event->key() == Qt::Key_Up ? -1 : 1));
    } else if (Shortcuts::matches(ShortcutAction::FirstMessage, event)) {
        focusMessage(0);
    } else if (Shortcuts::matches(ShortcutAction::LastMessage, event)) {
        focusMessage(count() - 1);
    } else if (Shortcuts::matches(ShortcutAction::ReadMessage, event)) {
        item->readText();
    } else if (Shortcuts::matches(ShortcutAction::ItemMenu, event)) {
        // The menu opens a quarter of the way across and halfway down the item.
        item->showActionMenu(item->mapToGlobal(QPoint(item->width() / 4, item->height() / 2)));
    } else if (event->key() == Qt::Key_Backtab) {
        leaveBackward();
    } else {
        // An unhandled key goes on to the list-key test and the default filter.
        return false;
    }
    return true;
}

bool MessageListView::eventFilter(QObject *watched, QEvent *event)
{
    if (auto *item = qobject_cast<MessageItemWidget *>(watched)) {
        // A focused message becomes the current one, which trimCache keeps and focusInEvent
        // returns to.
        if (event->type() == QEvent::FocusIn)
            m_current = item->index();
        if (event->type() == QEvent::KeyPress && itemKey(item, static_cast<QKeyEvent *>(event)))
            return true;
        if (event->type() == QEvent::KeyPress && isListKey(static_cast<QKeyEvent *>(event))) {
            keyPressEvent(static_cast<QKeyEvent *>(event));
            return true;
        }
        return QAbstractScrollArea::eventFilter(watched, event);
    }
    // Escape leaves a message's text for the message (a stop stays with the composer's keys
    // while a reply streams).
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        auto *item = watched->parent() ? qobject_cast<MessageItemWidget *>(watched->parent()) : nullptr;
        // Applies only to a watched object whose parent is an item. Accepting the ShortcutOverride
        // stops Escape from being taken as a shortcut, so the KeyPress that follows moves the
        // focus to the item.
        if (item && key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier && !m_busy) {
            event->accept();
            if (event->type() == QEvent::KeyPress)
                item->setFocus(Qt::OtherFocusReason);
            return true;
        }
    }
    // A message body with the focus (after a selection) leaves page keys to the list.
    if (event->type() == QEvent::KeyPress && isListKey(static_cast<QKeyEvent *>(event))) {
        keyPressEvent(static_cast<QKeyEvent *>(event));
        return true;
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}
