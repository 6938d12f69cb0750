#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include <optional>

// The pictures of a message as the providers' request bodies carry them: read from the
// image store and base64-encoded, in the content shape of each protocol.
namespace ImageParts {

struct Part
{
    QString mediaType;
    std::string base64;
};

// The stored images behind `names`; none when one of them is missing or unreadable (a
// message is not sent without a picture the user attached).
std::optional<QList<Part>> load(const QStringList &names);
// The images a history entry names (its optional "images" list); missing ones are left out.
QList<Part> ofHistoryEntry(const QVariantMap &entry);

// OpenAI-compatible (also DeepSeek, OpenRouter, DashScope): the text and `image_url` parts
// with data URLs; the plain text when there are no images.
nlohmann::ordered_json openAIContent(const std::string &text, const QList<Part> &images);
// Anthropic: base64 `image` blocks followed by the text block.
nlohmann::ordered_json anthropicContent(const std::string &text, const QList<Part> &images);
// Gemini: the text part followed by `inline_data` parts.
nlohmann::ordered_json geminiParts(const std::string &text, const QList<Part> &images);

} // namespace ImageParts
