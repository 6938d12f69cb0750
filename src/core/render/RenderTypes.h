#pragma once

#include <QByteArray>
#include <QList>
#include <QSizeF>
#include <QString>

namespace render {

// One TeX formula as the worker engine rendered it.
struct MathResult
{
    enum class Status
    {
        Rendered,    // svg holds the formula
        Invalid,     // TeX error (error holds MathJax's message): show the source in red
        Unavailable, // not rendered (over the size cap, watchdog, engine failure): show the source
    };
    Status status = Status::Unavailable;
    QByteArray svg;     // UTF-8 SVG, "currentColor" replaced by the requested colour
    QString error;      // MathJax's message for Invalid, the reason for Unavailable
    double widthEx = 0; // SVG size in ex (1 ex = half the font size)
    double heightEx = 0;
    double verticalAlignEx = 0; // CSS vertical-align: the baseline offset of the bottom edge

    bool isRendered() const { return status == Status::Rendered; }
    // Size in pixels for a font of `fontPixelSize` (MathJax is run with ex = em / 2).
    QSizeF sizeForFont(qreal fontPixelSize) const
    {
        return {widthEx * fontPixelSize / 2.0, heightEx * fontPixelSize / 2.0};
    }
};

// One node of highlight.js's token tree: either text, or a scope with children. Scopes are
// as highlight.js writes them ("keyword", "title.function", "language:javascript").
struct HiNode
{
    QString scope;
    QString text;
    QList<HiNode> children;
    bool isText() const { return scope.isNull() && children.isEmpty(); }
};

struct HighlightResult
{
    QString language;    // the grammar used; empty when the code is plain text
    QList<HiNode> nodes; // top-level nodes; plain text is one text node
    bool plain() const { return language.isEmpty(); }

    // The code unhighlighted: one text node, none for empty code.
    static HighlightResult plainText(const QString &code)
    {
        HighlightResult r;
        if (!code.isEmpty()) {
            HiNode text;
            text.text = code;
            r.nodes.append(text);
        }
        return r;
    }
};

} // namespace render
