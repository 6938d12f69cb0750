/*
 * Feeds MarkdownParser pathological input: thousands of nested lists and quotes, a 10000-column
 * table, unclosed formula delimiters, invalid UTF-8 with NUL and lone surrogates, and a
 * five-megabyte line. Three helpers measure the tree. depthOf gives element nesting depth, chainOf
 * counts one tag down the first-element-child path, and allText joins the text. The nesting tests
 * use them to check that depth stays at kMaxDepth plus one and that text past the cap is kept
 * rather than dropped.
 */
#include "core/markdown/MarkdownParser.h"

#include <QStringList>
#include <gtest/gtest.h>

// Any text parses: each case asserts that the call returns and that the tree is sane.
// Speed is measured by bench_markdown, not here.

namespace {

// An element counts one more than its deepest child and a text node counts zero. So p["x"] is 1
// and ul[li["x"]] is 2.
int depthOf(const MarkdownNode &node)
{
    int deepest = 0;
    for (const auto &child : node.children())
        deepest = std::max(deepest, depthOf(child));
    return node.isText() ? 0 : deepest + 1;
}

// The depth of a forest is its deepest block. An empty forest is 0.
int depthOf(const std::vector<MarkdownNode> &nodes)
{
    int deepest = 0;
    for (const auto &node : nodes)
        deepest = std::max(deepest, depthOf(node));
    return deepest;
}

// The number of nested elements with `tag` along the first-child chain.
int chainOf(const MarkdownNode &node, const QString &tag)
{
    int count = 0;
    // Text children are skipped when picking the next node. The walk ends at an element with no
    // element children.
    const MarkdownNode *cur = &node;
    while (cur && cur->isElement()) {
        if (cur->tag() == tag)
            ++count;
        const MarkdownNode *next = nullptr;
        for (const auto &child : cur->children()) {
            if (child.isElement()) {
                next = &child;
                break;
            }
        }
        cur = next;
    }
    return count;
}

// Block texts are joined with no separator between blocks.
QString allText(const std::vector<MarkdownNode> &nodes)
{
    QString out;
    for (const auto &node : nodes)
        out += node.textContent();
    return out;
}

} // namespace

TEST(MarkdownRobustness, ThousandNestedListsAndQuotes)
{
    QString lists;
    // Each item is indented two spaces more than the one before, so it nests inside the previous
    // item.
    for (int i = 0; i < 1000; ++i)
        lists += QString(2 * i, QLatin1Char(' ')) + QStringLiteral("- level %1\n").arg(i);
    const auto listTree = MarkdownParser::parse(lists);
    ASSERT_EQ(listTree.size(), 1u);
    EXPECT_EQ(listTree.front().tag(), QStringLiteral("ul"));
    EXPECT_LE(depthOf(listTree), MarkdownParser::kMaxDepth + 1);
    // Structure down to the cap (an "ul" and an "li" per level), text below it, every
    // item on a line of its own.
    EXPECT_EQ(chainOf(listTree.front(), QStringLiteral("ul")), (MarkdownParser::kMaxDepth + 1) / 2);
    const QString text = allText(listTree);
    EXPECT_TRUE(text.contains(QStringLiteral("level 0")));
    EXPECT_TRUE(text.contains(QStringLiteral("level 500\nlevel 501")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("level 999")));

    // The thousand markers are all on one line.
    const QString quotes = QString(1000, QLatin1Char('>')) + QStringLiteral(" deep");
    const auto quoteTree = MarkdownParser::parse(quotes);
    ASSERT_EQ(quoteTree.size(), 1u);
    // Quotes add one level per blockquote, so exactly kMaxDepth of them are built. The '>' markers
    // beyond that do not appear in the text, which is only "deep".
    EXPECT_EQ(chainOf(quoteTree.front(), QStringLiteral("blockquote")), MarkdownParser::kMaxDepth);
    EXPECT_EQ(allText(quoteTree), QStringLiteral("deep"));
}

TEST(MarkdownRobustness, NestingBeyondTheCapKeepsItsText)
{
    // A hundred times past the cap, the depth bound and the text must still hold.
    const QString quotes = QString(100000, QLatin1Char('>')) + QStringLiteral(" bottom");
    const auto tree = MarkdownParser::parse(quotes);
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_LE(depthOf(tree), MarkdownParser::kMaxDepth + 1);
    EXPECT_EQ(allText(tree), QStringLiteral("bottom"));
}

TEST(MarkdownRobustness, TenThousandColumns)
{
    QString header = QStringLiteral("|");
    QString rule = QStringLiteral("|");
    QString row = QStringLiteral("|");
    for (int i = 0; i < 10000; ++i) {
        header += QStringLiteral("h%1|").arg(i);
        rule += QStringLiteral("---|");
        // Each body cell is a formula such as "$9999$". Its closing dollar is followed by '|', not
        // a digit, so it counts as a formula.
        row += QStringLiteral("$%1$|").arg(i);
    }
    const auto tree =
        MarkdownParser::parse(header + QLatin1Char('\n') + rule + QLatin1Char('\n') + row + QLatin1Char('\n'));
    ASSERT_EQ(tree.size(), 1u);
    const MarkdownNode &table = tree.front();
    ASSERT_EQ(table.tag(), QStringLiteral("table"));
    // The two children are the thead and tbody. Each holds one row.
    ASSERT_EQ(table.children().size(), 2u);
    const MarkdownNode &headRow = table.children()[0].children().front();
    const MarkdownNode &bodyRow = table.children()[1].children().front();
    EXPECT_EQ(headRow.children().size(), 10000u);
    ASSERT_EQ(bodyRow.children().size(), 10000u);
    EXPECT_EQ(headRow.children().back().textContent(), QStringLiteral("h9999"));
    EXPECT_EQ(bodyRow.children().back().children().front().tag(), QStringLiteral("latex"));
}

