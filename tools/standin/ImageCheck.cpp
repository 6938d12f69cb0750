/*
 * Checks the pictures in the last user message of a chat request in one of three protocol shapes,
 * and reports either the first problem found or the width and height of each picture. inspect
 * parses the body and dispatches to a per-shape walker, each of which hands every picture to
 * checkPicture; answer turns a problem into a 400 reply, or the sizes into the reply pieces
 * through description. A body that is not a JSON object yields neither an error nor sizes, so the
 * scripted reply goes ahead.
 */
#include "ImageCheck.h"

#include "core/attachments/AttachmentRules.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;

namespace {

// Returns the format name compared with what AttachmentRules::imageHeader reports, or null for any
// other media type.
const char *formatOfMediaType(const std::string &mediaType)
{
    if (mediaType == "image/png")
        return "png";
    if (mediaType == "image/jpeg")
        return "jpeg";
    if (mediaType == "image/webp")
        return "webp";
    if (mediaType == "image/gif")
        return "gif";
    return nullptr;
}

// Decodes and checks one picture; an error text, or "" with its size added.
std::string checkPicture(const std::string &mediaType, const std::string &base64, ImageCheck::Result &result)
{
    // Checks run in order: known media type, strict base64 giving at least one byte, a readable
    // image header, and a format matching the label, so PNG bytes sent as image/jpeg are refused.
    const char *format = formatOfMediaType(mediaType);
    if (!format)
        return "unsupported image media type: " + mediaType;
    const auto decoded =
        QByteArray::fromBase64Encoding(QByteArray::fromStdString(base64), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return "image data is not valid base64";
    const auto header = AttachmentRules::imageHeader(decoded.decoded);
    if (!header)
        return "image data is not a readable image";
    if (header->format != QLatin1String(format))
        return "image data does not match its media type " + mediaType;
    result.sizes.emplace_back(header->size.width(), header->size.height());
    return std::string();
}

const json *lastUserMessage(const json &list, const char *roleKey)
{
    if (!list.is_array())
        return nullptr;
    // Searches from the end, so the latest user entry wins; a role that is not a string throws,
    // which inspect reports as malformed content.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (it->is_object() && it->value(roleKey, std::string()) == "user")
            return &*it;
    return nullptr;
}

std::string inspectOpenAI(const json &body, ImageCheck::Result &result)
{
    const json messages = body.value("messages", json());
    const json *message = lastUserMessage(messages, "role");
    // A plain string content carries no pictures and passes.
    if (!message || !message->contains("content") || !(*message)["content"].is_array())
        return std::string();
    for (const json &part : (*message)["content"]) {
        const std::string type = part.is_object() ? part.value("type", std::string()) : std::string();
        if (type == "text")
            continue;
        // Parts that are not objects get an empty type and so fail here.
        if (type != "image_url")
            return "unknown content part type: " + type;
        const json url = part.value("image_url", json::object());
        const std::string text = url.is_object() ? url.value("url", std::string()) : std::string();
        const std::string prefix = "data:";
        const size_t marker = text.find(";base64,");
        if (text.rfind(prefix, 0) != 0 || marker == std::string::npos)
            return "image_url is not a base64 data URL";
        // Offsets 5 and 8 are the lengths of "data:" and ";base64,": for
        // "data:image/png;base64,AAAA" the media type is "image/png" and the data "AAAA".
        if (std::string error = checkPicture(text.substr(5, marker - 5), text.substr(marker + 8), result);
            !error.empty())
            return error;
    }
    return std::string();
}

std::string inspectAnthropic(const json &body, ImageCheck::Result &result)
{
    const json messages = body.value("messages", json());
    const json *message = lastUserMessage(messages, "role");
    if (!message || !message->contains("content") || !(*message)["content"].is_array())
        return std::string();
    for (const json &block : (*message)["content"]) {
        const std::string type = block.is_object() ? block.value("type", std::string()) : std::string();
        if (type == "text")
            continue;
        if (type != "image")
            return "unknown content block type: " + type;
        const json source = block.value("source", json::object());
        // Any source type other than base64 is refused.
        if (!source.is_object() || source.value("type", std::string()) != "base64")
            return "image source must be base64";
        if (std::string error =
                checkPicture(source.value("media_type", std::string()), source.value("data", std::string()), result);
            !error.empty())
            return error;
    }
    return std::string();
}

std::string inspectGemini(const json &body, ImageCheck::Result &result)
{
    const json contents = body.value("contents", json());
    const json *content = lastUserMessage(contents, "role");
    if (!content || !content->contains("parts") || !(*content)["parts"].is_array())
        return std::string();
    for (const json &part : (*content)["parts"]) {
        // Text parts and non-object parts are skipped rather than refused, unlike in the other two
        // shapes.
        if (!part.is_object() || part.contains("text"))
            continue;
        // Accepts both the snake_case and the camelCase spellings of the inline data key and of
        // its mime type.
        const char *key = part.contains("inline_data") ? "inline_data" : "inlineData";
        const json data = part.value(key, json());
        if (!data.is_object())
            return "unknown part";
        const std::string mime = data.value("mime_type", data.value("mimeType", std::string()));
        if (std::string error = checkPicture(mime, data.value("data", std::string()), result); !error.empty())
            return error;
    }
    return std::string();
}

} // namespace

namespace ImageCheck {

Result inspect(Shape shape, const std::string &body)
{
    Result result;
    // Parsing without exceptions gives a discarded value for invalid JSON, which fails the object
    // test.
    const json parsed = json::parse(body, nullptr, false);
    if (!parsed.is_object())
        return result;
    try {
        switch (shape) {
        case Shape::OpenAI:
            result.error = inspectOpenAI(parsed, result);
            break;
        case Shape::Anthropic:
            result.error = inspectAnthropic(parsed, result);
            break;
        case Shape::Gemini:
            result.error = inspectGemini(parsed, result);
            break;
        }
    } catch (const json::exception &e) {
        result.error = std::string("malformed image content: ") + e.what();
    }
    return result;
}

std::string description(const Result &result)
{
    auto size = [](const std::pair<int, int> &s) {
        return std::to_string(s.first) + " \u00d7 " + std::to_string(s.second);
    };
    if (result.sizes.size() == 1)
        return "1 image of " + size(result.sizes.front());
    // Several sizes give e.g. "2 images: 640 × 480, 32 × 32"; an empty list would read "0 images:
    // ", but answer only calls this with at least one size.
    std::string text = std::to_string(result.sizes.size()) + " images: ";
    for (size_t i = 0; i < result.sizes.size(); ++i)
        text += (i ? ", " : "") + size(result.sizes[i]);
    return text;
}

bool answer(Shape shape, const httplib::Request &req, httplib::Response &res, ProviderScript &script)
{
    const Result result = inspect(shape, req.body);
    if (!result.error.empty()) {
        Scripted::sendJson(
            res, 400,
            json{{"error", {{"message", result.error}, {"type", "invalid_request_error"}, {"code", 400}}}}.dump());
        return true;
    }
    if (!result.sizes.empty())
        script.pieces = {description(result)};
    return false;
}

} // namespace ImageCheck
