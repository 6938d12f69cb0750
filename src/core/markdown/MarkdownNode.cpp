/*
 * Builds and queries the nodes of the element tree: the two factories fill either the text or the
 * tag, attributes and children, attribute lookups scan the ordered list with the first match
 * winning, and textContent and accept walk the children recursively in document order.
 */
#include "core/markdown/MarkdownNode.h"

MarkdownNode MarkdownNode::text(const QString &text)
{
    MarkdownNode node;
    node.m_isText = true;
    node.m_text = text;
    return node;
}

MarkdownNode MarkdownNode::element(const QString &tag, Attributes attributes, std::vector<MarkdownNode> children)
{
    MarkdownNode node;
    node.m_isText = false;
    node.m_tag = tag;
    node.m_attributes = std::move(attributes);
    node.m_children = std::move(children);
    return node;
}

bool MarkdownNode::hasAttribute(const QString &name) const
{
    for (const auto &attribute : m_attributes)
        if (attribute.first == name)
            return true;
    return false;
}

QString MarkdownNode::attribute(const QString &name, const QString &fallback) const
{
    for (const auto &attribute : m_attributes)
        if (attribute.first == name)
            return attribute.second;
    return fallback;
}

void MarkdownNode::setAttribute(const QString &name, const QString &value)
{
    // An existing attribute keeps its position and only its value changes; a new name goes to the
    // end, so this never adds a duplicate.
    for (auto &attribute : m_attributes) {
        if (attribute.first == name) {
            attribute.second = value;
            return;
        }
    }
    m_attributes.emplace_back(name, value);
}

void MarkdownNode::appendChild(MarkdownNode child)
{
    m_children.push_back(std::move(child));
}

QString MarkdownNode::textContent() const
{
    if (m_isText)
        return m_text;
    // One string is filled by appendTextContent for the whole subtree rather than one string per
    // level.
    QString out;
    appendTextContent(out);
    return out;
}

void MarkdownNode::appendTextContent(QString &out) const
{
    if (m_isText) {
        out += m_text;
        return;
    }
    for (const auto &child : m_children)
        child.appendTextContent(out);
}

void MarkdownNode::accept(MarkdownNodeVisitor &visitor) const
{
    if (m_isText) {
        visitor.visitText(*this);
        return;
    }
    if (visitor.visitElementBefore(*this)) {
        for (const auto &child : m_children)
            child.accept(visitor);
    }
    // Called even when visitElementBefore returned false, so skipping the children still pairs
    // each before with an after.
    visitor.visitElementAfter(*this);
}
