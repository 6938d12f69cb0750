/*
 * Links span nodes to their parents and builds their inline spans: an element from its children's
 * builds in order, and a text node from its text and a merged style.
 */
#include "gui/markdown/SpanNode.h"

std::optional<TextStyle> SpanNode::parentStyle() const
{
    return m_parent ? m_parent->style() : std::nullopt;
}

void ElementNode::accept(std::unique_ptr<SpanNode> node)
{
    if (!node)
        return;
    // The parent pointer is set before ownership moves into the children list.
    node->_acceptParent(this);
    m_children.push_back(std::move(node));
}

InlineSpan ElementNode::childrenSpan()
{
    std::vector<InlineSpan> spans;
    spans.reserve(m_children.size());
    for (const auto &child : m_children)
        spans.push_back(child->build());
    return InlineSpan::childrenSpan(std::move(spans));
}

InlineSpan TextNode::build()
{
    if (!m_style)
        return InlineSpan::textSpan(m_text);
    // The second style wins in merge, so properties the parent sets replace the node's own.
    return InlineSpan::textSpan(m_text, TextStyle::merge(m_style, parentStyle()));
}
