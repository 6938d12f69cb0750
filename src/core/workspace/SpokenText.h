#pragma once

#include "core/markdown/MarkdownNode.h"

#include <QString>

#include <vector>

// The text a screen reader gets for a message: the parsed reply read as plain lines, with
// what the eye takes from the layout said in words. Headings say their level, tables are
// read row by row with each cell after its column's header, task items say whether they
// are done, formulas read as their TeX source, code blocks start with "code, LANGUAGE",
// pictures read as their alternative text. No internal marker characters and never an
// empty line: blocks are separated by one line break.
class SpokenText
{
public:
    // The words spoken around the content; trText's by default, so they follow the locale.
    struct Words
    {
        QString heading;   // "Heading level @level"
        QString checked;   // "checked"
        QString unchecked; // "not checked"
        QString code;      // "code"
        QString table;     // "Table, @rows rows, @columns columns"
        QString row;       // "Row @number"
        QString image;     // "image"
        static Words fromLocale();
    };

    static QString of(const std::vector<MarkdownNode> &nodes, const Words &words = Words::fromLocale());
    static QString ofMarkdown(const QString &markdown, const Words &words = Words::fromLocale());

    // `text` with the characters a reader must never get removed (Qt's frame and paragraph
    // markers, the parser's private-use noncharacters, object replacement characters) and
    // runs of blank lines folded to one line break.
    static QString clean(const QString &text);
};
