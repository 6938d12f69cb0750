#pragma once

#include "core/markdown/MarkdownNode.h"

#include <QByteArray>
#include <QString>

#include <vector>

// The Markdown parser adapter: cmark-gfm with tables, strike-through, autolinks, task
// lists and footnotes, plus the TeX inline syntax tried before every other inline syntax.
// Produces the element tree the span-tree visitor walks ("h1".."h6", "p", "ul", "ol",
// "li", "blockquote", "pre" > "code", "hr", "table", "thead", "tbody", "tr", "th", "td",
// "a", "img", "del", "strong", "em", "br", "code", "input", "latex"; anything else keeps
// its text). Thread-safe: parses are serialised, since cmark-gfm keeps process-global
// state for extension characters.
class MarkdownParser
{
public:
    struct Options
    {
        // The TeX inline syntax: "$$…$$", "$…$", "\[…\]" and "\(…\)".
        bool latex = true;
    };

    // Elements nested deeper than this keep only their text (blocks on lines of their
    // own), so that no input can exhaust the stack of the recursive walkers that follow
    // (a 1 MB main-thread stack on Windows, fat frames under AddressSanitizer).
    static constexpr int kMaxDepth = 256;

    // Parses the whole text; "\r\n", "\n" and a lone "\r" all end a line.
    // `startLines`, when given, receives the 1-based source line each top-level node starts
    // on (0 for the footnote section, which gathers definitions from anywhere).
    static std::vector<MarkdownNode> parse(const QString &text, const Options &options,
                                           std::vector<int> *startLines = nullptr);
    static std::vector<MarkdownNode> parse(const QString &text) { return parse(text, Options()); }

    // The tree as JSON: an element is {"tag": …, "attrs": {…}, "children": […]}, a text
    // is a JSON string, the document is the array of top-level nodes.
    static QByteArray toJson(const std::vector<MarkdownNode> &nodes, bool indented = true);

    // Markdown that shows `text` exactly as written, one line per line: no emphasis, link,
    // HTML, code or formula comes out of it. For texts that are not Markdown, such as a
    // server's error message.
    static QString literal(const QString &text);
};
