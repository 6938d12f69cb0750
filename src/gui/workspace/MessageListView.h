#pragma once

#include "core/chat/MessageEntry.h"
#include "gui/workspace/MessageListLayout.h"

#include <QAbstractScrollArea>
#include <QList>
#include <QVariantAnimation>

#include <map>

class MessageItemWidget;

// The message list of the conversation pane. Only the messages on screen or near it are
// built and laid out; the others count with an estimated height until they come near,
// and the first visible message stays in place when an estimate is corrected. Built items
// are kept in a bounded cache by index and reused while their entry is unchanged. The list
// follows its end after each change until the user scrolls away from the end.
class MessageListView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    // Items built beyond the visible ones are dropped, farthest first, above this number.
    static constexpr int kMaxCachedItems = 48;
    // The widest the message column gets; on a wider pane it is centred.
    static constexpr int kReadingWidth = 960;
    static constexpr int kScrollAnimationMs = 200;

    explicit MessageListView(QWidget *parent = nullptr);
    ~MessageListView() override;

    // The whole list (a chat shown, a message deleted, the chat cleared or reloaded).
    // Items whose entry is unchanged at the same index are kept.
    void setMessages(const QList<MessageEntry> &messages);
    // Messages added at the end (a send adds the user's message and the reply).
    void appendMessages(const QList<MessageEntry> &more);
    // One message changed; `streaming` coalesces the body's update to one per frame. The
    // cost does not depend on the number of messages above it.
    void updateMessage(int index, const MessageEntry &entry, bool streaming);
    // The chat is preparing or streaming a reply: the last reply shows the typing mark and
    // progress strip, and hovering shows no action bar.
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

    int count() const { return int(m_entries.size()); }
    const MessageEntry &message(int index) const { return m_entries[index]; }
    void scrollToEnd(bool animated);
    bool isAtEnd() const;
    // Whether the list follows its end (the user has not scrolled away from it).
    bool isFollowingEnd() const { return m_following; }
    int hoveredIndex() const { return m_hovered; }

    // The built item of a message, or nullptr; the number of built items.
    MessageItemWidget *itemAt(int index) const;
    int builtCount() const { return int(m_items.size()); }
    // How many items were built since the view was made (a rebuilt message counts again).
    int itemsBuilt() const { return m_itemsBuilt; }
    const MessageListLayout &listLayout() const { return m_layout; }

    // Keyboard reading: the message that has (or last had) the focus, -1 before any. Moving
    // to a message builds its item if needed, scrolls it into view and focuses it.
    int currentIndex() const { return m_current; }
    void focusMessage(int index);

signals:
    void copyRequested(int index, const QString &content);
    void deleteRequested(int index);
    void regenerateRequested(int index);
    // A question edited in place was saved with `text`.
    void editSubmitted(int index, const QString &text);
    void versionRequested(int index, int version);
    void menuRequested(int index, const QPoint &globalPos);
    void hoveredIndexChanged(int index);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int itemWidth() const;
    int itemLeft() const;
    int estimate(int index) const;
    // Builds and measures what is visible, keeps the anchor (or the end) in place,
    // positions the items and trims the cache.
    void relayout();
    MessageItemWidget *ensureItem(int index);
    void dropItem(int index);
    void trimCache(const MessageListLayout::Range &visible);
    void updateScrollRange();
    void setScrollValue(int value);
    void refreshState(int index);
    void setHovered(int index);
    void onItemHeightChanged(int index, int height);
    void onUserScroll();
    void followAfterChange();
    void scrollIntoView(int index);
    bool itemKey(MessageItemWidget *item, QKeyEvent *event);
    // Shift+Tab from a message leaves the list for whatever comes before it.
    void leaveBackward();

    QList<MessageEntry> m_entries;
    MessageListLayout m_layout;
    std::map<int, MessageItemWidget *> m_items;
    int m_width = 0;
    int m_hovered = -1;
    bool m_busy = false;
    bool m_following = true;
    bool m_inRelayout = false;
    int m_programmatic = 0;
    QVariantAnimation m_animation;
    int m_animationStart = 0;
    int m_itemsBuilt = 0;
    int m_current = -1;
};
