/*
 * Turns a tool call's JSON result into typed content items and renders it back as one text.
 * fromJson reads isError, an object-valued structuredContent and each entry of the content array,
 * choosing the item kind from its type string. text() joins one line or block per item and appends
 * the structured value only when there is no text item.
 */
#include "core/tools/ToolCallResult.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

QByteArray decodeToolBase64(const QString &text)
{
    // Strict decoding: any character outside base64 makes the whole payload empty rather than
    // partly decoded.
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

} // namespace

ToolCallResult ToolCallResult::fromJson(const QJsonObject &result)
{
    ToolCallResult parsed;
    // A missing or non-boolean isError counts as success.
    parsed.isError = result.value(QLatin1String("isError")).toBool(false);
    const QJsonValue structured = result.value(QLatin1String("structuredContent"));
    // A structuredContent that is not an object is ignored and hasStructuredContent stays false.
    if (structured.isObject()) {
        parsed.structuredContent = structured.toObject();
        parsed.hasStructuredContent = true;
    }
    for (const QJsonValue &value : result.value(QLatin1String("content")).toArray()) {
        // An entry that is not an object reads as an empty one; its type is then empty, so it
        // becomes an Unsupported item.
        const QJsonObject object = value.toObject();
        Item item;
        item.typeName = object.value(QLatin1String("type")).toString();
        item.mimeType = object.value(QLatin1String("mimeType")).toString();
        if (item.typeName == QLatin1String("text")) {
            item.kind = Item::Kind::Text;
            item.text = object.value(QLatin1String("text")).toString();
        } else if (item.typeName == QLatin1String("image") || item.typeName == QLatin1String("audio")) {
            item.kind = item.typeName == QLatin1String("image") ? Item::Kind::Image : Item::Kind::Audio;
            item.data = decodeToolBase64(object.value(QLatin1String("data")).toString());
        } else if (item.typeName == QLatin1String("resource")) {
            const QJsonObject resource = object.value(QLatin1String("resource")).toObject();
            item.kind = Item::Kind::Resource;
            item.uri = resource.value(QLatin1String("uri")).toString();
            // The embedded resource's own mimeType replaces the one read from the outer item.
            item.mimeType = resource.value(QLatin1String("mimeType")).toString();
            item.text = resource.value(QLatin1String("text")).toString();
            if (resource.contains(QLatin1String("blob")))
                item.data = decodeToolBase64(resource.value(QLatin1String("blob")).toString());
        } else if (item.typeName == QLatin1String("resource_link")) {
            item.kind = Item::Kind::ResourceLink;
            item.uri = object.value(QLatin1String("uri")).toString();
            item.name = object.value(QLatin1String("name")).toString();
        }
        // Every entry is kept, unsupported ones included, so the items match the server's array in
        // count and order.
        parsed.content << item;
    }
    return parsed;
}

QString ToolCallResult::text() const
{
    QStringList parts;
    bool anyText = false;
    for (const Item &item : content) {
        switch (item.kind) {
        case Item::Kind::Text:
            parts << item.text;
            anyText = true;
            break;
        case Item::Kind::Image:
            // Binary items show only their type and decoded size, e.g. a 1024-byte PNG gives
            // "[image image/png, 1024 bytes]".
            parts << QStringLiteral("[image %1, %2 bytes]").arg(item.mimeType).arg(item.data.size());
            break;
        case Item::Kind::Audio:
            parts << QStringLiteral("[audio %1, %2 bytes]").arg(item.mimeType).arg(item.data.size());
            break;
        case Item::Kind::Resource:
            // An embedded resource with text shows it under a header line; one without text shows
            // its type and decoded blob size.
            if (!item.text.isEmpty())
                parts << QStringLiteral("[resource %1]\n%2").arg(item.uri, item.text);
            else
                parts
                    << QStringLiteral("[resource %1, %2, %3 bytes]").arg(item.uri, item.mimeType).arg(item.data.size());
            break;
        case Item::Kind::ResourceLink:
            parts << QStringLiteral("[link %1 %2]").arg(item.name, item.uri);
            break;
        case Item::Kind::Unsupported:
            parts << QStringLiteral("[unsupported content \"%1\"]").arg(item.typeName);
            break;
        }
    }
    // With structuredContent and, say, only an image item, the result is the image line, a
    // newline, then the compact JSON.
    if (hasStructuredContent && !anyText)
        parts << QString::fromUtf8(QJsonDocument(structuredContent).toJson(QJsonDocument::Compact));
    return parts.join(u'\n');
}
