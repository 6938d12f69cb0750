#pragma once

#include <QString>

#include <utility>
#include <vector>

class MarkdownNodeVisitor;

// One node of the parsed element tree: either a text or an element with a tag, ordered
// attributes and children. This is the shape the span-tree visitor walks.
class MarkdownNode
{
public:
    using Attributes = std::vector<std::pair<QString, QString>>;

    MarkdownNode() = default;
    static MarkdownNode text(const QString &text);
    static MarkdownNode element(const QString &tag, Attributes attributes = {},
                                std::vector<MarkdownNode> children = {});

    bool isText() const { return m_isText; }
    bool isElement() const { return !m_isText; }

    // The text of a text node.
    const QString &textValue() const { return m_text; }
    QString &textValue() { return m_text; }

    const QString &tag() const { return m_tag; }
    const Attributes &attributes() const { return m_attributes; }
    bool hasAttribute(const QString &name) const;
    // The attribute value, or `fallback` when absent.
    QString attribute(const QString &name, const QString &fallback = QString()) const;
    void setAttribute(const QString &name, const QString &value);

    const std::vector<MarkdownNode> &children() const { return m_children; }
    std::vector<MarkdownNode> &children() { return m_children; }
    void appendChild(MarkdownNode child);

    // A text's text, or the concatenated text of all descendants of an element.
    QString textContent() const;

    // An element calls visitElementBefore, lets its children accept the visitor when that
    // returns true, then calls visitElementAfter; a text calls visitText.
    void accept(MarkdownNodeVisitor &visitor) const;

    bool operator==(const MarkdownNode &other) const = default;

private:
    void appendTextContent(QString &out) const;

    bool m_isText = true;
    QString m_text;
    QString m_tag;
    Attributes m_attributes;
    std::vector<MarkdownNode> m_children;
};

class MarkdownNodeVisitor
{
public:
    virtual ~MarkdownNodeVisitor() = default;
    virtual bool visitElementBefore(const MarkdownNode &element) = 0;
    virtual void visitText(const MarkdownNode &text) = 0;
    virtual void visitElementAfter(const MarkdownNode &element) = 0;
};
