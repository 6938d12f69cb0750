/*
 * Cleans content bound for an exported page: a link address is normalised the way a browser reads
 * it before its scheme is checked, and SVG is rebuilt token by token from an XML stream. Only
 * start tags, end tags and text are written; comments, processing instructions and doctypes reach
 * the default case and are dropped. Every kept attribute passes isSafeAttribute, and every
 * attribute value and text run is escaped again.
 */
#include "core/chat/HtmlSafety.h"

#include <QSet>
#include <QXmlStreamReader>

namespace {

// Browsers drop these anywhere in an address before they read its scheme.
QString normalisedAddress(const QString &href)
{
    QString out;
    out.reserve(href.size());
    for (const QChar c : href) {
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            continue;
        if (out.isEmpty() && c.unicode() <= 0x20)
            continue;
        out += c;
    }
    return out.toLower();
}

QString escapedSvgText(const QString &text)
{
    return text.toHtmlEscaped();
}

bool isSafeAttribute(const QString &name, const QString &value)
{
    const QString lower = name.toLower();
    // Namespace declarations and event handlers (any name starting with "on") are dropped whatever
    // their value.
    if (lower.startsWith(QLatin1String("xmlns")) || lower.startsWith(QLatin1String("on")))
        return false;
    // Only references into the picture itself.
    if (lower == QLatin1String("href") || lower.endsWith(QLatin1String(":href")) || lower == QLatin1String("src"))
        return value.startsWith(QLatin1Char('#'));
    // Lower-casing and removing every space lets plain substring checks catch spaced or mixed-case
    // forms such as "URL (" or "Java Script:".
    const QString compact = normalisedAddress(value).remove(QLatin1Char(' '));
    if (compact.contains(QLatin1String("url(")) || compact.contains(QLatin1String("@import")) ||
        compact.contains(QLatin1String("expression(")) || compact.contains(QLatin1String("javascript:")))
        return false;
    return true;
}

} // namespace

bool HtmlSafety::isAllowedLink(const QString &href)
{
    const QString address = normalisedAddress(href);
    return address.startsWith(QLatin1String("http://")) || address.startsWith(QLatin1String("https://")) ||
           address.startsWith(QLatin1String("mailto:"));
}

QString HtmlSafety::cleanSvg(const QString &svg)
{
    // Whole elements dropped with everything inside them.
    static const QSet<QString> dropped{"script", "foreignobject", "image", "iframe",  "object",  "embed",
                                       "style",  "audio",         "video", "feimage", "animate", "set"};
    QXmlStreamReader reader(svg);
    reader.setNamespaceProcessing(false);
    QString out;
    out.reserve(svg.size());
    // Depth inside a dropped element: each start tag inside it adds one and each end tag takes one
    // away, so everything up to the dropped element's own end tag is skipped.
    int skipping = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            QString name = reader.qualifiedName().toString();
            // Matched on the lower-cased local part, so prefixed or upper-case names such as
            // "svg:Script" are dropped too.
            const QString local = name.section(QLatin1Char(':'), -1).toLower();
            if (skipping > 0 || dropped.contains(local)) {
                ++skipping;
                break;
            }
            // A link becomes a plain group: its content stays, nothing to click.
            if (local == QLatin1String("a"))
                name = QStringLiteral("g");
            out += QLatin1Char('<') + name;
            for (const QXmlStreamAttribute &attribute : reader.attributes()) {
                const QString attributeName = attribute.qualifiedName().toString();
                const QString value = attribute.value().toString();
                if (isSafeAttribute(attributeName, value))
                    out += QLatin1Char(' ') + attributeName + QStringLiteral("=\"") + escapedSvgText(value) +
                           QLatin1Char('"');
            }
            out += QLatin1Char('>');
            break;
        }
        case QXmlStreamReader::EndElement: {
            if (skipping > 0) {
                --skipping;
                break;
            }
            QString name = reader.qualifiedName().toString();
            if (name.section(QLatin1Char(':'), -1).toLower() == QLatin1String("a"))
                name = QStringLiteral("g");
            out += QStringLiteral("</") + name + QLatin1Char('>');
            break;
        }
        case QXmlStreamReader::Characters:
            // The reader hands over decoded text, so it is escaped again before being written;
            // CDATA sections also arrive here and come out as escaped text.
            if (skipping == 0)
                out += escapedSvgText(reader.text().toString());
            break;
        default:
            break;
        }
    }
    // A parse error discards the partial output, so a truncated picture gives an empty string, not
    // half a tree.
    return reader.hasError() ? QString() : out;
}
