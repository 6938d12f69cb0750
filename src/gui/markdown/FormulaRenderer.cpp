/*
 * Holds the process-wide formula renderer pointer, which stays null until setInstance installs
 * one.
 */
#include "gui/markdown/FormulaRenderer.h"

namespace {
FormulaRenderer *g_formulaRenderer = nullptr;
} // namespace

FormulaRenderer *FormulaRenderer::instance()
{
    return g_formulaRenderer;
}

void FormulaRenderer::setInstance(FormulaRenderer *renderer)
{
    g_formulaRenderer = renderer;
}
