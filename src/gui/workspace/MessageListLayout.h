#pragma once

#include <QString>

#include <vector>

// The height bookkeeping of a message list that lays out only what is on screen: one
// height per message, estimated from its text until the message is laid out, kept in a
// Fenwick tree so the offset of any message, the message at an offset and a changed height
// each cost O(log n) whatever the length of the list. Offsets are in list coordinates
// (0 = top of the first message, no padding).
class MessageListLayout
{
public:
    struct Range
    {
        int first = 0;
        int last = -1; // inclusive
        bool isEmpty() const { return last < first; }
        bool contains(int index) const { return index >= first && index <= last; }
        friend bool operator==(const Range &, const Range &) = default;
    };

    // A position held by a message: `offset` pixels below the top of message `index`.
    struct Anchor
    {
        int index = -1;
        int offset = 0;
    };

    // The geometry of one message item, shared by the item and the estimate.
    static constexpr int kItemPaddingX = 16;
    static constexpr int kItemPaddingY = 8;
    static constexpr int kAvatarSize = 24;
    static constexpr int kBodyIndent = 32;
    static constexpr int kBodyGap = 4;       // between the name row and the body
    static constexpr int kFooterHeight = 28; // the action bar or its empty space
    // Padding around the whole list.
    static constexpr int kListPadding = 16;

    int count() const { return int(m_heights.size()); }
    void clear();
    // Adds a message at the end with an estimated height.
    void append(int estimate);
    // Keeps the first `count` messages.
    void truncate(int count);

    int height(int index) const { return m_heights[size_t(index)]; }
    bool isMeasured(int index) const { return m_measured[size_t(index)]; }
    int measuredCount() const;
    // A laid-out height, and an estimate (for a message that is not laid out or changed).
    void setMeasured(int index, int height);
    void setEstimate(int index, int height);

    // Sum of the heights before `index` (index == count() gives the total).
    int top(int index) const;
    int totalHeight() const { return top(count()); }
    // The message that covers offset `y`, clamped to the list; -1 when it is empty.
    int indexAt(int y) const;
    // The messages that meet [y - overscan, y + height + overscan).
    Range visibleRange(int y, int height, int overscan = 0) const;

    Anchor anchorAt(int y) const;
    // What keeps the view steady while estimates around it are corrected: the first laid-out
    // message that meets [y, y + height), else the message at y.
    Anchor stableAnchorAt(int y, int height) const;
    int offsetOf(const Anchor &anchor) const;

    // The height of a message before it is laid out, from its text and the list width:
    // wrapped prose lines, code lines in their frame, table rows, headings, block gaps,
    // and the item's own header, footer and padding.
    static int estimateHeight(const QString &content, int listWidth);

private:
    void add(int index, int delta);

    std::vector<int> m_heights;
    std::vector<bool> m_measured;
    std::vector<int> m_tree; // 1-based Fenwick tree over m_heights
};
