/*
 * Builds the view of a code block: it reads the language from the class of the block's first child
 * element, splits the text into lines and turns each line into styled spans. When a highlighter is
 * installed, all trimmed lines are announced to it first, and then each line is parsed on its own.
 * Each parsed line's token tree becomes nested spans whose styles come from the theme. If the
 * configuration has a wrapper, it receives the finished view and its result is embedded in place
 * of the view.
 */
#include "gui/markdown/CodeNodes.h"

#include "gui/markdown/WidgetVisitor.h"

#include "core/platform/Logging.h"

#include <stdexcept>

namespace {

// Strips only trailing whitespace, so indentation survives: "  x = 1 \t" becomes "  x = 1", and an
// all-blank line becomes empty.
QString trimmedRight(const QString &line)
{
    qsizetype end = line.size();
    while (end > 0 && line.at(end - 1).isSpace())
        --end;
    return line.left(end);
}

// A scope such as "title.function" takes its own style, else that of "title".
std::optional<TextStyle> themeStyle(const QMap<QString, TextStyle> &theme, const QString &className)
{
    // The exact class is tried first.
    auto it = theme.constFind(className);
    if (it != theme.constEnd())
        return it.value();
    // Only the part before the first dot is tried as a fallback, so "title.function.x" falls back
    // to "title". A class with no dot, or one that starts with a dot, gets no fallback.
    const qsizetype dot = className.indexOf(QLatin1Char('.'));
    if (dot > 0) {
        it = theme.constFind(className.left(dot));
        if (it != theme.constEnd())
            return it.value();
    }
    return std::nullopt;
}

} // namespace

// Only a reference to the configuration is kept, so it must outlive the node; the element, the
// split pattern and the text are copied.
CodeBlockNode::CodeBlockNode(const MarkdownNode &element, const PreConfig &config, WidgetVisitor &visitor)
    : m_element(element)
    , m_config(config)
    , m_splitRegExp(visitor.splitRegExp())
    , m_content(element.textContent())
{
}