TEST(MarkdownRobustness, UnclosedFormulas)
{
    const QStringList inputs = {
        QStringLiteral("$$ never closed\n\nnext paragraph"),
        QStringLiteral("\\[ never closed\nstill open"),
        QStringLiteral("\\( open $x and $$ and \\["),
        QString(20000, QLatin1Char('$')),
        QStringLiteral("$a ").repeated(20000),
        QStringLiteral("\\(").repeated(20000),
    };
    for (const QString &input : inputs) {
        const auto tree = MarkdownParser::parse(input);
        // The first 20 characters identify which input failed.
        EXPECT_FALSE(tree.empty()) << input.left(20).toStdString();
        EXPECT_FALSE(allText(tree).isEmpty());
    }
    // The blank line ends the first paragraph, so the unclosed "$$" stays as text and "next
    // paragraph" is a second block.
    const auto tree = MarkdownParser::parse(QStringLiteral("$$ never closed\n\nnext paragraph"));
    ASSERT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree[0].textContent(), QStringLiteral("$$ never closed"));
    // Unclosed "\(" openers are plain "(" text.
    EXPECT_EQ(allText(MarkdownParser::parse(QStringLiteral("\\(").repeated(200))), QStringLiteral("(").repeated(200));
}

TEST(MarkdownRobustness, InvalidUtf8NulAndSurrogates)
{
    static const char raw[] = "ok \xC3\x28 \xA0\xA1 \xF0\x28\x8C\xBC \xFF\xFE end $x\xE2\x82$ **b\x80**";
    // Dropping the terminating NUL keeps it out of the input.
    const QByteArray bytes(raw, sizeof(raw) - 1);
    // fromUtf8 replaces invalid sequences. The test only needs the valid prefix to survive.
    const auto fromBytes = MarkdownParser::parse(QString::fromUtf8(bytes));
    ASSERT_EQ(fromBytes.size(), 1u);
    EXPECT_TRUE(allText(fromBytes).startsWith(QStringLiteral("ok ")));

    QString withNul = QStringLiteral("a");
    withNul += QChar(0);
    withNul += QStringLiteral("b\n\n- x");
    withNul += QChar(0);
    const auto nulTree = MarkdownParser::parse(withNul);
    ASSERT_EQ(nulTree.size(), 2u);
    // The NUL inside the first paragraph reads as U+FFFD. The trailing NUL sits in the list item.
    EXPECT_EQ(nulTree[0].textContent(), QStringLiteral("a\uFFFDb"));
    EXPECT_EQ(nulTree[1].tag(), QStringLiteral("ul"));

    QString surrogates = QStringLiteral("x ");
    // A lone high surrogate and, further on, a lone low surrogate.
    surrogates += QChar(0xD800);
    surrogates += QStringLiteral(" y ");
    surrogates += QChar(0xDC00);
    const auto surrogateTree = MarkdownParser::parse(surrogates);
    ASSERT_EQ(surrogateTree.size(), 1u);
    EXPECT_TRUE(allText(surrogateTree).startsWith(QStringLiteral("x ")));
}

TEST(MarkdownRobustness, FiveMegabyteLine)
{
    // cmark-gfm 0.29.0.gfm.6 itself is quadratic on long runs of links mixed with emphasis
    // (fixed upstream in later releases), so this line mixes everything else.
    const QString unit = QStringLiteral("word $x$ **em** `c` $5 \\(y\\) ~~d~~ <b> ");
    QString line;
    // Reserving once avoids repeated reallocation while the line grows past five megabytes.
    line.reserve(5 * 1024 * 1024 + unit.size());
    while (line.size() < 5 * 1024 * 1024)
        line += unit;
    const auto tree = MarkdownParser::parse(line);
    ASSERT_EQ(tree.size(), 1u);
    const MarkdownNode &p = tree.front();
    EXPECT_EQ(p.tag(), QStringLiteral("p"));
    // The loop appends whole units only, so this is the exact unit count.
    const qsizetype units = line.size() / unit.size();
    // Per unit: 2 formulas, strong, code, del and the texts between them.
    EXPECT_GT(p.children().size(), static_cast<size_t>(units * 6));
    size_t formulas = 0;
    for (const auto &child : p.children())
        formulas += child.isElement() && child.tag() == QLatin1String("latex");
    // Each unit holds exactly two formulas, "$x$" and "\(y\)". "$5 " is a price and stays text.
    EXPECT_EQ(formulas, static_cast<size_t>(units * 2));

    // A single five-megabyte run of letters must come back as one text of the same length.
    const QString plain(5 * 1024 * 1024, QLatin1Char('a'));
    const auto plainTree = MarkdownParser::parse(plain);
    ASSERT_EQ(plainTree.size(), 1u);
    EXPECT_EQ(plainTree.front().textContent().size(), plain.size());
}
