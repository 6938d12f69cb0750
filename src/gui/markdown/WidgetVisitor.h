#pragma once

#include "core/markdown/MarkdownNode.h"
#include "gui/markdown/MarkdownConfig.h"
#include "gui/markdown/SpanNode.h"

#include <QHash>
#include <QRegularExpression>

#include <functional>
#include <memory>
#include <vector>

// Walks the parsed elements and builds the span tree: one ConcreteElementNode per
// top-level block, nodes made from the tag table.
class WidgetVisitor : public MarkdownNodeVisitor
{
public:
    using NodeAccepted = std::function<void(SpanNode *node, int rootIndex)>;

    WidgetVisitor(const MarkdownConfig &config, const std::vector<SpanNodeGeneratorWithTag> &generators = {},
                  NodeAccepted onNodeAccepted = {}, const QRegularExpression &splitRegExp = defaultSplitRegExp());

    std::vector<std::unique_ptr<ConcreteElementNode>> visit(const std::vector<MarkdownNode> &nodes);

    bool visitElementBefore(const MarkdownNode &element) override;
    void visitText(const MarkdownNode &text) override;
    void visitElementAfter(const MarkdownNode &element) override;

    // The node of the tag table, or a TextNode of the element's text when the tag has none.
    std::unique_ptr<SpanNode> getNodeByElement(const MarkdownNode &element);

    const MarkdownConfig &config() const { return m_config; }
    const QRegularExpression &splitRegExp() const { return m_splitRegExp; }
    // "(\r?\n)|(\r)"
    static const QRegularExpression &defaultSplitRegExp();

private:
    const MarkdownConfig &m_config;
    QHash<QString, SpanNodeGenerator> m_extraTags; // the generators given to this walk
    NodeAccepted m_onNodeAccepted;
    QRegularExpression m_splitRegExp;
    std::vector<std::unique_ptr<ConcreteElementNode>> m_rootNodes;
    int m_currentIndex = 0;
    std::vector<SpanNode *> m_stack;
    // Nodes whose would-be parent takes no children; kept alive until the walk ends.
    std::vector<std::unique_ptr<SpanNode>> m_unattached;
};
