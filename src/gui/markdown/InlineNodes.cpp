/*
 * Turns inline Markdown nodes into InlineSpan values. Strong, emphasis, strike-through and link
 * nodes merge their own TextStyle onto the parent's, and LinkNode also marks every built child
 * span with its href. ImageNode, InputNode and LatexNode fill an embedded view from their
 * attributes and the surrounding or paragraph style, with schemeOf deciding whether an image
 * source is remote, local or refused.
 */
#include "gui/markdown/InlineNodes.h"

#include "gui/markdown/MarkdownImageLoader.h"
#include "gui/markdown/MarkdownTheme.h"
#include "gui/markdown/WidgetVisitor.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

QString attributeOf(const MarkdownNode::Attributes &attributes, const QString &name, const QString &fallback)
{
    // Linear scan; with duplicate names the first one wins.
    for (const auto &[key, value] : attributes)
        if (key == name)
            return value;
    return fallback;
}

QString schemeOf(const QString &source)
{
    // RFC 3986: a letter, then letters, digits, "+", "-" or ".", then ":".
    const qsizetype colon = source.indexOf(QLatin1Char(':'));
    // No colon (-1) or a leading one (0) means no scheme, and isLetter alone would also pass
    // non-ASCII letters. "C:\x" gives "c"; "./a:b" gives an empty string.
    if (colon <= 0 || !source.at(0).isLetter() || source.at(0).unicode() > 0x7F)
        return QString();
    for (qsizetype i = 1; i < colon; ++i) {
        const QChar c = source.at(i);
        const bool ascii = c.unicode() < 0x80;
        if (!ascii ||
            !(c.isLetterOrNumber() || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.')))
            return QString();
    }
    return source.left(colon).toLower();
}

bool hasAttribute(const MarkdownNode::Attributes &attributes, const QString &name)
{
    for (const auto &attribute : attributes)
        if (attribute.first == name)
            return true;
    return false;
}

std::optional<TextStyle> LinkNode::style() const
{
    const auto parent = parentStyle();
    return parent ? parent->merge(m_config.style()) : m_config.style();
}

QString LinkNode::target() const
{
    return attributeOf(m_attributes, QStringLiteral("href"));
}

InlineSpan LinkNode::build()
{
    const QString href = target();
    std::vector<InlineSpan> spans;
    for (const auto &child : m_children)
        spans.push_back(_toLinkInlineSpan(child->build(), href));
    // The space is added after conversion and so carries no link; a link with no children builds
    // an empty span.
    if (!m_children.empty())
        spans.push_back(InlineSpan::textSpan(QStringLiteral(" ")));
    return InlineSpan::childrenSpan(std::move(spans));
}

InlineSpan _toLinkInlineSpan(const InlineSpan &span, const QString &target)
{
    InlineSpan out = span;
    // An empty target still makes the span a link that opens nothing.
    out.link = target.isEmpty() ? QStringLiteral("#") : target;
    // Views are copied whole; only text spans are walked, so every nested text span gets the
    // target too.
    if (!span.view) {
        out.children.clear();
        for (const auto &child : span.children)
            out.children.push_back(_toLinkInlineSpan(child, target));
    }
    return out;
}

std::optional<TextStyle> StrongNode::style() const
{
    TextStyle s;
    s.fontWeight = 700;
    const auto parent = parentStyle();
    return parent ? parent->merge(s) : s;
}

std::optional<TextStyle> EmNode::style() const
{
    TextStyle s;
    s.italic = true;
    const auto parent = parentStyle();
    return parent ? parent->merge(s) : s;
}

std::optional<TextStyle> DelNode::style() const
{
    TextStyle s;
    s.lineThrough = true;
    const auto parent = parentStyle();
    return parent ? parent->merge(s) : s;
}

QString ImageNode::_getLocalImagePath(const QString &name)
{
    if (name.isEmpty() || QDir::isAbsolutePath(name) || name.startsWith(QLatin1Char('/')) ||
        name.startsWith(QLatin1Char('\\')))
        return QString();
    // No climbing, not even back in: the name is a plain path below the folder.
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    // Splitting on both separators rejects "a/../b.png" even though it stays inside, and "..\x" on
    // any platform.
    if (name.split(separators).contains(QStringLiteral("..")))
        return QString();
    const QString base = QDir::cleanPath(MarkdownImageLoader::imagesDirectory());
    const QString joined = QDir::cleanPath(base + QLatin1Char('/') + name);
    // The trailing slash stops a sibling folder sharing the prefix from matching and refuses a
    // name that cleans to the folder itself, such as "."; "cats/a.png" yields base +
    // "/cats/a.png".
    if (!joined.startsWith(base + QLatin1Char('/')))
        return QString();
    return joined;
}

InlineSpan ImageNode::build()
{
    auto view = std::make_shared<ImageView>();
    bool ok = false;
    const qreal width = attributeOf(m_attributes, QStringLiteral("width")).toDouble(&ok);
    if (ok)
        view->width = width;
    const qreal height = attributeOf(m_attributes, QStringLiteral("height")).toDouble(&ok);
    if (ok)
        view->height = height;
    view->source = attributeOf(m_attributes, QStringLiteral("src"));
    view->alt = attributeOf(m_attributes, QStringLiteral("alt"));
    // Schemes compare without case ("FILE:" is "file:"). Only the web schemes go to the
    // network; a file is read from the images folder only; anything else is refused.
    const QString scheme = schemeOf(view->source);
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        view->host = QUrl(view->source).host().toLower();
        // A source such as "http:x" has no host and ends up neither remote nor local.
        view->remote = !view->host.isEmpty();
    } else if (scheme == QLatin1String("file")) {
        QString name = view->source.mid(5);
        if (name.startsWith(QLatin1String("//")))
            name = name.mid(2);
        view->local = true;
        view->localPath = _getLocalImagePath(name);
    }
    const auto parent = parentStyle();
    view->altStyle = parent ? *parent : m_config.p().textStyle();
    const qreal fontSize = view->altStyle.fontSize.value_or(16);
    const qreal lineHeight = view->altStyle.lineHeight.value_or(1.2);
    // With no sizes set anywhere this is 16 × 1.2 = 19.2.
    view->errorIconSize = fontSize * lineHeight;
    // Only the immediate parent is tested; an image inside a strong node inside a link still gets
    // true.
    view->opensViewer = !dynamic_cast<const class LinkNode *>(this->parent());
    return InlineSpan::embedded(view);
}

bool InputNode::checked() const
{
    // The value must be "true" in any case: "TRUE" checks the box, a bare checked with no value
    // does not.
    return hasAttribute(m_attributes, QStringLiteral("checked")) &&
           attributeOf(m_attributes, QStringLiteral("checked")).toLower() == QLatin1String("true");
}

InlineSpan InputNode::build()
{
    const auto parent = parentStyle();
    const TextStyle &p = m_config.p().textStyle();
    const qreal fontSize = parent && parent->fontSize ? *parent->fontSize : p.fontSize.value_or(16);
    const qreal lineHeight = parent && parent->lineHeight ? *parent->lineHeight : p.lineHeight.value_or(1.5);
    auto view = std::make_shared<CheckBoxView>();
    view->checked = checked();
    // Top padding is half the line height less 12: the default 16 × 1.5 = 24 gives 0, a 32 × 1.25
    // parent style gives 8.
    view->padding = QMarginsF(2, fontSize * lineHeight / 2 - 12, 2, 0);
    return InlineSpan::embedded(view);
}

InlineSpan LatexNode::build()
{
    const QString content = attributeOf(m_attributes, QStringLiteral("content"));
    const bool isInline = attributeOf(m_attributes, QStringLiteral("isInline")) == QLatin1String("true");
    const auto parent = parentStyle();
    const TextStyle style = parent ? *parent : m_config.p().textStyle();
    // Without content the raw text is shown in the surrounding style instead of a formula.
    if (content.isEmpty())
        return InlineSpan::textSpan(m_textContent, style);
    auto view = std::make_shared<FormulaView>();
    view->source = m_textContent;
    view->content = content;
    view->isInline = isInline;
    view->style = style;
    view->color = MarkdownTheme::isDark() ? QColor(Qt::white) : QColor(Qt::black);
    view->errorColor = QColor(Qt::red);
    return InlineSpan::embedded(view);
}
