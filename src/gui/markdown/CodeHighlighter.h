#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// One node of a highlighter's result: an optional class name and either a text value or
// child nodes.
struct HighlightNode
{
    QString className;
    std::optional<QString> value;
    std::vector<HighlightNode> children;
};

// The seam for the syntax highlighter. Until one is installed, code shows as plain text.
// An installed highlighter answers from its cache or returns nothing (and asks the view
// to redraw later through its own notification).
class CodeHighlighter
{
public:
    virtual ~CodeHighlighter() = default;
    // The node list of one line, or nothing when no result is available (yet).
    virtual std::optional<std::vector<HighlightNode>> parse(const QString &source, const QString &language) = 0;
    // Announces the lines of a block about to be parsed, so they can be fetched together.
    virtual void prefetch(const QStringList &lines, const QString &language)
    {
        Q_UNUSED(lines)
        Q_UNUSED(language)
    }

    static CodeHighlighter *instance();
    static void setInstance(CodeHighlighter *highlighter);
};
