// A message parsed piece by piece must read exactly as the whole text parsed at once,
// after every piece, while parsing only its tail when that is safe.
#include "core/markdown/MarkdownParser.h"
#include "core/markdown/StreamingMarkdownParse.h"

#include <gtest/gtest.h>

namespace {

// One streaming input and whether small pieces are expected to trigger tail-only parses.
struct StreamCase
{
    const char *name;
    QString text;
    bool expectPartial; // whether small pieces must lead to tail parses
};

// Six repetitions of a heading, a paragraph with inline formula and link, a fenced block holding a
// blank line, a table and a display formula.
QString longReply()
{
    QString out;
    for (int i = 0; i < 6; ++i) {
        out += QStringLiteral("## Part %1\n\nSome *text* with `code`, $x_%1^2$ and a [link](https://e.com/%1).\n\n")
                   .arg(i);
        out += QStringLiteral("```python\ndef f(x):\n\n    return x  # %1\n```\n\n").arg(i);
        out += QStringLiteral("| a | b |\n|---|--:|\n| %1 | **2** |\n\n$$\\frac{1}{%1}$$\n\n").arg(i);
    }
    return out;
}

const std::vector<StreamCase> &cases()
{
    // Most cases contain text whose later lines change how earlier ones parse: a setext underline,
    // a loose list, a table header after a paragraph, an open fence. The definitions case expects
    // no partial parses, because a definition in the text forces whole parses.
    static const std::vector<StreamCase> all = {
        {"reply", longReply(), true},
        {"setext heading and rule", QStringLiteral("First\n\nTitle line\n===\n\ntext\n---\n\n---\n\nafter\n"), true},
        {"loose list grows",
         QStringLiteral("Intro\n\n- one\n- two\n\n- three\n\n  more of three\n\n1. a\n2. b\n\n7. seven\n"), true},
        {"table from paragraph", QStringLiteral("p\n\n| h1 | h2 |\n| --- | --- |\n| c | d |\n| e | f |\n\nend"), true},
        {"open fence to the end", QStringLiteral("a\n\n~~~js\nlet x = 1;\n\n\nlet y;\n"), true},
        {"indented code with blanks", QStringLiteral("para\n\n    code 1\n\n    code 2\n\ntext"), true},
        {"quotes and html", QStringLiteral("> quoted\n> - item\n\n<div>\nhtml\n</div>\n\n> again\nlazy\n"), true},
        {"CRLF split across pieces", QStringLiteral("one\r\n\r\ntwo\r\n\r\n- a\r\n- b\r\n\r\nthree\r"), true},
        {"display formula over lines", QStringLiteral("text\n\n$$\na + b\n= c\n$$\n\n\\[ x \\]\n\nend $y$"), true},
        {"link reference defined later",
         QStringLiteral("See [the site][s] and [^1].\n\nMore text.\n\n[s]: https://e.com\n\n[^1]: A note.\n"), false},
        {"task lists",
         QStringLiteral("- [ ] open\n- [x] done\n\n  - [ ] nested\n\ntext\n\nmore text\n\n> - [ ] quoted task\n\nlast"),
         true},
    };
    return all;
}

class StreamingParseTest : public ::testing::TestWithParam<int>
{
};

TEST_P(StreamingParseTest, EveryPrefixReadsAsTheWholeParse)
{
    const int step = GetParam();
    for (const StreamCase &c : cases()) {
        SCOPED_TRACE(c.name);
        StreamingMarkdownParse parse;
        int partial = 0;
        std::vector<MarkdownNode> previous;
        // The last end is clamped to the text size, so the full text is always parsed. With size
        // 10 and step 3 the prefixes are 3, 6, 9 and 10.
        for (qsizetype end = step; end < c.text.size() + step; end += step) {
            const QString prefix = c.text.left(std::min(end, c.text.size()));
            // update returns how many leading nodes are the same as in its previous result.
            const size_t unchanged = parse.update(prefix);
            const std::vector<MarkdownNode> whole = MarkdownParser::parse(prefix);
            ASSERT_EQ(MarkdownParser::toJson(parse.nodes(), false).toStdString(),
                      MarkdownParser::toJson(whole, false).toStdString())
                << "after " << prefix.size() << " characters";
            // The nodes it calls unchanged really are.
            ASSERT_LE(unchanged, std::min(previous.size(), whole.size()));
            for (size_t i = 0; i < unchanged; ++i)
                ASSERT_TRUE(previous[i] == whole[i]) << "node " << i;
            previous = whole;
            partial += parse.lastWasPartial() ? 1 : 0;
        }
        // Only small pieces are required to take the tail path. At 64 units a text may arrive in
        // too few pieces.
        if (c.expectPartial && step <= 7) {
            EXPECT_GT(partial, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PieceSizes, StreamingParseTest, ::testing::Values(1, 3, 7, 64));

TEST(StreamingParse, TextThatIsNoExtensionIsParsedWhole)
{
    StreamingMarkdownParse parse;
    // The second text extends the first, so only its tail is parsed.
    parse.update(QStringLiteral("# One\n\npara\n\nmore"));
    parse.update(QStringLiteral("# One\n\npara\n\nmore text"));
    EXPECT_TRUE(parse.lastWasPartial());
    // The start changed, so the new text is no extension: a whole parse with no node reported
    // unchanged.
    const size_t unchanged = parse.update(QStringLiteral("# Two\n\npara\n\nmore text"));
    EXPECT_FALSE(parse.lastWasPartial());
    EXPECT_EQ(unchanged, 0u);
    EXPECT_EQ(parse.nodes(), MarkdownParser::parse(QStringLiteral("# Two\n\npara\n\nmore text")));

    // Once a definition is in the text, it may be referred to from any block.
    parse.update(QStringLiteral("# Two\n\npara\n\nmore text\n\n[a]: https://e.com\n\n"));
    parse.update(QStringLiteral("# Two\n\npara\n\nmore text\n\n[a]: https://e.com\n\nmore"));
    // With "[a]:" in the text, even an extension is parsed whole.
    EXPECT_FALSE(parse.lastWasPartial());
}

TEST(StreamingParse, DefinitionLinesAreRecognised)
{
    struct Row
    {
        const char *text;
        bool definition;
    };
    // A definition counts at a line start, also indented or inside a quote, and with a label
    // spread over lines. An unfinished "[" at a line start also counts. Text before the bracket,
    // or an inline link, does not.
    const Row rows[] = {
        {"[a]: https://e.com", true},       {"  [^1]: note", true},          {"> [a]: x", true},
        {"[a label\nover lines]: x", true}, {"[link](u) text\nmore", false}, {"text [a]: x", false},
        {"para\n[incomplete", true},        {"plain text\nmore", false},
    };
    for (const Row &row : rows)
        EXPECT_EQ(StreamingMarkdownParse::hasDefinitions(QString::fromUtf8(row.text)), row.definition) << row.text;
}

} // namespace
