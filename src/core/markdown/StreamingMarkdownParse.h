#pragma once

#include "core/markdown/MarkdownNode.h"
#include "core/markdown/MarkdownParser.h"

#include <QString>

#include <vector>

// The parse of a message that grows at its end. When the new text extends the previous
// one, only the source from the last top-level block on is parsed again: appended text can
// change that block (a paragraph becoming a table or a heading, a list going on) but no
// block before it. Link reference and footnote definitions reach back to any block, so
// text that has them is parsed whole, as is text that is not an extension.
class StreamingMarkdownParse
{
public:
    explicit StreamingMarkdownParse(MarkdownParser::Options options = {})
        : m_options(options)
    {
    }

    // Parses `text`; returns how many leading nodes are unchanged since the previous call.
    size_t update(const QString &text);
    const std::vector<MarkdownNode> &nodes() const { return m_nodes; }
    // Whether the last update parsed only the tail.
    bool lastWasPartial() const { return m_lastPartial; }
    void reset();

    // Whether a line of the text could be a link reference or footnote definition.
    static bool hasDefinitions(const QString &text, qsizetype from = 0);

private:
    // Parses all of `text`; returns how many leading nodes are unchanged.
    size_t parseWhole(const QString &text);

    MarkdownParser::Options m_options;
    QString m_text;
    std::vector<MarkdownNode> m_nodes;
    // Per node: the 1-based line it starts on, and where that line starts in the text.
    std::vector<int> m_startLines;
    std::vector<qsizetype> m_startOffsets;
    bool m_hasDefinitions = false;
    bool m_lastPartial = false;
};
