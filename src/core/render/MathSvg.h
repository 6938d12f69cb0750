#pragma once

#include "core/render/RenderTypes.h"

#include <QString>

namespace render {

// Turns the engine's raw {svg, error} into a MathResult: error detection, sizes, colour.
namespace MathSvg {

// `svg` and `error` as MathJax gave them; an merror node (data-mjx-error) makes it Invalid.
MathResult fromEngine(const QString &svg, const QString &error);

// A copy whose "currentColor" (drawn black by QtSvg) is `color`, an SVG colour such as
// "#ffffff" (QColor::name()).
MathResult recoloured(const MathResult &result, const QString &color);

} // namespace MathSvg
} // namespace render
