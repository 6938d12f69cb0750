#pragma once

#include "gui/markdown/EmbeddedView.h"
#include "gui/markdown/MarkdownConfig.h"
#include "gui/markdown/SpanNode.h"

class WidgetVisitor;

class LinkNode : public ElementNode
{
public:
    LinkNode(const MarkdownNode::Attributes &attributes, const LinkConfig &config)
        : m_attributes(attributes)
        , m_config(config)
    {
    }
    std::optional<TextStyle> style() const override;
    // The children, tappable, then one space that is not part of the link.
    InlineSpan build() override;
    QString target() const;

private:
    MarkdownNode::Attributes m_attributes;
    const LinkConfig &m_config;
};

// Makes a span tappable: text spans (with their children) and embedded views get the target.
InlineSpan _toLinkInlineSpan(const InlineSpan &span, const QString &target);

class StrongNode : public ElementNode
{
public:
    std::optional<TextStyle> style() const override;
};

class EmNode : public ElementNode
{
public:
    std::optional<TextStyle> style() const override;
};

class DelNode : public ElementNode
{
public:
    std::optional<TextStyle> style() const override;
};

class BrNode : public SpanNode
{
public:
    InlineSpan build() override { return InlineSpan::textSpan(QStringLiteral("\n"), parentStyle()); }
};

class ImageNode : public SpanNode
{
public:
    ImageNode(const MarkdownNode::Attributes &attributes, const MarkdownConfig &config, WidgetVisitor &)
        : m_attributes(attributes)
        , m_config(config)
    {
    }
    InlineSpan build() override;
    // The documents folder's "images" joined with the name, or empty when the name is
    // absolute or would lead outside that folder.
    static QString _getLocalImagePath(const QString &name);

private:
    MarkdownNode::Attributes m_attributes;
    const MarkdownConfig &m_config;
};

class InputNode : public SpanNode
{
public:
    InputNode(const MarkdownNode::Attributes &attributes, const MarkdownConfig &config)
        : m_attributes(attributes)
        , m_config(config)
    {
    }
    InlineSpan build() override;
    bool checked() const;

private:
    MarkdownNode::Attributes m_attributes;
    const MarkdownConfig &m_config;
};

class LatexNode : public SpanNode
{
public:
    LatexNode(const MarkdownNode::Attributes &attributes, const QString &textContent, const MarkdownConfig &config)
        : m_attributes(attributes)
        , m_textContent(textContent)
        , m_config(config)
    {
    }
    InlineSpan build() override;

private:
    MarkdownNode::Attributes m_attributes;
    QString m_textContent;
    const MarkdownConfig &m_config;
};

QString attributeOf(const MarkdownNode::Attributes &attributes, const QString &name,
                    const QString &fallback = QString());
bool hasAttribute(const MarkdownNode::Attributes &attributes, const QString &name);
// The scheme of a URL in lower case ("FILE:///x" gives "file"); empty when it has none.
QString schemeOf(const QString &source);
