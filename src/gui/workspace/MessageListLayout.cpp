/*
 * Keeps one height per message in a 1-based Fenwick tree (m_tree), with a flag per message that
 * says whether the height is measured or estimated. Every change goes through add, which updates
 * the stored height and each tree node above it. top and indexAt read the tree in O(log n): top
 * sums a prefix, and indexAt descends it. visibleRange, the anchors and offsetOf are built on
 * these two. estimateHeight is separate and stateless: it turns Markdown text and a width into a
 * pixel height.
 */
#include "gui/workspace/MessageListLayout.h"

#include <QList>
#include <QStringView>

#include <algorithm>

namespace {

// Lowest set bit of i in two's complement: 12 (1100) gives 4 and 6 gives 2. The tree walks step by
// it.
int lowBit(int i)
{
    return i & -i;
}

// Rounds a positive quotient up: 250 characters at 112 per line gives 3 lines.
int ceilDiv(qsizetype a, int b)
{
    return int((a + b - 1) / b);
}

} // namespace

void MessageListLayout::clear()
{
    m_heights.clear();
    m_measured.clear();
    // Node 0 is unused, so the tree keeps one slot more than there are heights.
    m_tree.assign(1, 0);
}

void MessageListLayout::append(int estimate)
{
    // A default-built layout has no node 0 yet; this adds it before the first push.
    if (m_tree.empty())
        m_tree.assign(1, 0);
    const int n = count() + 1;
    // Node n covers the heights (n - lowBit(n), n]: the new one and those already summed.
    const int covered = top(n - 1) - top(n - lowBit(n));
    m_heights.push_back(estimate);
    m_measured.push_back(false);
    // For n = 6, lowBit is 2 and covered is top(5) - top(4), which is height 4, so node 6 holds
    // heights 4 and 5. For n = 4, node 4 holds all four heights.
    m_tree.push_back(covered + estimate);
}

void MessageListLayout::truncate(int count)
{
    if (count >= this->count())
        return;
    // A count at or above the size does nothing, and a negative count clears the list.
    count = std::max(0, count);
    // Each remaining node sums only heights before it, so the prefix of the tree stays valid.
    m_heights.resize(size_t(count));
    m_measured.resize(size_t(count));
    m_tree.resize(size_t(count) + 1);
}

int MessageListLayout::measuredCount() const
{
    return int(std::count(m_measured.begin(), m_measured.end(), true));
}

void MessageListLayout::setMeasured(int index, int height)
{
    // The flag is set even when the height is unchanged, because add returns early only on a zero
    // delta.
    m_measured[size_t(index)] = true;
    add(index, height - m_heights[size_t(index)]);
}

void MessageListLayout::setEstimate(int index, int height)
{
    m_measured[size_t(index)] = false;
    add(index, height - m_heights[size_t(index)]);
}

void MessageListLayout::add(int index, int delta)
{
    if (delta == 0)
        return;
    // Height and tree change by the same delta, so every node stays the sum of its range. Node
    // index + 1 holds this height, and i += lowBit(i) climbs to each node whose range contains it.
    m_heights[size_t(index)] += delta;
    for (int i = index + 1; i < int(m_tree.size()); i += lowBit(i))
        m_tree[size_t(i)] += delta;
}

int MessageListLayout::top(int index) const
{
    int sum = 0;
    // An index past the end is clamped, so top(count()) is the total, and zero or a negative index
    // gives 0. Each step strips the lowest bit: 6 reads nodes 6 and 4.
    for (int i = std::min(index, count()); i > 0; i -= lowBit(i))
        sum += m_tree[size_t(i)];
    return sum;
}

int MessageListLayout::indexAt(int y) const
{
    const int n = count();
    if (n == 0)
        return -1;
    if (y < 0)
        return 0;
    // The largest prefix whose sum is <= y: that many messages lie wholly above y.
    int position = 0;
    // Binary descent from the largest power of two not above n; a node is taken when its sum fits
    // in what is left of y. This relies on no height being negative. Example: heights 100, 50, 200
    // and y = 120: node 2 (150) is too much and node 1 (100) fits, so the result is 1.
    int rest = y;
    int step = 1;
    while (step * 2 <= n)
        step *= 2;
    for (; step > 0; step /= 2) {
        const int next = position + step;
        if (next <= n && m_tree[size_t(next)] <= rest) {
            position = next;
            rest -= m_tree[size_t(next)];
        }
    }
    // A y at or past the total ends at position n and is clamped to the last message.
    return std::min(position, n - 1);
}

