/*
 * Builds the JSON request bodies for the OpenAI-compatible, DashScope, Anthropic and Gemini
 * services from one ChatRequest. The history is a list of maps read through their "role" and
 * "content" keys. The new message always comes last as the user's, and all of its pictures must
 * load or std::runtime_error is thrown before any body exists. openai and anthropic share
 * userAssistantMessages with a service-specific content shape, while dashscope and gemini map
 * roles themselves; ordered_json keeps keys in insertion order in the dumped text.
 */
#include "core/providers/RequestBodies.h"

#include "core/providers/ImageParts.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

using json = nlohmann::ordered_json;

namespace {

QString roleOfEntry(const QVariantMap &entry)
{
    return entry.value(QStringLiteral("role")).toString();
}
std::string contentOfEntry(const QVariantMap &entry)
{
    return entry.value(QStringLiteral("content")).toString().toStdString();
}

QList<ImageParts::Part> newMessageImages(const QStringList &names)
{
    // Every name must load; a single missing one fails the whole request.
    auto parts = ImageParts::load(names);
    if (!parts)
        throw std::runtime_error("an attached image is no longer in the image folder");
    return *parts;
}

using ContentShape = json (*)(const std::string &, const QList<ImageParts::Part> &);

// OpenAI-compatible and Anthropic: everything that is not the user speaks as the assistant.
// Only the user's messages carry pictures.
json userAssistantMessages(const ChatRequest &request, ContentShape shape)
{
    // Any role other than "user", a missing one included, is sent as "assistant" with plain text;
    // only user entries pass their pictures to the shape function.
    json messages = json::array();
    for (const QVariantMap &entry : request.history) {
        const bool user = roleOfEntry(entry) == QStringLiteral("user");
        messages.push_back({{"role", user ? "user" : "assistant"},
                            {"content", user ? shape(contentOfEntry(entry), ImageParts::ofHistoryEntry(entry))
                                             : json(contentOfEntry(entry))}});
    }
    messages.push_back(
        {{"role", "user"}, {"content", shape(request.text.toStdString(), newMessageImages(request.images))}});
    return messages;
}

QByteArray dumped(const json &body)
{
    return QByteArray::fromStdString(body.dump());
}

} // namespace

namespace RequestBodies {

QByteArray openai(const ChatRequest &request)
{
    json messages = userAssistantMessages(request, &ImageParts::openAIContent);
    // The system message is put in front after the list is built, so it always leads.
    if (!request.systemPrompt.isEmpty())
        messages.insert(messages.begin(), json{{"role", "system"}, {"content", request.systemPrompt.toStdString()}});
    json body;
    body["model"] = request.modelId.toStdString();
    body["messages"] = std::move(messages);
    body["temperature"] = request.temperature;
    body["stream"] = true;
    // The usage option is only written when asked for; OpenAIClient looks for this key to decide
    // whether a refused request may be retried without it.
    if (request.options.includeUsage)
        body["stream_options"] = {{"include_usage", true}};
    return dumped(body);
}

QByteArray dashscope(const ChatRequest &request)
{
    json messages = json::array();
    if (!request.systemPrompt.isEmpty())
        messages.push_back({{"role", "system"}, {"content", request.systemPrompt.toStdString()}});
    for (const QVariantMap &entry : request.history) {
        // An entry without a role speaks as the user; any other role, "system" included, is kept
        // as written, and only user entries carry pictures.
        const QString role = entry.contains(QStringLiteral("role")) ? roleOfEntry(entry) : QStringLiteral("user");
        const std::string text = contentOfEntry(entry);
        messages.push_back({{"role", role.toStdString()},
                            {"content", role == QLatin1String("user")
                                            ? ImageParts::openAIContent(text, ImageParts::ofHistoryEntry(entry))
                                            : json(text)}});
    }
    messages.push_back(
        {{"role", "user"},
         {"content", ImageParts::openAIContent(request.text.toStdString(), newMessageImages(request.images))}});
    json body;
    body["model"] = request.modelId.toStdString();
    body["messages"] = std::move(messages);
    body["stream"] = true;
    // DashScope bodies always ask for usage.
    body["stream_options"] = {{"include_usage", true}};
    return dumped(body);
}

QByteArray anthropic(const ChatRequest &request)
{
    json body;
    body["model"] = request.modelId.toStdString();
    if (!request.systemPrompt.isEmpty())
        body["system"] = request.systemPrompt.toStdString();
    body["messages"] = userAssistantMessages(request, &ImageParts::anthropicContent);
    if (request.options.thinking) {
        // The budget stays at least the service's minimum and below the reply's limit; with
        // thinking on the service takes no temperature but 1.
        constexpr qint64 kMinBudget = 1024;
        constexpr qint64 kDefaultBudget = 8192;
        // E.g. with no budget set and maxTokens 4096, the budget starts at 8192 and is cut to
        // max(1024, 2048) = 2048, and max_tokens stays 4096. With maxTokens 1000 the cut gives
        // 1024, still not below 1000, so max_tokens becomes 2048.
        qint64 budget =
            qMax(kMinBudget, request.options.thinkingBudget > 0 ? request.options.thinkingBudget : kDefaultBudget);
        qint64 maxTokens = request.maxTokens;
        if (budget >= maxTokens)
            budget = qMax(kMinBudget, maxTokens / 2);
        if (budget >= maxTokens)
            maxTokens = budget * 2;
        body["max_tokens"] = maxTokens;
        body["temperature"] = 1;
        body["thinking"] = {{"type", "enabled"}, {"budget_tokens", budget}};
    } else {
        // Without thinking, max_tokens and temperature go out as requested.
        body["max_tokens"] = request.maxTokens;
        body["temperature"] = request.temperature;
    }
    body["stream"] = true;
    return dumped(body);
}

QByteArray gemini(const ChatRequest &request)
{
    json contents = json::array();
    for (const QVariantMap &entry : request.history) {
        const QString r = roleOfEntry(entry);
        const bool user = r == QStringLiteral("user");
        const QList<ImageParts::Part> pictures = user ? ImageParts::ofHistoryEntry(entry) : QList<ImageParts::Part>();
        // Entries with no role, or with empty text and no pictures, are left out; the new message
        // is always sent, even when empty.
        if (r.isEmpty() || (entry.value(QStringLiteral("content")).toString().isEmpty() && pictures.isEmpty()))
            continue;
        // Any role other than "user" becomes "model".
        contents.push_back(
            {{"parts", ImageParts::geminiParts(contentOfEntry(entry), pictures)}, {"role", user ? "user" : "model"}});
    }
    contents.push_back(
        {{"parts", ImageParts::geminiParts(request.text.toStdString(), newMessageImages(request.images))},
         {"role", "user"}});
    json body;
    body["contents"] = std::move(contents);
    body["generationConfig"] = {{"temperature", request.temperature}, {"maxOutputTokens", request.maxTokens}};
    if (request.options.thinking) {
        json config{{"includeThoughts", true}};
        // A budget of zero or less leaves thinkingBudget out, so only includeThoughts is sent.
        if (request.options.thinkingBudget > 0)
            config["thinkingBudget"] = request.options.thinkingBudget;
        body["generationConfig"]["thinkingConfig"] = std::move(config);
    }
    // The system prompt goes out as one text part in systemInstruction, not as a message.
    if (!request.systemPrompt.isEmpty())
        body["systemInstruction"] = {{"parts", json::array({{{"text", request.systemPrompt.toStdString()}}})}};
    return dumped(body);
}

} // namespace RequestBodies
