#pragma once

#include "gui/markdown/CodeHighlighter.h"
#include "gui/markdown/FormulaRenderer.h"

namespace render {

class RenderEngine;

// The Markdown seams served by the render worker (RenderEngine): formulas as MathJax
// pictures, code lines as highlight.js token trees. A result not computed yet is reported
// to RenderWaits and shown as source until the engine's ready signal.
class EngineFormulaRenderer : public FormulaRenderer
{
public:
    // Announces the engine's formulas and pictures to RenderArrivals as they arrive.
    explicit EngineFormulaRenderer(RenderEngine *engine = nullptr);
    std::optional<Result> render(const QString &content, bool isInline, qreal fontSize, const QColor &color) override;

private:
    RenderEngine *engine() const;
    RenderEngine *m_engine;
};

class EngineCodeHighlighter : public CodeHighlighter
{
public:
    // Announces the engine's highlighted lines to RenderArrivals as they arrive.
    explicit EngineCodeHighlighter(RenderEngine *engine = nullptr);
    std::optional<std::vector<HighlightNode>> parse(const QString &source, const QString &language) override;
    void prefetch(const QStringList &lines, const QString &language) override;

private:
    RenderEngine *engine() const;
    RenderEngine *m_engine;
};

// Installs the engine-backed seams unless others are installed (tests may install their own).
void installEngineRenderers();

} // namespace render
