/*
 * Walks parsed Markdown blocks and turns each top-level block into its own ConcreteElementNode
 * root of a span tree. visit pushes each root onto a stack and passes this visitor to the block.
 * visitElementBefore then makes a node for each element from a tag generator, trying the walk's
 * own generators before the built-in table, and attaches it to the element on top of the stack.
 * visitText adds text nodes, and visitElementAfter pops. Each attached node is reported with its
 * block's index. The stack holds raw pointers, so it is valid only while a walk runs.
 */
#include "gui/markdown/WidgetVisitor.h"

#include "gui/markdown/BlockNodes.h"
#include "gui/markdown/CodeNodes.h"
#include "gui/markdown/InlineNodes.h"

namespace {

// The tags every walk knows; made once, as a walk runs per block of every update.
const QHash<QString, SpanNodeGenerator> &builtInTags()
{
    // The lambda runs once, on first use; C++ makes that static initialisation thread-safe, and
    // every visitor shares the table.
    static const QHash<QString, SpanNodeGenerator> table = [] {
        QHash<QString, SpanNodeGenerator> tags;
        // Returns a generator that captures `level`, so each heading tag gets the config of its
        // own level, e.g. "h3" gets c.heading(3).
        auto heading = [](int level) {
            return
                [level](const MarkdownNode &, const MarkdownConfig &c, WidgetVisitor &v) -> std::unique_ptr<SpanNode> {
                    return std::make_unique<HeadingNode>(c.heading(level), v);
                };
        };
        for (int level = 1; level <= 6; ++level)
            tags.insert(QStringLiteral("h%1").arg(level), heading(level));
        tags.insert(QStringLiteral("li"),
                    [](const MarkdownNode &, const MarkdownConfig &c, WidgetVisitor &v) -> std::unique_ptr<SpanNode> {
                        return std::make_unique<ListNode>(c, v);
                    });
        // One generator serves both list kinds; the node receives the element's tag to tell "ol"
        // from "ul".
        const SpanNodeGenerator list = [](const MarkdownNode &e, const MarkdownConfig &c,
                                          WidgetVisitor &v) -> std::unique_ptr<SpanNode> {
            return std::make_unique<UlOrOLNode>(e.tag(), e.attributes(), c.li(), v);
        };
        tags.insert(QStringLiteral("ol"), list);
        tags.insert(QStringLiteral("ul"), list);
        tags.insert(QStringLiteral("blockquote"),
                    [](const MarkdownNode &, const MarkdownConfig &c, WidgetVisitor &v) -> std::unique_ptr<SpanNode> {
                        return std::make_unique<BlockquoteNode>(c.blockquote(), v);
                    });
        // The code block node receives the whole element, not just its text.
        tags.insert(QStringLiteral("pre"),
                    [](const MarkdownNode &e, const MarkdownConfig &c, WidgetVisitor &v) -> std::unique_ptr<SpanNode> {
                        return std::make_unique<CodeBlockNode>(e, c.pre(), v);
                    });
        tags.insert(QStringLiteral("hr"),
                    [](const MarkdownNode &, const MarkdownConfig &c, WidgetVisitor &) -> std::unique_ptr<SpanNode> {
                        return std::make_unique<HrNode>(c.hr());
                    });
        tags.insert(QStringLiteral("table"),
                    [](const MarkdownNode &, const MarkdownConfig &c, WidgetVisitor &) -> std::unique_ptr<SpanNode> {
                        return std::make_unique<TableNode>(c);
                    });
        tags.insert(QStringLiteral("thead"),
                    [](const MarkdownNode &, const MarkdownConfig &c, WidgetVisitor &v) -> std::unique_ptr<SpanNode> {
                        return std::make_unique<THeadNode>(c, v);
                    });
        tags.insert(QStringLiteral("tbody"),
                    [](const MarkdownNode &, const MarkdownConfig &c, WidgetVisitor &v) -> std::unique_ptr<SpanNode> {
                        return std::make_unique<TBodyNode>(c, v);
                    });
        // Rows and header cells take nothing from the element or the config; data cells below do
        // get the element's attributes.
        tags.insert(QStringLiteral("tr"),
                    [](const MarkdownNode &, const MarkdownConfig &, WidgetVisitor &) -> std::unique_ptr<SpanNode> {
                        return std::make_unique<TrNode>();
                    });
        tags.insert(QStringLiteral("th"),
                    [](const MarkdownNode &, const MarkdownConfig &, WidgetVisitor &) -> std::unique_ptr<SpanNode> {
                        return std::make_unique<ThNode>();
                    });
        tags.insert(QStringLiteral("td"),
                    [](const MarkdownNode &e, const MarkdownConfig &, WidgetVisitor &v) -> std::unique_ptr<SpanNode> {
                        return std::make_unique<TdNode>(e.attributes(), v);
                    });
        tags.insert(QStringLiteral("p"),
                    [](const MarkdownNode &, const MarkdownConfig &c, WidgetVisitor &) -> std::unique_ptr<SpanNode> {
                        return std::make_unique<ParagraphNode>(c.p());
                    });
        tags.insert(QStringLiteral("input"),
                    [](const MarkdownNode &e, const MarkdownConfig &c, WidgetVisitor &) -> std::unique_ptr<SpanNode> {
                        return std::make_unique<InputNode>(e.attributes(), c);
                    });
        tags.insert(QStringLiteral("a"),
                    [](const MarkdownNode &e, const MarkdownConfig &c, WidgetVisitor &) -> std::unique_ptr<SpanNode> {
                        return std::make_unique<LinkNode>(e.attributes(), c.a());
                    });
        tags.insert(QStringLiteral("del"),
                    [](const MarkdownNode &, const MarkdownConfig &, WidgetVisitor &) -> std::unique_ptr<SpanNode> {
                        return std::make_unique<DelNode>();
                    });
        tags.insert(QStringLiteral("strong"),
                    [](const MarkdownNode &, const MarkdownConfig &, WidgetVisitor &) -> std::unique_ptr<SpanNode> {
                        return std::make_unique<StrongNode>();
                    });
        tags.insert(QStringLiteral("em"),
                    [](const MarkdownNode &, const MarkdownConfig &, WidgetVisitor &) -> std::unique_ptr<SpanNode> {
                        return std::make_unique<EmNode>();
                    });
        tags.insert(QStringLiteral("br"),
                    [](const MarkdownNode &, const MarkdownConfig &, WidgetVisitor &) -> std::unique_ptr<SpanNode> {
                        return std::make_unique<BrNode>();
                    });
        // Inline code is built from the element's text content alone, so markup nested in it gives
        // no nodes of its own.
        tags.insert(QStringLiteral("code"),
                    [](const MarkdownNode &e, const MarkdownConfig &c, WidgetVisitor &) -> std::unique_ptr<SpanNode> {
                        return std::make_unique<CodeNode>(e.textContent(), c.code());
                    });
        tags.insert(QStringLiteral("img"),
                    [](const MarkdownNode &e, const MarkdownConfig &c, WidgetVisitor &v) -> std::unique_ptr<SpanNode> {
                        return std::make_unique<ImageNode>(e.attributes(), c, v);
                    });
        return tags;
    }();
    return table;
}

} // namespace

