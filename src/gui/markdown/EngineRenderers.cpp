/*
 * Backs the highlighter and formula seams with the shared render engine. A result the engine has
 * not computed yet is noted in RenderWaits under its key, and nothing is returned, so the caller
 * shows source text. Each constructor connects the engine's ready signals to RenderArrivals, which
 * announces the same keys, so waiting views can redraw. Formulas can wait twice: first for the
 * math result, then for its picture. installEngineRenderers installs one static instance of each,
 * but only where no other is already installed.
 */
#include "gui/markdown/EngineRenderers.h"

#include "core/render/RenderEngine.h"
#include "gui/markdown/MathPicture.h"
#include "gui/markdown/RenderWaits.h"

#include <QGuiApplication>

namespace render {

namespace {

// A text node becomes a value with no class. Any other node keeps its scope and converts its
// children recursively.
HighlightNode convert(const HiNode &node)
{
    HighlightNode out;
    if (node.isText()) {
        out.value = node.text;
        return out;
    }
    out.className = node.scope;
    out.children.reserve(size_t(node.children.size()));
    for (const HiNode &child : node.children)
        out.children.push_back(convert(child));
    return out;
}

} // namespace

RenderEngine *EngineFormulaRenderer::engine() const
{
    // An engine given at construction wins over the shared one.
    return m_engine ? m_engine : RenderEngine::shared();
}

std::optional<FormulaRenderer::Result> EngineFormulaRenderer::render(const QString &content, bool isInline,
                                                                     qreal fontSize, const QColor &color)
{
    // The engine takes a display flag, the inverse of isInline, and the colour as its name string.
    const auto result = engine()->math(content, !isInline, color.name());
    if (!result) {
        // The key noted here is the same one the mathReady connection announces, which lets the
        // view redraw when the result arrives.
        RenderWaits::note(RenderWaits::mathKey(content, !isInline));
        return std::nullopt;
    }
    switch (result->status) {
    case MathResult::Status::Rendered: {
        // Uses a ratio of 1.0 when no GUI application exists.
        const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
        const auto picture = MathPictures::shared()->picture(*result, fontSize, ratio, content, !isInline);
        if (!picture) {
            // The math is done but its picture is not. MathPictures' pictureReady announces this
            // same key.
            RenderWaits::note(RenderWaits::mathKey(content, !isInline));
            return std::nullopt;
        }
        Result out;
        // A null picture leaves nothing to draw, so the source is shown.
        out.plain = picture->isNull();
        out.image = picture->image;
        out.baseline = picture->baseline;
        return out;
    }
    case MathResult::Status::Invalid: {
        Result out;
        // TeX that could not be parsed: the source is shown as an error.
        out.error = true;
        return out;
    }
    case MathResult::Status::Unavailable:
        // The break falls through to a plain result, so the formula shows as source.
        break;
    }
    Result out;
    out.plain = true;
    return out;
}

RenderEngine *EngineCodeHighlighter::engine() const
{
    return m_engine ? m_engine : RenderEngine::shared();
}

std::optional<std::vector<HighlightNode>> EngineCodeHighlighter::parse(const QString &source, const QString &language)
{
    const auto result = engine()->highlight(source, language);
    if (!result) {
        // No tokens yet: the line shows as plain text until highlightReady announces this key.
        RenderWaits::note(RenderWaits::codeKey(source, language));
        return std::nullopt;
    }
    std::vector<HighlightNode> nodes;
    nodes.reserve(size_t(result->nodes.size()));
    for (const HiNode &node : result->nodes)
        nodes.push_back(convert(node));
    return nodes;
}

void EngineCodeHighlighter::prefetch(const QStringList &lines, const QString &language)
{
    // One worker round trip for the block's missing lines; parse() then finds them pending.
    engine()->requestHighlightLines(lines, language, nullptr, [](const QList<HighlightResult> &) {});
}

void installEngineRenderers()
{
    // Function-local statics are built on the first call and live until the program ends, so the
    // installed pointers stay valid. Instances installed earlier, such as a test's, are kept.
    if (!FormulaRenderer::instance()) {
        static EngineFormulaRenderer formulas;
        FormulaRenderer::setInstance(&formulas);
    }
    if (!CodeHighlighter::instance()) {
        static EngineCodeHighlighter highlighter;
        CodeHighlighter::setInstance(&highlighter);
    }
}

EngineFormulaRenderer::EngineFormulaRenderer(RenderEngine *engine)
    : m_engine(engine)
{
    // RenderArrivals::instance() is the connection's context object, so the connection ends when
    // that object is destroyed. The engine is resolved after m_engine is set, so the shared one is
    // used when none was given.
    QObject::connect(
        this->engine(), &RenderEngine::mathReady, RenderArrivals::instance(),
        [](const QString &tex, bool display) { RenderArrivals::announce(RenderWaits::mathKey(tex, display)); });
    QObject::connect(
        MathPictures::shared(), &MathPictures::pictureReady, RenderArrivals::instance(),
        [](const QString &tex, bool display) { RenderArrivals::announce(RenderWaits::mathKey(tex, display)); });
}

EngineCodeHighlighter::EngineCodeHighlighter(RenderEngine *engine)
    : m_engine(engine)
{
    // Announces each highlighted line under the key parse() noted for it.
    QObject::connect(this->engine(), &RenderEngine::highlightReady, RenderArrivals::instance(),
                     [](const QString &code, const QString &language) {
                         RenderArrivals::announce(RenderWaits::codeKey(code, language));
                     });
}

} // namespace render
