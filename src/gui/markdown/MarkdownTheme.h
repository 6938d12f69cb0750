#pragma once

#include <QColor>
#include <QPalette>

// The theme facts Markdown rendering needs: whether the current colour scheme is dark
// (formulas and the code frame depend on it). The theme controller's mode when one runs,
// else read from the application palette.
namespace MarkdownTheme {

bool isDark(const QPalette &palette);
bool isDark();

} // namespace MarkdownTheme
