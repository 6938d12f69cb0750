/*
 * Reads a parsed Markdown tree aloud as plain lines. SpokenReader walks the nodes, gathers inline
 * text into a pending buffer and turns each block element into lines of its own, putting the Words
 * phrases in place of layout. of() runs one reader over the top-level nodes, joins its lines with
 * line breaks and passes them through clean(). List items read their contents with a nested reader
 * so the mark can go in front of the first line.
 */
#include "core/workspace/SpokenText.h"

#include "core/i18n/TranslationController.h"
#include "core/markdown/MarkdownParser.h"

#include <QStringList>

namespace {

bool isSpokenBlock(const QString &tag)
{
    // Only elements with these tags begin new lines; every other element is read inline where it
    // stands.
    static const QStringList kBlocks{QStringLiteral("p"),     QStringLiteral("h1"),         QStringLiteral("h2"),
                                     QStringLiteral("h3"),    QStringLiteral("h4"),         QStringLiteral("h5"),
                                     QStringLiteral("h6"),    QStringLiteral("ul"),         QStringLiteral("ol"),
                                     QStringLiteral("li"),    QStringLiteral("pre"),        QStringLiteral("hr"),
                                     QStringLiteral("table"), QStringLiteral("blockquote"), QStringLiteral("section")};
    return kBlocks.contains(tag);
}

int spokenHeadingLevel(const QString &tag)
{
    // Example: "h3" gives 3, while "hr", "h7" and "h" give 0, which block() takes as not a
    // heading.
    if (tag.size() == 2 && tag.at(0) == QLatin1Char('h') && tag.at(1) >= QLatin1Char('1') &&
        tag.at(1) <= QLatin1Char('6'))
        return tag.at(1).digitValue();
    return 0;
}

class SpokenReader
{
public:
    explicit SpokenReader(const SpokenText::Words &words)
        : m_words(words)
    {
    }

    QStringList lines;

    void blocks(const std::vector<MarkdownNode> &nodes)
    {
        // Inline nodes between blocks collect here and become lines when the next block or the end
        // arrives, so text beside a block is never joined to it.
        QString pending;
        for (const MarkdownNode &node : nodes) {
            if (node.isElement() && isSpokenBlock(node.tag())) {
                flush(pending);
                block(node);
            } else {
                inlineText(node, pending);
            }
        }
        flush(pending);
    }

private:
    void flush(QString &pending)
    {
        // A line break from a br element splits the run; simplified() folds inner whitespace to
        // single spaces, and blank pieces are dropped.
        for (const QString &line : pending.split(QLatin1Char('\n'))) {
            const QString trimmed = line.simplified();
            if (!trimmed.isEmpty())
                lines << trimmed;
        }
        pending.clear();
    }

    QString inlineOf(const MarkdownNode &node)
    {
        QString out;
        for (const MarkdownNode &child : node.children())
            inlineText(child, out);
        // Breaks inside the node become spaces, so a heading or a table cell always reads as one
        // piece.
        return out.simplified();
    }

    void inlineText(const MarkdownNode &node, QString &out)
    {
        if (node.isText()) {
            out += node.textValue();
            return;
        }
        const QString &tag = node.tag();
        if (tag == QLatin1String("latex")) {
            // A formula reads as its content attribute, with the node's text given as the
            // fallback.
            out += node.attribute(QStringLiteral("content"), node.textContent());
        } else if (tag == QLatin1String("img")) {
            const QString alt = node.attribute(QStringLiteral("alt")).simplified();
            if (!alt.isEmpty()) {
                out += alt;
            } else {
                const QString source = node.attribute(QStringLiteral("src"));
                // Without alt text, the last path segment of src, cut at any query, names the
                // picture: "img/cat.png?w=2" gives the image word followed by "cat.png".
                const QString file = source.section(QLatin1Char('/'), -1).section(QLatin1Char('?'), 0, 0);
                out += file.isEmpty() ? m_words.image : m_words.image + QLatin1Char(' ') + file;
            }
        } else if (tag == QLatin1String("br")) {
            out += QLatin1Char('\n');
        } else if (tag == QLatin1String("input")) {
            // A task's box is said by its list item.
        } else {
            // Elements not matched above add their children's text, so their markup itself is not
            // spoken.
            for (const MarkdownNode &child : node.children())
                inlineText(child, out);
        }
    }

