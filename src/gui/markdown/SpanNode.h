#pragma once

#include "core/markdown/MarkdownNode.h"
#include "gui/markdown/InlineSpan.h"
#include "gui/markdown/TextStyle.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ElementNode;
class MarkdownConfig;
class WidgetVisitor;

// A node of the span tree. Subclasses may compute `style()` instead of storing it.
class SpanNode
{
public:
    virtual ~SpanNode() = default;

    ElementNode *parent() const { return m_parent; }
    virtual std::optional<TextStyle> style() const { return m_style; }
    // The parent's style (none without parent).
    std::optional<TextStyle> parentStyle() const;
    virtual InlineSpan build() = 0;
    void _acceptParent(ElementNode *node) { m_parent = node; }

protected:
    std::optional<TextStyle> m_style;

private:
    ElementNode *m_parent = nullptr;
};

class ElementNode : public SpanNode
{
public:
    // Appends the node and makes this element its parent.
    virtual void accept(std::unique_ptr<SpanNode> node);
    const std::vector<std::unique_ptr<SpanNode>> &children() const { return m_children; }
    // A span without style of its own whose children are the children's builds.
    InlineSpan childrenSpan();
    InlineSpan build() override { return childrenSpan(); }

protected:
    std::vector<std::unique_ptr<SpanNode>> m_children;
};

// The root of one top-level block; its style is the empty style.
class ConcreteElementNode : public ElementNode
{
public:
    ConcreteElementNode() { m_style = TextStyle(); }
};

class TextNode : public SpanNode
{
public:
    TextNode(const QString &text, std::optional<TextStyle> style)
        : m_text(text)
    {
        m_style = std::move(style);
    }
    const QString &text() const { return m_text; }
    // With an own style: the own style merged with the parent's; else no style.
    InlineSpan build() override;

private:
    QString m_text;
};

using SpanNodeGenerator = std::function<std::unique_ptr<SpanNode>(
    const MarkdownNode &element, const MarkdownConfig &config, WidgetVisitor &visitor)>;

struct SpanNodeGeneratorWithTag
{
    QString tag;
    SpanNodeGenerator generator;
};

// One table-of-contents entry, made for each heading.
struct Toc
{
    QString text;
    int level = 1;
    int widgetIndex = 0;
};
