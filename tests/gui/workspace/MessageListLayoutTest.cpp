/*
 * Tests MessageListLayout by holding its offsets and y-to-index lookups against plain prefix sums,
 * computed by linear scan in the helpers below, through random appends, height changes,
 * truncations and a clear. Further cases check measured versus estimated tracking, the visible
 * range with overscan, anchors that keep a message in place when heights above it change, and the
 * text-based height estimate. The expected numbers are worked out by hand in the comments of each
 * case.
 */
#include "gui/workspace/MessageListLayout.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

namespace {

// The plain sums the tree must agree with.
int naiveTop(const std::vector<int> &heights, int index)
{
    // Sum of the heights before index, so index equal to the size gives the total; for {100, 200,
    // 50}, top 2 is 300.
    return std::accumulate(heights.begin(), heights.begin() + index, 0);
}

// Any negative y returns 0, because the first running top is never negative. A zero-height message
// is never returned for a y inside the list: for {0, 100} and y 0, 0 < 0 fails and index 1 is
// returned.
int naiveIndexAt(const std::vector<int> &heights, int y)
{
    if (heights.empty())
        return -1;
    int top = 0;
    for (int i = 0; i < int(heights.size()); ++i) {
        top += heights[size_t(i)];
        if (y < top)
            return i;
    }
    // A y at or past the total clamps to the last message.
    return int(heights.size()) - 1;
}

// Appends the heights in order, so message i has heights[i].
MessageListLayout layoutOf(const std::vector<int> &heights)
{
    MessageListLayout layout;
    for (const int h : heights)
        layout.append(h);
    return layout;
}

} // namespace

TEST(MessageListLayout, OffsetsAndLookupsAgreeWithPlainSumsThroughEveryChange)
{
    // The fixed seed makes every run draw the same sequence, so a failure repeats. Heights include
    // 0, which exercises empty messages in the lookups.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> heightOf(0, 400);
    MessageListLayout layout;
    std::vector<int> heights;
    // Checks the count, every top including one past the end, and indexAt on a 7 px stride from 5
    // above the list to 5 past its end.
    auto check = [&](const char *step) {
        ASSERT_EQ(layout.count(), int(heights.size())) << step;
        for (int i = 0; i <= int(heights.size()); ++i)
            ASSERT_EQ(layout.top(i), naiveTop(heights, i)) << step << " top(" << i << ")";
        const int total = naiveTop(heights, int(heights.size()));
        for (int y = -5; y < total + 5; y += 7)
            ASSERT_EQ(layout.indexAt(y), naiveIndexAt(heights, y)) << step << " indexAt(" << y << ")";
    };
    check("empty");
    for (int round = 0; round < 6; ++round) {
        // Each round appends between 1 and 37 messages, so heights is never empty below.
        const int added = 1 + int(random() % 37);
        for (int i = 0; i < added; ++i) {
            heights.push_back(heightOf(random));
            layout.append(heights.back());
        }
        check("append");
        // Odd changes go through setMeasured and even ones through setEstimate; both kinds must
        // keep the sums right.
        for (int i = 0; i < 10; ++i) {
            const int at = int(random() % heights.size());
            heights[size_t(at)] = heightOf(random);
            if (i % 2)
                layout.setMeasured(at, heights[size_t(at)]);
            else
                layout.setEstimate(at, heights[size_t(at)]);
        }
        check("change");
        // Keep is between 0 and the size inclusive, so a round may empty the list or leave it
        // whole.
        const int keep = int(random() % (heights.size() + 1));
        heights.resize(size_t(keep));
        layout.truncate(keep);
        check("truncate");
    }
    layout.clear();
    heights.clear();
    check("clear");
}

TEST(MessageListLayout, MeasuredAndEstimatedHeightsAreTracked)
{
    MessageListLayout layout = layoutOf({100, 100, 100});
    EXPECT_EQ(layout.measuredCount(), 0);
    layout.setMeasured(1, 250);
    EXPECT_TRUE(layout.isMeasured(1));
    EXPECT_FALSE(layout.isMeasured(0));
    // 100 + 250 + 100.
    EXPECT_EQ(layout.totalHeight(), 450);
    layout.setEstimate(1, 120);
    EXPECT_FALSE(layout.isMeasured(1)) << "a changed message counts as estimated again";
    // 100 + 120 + 100; setEstimate also clears the measured flag.
    EXPECT_EQ(layout.totalHeight(), 320);
}