    // The lines `node` makes, read on their own, so a list item can put its mark in front.
    QStringList linesOf(const std::vector<MarkdownNode> &nodes)
    {
        // A separate reader with the same words, so these lines stay apart from this reader's list
        // until the mark is added.
        SpokenReader inner(m_words);
        inner.blocks(nodes);
        return inner.lines;
    }

    void block(const MarkdownNode &node)
    {
        const QString &tag = node.tag();
        if (const int level = spokenHeadingLevel(tag)) {
            QString heading = m_words.heading;
            heading.replace(QStringLiteral("@level"), QString::number(level));
            // Example: level 2 and the heading "Setup", with the heading word "Heading level
            // @level", give "Heading level 2: Setup".
            lines << heading + QStringLiteral(": ") + inlineOf(node);
        } else if (tag == QLatin1String("ul") || tag == QLatin1String("ol")) {
            list(node, tag == QLatin1String("ol"));
        } else if (tag == QLatin1String("li")) {
            item(node, QStringLiteral("• "));
        } else if (tag == QLatin1String("pre")) {
            code(node);
        } else if (tag == QLatin1String("table")) {
            table(node);
        } else if (tag == QLatin1String("hr")) {
            // A rule carries nothing to read.
        } else {
            // Paragraphs, quotes and sections recurse into blocks(), so a paragraph's inline
            // children end up as one line per break.
            blocks(node.children());
        }
    }

    void list(const MarkdownNode &node, bool ordered)
    {
        // Ordered lists count from their start attribute, defaulting to 1, so start 3 numbers the
        // items "3. " and "4. ". Children that are not li elements are skipped and take no number.
        int number = ordered ? node.attribute(QStringLiteral("start"), QStringLiteral("1")).toInt() : 0;
        for (const MarkdownNode &child : node.children()) {
            if (!child.isElement() || child.tag() != QLatin1String("li"))
                continue;
            item(child, ordered ? QString::number(number++) + QStringLiteral(". ") : QStringLiteral("• "));
        }
    }

    void item(const MarkdownNode &node, QString mark)
    {
        for (const MarkdownNode &child : node.children()) {
            // Only the first checkbox in an item counts; it puts text such as "• checked, " before
            // the item's first line.
            if (child.isElement() && child.tag() == QLatin1String("input")) {
                const bool done = child.attribute(QStringLiteral("checked")) == QLatin1String("true");
                mark += (done ? m_words.checked : m_words.unchecked) + QStringLiteral(", ");
                break;
            }
        }
        const QStringList inner = linesOf(node.children());
        // An empty item still yields its mark, trimmed of its trailing space.
        if (inner.isEmpty()) {
            lines << mark.trimmed();
            return;
        }
        lines << mark + inner.first();
        for (qsizetype i = 1; i < inner.size(); ++i)
            lines << inner.at(i);
    }

    void code(const MarkdownNode &pre)
    {
        QString language;
        QString source;
        for (const MarkdownNode &child : pre.children()) {
            if (child.isElement() && child.tag() == QLatin1String("code")) {
                // The text after "language-" in the code element's class names the language:
                // "language-cpp" gives "cpp".
                language = child.attribute(QStringLiteral("class")).section(QStringLiteral("language-"), 1);
                source += child.textContent();
            } else {
                source += child.textContent();
            }
        }
        lines << (language.isEmpty() ? m_words.code : m_words.code + QStringLiteral(", ") + language);
        // Code lines are not simplified, so they stay as written with their indentation; only
        // blank lines are left out.
        for (const QString &line : source.split(QLatin1Char('\n'))) {
            if (!line.trimmed().isEmpty())
                lines << line;
        }
    }

