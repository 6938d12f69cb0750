#include "core/markdown/StreamingMarkdownParse.h"

#include <algorithm>

namespace {

// Where each of the given 1-based lines starts; "\r\n", "\n" and a lone "\r" end a line,
// as for the parser.
std::vector<qsizetype> lineOffsets(const QString &text, qsizetype base, int baseLine, const std::vector<int> &lines)
{
    std::vector<qsizetype> out;
    out.reserve(lines.size());
    int line = baseLine;
    qsizetype pos = base;
    const qsizetype n = text.size();
    for (const int wanted : lines) {
        while (line < wanted && pos < n) {
            const QChar c = text.at(pos++);
            if (c == QLatin1Char('\r')) {
                if (pos < n && text.at(pos) == QLatin1Char('\n'))
                    ++pos;
                ++line;
            } else if (c == QLatin1Char('\n')) {
                ++line;
            }
        }
        out.push_back(pos);
    }
    return out;
}

// Whether the line before the one starting at `offset` is blank (or there is none).
bool afterBlankLine(const QString &text, qsizetype offset)
{
    qsizetype i = offset;
    if (i == 0)
        return true;
    // Step over the line end before `offset`.
    if (text.at(i - 1) == QLatin1Char('\n'))
        --i;
    if (i > 0 && text.at(i - 1) == QLatin1Char('\r'))
        --i;
    while (i > 0) {
        const QChar c = text.at(i - 1);
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            return true;
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t'))
            return false;
        --i;
    }
    return true;
}

bool isList(const MarkdownNode &node)
{
    return node.isElement() && (node.tag() == QLatin1String("ul") || node.tag() == QLatin1String("ol"));
}

} // namespace

bool StreamingMarkdownParse::hasDefinitions(const QString &text, qsizetype from)
{
    // A definition starts a line (after up to three spaces, or inside a quote or list item:
    // any leading blanks and ">"), with "[" and later "]:".
    const qsizetype n = text.size();
    qsizetype i = from;
    // Start at the beginning of the line holding `from`.
    while (i > 0 && text.at(i - 1) != QLatin1Char('\n') && text.at(i - 1) != QLatin1Char('\r'))
        --i;
    while (i < n) {
        qsizetype j = i;
        while (j < n &&
               (text.at(j) == QLatin1Char(' ') || text.at(j) == QLatin1Char('\t') || text.at(j) == QLatin1Char('>')))
            ++j;
        qsizetype end = j;
        while (end < n && text.at(end) != QLatin1Char('\n') && text.at(end) != QLatin1Char('\r'))
            ++end;
        if (j < n && text.at(j) == QLatin1Char('[')) {
            const QStringView line = QStringView(text).mid(j, end - j);
            // A label may run over lines, and the last line may still grow into one.
            if (line.contains(QLatin1String("]:")) || !line.contains(QLatin1Char(']')) || end == n)
                return true;
        }
        i = end + 1;
    }
    return false;
}

void StreamingMarkdownParse::reset()
{
    m_text.clear();
    m_nodes.clear();
    m_startLines.clear();
    m_startOffsets.clear();
    m_hasDefinitions = false;
    m_lastPartial = false;
}

size_t StreamingMarkdownParse::parseWhole(const QString &text)
{
    const std::vector<MarkdownNode> old = std::move(m_nodes);
    m_nodes = MarkdownParser::parse(text, m_options, &m_startLines);
    m_startOffsets = lineOffsets(text, 0, 1, m_startLines);
    m_hasDefinitions = hasDefinitions(text);
    m_lastPartial = false;
    m_text = text;
    size_t same = 0;
    while (same < old.size() && same < m_nodes.size() && old[same] == m_nodes[same])
        ++same;
    return same;
}

size_t StreamingMarkdownParse::update(const QString &text)
{
    const bool extends = !m_text.isEmpty() && text.size() >= m_text.size() && text.startsWith(m_text);
    // A "\r" at the old end may pair with a "\n" that just arrived: the lines move.
    const bool splitLineEnd = extends && m_text.endsWith(QLatin1Char('\r'));
    if (!extends || splitLineEnd || m_hasDefinitions || m_nodes.size() < 2 || m_startLines.back() <= 0 ||
        hasDefinitions(text, m_text.size())) {
        return parseWhole(text);
    }
    // Parse again from the last block that follows a blank line and no list: a block right
    // after another may still join it (a paragraph line becoming a table row), and a list
    // takes in items after blank lines ("7" becoming "7.").
    size_t keep = m_nodes.size() - 1;
    while (keep > 0 && (!afterBlankLine(m_text, m_startOffsets[keep]) || isList(m_nodes[keep - 1])))
        --keep;
    if (keep == 0) {
        return parseWhole(text);
    }
    const int line = m_startLines[keep];
    const qsizetype offset = m_startOffsets[keep];
    std::vector<int> tailLines;
    std::vector<MarkdownNode> tail = MarkdownParser::parse(text.mid(offset), m_options, &tailLines);
    m_nodes.resize(keep);
    m_startLines.resize(keep);
    m_startOffsets.resize(keep);
    for (size_t i = 0; i < tail.size(); ++i) {
        m_nodes.push_back(std::move(tail[i]));
        m_startLines.push_back(tailLines[i] > 0 ? tailLines[i] + line - 1 : 0);
    }
    const std::vector<qsizetype> offsets =
        lineOffsets(text, offset, line, std::vector<int>(m_startLines.begin() + qsizetype(keep), m_startLines.end()));
    m_startOffsets.insert(m_startOffsets.end(), offsets.begin(), offsets.end());
    m_text = text;
    m_lastPartial = true;
    return keep;
}