// QHash::insert replaces an existing key, so for a repeated tag the last generator in the list
// wins.
WidgetVisitor::WidgetVisitor(const MarkdownConfig &config, const std::vector<SpanNodeGeneratorWithTag> &generators,
                             NodeAccepted onNodeAccepted, const QRegularExpression &splitRegExp)
    : m_config(config)
    , m_onNodeAccepted(std::move(onNodeAccepted))
    , m_splitRegExp(splitRegExp)
{
    for (const auto &generator : generators)
        m_extraTags.insert(generator.tag, generator.generator);
}

const QRegularExpression &WidgetVisitor::defaultSplitRegExp()
{
    // At a "\r" the first alternative is tried first and matches "\r\n", so a CRLF counts as one
    // break, not two.
    static const QRegularExpression pattern(QStringLiteral("(\\r?\\n)|(\\r)"));
    return pattern;
}

std::vector<std::unique_ptr<ConcreteElementNode>> WidgetVisitor::visit(const std::vector<MarkdownNode> &nodes)
{
    // Clears what a previous walk may have left behind.
    m_rootNodes.clear();
    m_currentIndex = 0;
    for (const auto &node : nodes) {
        auto root = std::make_unique<ConcreteElementNode>();
        // Set before the push, so it is the new root's position: 0 for the first block, 1 for the
        // second, and so on. onNodeAccepted receives it.
        m_currentIndex = static_cast<int>(m_rootNodes.size());
        // The root sits on the stack while its block is walked, so the block's nodes attach to it.
        // It is popped right after.
        m_stack.push_back(root.get());
        m_rootNodes.push_back(std::move(root));
        node.accept(*this);
        m_stack.pop_back();
    }
    // A moved-from vector is valid but unspecified, so the clear that follows leaves the member
    // surely empty.
    std::vector<std::unique_ptr<ConcreteElementNode>> roots = std::move(m_rootNodes);
    m_rootNodes.clear();
    m_stack.clear();
    // Nodes that could not be attached are destroyed here, at the end of the walk. Until then they
    // stay alive, because the stack may point at them.
    m_unattached.clear();
    return roots;
}

