#include "MarkdownTheme.h"

#include <QGuiApplication>

#include "CodeHighlighter.h"
#include "FormulaRenderer.h"

namespace {
CodeHighlighter *g_highlighter = nullptr;
FormulaRenderer *g_formulaRenderer = nullptr;
} // namespace

bool MarkdownTheme::isDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

bool MarkdownTheme::isDark()
{
    return isDark(QGuiApplication::palette());
}

CodeHighlighter *CodeHighlighter::instance()
{
    return g_highlighter;
}

void CodeHighlighter::setInstance(CodeHighlighter *highlighter)
{
    g_highlighter = highlighter;
}

FormulaRenderer *FormulaRenderer::instance()
{
    return g_formulaRenderer;
}

void FormulaRenderer::setInstance(FormulaRenderer *renderer)
{
    g_formulaRenderer = renderer;
}
