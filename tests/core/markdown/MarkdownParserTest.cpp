/*
 * Tests MarkdownParser by turning each parsed tree into a one-line compact string and comparing it
 * with an expected string, one parameterised test per table row. Further tests check that LF, CRLF
 * and CR line endings give the same tree. Others check that turning latex off leaves dollars as
 * text and that toJson has the expected shape. A last one checks that literal() turns any server
 * text into a single paragraph of text and br nodes that reads back unchanged.
 */
#include "core/markdown/MarkdownParser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

// A compact, readable form of the element tree: tag{attr=value,…}[children], texts quoted.
QString compact(const MarkdownNode &node)
{
    // Text nodes are quoted, with newlines written as \n so a multi-line text stays on one line of
    // the expected string.
    if (node.isText()) {
        QString text = node.textValue();
        text.replace(QLatin1String("\n"), QLatin1String("\\n"));
        return QLatin1Char('"') + text + QLatin1Char('"');
    }
    // Attributes print in the order node.attributes() iterates them, so the expected strings
    // depend on that order.
    QString out = node.tag();
    if (!node.attributes().empty()) {
        QStringList attrs;
        for (const auto &[name, value] : node.attributes())
            attrs << name + QLatin1Char('=') + QString(value).replace(QLatin1String("\n"), QLatin1String("\\n"));
        out += QLatin1Char('{') + attrs.join(QLatin1Char(',')) + QLatin1Char('}');
    }
    // Elements without children print as a bare tag, such as hr or br.
    if (!node.children().empty()) {
        QStringList children;
        for (const auto &child : node.children())
            children << compact(child);
        out += QLatin1Char('[') + children.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    return out;
}

// Top-level blocks are joined with " | ". Empty input yields an empty string, which is what the
// "empty text" row expects.
QString tree(const QString &markdown)
{
    QStringList blocks;
    for (const auto &node : MarkdownParser::parse(markdown))
        blocks << compact(node);
    return blocks.join(QLatin1String(" | "));
}

// Expected strings are written as raw literals so backslashes appear as they do in the compact
// output.
struct TreeCase
{
    const char *name;
    const char *markdown;
    const char *expected;
};

// The rows pin the single-dollar rules. The opening dollar needs a non-space after it, the closing
// one must not be followed by a digit, and the formula must end on the same line. Otherwise the
// dollars stay text. They also pin other visible rules: table rows are padded or cut to the
// header's column count, and footnotes become a sup reference plus a footnotes section.
const TreeCase kTreeCases[] = {
    // The single-dollar guard.
    {"prices are text", "cost $5 and $10 total", R"x(p["cost $5 and $10 total"])x"},
    {"formula wins over emphasis", "a $x_1 * y_2$ b",
     R"x(p["a ",latex{content=x_1 * y_2,isInline=true}["$x_1 * y_2$"]," b"])x"},
    {"closing dollar before a digit", "$x$5", R"x(p["$x$5"])x"},
    {"bold price", "**$4**", R"x(p[strong["$4"]])x"},
    {"space after opening dollar", "a $ x$ b", R"x(p["a $ x$ b"])x"},
    {"an unusable closing dollar ends the attempt", "$a $b$ c",
     R"x(p["$a ",latex{content=b,isInline=true}["$b$"]," c"])x"},
    {"prices before a formula", "cost $5 and $10, $x^2$",
     R"x(p["cost $5 and $10, ",latex{content=x^2,isInline=true}["$x^2$"]])x"},
    {"escaped dollars are text", "\\$x\\$", R"x(p["$x$"])x"},
    {"single dollar stays on its line", "$a\nb$", R"x(p["$a\nb$"])x"},
    // The other delimiters keep their rules.
    {"double dollar inline", "text $$a$$ more", R"x(p["text ",latex{content=a,isInline=false}["$$a$$"]," more"])x"},
    {"double dollar across lines", "$$\nx^2\n$$", R"x(p[latex{content=\nx^2\n,isInline=false}["$$\nx^2\n$$"]])x"},
    {"backslash delimiters", "inline \\(a+b\\) and \\[c\\] end",
     R"x(p["inline ",latex{content=a+b,isInline=true}["\(a+b\)"]," and ",latex{content=c,isInline=false}["\[c\]"]," end"])x"},
    {"bracket display across lines", "\\[\na\n\\]", R"x(p[latex{content=\na\n,isInline=false}["\[\na\n\]"]])x"},
    {"paren stays on its line", "\\(a\nb\\)", R"x(p["(a\nb)"])x"},
    {"escaped backslash is no delimiter", "\\\\(x\\\\)", R"x(p["\(x\)"])x"},
    {"code keeps backslashes and dollars", "`\\(c\\)` `$x$`", R"x(p[code["\(c\)"]," ",code["$x$"]])x"},
    {"unclosed formulas stay text", "\\( open $$ open $a", R"x(p["( open $$ open $a"])x"},
    {"formula inside a table cell", "| f |\n|---|\n| $x^2$ |",
     R"x(table[thead[tr[th["f"]]],tbody[tr[td[latex{content=x^2,isInline=true}["$x^2$"]]]]])x"},
    {"CJK punctuation around a formula", "，中文$y$。", R"x(p["，中文",latex{content=y,isInline=true}["$y$"],"。"])x"},
    {"noncharacters in the input",
     "a\xEF\xB7\x90"
     "b",
     "p[\"a\xEF\xBF\xBD"
     "b\"]"},
    {"code block keeps the raw text", "```python\nprint(\"\\(x\\)\")\n```",
     R"x(pre[code{class=language-python}["print("\(x\)")\n"]])x"},
    {"code block without info string", "    plain\n", R"x(pre[code["plain\n"]])x"},
    // Blocks and inlines.
    {"headings", "# one\n###### six", R"x(h1["one"] | h6["six"])x"},
    {"soft break stays a line break, hard break is br", "a\nb  \nc", R"x(p["a\nb",br,"c"])x"},
    {"emphasis, strike-through, raw html", "*e* **s** ~~d~~ <span>r</span>",
     R"x(p[em["e"]," ",strong["s"]," ",del["d"]," <span>r</span>"])x"},
    {"links, images, autolinks", "![alt *t*](file://p.png \"T\") [l](http://x.org \"ti\") www.example.com",
     R"x(p[img{src=file://p.png,alt=alt t,title=T}," ",a{href=http://x.org,title=ti}["l"]," ",a{href=http://www.example.com}["www.example.com"]])x"},
    {"quote and rule", "> q\n\n---", R"x(blockquote[p["q"]] | hr)x"},
    {"ordered list start", "3. three\n4. four", R"x(ol{start=3}[li["three"],li["four"]])x"},
    {"ordered list from one has no start", "1. one", R"x(ol[li["one"]])x"},
    {"tight nested lists, loose list keeps paragraphs", "- a\n  - b\n\n- c",
     R"x(ul[li[p["a"],ul[li["b"]]],li[p["c"]]])x"},
    {"task items read their own source", "- [ ] todo\n- [x] done\n- [X] Done\n- [ ] see [x]\n- not [x] a task",
     R"x(ul[li{class=task-list-item}[input{type=checkbox,disabled=true,checked=false},"todo"],)x"
     R"x(li{class=task-list-item}[input{type=checkbox,disabled=true,checked=true},"done"],)x"
     R"x(li{class=task-list-item}[input{type=checkbox,disabled=true,checked=true},"Done"],)x"
     R"x(li{class=task-list-item}[input{type=checkbox,disabled=true,checked=false},"see [x]"],)x"
     R"x(li["not [x] a task"]])x"},
    {"task items inside a quote", "> - [x] quoted\n> - plain",
     R"x(blockquote[ul[li{class=task-list-item}[input{type=checkbox,disabled=true,checked=true},"quoted"],li["plain"]]])x"},
    {"table alignment, short rows padded, long rows cut", "| a | b | c |\n|:--|:-:|--:|\n| 1 |\n| 1 | 2 | 3 | 4 |",
     R"x(table[thead[tr[th{align=left}["a"],th{align=center}["b"],th{align=right}["c"]]],)x"
     R"x(tbody[tr[td{align=left}["1"],td{align=center},td{align=right}],tr[td{align=left}["1"],td{align=center}["2"],td{align=right}["3"]]]])x"},
    {"footnotes are text", "Note[^n].\n\n[^n]: The note.",
     R"x(p["Note",sup{class=footnote-ref}["[1]"],"."] | section{class=footnotes}[ol[li{id=fn-1}["[1] ",p["The note."]]]])x"},
    {"empty text", "", ""},
};

// Empty fixture, needed only so TEST_P can take a TreeCase parameter.
class MarkdownTreeTest : public ::testing::TestWithParam<TreeCase>
{
};

} // namespace

TEST_P(MarkdownTreeTest, ElementTree)
{
    const TreeCase &c = GetParam();
    // Comparing std::string values lets gtest print both trees on failure, and the case name says
    // which row failed.
    EXPECT_EQ(tree(QString::fromUtf8(c.markdown)).toStdString(), std::string(c.expected)) << c.name;
}

// gtest test names may hold only letters, digits and underscores, so every other character becomes
// '_': "prices are text" becomes "prices_are_text". Two rows that map to the same name would
// clash.
INSTANTIATE_TEST_SUITE_P(Cases, MarkdownTreeTest, ::testing::ValuesIn(kTreeCases), [](const auto &info) {
    std::string name;
    for (const char *p = info.param.name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// The same document with LF, CRLF and bare CR line ends must give one and the same tree.
TEST(MarkdownParser, LineEndsAreEquivalent)
{
    const QString lf = tree(QStringLiteral("# h\nline one\nline two\n\n- a\n- b\n"));
    EXPECT_EQ(tree(QStringLiteral("# h\r\nline one\r\nline two\r\n\r\n- a\r\n- b\r\n")), lf);
    EXPECT_EQ(tree(QStringLiteral("# h\rline one\rline two\r\r- a\r- b\r")), lf);
}

TEST(MarkdownParser, WithoutLatexDollarsAreText)
{
    MarkdownParser::Options options;
    options.latex = false;
    const auto nodes = MarkdownParser::parse(QStringLiteral("$x$ and \\(y\\)"), options);
    ASSERT_EQ(nodes.size(), 1u);
    // With latex off the dollars stay as written. "\(" still loses its backslash as an ordinary
    // escape, giving "(y)".
    EXPECT_EQ(compact(nodes.front()), QStringLiteral(R"x(p["$x$ and (y)"])x"));
}

TEST(MarkdownParser, JsonShape)
{
    // Two blocks, a paragraph and a thematic break, give a top-level JSON array of two objects.
    const QByteArray json = MarkdownParser::toJson(MarkdownParser::parse(QStringLiteral("a *b*\n\n---")));
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    ASSERT_TRUE(doc.isArray());
    const QJsonArray top = doc.array();
    ASSERT_EQ(top.size(), 2);
    const QJsonObject p = top.at(0).toObject();
    EXPECT_EQ(p.value(QStringLiteral("tag")).toString(), QStringLiteral("p"));
    // attrs is present as an object even for a p with no attributes.
    EXPECT_TRUE(p.value(QStringLiteral("attrs")).isObject());
    const QJsonArray children = p.value(QStringLiteral("children")).toArray();
    ASSERT_EQ(children.size(), 2);
    // Text children appear as plain JSON strings and element children as objects with a tag.
    EXPECT_EQ(children.at(0).toString(), QStringLiteral("a "));
    EXPECT_EQ(children.at(1).toObject().value(QStringLiteral("tag")).toString(), QStringLiteral("em"));
    EXPECT_EQ(top.at(1).toObject().value(QStringLiteral("tag")).toString(), QStringLiteral("hr"));
}

// A server's text shown as written: whatever markup it holds, the tree is one paragraph of
// plain text and line breaks, and the text reads back unchanged.
TEST(MarkdownLiteral, ShowsAnyTextAsWrittenLineByLine)
{
    const QStringList texts = {
        QStringLiteral("*bold* _u_ `code` <b>tag</b> &amp; [link](http://x.example) ![img](y.png)"),
        QStringLiteral("$x^2$ \\(y\\) \\[z\\] $$w$$ \\ back\\slash"),
        QStringLiteral("# head\n1. item\n- dash\n> quote\n---\n| a | b |"),
        QStringLiteral("line one\nline two: \"quoted\" 100% ~strike~ {braces}"),
    };
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        // literal() must escape every kind of markup so that parse yields exactly one p.
        const auto nodes = MarkdownParser::parse(MarkdownParser::literal(text));
        ASSERT_EQ(nodes.size(), 1u) << tree(MarkdownParser::literal(text)).toStdString();
        EXPECT_EQ(nodes.front().tag(), QStringLiteral("p"));
        QStringList lines;
        QString line;
        // Rebuilds the lines. Adjacent text nodes are concatenated and each br ends a line, so any
        // other element fails the test.
        for (const MarkdownNode &child : nodes.front().children()) {
            if (child.isText()) {
                line += child.textValue();
                continue;
            }
            ASSERT_EQ(child.tag(), QStringLiteral("br")) << tree(MarkdownParser::literal(text)).toStdString();
            lines << line;
            line.clear();
        }
        // The text after the last br is the final line. Text without any newline gives a single
        // line.
        lines << line;
        EXPECT_EQ(lines.join(QLatin1Char('\n')), text);
    }
}
