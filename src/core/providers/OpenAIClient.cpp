#include "core/providers/OpenAIClient.h"

#include "core/platform/CommonUtil.h"
#include "core/platform/Logging.h"
#include "core/providers/net/FailureCause.h"
#include "core/providers/net/HttpPolicy.h"
#include "core/providers/net/HttpStreamReader.h"
#include "core/providers/net/ReplyStream.h"
#include "core/providers/net/SseJsonReader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUuid>

namespace {

// One chunk object of the stream: its pieces, or the failure it reports. Answers false
// once the stream has failed.
bool handleChunkObject(const QJsonObject &chunk, const QString &data, ReplyStream *stream, const QString &apiKey)
{
    const QJsonArray choices = chunk.value(QStringLiteral("choices")).toArray();
    bool errorFinish = false;
    for (const QJsonValue &choice : choices) {
        if (choice.toObject().value(QStringLiteral("finish_reason")).toString() == QStringLiteral("error"))
            errorFinish = true;
    }
    const QJsonValue errorValue = chunk.value(QStringLiteral("error"));
    if (errorValue.isObject() || chunk.value(QStringLiteral("object")).toString() == QStringLiteral("error") ||
        errorFinish) {
        QString message = errorValue.toObject().value(QStringLiteral("message")).toString();
        if (message.isEmpty())
            message = chunk.value(QStringLiteral("message")).toString();
        if (message.isEmpty())
            message = data;
        stream->fail(QStringLiteral("Stream error: ") + message, FailureCause::inStream(message, {apiKey}));
        return false;
    }
    for (const QJsonValue &choice : choices) {
        const QJsonValue content =
            choice.toObject().value(QStringLiteral("delta")).toObject().value(QStringLiteral("content"));
        if (content.isString() && !content.toString().isEmpty())
            stream->addPiece(content.toString());
    }
    return true;
}

} // namespace

OpenAIClient::OpenAIClient(const QString &apiKey, const QString &baseUrl, Headers extraHeaders,
                           QNetworkAccessManager *network)
    : m_apiKey(apiKey)
    , m_baseUrl(baseUrl)
    , m_extraHeaders(std::move(extraHeaders))
    , m_network(network)
{
    Logging::registerSecret(apiKey);
}

QString OpenAIClient::chatCompletionsUrl() const
{
    return CommonUtil::joinUrl(m_baseUrl, QStringLiteral("/chat/completions"));
}

ReplyStream *OpenAIClient::createChatCompletionStream(const QByteArray &body)
{
    auto *stream = new ReplyStream;
    QNetworkRequest request = HttpPolicy::keyedRequest(QUrl(chatCompletionsUrl()));
    request.setRawHeader("Accept", "text/event-stream");
    request.setRawHeader("Content-Type", "application/json");
    // A local server may take no key: then no Authorization header at all.
    if (!m_apiKey.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + m_apiKey.toUtf8());
    for (const auto &[name, value] : m_extraHeaders)
        request.setRawHeader(name, value);
    request.setRawHeader("X-Request-ID", QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8());
    QNetworkReply *reply = m_network->post(request, body);

    auto state = std::make_shared<SseJsonReader>(
        QStringLiteral("OpenAI"), true,
        [apiKey = m_apiKey](const QJsonObject &chunk, const QString &data, ReplyStream *to) {
            return handleChunkObject(chunk, data, to, apiKey);
        });
    HttpStreamReader::Handlers handlers = HttpStreamReader::failingInto(stream);
    handlers.onData = [state, stream](const QByteArray &chunk) { state->handleChunk(chunk, stream); };
    handlers.onEnd = [state, stream] { state->handleEnd(stream); };
    new HttpStreamReader(reply, stream, std::move(handlers));
    return stream;
}