std::optional<QString> CodeBlockNode::language() const
{
    try {
        // The throw sends a "pre" element without a leading child element to the logging path
        // below, which returns nothing.
        if (m_element.children().empty() || !m_element.children().front().isElement())
            throw std::runtime_error("the code block has no code element");
        const MarkdownNode &code = m_element.children().front();
        if (!code.hasAttribute(QStringLiteral("class")))
            return QStringLiteral("bash");
        const QString cls = code.attribute(QStringLiteral("class"));
        // "language-cpp" gives "cpp". Without a "-", lastIndexOf returns -1, so mid(0) keeps the
        // whole class.
        return cls.mid(cls.lastIndexOf(QLatin1Char('-')) + 1);
    } catch (const std::exception &e) {
        Logging::line(lcMarkdown, QStringLiteral("get language error:") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

QStringList CodeBlockNode::splitLines(const QString &content, const QRegularExpression &split)
{
    // Trimming the whole text drops blank leading and trailing lines. Empty content splits into
    // one empty entry, which is removed, so it yields no lines.
    QStringList lines = content.trimmed().split(split);
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The same trim that highLightSpans applies, so the result matches the text sent to the
// highlighter.
QString CodeBlockNode::lineSource(const QString &line)
{
    return trimmedRight(line);
}

// Follows the same rules as language(), but returns "bash" instead of nothing for a malformed
// element, and logs nothing.
QString CodeBlockNode::highlightLanguage(const MarkdownNode &pre)
{
    if (pre.children().empty() || !pre.children().front().isElement())
        return QStringLiteral("bash");
    const MarkdownNode &code = pre.children().front();
    if (!code.hasAttribute(QStringLiteral("class")))
        return QStringLiteral("bash");
    const QString cls = code.attribute(QStringLiteral("class"));
    return cls.mid(cls.lastIndexOf(QLatin1Char('-')) + 1);
}

InlineSpan CodeBlockNode::build()
{
    const auto lang = language();
    auto view = std::make_shared<CodeBlockView>();
    view->padding = m_config.padding();
    view->margin = m_config.margin();
    view->fill = m_config.decorationColor();
    view->radius = m_config.decorationRadius();
    view->code = m_content;
    // The view gets an empty language when none could be read, while highlighting below uses
    // "bash" in that case.
    view->language = lang.value_or(QString());
    if (const auto s = style())
        view->style = *s;

    const QStringList lines = splitLines(m_content, m_splitRegExp);
    const QString highlightLanguage = lang.value_or(QStringLiteral("bash"));
    // Announcing every line before the per-line parse calls lets the highlighter fetch them
    // together. The lines are trimmed exactly as highLightSpans trims them, so the prefetched text
    // is the text later parsed.
    if (CodeHighlighter *highlighter = CodeHighlighter::instance()) {
        QStringList trimmedLines;
        trimmedLines.reserve(lines.size());
        for (const QString &line : std::as_const(lines))
            trimmedLines << trimmedRight(line);
        highlighter->prefetch(trimmedLines, highlightLanguage);
    }
    // Each source line becomes one children span; the block's own style is the base that
    // highlighted styles merge onto.
    for (const QString &line : std::as_const(lines))
        view->lines.push_back(
            InlineSpan::childrenSpan(highLightSpans(line, highlightLanguage, style(), m_config.theme())));

    std::shared_ptr<EmbeddedView> result = view;
    // The wrapper receives the view, the untrimmed text (for copying) and the language, and its
    // view replaces the plain one.
    if (m_config.wrapper())
        result = m_config.wrapper()(view, m_content, lang.value_or(QString()));
    return InlineSpan::embedded(result);
}

std::vector<InlineSpan> highLightSpans(const QString &line, const QString &language,
                                       const std::optional<TextStyle> &style, const QMap<QString, TextStyle> &theme)
{
    const QString trimmed = trimmedRight(line);
    if (CodeHighlighter *highlighter = CodeHighlighter::instance()) {
        // When the highlighter has no result yet, the line shows as one unstyled text span.
        if (const auto nodes = highlighter->parse(trimmed, language))
            return convertHiNodes(*nodes, style, theme);
    }
    return {InlineSpan::textSpan(trimmed)};
}

namespace {

void visitHiNode(const HighlightNode &node, const std::optional<TextStyle> &inherited,
                 const std::optional<TextStyle> &base, const QMap<QString, TextStyle> &theme,
                 std::vector<InlineSpan> &current)
{
    // A style inherited from an ancestor wins over the node's own class. Only a node with no
    // styled ancestor looks up the theme, so a "subst" inside a themed "string" keeps the string's
    // style.
    std::optional<TextStyle> nodeStyle = inherited;
    if (!nodeStyle)
        nodeStyle = themeStyle(theme, node.className);
    // If no style was found, the span carries none at all rather than the base alone.
    const std::optional<TextStyle> spanStyle =
        nodeStyle ? std::optional<TextStyle>(TextStyle::merge(nodeStyle, base)) : std::nullopt;
    if (node.value) {
        current.push_back(InlineSpan::textSpan(*node.value, spanStyle));
        return;
    }
    InlineSpan span = InlineSpan::childrenSpan({}, spanStyle);
    // Children inherit the unmerged theme style, and the base is merged again at each level.
    for (const auto &child : node.children)
        visitHiNode(child, nodeStyle, base, theme, span.children);
    current.push_back(std::move(span));
}

} // namespace

std::vector<InlineSpan> convertHiNodes(const std::vector<HighlightNode> &nodes, const std::optional<TextStyle> &style,
                                       const QMap<QString, TextStyle> &theme)
{
    std::vector<InlineSpan> result;
    // Top-level nodes start with no inherited style.
    for (const auto &node : nodes)
        visitHiNode(node, std::nullopt, style, theme, result);
    return result;
}
