#pragma once

#include "gui/markdown/CodeHighlighter.h"
#include "gui/markdown/EmbeddedView.h"
#include "gui/markdown/MarkdownConfig.h"
#include "gui/markdown/SpanNode.h"

#include <QRegularExpression>

class WidgetVisitor;

// A fenced or indented code block: highlighted lines in a box.
class CodeBlockNode : public ElementNode
{
public:
    CodeBlockNode(const MarkdownNode &element, const PreConfig &config, WidgetVisitor &visitor);
    std::optional<TextStyle> style() const override { return TextStyle::merge(m_config.textStyle(), parentStyle()); }
    InlineSpan build() override;
    const QString &content() const { return m_content; }
    // "bash" without an info string; the part after the last "-" of the class otherwise;
    // empty when it cannot be read.
    std::optional<QString> language() const;

    // The lines a block shows for `content`, and the source of one line as highlighted.
    static QStringList splitLines(const QString &content, const QRegularExpression &split);
    static QString lineSource(const QString &line);
    // The language a "pre" element's lines are highlighted in.
    static QString highlightLanguage(const MarkdownNode &pre);

private:
    MarkdownNode m_element;
    const PreConfig &m_config;
    QRegularExpression m_splitRegExp;
    QString m_content;
};

// Inline code: the text on a tinted background.
class CodeNode : public ElementNode
{
public:
    CodeNode(const QString &text, const CodeConfig &config)
        : m_text(text)
        , m_config(config)
    {
    }
    std::optional<TextStyle> style() const override { return TextStyle::merge(m_config.style(), parentStyle()); }
    InlineSpan build() override { return InlineSpan::textSpan(m_text, style()); }

private:
    QString m_text;
    const CodeConfig &m_config;
};

// The styled spans of one line (plain when no highlighter is installed).
std::vector<InlineSpan> highLightSpans(const QString &line, const QString &language,
                                       const std::optional<TextStyle> &style, const QMap<QString, TextStyle> &theme);
std::vector<InlineSpan> convertHiNodes(const std::vector<HighlightNode> &nodes, const std::optional<TextStyle> &style,
                                       const QMap<QString, TextStyle> &theme);
