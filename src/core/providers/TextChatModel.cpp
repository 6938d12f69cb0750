/*
 * Keeps a chat conversation for one model on a per-account run endpoint and streams each reply.
 * The constructor checks the account ID and key, then builds the endpoint. chatStream first
 * appends the user message, so requestBody sends it along with the rest of the history. It then
 * collects the streamed pieces and appends the assistant reply only when the stream ends without
 * an error.
 */
#include "core/providers/TextChatModel.h"

#include "core/platform/Logging.h"
#include "core/providers/net/ReplyStream.h"

#include <stdexcept>

TextChatModel::TextChatModel(const QString &accountId, const QString &apiKey, const QString &baseUrl, qint64 maxTokens,
                             const QString &model, double temperature, QNetworkAccessManager *network)
    : m_accountId(accountId)
    , m_apiKey(apiKey)
    , m_model(model)
    , m_networkService(network)
    , m_maxTokens(maxTokens)
    , m_temperature(temperature)
{
    if (accountId.trimmed().isEmpty())
        throw std::runtime_error("Account ID cannot be empty");
    if (apiKey.trimmed().isEmpty())
        throw std::runtime_error("API Key cannot be empty");
    Logging::registerSecret(apiKey);
    // With base B and account A this gives "B/client/v4/accounts/A/ai/run"; requestUrl then adds
    // "/" and the model name.
    m_baseUrl = baseUrl + QStringLiteral("/client/v4/accounts/") + accountId + QStringLiteral("/ai/run");
}

void TextChatModel::loadMessages(const QList<QVariantMap> &history)
{
    // Built in a local list and moved in at the end, so an entry that makes fromJson throw leaves
    // m_messages as it was.
    QList<ChatMessage> messages;
    messages.reserve(history.size());
    for (const QVariantMap &entry : history)
        messages.append(ChatMessage::fromJson(entry));
    m_messages = std::move(messages);
}

QByteArray TextChatModel::requestBody() const
{
    // The system prompt goes first on each request but is never stored in m_messages, so a new
    // prompt applies from the next request on.
    auto messages = nlohmann::ordered_json::array();
    if (!m_systemPrompt.isEmpty())
        messages.push_back(ChatMessage{Role::system, m_systemPrompt}.toJson());
    for (const ChatMessage &message : m_messages)
        messages.push_back(message.toJson());
    nlohmann::ordered_json body;
    body["messages"] = std::move(messages);
    body["max_tokens"] = m_maxTokens;
    body["temperature"] = m_temperature;
    body["stream"] = true;
    return QByteArray::fromStdString(body.dump());
}

ReplyStream *TextChatModel::chatStream(const QString &message)
{
    // Appended before requestBody() is built so the request carries it; it stays in the history
    // even if the reply then fails.
    m_messages.append(ChatMessage{Role::user, message});
    auto *stream = new ReplyStream;
    ReplyStream *inner = m_networkService.postStream(requestUrl(), m_apiKey, requestBody());
    // Shared so that every copy of the lambdas below sees the same reply text and error flag.
    auto reply = std::make_shared<QString>();
    auto failed = std::make_shared<bool>(false);
    QObject::connect(inner, &ReplyStream::pieceReceived, stream, [reply](const QString &piece) { *reply += piece; });
    QObject::connect(inner, &ReplyStream::errorOccurred, stream, [failed] { *failed = true; });
    // Only a reply that ended on its own joins the conversation; a cancelled one never
    // reaches `finished`.
    std::weak_ptr<bool> alive = m_alive;
    // If this model is destroyed before the stream ends, alive.lock() fails and `this` is never
    // touched.
    QObject::connect(inner, &ReplyStream::finished, stream, [this, alive, reply, failed] {
        if (!*failed && alive.lock())
            m_messages.append(ChatMessage{Role::assistant, *reply});
    });
    // Passes the inner stream's events on to the returned stream, with each error text prefixed.
    stream->forwardFrom(inner, [](const QString &error) { return QStringLiteral("Error in chat stream: ") + error; });
    return stream;
}
