#pragma once

#include <QColor>
#include <QPalette>

// The theme facts Markdown rendering needs: whether the current colour scheme is dark
// (formulas and the code frame depend on it). Read from the application palette until
// the theme controller provides them.
namespace MarkdownTheme {

bool isDark(const QPalette &palette);
bool isDark();

} // namespace MarkdownTheme
