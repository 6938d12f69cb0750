/*
 * Holds the process-wide highlighter pointer, which stays null until setInstance installs one.
 */
#include "gui/markdown/CodeHighlighter.h"

namespace {
CodeHighlighter *g_highlighter = nullptr;
} // namespace

CodeHighlighter *CodeHighlighter::instance()
{
    return g_highlighter;
}

void CodeHighlighter::setInstance(CodeHighlighter *highlighter)
{
    g_highlighter = highlighter;
}
