#pragma once

#include <QColor>
#include <QImage>
#include <QString>

#include <optional>

// The seam for the TeX renderer. Until one is installed, formulas are drawn as their
// source text (the fallback of a formula the renderer cannot draw, minus the red).
class FormulaRenderer
{
public:
    struct Result
    {
        QImage image;       // device-independent size: image.size() / devicePixelRatio
        qreal baseline = 0; // distance from the bottom to the baseline
        bool error = false; // the TeX could not be parsed: show the source in red
        bool plain = false; // nothing to draw (over the size cap, engine failure): show the source
    };

    virtual ~FormulaRenderer() = default;
    // A finished rendering, or nothing when none is available (yet).
    virtual std::optional<Result> render(const QString &content, bool isInline, qreal fontSize,
                                         const QColor &color) = 0;

    static FormulaRenderer *instance();
    static void setInstance(FormulaRenderer *renderer);
};
