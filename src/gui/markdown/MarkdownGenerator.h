#pragma once

#include "gui/markdown/InlineSpan.h"
#include "gui/markdown/MarkdownConfig.h"
#include "gui/markdown/SpanNode.h"

#include "core/markdown/MarkdownNode.h"
#include "core/markdown/MarkdownParser.h"

#include <QMarginsF>

#include <functional>
#include <memory>
#include <vector>

class ConcreteElementNode;

// The inline syntaxes the parser can try before its own: "LatexSyntax" is the TeX syntax
// ("$$…$$", "$…$", "\[…\]", "\(…\)").
enum class InlineSyntax
{
    LatexSyntax
};

// One top-level block of a message: the span of its root and the margin around it.
struct MarkdownBlock
{
    InlineSpan span;
    QMarginsF margin;
};

// The generator whose function makes a LatexNode for the tag "latex".
SpanNodeGeneratorWithTag latexGenerator();

class MarkdownGenerator
{
public:
    MarkdownGenerator(std::vector<InlineSyntax> inlineSyntaxes = {InlineSyntax::LatexSyntax},
                      std::vector<SpanNodeGeneratorWithTag> generators = {latexGenerator()},
                      QMarginsF blockMargin = QMarginsF(0, 8, 0, 8));

    // Parses the text, walks it and builds one block per top-level node; passes the
    // table of contents (one entry per heading) to `onTocList`.
    std::vector<MarkdownBlock> buildWidgets(const QString &text, const MarkdownConfig &config,
                                            const std::function<void(const std::vector<Toc> &)> &onTocList = {}) const;

    // The parsed top-level nodes of the text, and the blocks of some of them (a streamed
    // message rebuilds only its changed tail).
    std::vector<MarkdownNode> parse(const QString &text) const;
    MarkdownParser::Options parseOptions() const;
    std::vector<MarkdownBlock> buildBlocks(const std::vector<MarkdownNode> &nodes, const MarkdownConfig &config) const;

    // The span tree of the text (one root per top-level block), for inspection.
    std::vector<std::unique_ptr<ConcreteElementNode>> buildNodes(const QString &text, const MarkdownConfig &config,
                                                                 std::vector<Toc> *tocList = nullptr) const;

    const std::vector<InlineSyntax> &inlineSyntaxes() const { return m_inlineSyntaxes; }
    const std::vector<SpanNodeGeneratorWithTag> &generators() const { return m_generators; }
    QMarginsF blockMargin() const { return m_blockMargin; }

private:
    std::vector<InlineSyntax> m_inlineSyntaxes;
    std::vector<SpanNodeGeneratorWithTag> m_generators;
    QMarginsF m_blockMargin;
};