    static std::vector<const MarkdownNode *> rowsOf(const MarkdownNode &section)
    {
        std::vector<const MarkdownNode *> rows;
        for (const MarkdownNode &row : section.children()) {
            if (row.isElement() && row.tag() == QLatin1String("tr"))
                rows.push_back(&row);
        }
        return rows;
    }

    QStringList cellsOf(const MarkdownNode &row)
    {
        QStringList cells;
        for (const MarkdownNode &cell : row.children()) {
            if (cell.isElement() && (cell.tag() == QLatin1String("td") || cell.tag() == QLatin1String("th")))
                cells << inlineOf(cell);
        }
        return cells;
    }

    void table(const MarkdownNode &node)
    {
        QStringList headers;
        std::vector<const MarkdownNode *> body;
        for (const MarkdownNode &section : node.children()) {
            if (!section.isElement())
                continue;
            if (section.tag() == QLatin1String("thead")) {
                // Each header row replaces the previous one, so the last row of thead supplies the
                // headers.
                for (const MarkdownNode *row : rowsOf(section))
                    headers = cellsOf(*row);
            } else if (section.tag() == QLatin1String("tbody")) {
                for (const MarkdownNode *row : rowsOf(section))
                    body.push_back(row);
            } else if (section.tag() == QLatin1String("tr")) {
                body.push_back(&section);
            }
        }
        QString title = m_words.table;
        title.replace(QStringLiteral("@rows"), QString::number(body.size()));
        // Columns count the headers, so a table without thead reports 0 columns.
        title.replace(QStringLiteral("@columns"), QString::number(headers.size()));
        lines << title;
        int number = 1;
        for (const MarkdownNode *row : body) {
            const QStringList cells = cellsOf(*row);
            QStringList said;
            for (qsizetype i = 0; i < cells.size(); ++i) {
                // Cells past the last header, or every cell when there is no header, are said
                // alone. Headers Name and Age with cells Ann, 30 and x give "Row 1: Name: Ann;
                // Age: 30; x" under a row word of "Row @number".
                const QString header = headers.value(i);
                said << (header.isEmpty() ? cells.at(i) : header + QStringLiteral(": ") + cells.at(i));
            }
            QString label = m_words.row;
            label.replace(QStringLiteral("@number"), QString::number(number++));
            lines << label + QStringLiteral(": ") + said.join(QStringLiteral("; "));
        }
    }

    const SpokenText::Words &m_words;
};

} // namespace

SpokenText::Words SpokenText::Words::fromLocale()
{
    return Words{trText("accessibility.heading"), trText("accessibility.checked"), trText("accessibility.unchecked"),
                 trText("accessibility.code"),    trText("accessibility.table"),   trText("accessibility.row"),
                 trText("accessibility.image")};
}

QString SpokenText::of(const std::vector<MarkdownNode> &nodes, const Words &words)
{
    SpokenReader reader(words);
    reader.blocks(nodes);
    return clean(reader.lines.join(QLatin1Char('\n')));
}

QString SpokenText::ofMarkdown(const QString &markdown, const Words &words)
{
    return of(MarkdownParser::parse(markdown), words);
}

QString SpokenText::clean(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Qt's paragraph and line separators and carriage returns become line breaks, so "a\r\nb"
        // gives an empty middle line that the loop below drops.
        if (u == QChar::ParagraphSeparator || u == QChar::LineSeparator || u == 0x2029 || u == u'\r')
            out += QLatin1Char('\n');
        else if ((u >= 0xFDD0 && u <= 0xFDEF) || u == QChar::ObjectReplacementCharacter || u == 0xFFFE || u == 0xFFFF)
            continue;
        else
            out += c;
    }
    QStringList kept;
    for (const QString &line : out.split(QLatin1Char('\n'))) {
        QString trimmed = line;
        // Only trailing whitespace is cut; leading spaces stay, so code keeps its indentation.
        while (!trimmed.isEmpty() && trimmed.back().isSpace())
            trimmed.chop(1);
        // Lines of whitespace only are dropped, which folds any run of blank lines into a single
        // break.
        if (!trimmed.trimmed().isEmpty())
            kept << trimmed;
    }
    return kept.join(QLatin1Char('\n'));
}
