/*
 * Turns stored image names into base64 parts and wraps them, with a message's text, in the content
 * shape each provider protocol expects. load and ofHistoryEntry both read bytes through ImageStore
 * and differ only on a missing image: load gives up on the whole set, while ofHistoryEntry skips
 * that image and keeps the rest. The three content builders take the text and those parts. The
 * OpenAI and Anthropic builders return a bare string when there are no images, while the Gemini
 * builder always returns an array of parts.
 */
#include "core/providers/ImageParts.h"

#include "core/attachments/ImageStore.h"

using json = nlohmann::ordered_json;

namespace ImageParts {

std::optional<QList<Part>> load(const QStringList &names)
{
    QList<Part> parts;
    for (const QString &name : names) {
        const auto bytes = ImageStore::read(name);
        // One unreadable name discards every part already read. An empty name list yields an empty
        // list, not nullopt, so the caller can still send a message that has no pictures.
        if (!bytes)
            return std::nullopt;
        parts.append(Part{ImageStore::mediaTypeOf(name), bytes->toBase64().toStdString()});
    }
    return parts;
}

QList<Part> ofHistoryEntry(const QVariantMap &entry)
{
    QList<Part> parts;
    for (const QString &name : ImageStore::namesOf(entry.value(QStringLiteral("images")))) {
        if (const auto bytes = ImageStore::read(name))
            parts.append(Part{ImageStore::mediaTypeOf(name), bytes->toBase64().toStdString()});
    }
    return parts;
}

json openAIContent(const std::string &text, const QList<Part> &images)
{
    if (images.isEmpty())
        return text;
    json content = json::array();
    if (!text.empty())
        content.push_back({{"type", "text"}, {"text", text}});
    for (const Part &image : images)
        content.push_back(
            {{"type", "image_url"},
             {"image_url", {{"url", "data:" + image.mediaType.toStdString() + ";base64," + image.base64}}}});
    return content;
}

json anthropicContent(const std::string &text, const QList<Part> &images)
{
    if (images.isEmpty())
        return text;
    json content = json::array();
    for (const Part &image : images)
        content.push_back(
            {{"type", "image"},
             {"source", {{"type", "base64"}, {"media_type", image.mediaType.toStdString()}, {"data", image.base64}}}});
    // An empty text block is refused; a picture may go alone.
    if (!text.empty())
        content.push_back({{"type", "text"}, {"text", text}});
    return content;
}

json geminiParts(const std::string &text, const QList<Part> &images)
{
    json parts = json::array();
    // The text part is kept when there is text, or when there are no images, so the array is never
    // empty. With images and empty text, only inline_data parts are sent.
    if (!text.empty() || images.isEmpty())
        parts.push_back({{"text", text}});
    for (const Part &image : images)
        parts.push_back({{"inline_data", {{"mime_type", image.mediaType.toStdString()}, {"data", image.base64}}}});
    return parts;
}

} // namespace ImageParts