std::unique_ptr<SpanNode> WidgetVisitor::getNodeByElement(const MarkdownNode &element)
{
    // The generators given to this walk override the built-in ones.
    const SpanNodeGenerator *generator = nullptr;
    // The walk's own generators come first, so they can override a built-in tag.
    if (const auto given = m_extraTags.constFind(element.tag()); given != m_extraTags.constEnd())
        generator = &given.value();
    else if (const auto builtIn = builtInTags().constFind(element.tag()); builtIn != builtInTags().constEnd())
        generator = &builtIn.value();
    // An empty std::function is skipped rather than called. When a generator returns null, or the
    // tag is unknown, the element becomes a TextNode of its whole text content with an empty
    // style.
    if (generator && *generator) {
        if (auto node = (*generator)(element, m_config, *this))
            return node;
    }
    return std::make_unique<TextNode>(element.textContent(), TextStyle());
}

bool WidgetVisitor::visitElementBefore(const MarkdownNode &element)
{
    std::unique_ptr<SpanNode> node = getNodeByElement(element);
    SpanNode *raw = node.get();
    // Only an ElementNode can take children. When the top is a text node, e.g. one made for an
    // unknown tag, the new node is kept in m_unattached instead, so `raw` stays valid.
    auto *top = m_stack.empty() ? nullptr : dynamic_cast<ElementNode *>(m_stack.back());
    if (top) {
        top->accept(std::move(node));
        if (m_onNodeAccepted)
            m_onNodeAccepted(raw, m_currentIndex);
    } else {
        m_unattached.push_back(std::move(node));
    }
    // Pushed even when unattached, so the pop in visitElementAfter always matches this push. This
    // method always returns true.
    m_stack.push_back(raw);
    return true;
}

void WidgetVisitor::visitText(const MarkdownNode &text)
{
    // Text under a non-element top is dropped, e.g. inside an unknown tag, whose TextNode already
    // holds the element's whole text content.
    auto *top = m_stack.empty() ? nullptr : dynamic_cast<ElementNode *>(m_stack.back());
    if (!top)
        return;
    // Every text node gets the paragraph text style from the config, whichever element contains
    // it.
    auto node = std::make_unique<TextNode>(text.textValue(), m_config.p().textStyle());
    SpanNode *raw = node.get();
    top->accept(std::move(node));
    if (m_onNodeAccepted)
        m_onNodeAccepted(raw, m_currentIndex);
}

void WidgetVisitor::visitElementAfter(const MarkdownNode &)
{
    // The guard keeps an unmatched call from popping an empty stack.
    if (!m_stack.empty())
        m_stack.pop_back();
}