MessageListLayout::Range MessageListLayout::visibleRange(int y, int height, int overscan) const
{
    if (count() == 0 || height <= 0)
        return {};
    const int from = y - overscan;
    // The last pixel is inclusive: y = 0, height = 300 and no overscan give pixels 0 to 299.
    const int to = y + height + overscan - 1;
    // A window wholly above or below the content gives an empty range.
    if (to < 0 || from >= totalHeight())
        return {};
    return {indexAt(from), indexAt(to)};
}

MessageListLayout::Anchor MessageListLayout::anchorAt(int y) const
{
    const int index = indexAt(y);
    if (index < 0)
        return {};
    // The offset is negative above the list and can exceed the message height below it; offsetOf
    // returns y either way.
    return {index, y - top(index)};
}

MessageListLayout::Anchor MessageListLayout::stableAnchorAt(int y, int height) const
{
    const Range range = visibleRange(y, height);
    // Estimated messages are passed over because their heights may still change. The chosen
    // message may start below y, which gives a negative offset.
    for (int i = range.first; i <= range.last; ++i) {
        if (isMeasured(i))
            return {i, y - top(i)};
    }
    return anchorAt(y);
}

int MessageListLayout::offsetOf(const Anchor &anchor) const
{
    // An empty or out-of-range anchor maps to offset 0.
    if (anchor.index < 0 || anchor.index >= count())
        return 0;
    return top(anchor.index) + anchor.offset;
}

int MessageListLayout::estimateHeight(const QString &content, int listWidth)
{
    // Mean advances of the 16-pixel body font and the 14-pixel code font, and the line
    // heights and block gaps the Markdown view uses.
    constexpr int kCharWidth = 8;
    constexpr int kLineHeight = 22;
    constexpr int kCodeLineHeight = 21;
    constexpr int kCodeFrame = 84; // margins, header and padding of a code frame
    constexpr int kTableRow = 34;
    constexpr int kHeading = 34;
    constexpr int kBlockGap = 16;
    // The width less 96 pixels of padding and indent, at least 80. For 992 this gives 896, which
    // is 112 prose and 108 code characters per line.
    const int bodyWidth = std::max(80, listWidth - 2 * kListPadding - 2 * kItemPaddingX - kBodyIndent);
    const int charsPerLine = std::max(8, bodyWidth / kCharWidth);
    const int codeCharsPerLine = std::max(8, (bodyWidth - 32) / kCharWidth);

    int body = 0;
    bool inCode = false;
    bool inBlock = false;
    for (const QStringView line : QStringView(content).split(QLatin1Char('\n'))) {
        const QStringView trimmed = line.trimmed();
        // A fence opens or closes a code block. The gap is added only when the fence follows text
        // with no blank line, and a line right after a closing fence counts as the same block.
        if (trimmed.startsWith(QLatin1String("```")) || trimmed.startsWith(QLatin1String("~~~"))) {
            if (!inCode)
                body += kCodeFrame + (inBlock ? kBlockGap : 0);
            inCode = !inCode;
            inBlock = true;
            continue;
        }
        if (inCode) {
            // Indentation counts toward the wrap, and a blank code line still takes one line. A
            // fence left open makes the rest of the text code.
            body += kCodeLineHeight * std::max(1, ceilDiv(line.size(), codeCharsPerLine));
            continue;
        }
        if (trimmed.isEmpty()) {
            inBlock = false;
            continue;
        }
        if (!inBlock && body > 0)
            body += kBlockGap;
        inBlock = true;
        if (trimmed.startsWith(QLatin1Char('|'))) {
            // The separator row of a table takes no height.
            if (!trimmed.contains(QLatin1String("---")))
                body += kTableRow;
        } else if (trimmed.startsWith(QLatin1Char('#'))) {
            body += kHeading;
        } else {
            body += kLineHeight * std::max(1, ceilDiv(trimmed.size(), charsPerLine));
        }
    }
    // The item's fixed parts add 72 pixels, so empty content estimates 72.
    return 2 * kItemPaddingY + kAvatarSize + kBodyGap + body + kFooterHeight;
}
