/*
 * Turns markdown text into the top-level blocks of a message in three steps: parse with options
 * taken from the enabled inline syntaxes, walk the parsed nodes with a WidgetVisitor that uses the
 * tag generators, then pair each root's built span with the one shared block margin. buildWidgets
 * goes through buildNodes so that it also collects a table of contents. The visitor's callback
 * records the level and index of each heading, and the heading texts are filled in after the walk.
 * buildBlocks starts from nodes the caller has already parsed, and no table of contents is made
 * there.
 */
#include "gui/markdown/MarkdownGenerator.h"

#include "gui/markdown/BlockNodes.h"
#include "gui/markdown/InlineNodes.h"
#include "gui/markdown/WidgetVisitor.h"

#include "core/markdown/MarkdownParser.h"

#include <algorithm>

SpanNodeGeneratorWithTag latexGenerator()
{
    return {QStringLiteral("latex"),
            [](const MarkdownNode &e, const MarkdownConfig &c, WidgetVisitor &) -> std::unique_ptr<SpanNode> {
                return std::make_unique<LatexNode>(e.attributes(), e.textContent(), c);
            }};
}

MarkdownGenerator::MarkdownGenerator(std::vector<InlineSyntax> inlineSyntaxes,
                                     std::vector<SpanNodeGeneratorWithTag> generators, QMarginsF blockMargin)
    : m_inlineSyntaxes(std::move(inlineSyntaxes))
    , m_generators(std::move(generators))
    , m_blockMargin(blockMargin)
{
}

MarkdownParser::Options MarkdownGenerator::parseOptions() const
{
    MarkdownParser::Options options;
    // True only when LatexSyntax is in the list, so a generator built with an empty list parses no
    // TeX syntax.
    options.latex = std::find(m_inlineSyntaxes.begin(), m_inlineSyntaxes.end(), InlineSyntax::LatexSyntax) !=
                    m_inlineSyntaxes.end();
    return options;
}

std::vector<MarkdownNode> MarkdownGenerator::parse(const QString &text) const
{
    return MarkdownParser::parse(text, parseOptions());
}

std::vector<MarkdownBlock> MarkdownGenerator::buildBlocks(const std::vector<MarkdownNode> &nodes,
                                                          const MarkdownConfig &config) const
{
    // The callback ignores every node, since this path keeps no table of contents.
    WidgetVisitor visitor(config, m_generators, [](SpanNode *, int) {});
    const auto roots = visitor.visit(nodes);
    std::vector<MarkdownBlock> blocks;
    blocks.reserve(roots.size());
    for (const auto &root : roots)
        blocks.push_back({root->build(), m_blockMargin});
    return blocks;
}

std::vector<std::unique_ptr<ConcreteElementNode>>
MarkdownGenerator::buildNodes(const QString &text, const MarkdownConfig &config, std::vector<Toc> *tocList) const
{
    const std::vector<MarkdownNode> nodes = parse(text);

    // Adds one entry per node the visitor reports that is a HeadingNode, in the order reported,
    // with the index the visitor passes. The entry's text stays empty until the loop below.
    WidgetVisitor visitor(config, m_generators, [tocList](SpanNode *node, int index) {
        if (!tocList)
            return;
        if (auto *heading = dynamic_cast<HeadingNode *>(node)) {
            Toc toc;
            toc.level = heading->level();
            toc.widgetIndex = index;
            tocList->push_back(toc);
        }
    });
    auto roots = visitor.visit(nodes);
    // Headings are accepted before their text arrives; fill the entries' texts now.
    if (tocList) {
        // The n-th heading found among the direct children of the roots fills the n-th entry. The
        // loops stop once every entry has its text, and the inner check keeps extra headings from
        // writing past the end.
        size_t next = 0;
        for (size_t i = 0; i < roots.size() && next < tocList->size(); ++i) {
            for (const auto &child : roots[i]->children()) {
                if (auto *heading = dynamic_cast<HeadingNode *>(child.get()); heading && next < tocList->size()) {
                    (*tocList)[next++].text = heading->childrenSpan().plainText();
                }
            }
        }
    }
    return roots;
}

std::vector<MarkdownBlock>
MarkdownGenerator::buildWidgets(const QString &text, const MarkdownConfig &config,
                                const std::function<void(const std::vector<Toc> &)> &onTocList) const
{
    std::vector<Toc> tocList;
    // A list is always passed here, so onTocList is called even when there are no headings, with
    // an empty list.
    const auto roots = buildNodes(text, config, &tocList);
    if (onTocList)
        onTocList(tocList);
    std::vector<MarkdownBlock> blocks;
    blocks.reserve(roots.size());
    for (const auto &root : roots)
        blocks.push_back({root->build(), m_blockMargin});
    return blocks;
}