TEST(MessageListLayout, VisibleRangeCoversTheViewportAndOverscan)
{
    // Tops: 0, 100, 300, 350, 650; total 700.
    const MessageListLayout layout = layoutOf({100, 200, 50, 300, 50});
    struct Case
    {
        // first and last are inclusive message indices for the window [y, y + height) widened by
        // overscan on each side.
        int y, height, overscan, first, last;
    };
    const Case cases[] = {
        {0, 100, 0, 0, 0},     // exactly the first message
        {0, 101, 0, 0, 1},     // one pixel of the second
        {99, 2, 0, 0, 1},      // straddles a border
        {320, 10, 0, 2, 2},    // inside one message
        {320, 10, 30, 1, 3},   // overscan reaches a neighbour on each side
        {600, 500, 0, 3, 4},   // past the end is clamped
        {-50, 60, 0, 0, 0},    // the padding above the list
        {-400, 1200, 0, 0, 4}, // taller than the list
    };
    for (const Case &c : cases) {
        const MessageListLayout::Range range = layout.visibleRange(c.y, c.height, c.overscan);
        EXPECT_EQ(range.first, c.first) << "y " << c.y << " height " << c.height;
        EXPECT_EQ(range.last, c.last) << "y " << c.y << " height " << c.height;
    }
    // Both calls omit the overscan argument. 700 is the total, so the window starts past the end;
    // the second window ends at -100, above the first top.
    EXPECT_TRUE(layout.visibleRange(700, 100).isEmpty()) << "below the list";
    EXPECT_TRUE(layout.visibleRange(-200, 100).isEmpty()) << "above the list";
    EXPECT_TRUE(MessageListLayout().visibleRange(0, 100).isEmpty());
}

TEST(MessageListLayout, AnchorKeepsTheFirstVisibleMessageInPlaceWhenHeightsAboveChange)
{
    MessageListLayout layout = layoutOf({100, 100, 100, 100, 100});
    // 330 falls in message 3, which spans [300, 400), 30 pixels below its top.
    const MessageListLayout::Anchor anchor = layout.anchorAt(330);
    EXPECT_EQ(anchor.index, 3);
    EXPECT_EQ(anchor.offset, 30);

    layout.setMeasured(1, 260); // an estimate above turns out 160 taller
    // top(3) becomes 100 + 260 + 100 = 460, and 460 + 30 = 490.
    EXPECT_EQ(layout.offsetOf(anchor), 490) << "the scroll offset moves by the correction";
    layout.setMeasured(4, 20); // below the anchor: no move
    EXPECT_EQ(layout.offsetOf(anchor), 490);
    // The offset depends only on the anchor's top, not on its own height.
    layout.setMeasured(3, 300); // the anchor itself grows below its top: no move
    EXPECT_EQ(layout.offsetOf(anchor), 490);

    layout.truncate(2);
    // After truncating to 2 messages, index 3 no longer exists.
    EXPECT_EQ(layout.offsetOf(anchor), 0) << "an anchor past the end falls back to the top";
}

TEST(MessageListLayout, EstimateGrowsWithTextAndShrinksWithWidth)
{
    // With no text, the estimate is padding above and below, plus avatar, body gap and footer.
    const int empty = MessageListLayout::estimateHeight(QString(), 800);
    EXPECT_EQ(empty, 2 * MessageListLayout::kItemPaddingY + MessageListLayout::kAvatarSize +
                         MessageListLayout::kBodyGap + MessageListLayout::kFooterHeight)
        << "an empty message is its header and footer";

    // 200 copies of "word " give 1000 characters.
    const QString prose = QString(QStringLiteral("word ")).repeated(200);
    const int wide = MessageListLayout::estimateHeight(prose, 1200);
    const int narrow = MessageListLayout::estimateHeight(prose, 500);
    EXPECT_GT(wide, empty);
    EXPECT_GT(narrow, wide) << "a narrower list wraps into more lines";

    QString code = QStringLiteral("Intro.\n\n```cpp\n");
    for (int i = 0; i < 30; ++i)
        code += QStringLiteral("int x%1 = %1;\n").arg(i);
    code += QStringLiteral("```\n");
    QString shortCode = QStringLiteral("Intro.\n\n```cpp\nint x = 1;\n```\n");
    // The 29 extra code lines must add more than 18 px each on average.
    EXPECT_GT(MessageListLayout::estimateHeight(code, 800) - MessageListLayout::estimateHeight(shortCode, 800), 29 * 18)
        << "each code line counts";

    const QString table = QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n");
    // Body rows add height beyond the header row alone.
    EXPECT_GT(MessageListLayout::estimateHeight(table, 800), MessageListLayout::estimateHeight("| a | b |", 800));
}

TEST(MessageListLayout, StableAnchorPrefersALaidOutMessageOnScreen)
{
    // Tops are 0, 100, 200 and 300, and only message 2 is measured.
    MessageListLayout layout = layoutOf({100, 100, 100, 100});
    layout.setMeasured(2, 100);
    // The view shows [150, 350): message 1 is an estimate, message 2 is laid out.
    MessageListLayout::Anchor anchor = layout.stableAnchorAt(150, 200);
    EXPECT_EQ(anchor.index, 2);
    // The offset is the view top minus the anchor top: 150 - 200.
    EXPECT_EQ(anchor.offset, -50) << "the anchor's top is 50 below the view's top";
    layout.setMeasured(1, 180); // the estimate above it is corrected
    // top(2) becomes 100 + 180 = 280, and 280 - 50 = 230.
    EXPECT_EQ(layout.offsetOf(anchor), 230) << "the laid-out message stays 50 below the top";

    // 120 lies in message 1, which spans [100, 200), 20 below its top.
    anchor = layoutOf({100, 100}).stableAnchorAt(120, 50);
    EXPECT_EQ(anchor.index, 1) << "nothing laid out: the message at the top";
    EXPECT_EQ(anchor.offset, 20);
}
