/*
 * Converts the math engine's output into a MathResult. Any error text or error marker gives
 * Invalid, and output that does not open with an SVG tag gives Unavailable. Otherwise the ex sizes
 * are read from the outer tag and the SVG is kept as UTF-8. recoloured copies a result with
 * "currentColor" replaced.
 */
#include "core/render/MathSvg.h"

#include <QRegularExpression>

namespace render::MathSvg {

namespace {

double exAttribute(const QString &svg, const QRegularExpression &re)
{
    const auto m = re.match(svg);
    // A missing attribute, or one given in a unit other than ex, reads as 0.
    return m.hasMatch() ? m.captured(1).toDouble() : 0.0;
}

} // namespace

MathResult fromEngine(const QString &svg, const QString &error)
{
    MathResult r;
    if (!error.isEmpty() || svg.contains(QLatin1String("data-mjx-error="))) {
        r.status = MathResult::Status::Invalid;
        r.error = error.isEmpty() ? QStringLiteral("TeX error") : error;
        return r;
    }
    if (!svg.startsWith(QLatin1String("<svg"))) {
        r.status = MathResult::Status::Unavailable;
        r.error = QStringLiteral("no SVG");
        return r;
    }
    // Only the outer <svg ...> tag carries the size; inner elements may have width too.
    const qsizetype tagEnd = svg.indexOf(QLatin1Char('>'));
    // With no '>' tagEnd is -1, head is empty and all three sizes read 0.
    const QString head = svg.left(tagEnd + 1);
    static const QRegularExpression widthRe(QStringLiteral(R"(\swidth="(-?[0-9.]+)ex")"));
    static const QRegularExpression heightRe(QStringLiteral(R"(\sheight="(-?[0-9.]+)ex")"));
    static const QRegularExpression alignRe(QStringLiteral(R"(vertical-align:\s*(-?[0-9.]+)ex)"));
    r.status = MathResult::Status::Rendered;
    r.widthEx = exAttribute(head, widthRe);
    r.heightEx = exAttribute(head, heightRe);
    r.verticalAlignEx = exAttribute(head, alignRe);
    r.svg = svg.toUtf8();
    // toUtf8 sets aside three bytes per character; the cache keeps this for the day.
    r.svg.squeeze();
    return r;
}

MathResult recoloured(const MathResult &result, const QString &color)
{
    MathResult r = result;
    if (!r.svg.isEmpty())
        r.svg.replace("currentColor", color.toUtf8());
    return r;
}

} // namespace render::MathSvg
