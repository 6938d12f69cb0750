#include "core/providers/AnthropicClient.h"

#include "core/platform/CommonUtil.h"
#include "core/platform/Logging.h"
#include "core/providers/net/FailureCause.h"
#include "core/providers/net/HttpPolicy.h"
#include "core/providers/net/HttpStreamReader.h"
#include "core/providers/net/ReplyStream.h"
#include "core/providers/net/SseJsonReader.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace {

// One event object: a text piece, the end, or the failure it reports. Answers false once
// the stream has ended.
bool handleEventObject(const QJsonObject &object, ReplyStream *stream, const QString &apiKey)
{
    // The JSON "type" repeats the event name; it is the one to trust.
    const QString type = object.value(QStringLiteral("type")).toString();
    if (type == QStringLiteral("content_block_delta")) {
        const QJsonObject delta = object.value(QStringLiteral("delta")).toObject();
        if (delta.value(QStringLiteral("type")).toString() == QStringLiteral("text_delta"))
            stream->addPiece(delta.value(QStringLiteral("text")).toString());
    } else if (type == QStringLiteral("error")) {
        const QJsonObject err = object.value(QStringLiteral("error")).toObject();
        const QString message = err.value(QStringLiteral("message")).toString();
        stream->fail(err.value(QStringLiteral("type")).toString() + QStringLiteral(": ") + message,
                     FailureCause::inStream(message, {apiKey}));
        return false;
    } else if (type == QStringLiteral("message_stop")) {
        stream->finish();
        return false;
    }
    return true;
}

} // namespace

AnthropicClient::AnthropicClient(const QString &apiKey, const QString &baseUrl, QNetworkAccessManager *network)
    : m_apiKey(apiKey)
    , m_baseUrl(baseUrl)
    , m_network(network)
{
    Logging::registerSecret(apiKey);
}

QString AnthropicClient::messagesUrl() const
{
    return CommonUtil::joinUrl(m_baseUrl, QStringLiteral("/v1/messages"));
}

ReplyStream *AnthropicClient::createMessageStream(const QByteArray &body)
{
    auto *stream = new ReplyStream;
    QNetworkRequest request = HttpPolicy::keyedRequest(QUrl(messagesUrl()));
    request.setRawHeader("x-api-key", m_apiKey.toUtf8());
    request.setRawHeader("anthropic-version", kApiVersion);
    request.setRawHeader("content-type", "application/json");
    request.setRawHeader("accept", "text/event-stream");
    QNetworkReply *reply = m_network->post(request, body);

    auto state = std::make_shared<SseJsonReader>(
        QStringLiteral("Anthropic"), false,
        [apiKey = m_apiKey](const QJsonObject &object, const QString &, ReplyStream *to) {
            return handleEventObject(object, to, apiKey);
        });
    HttpStreamReader::Handlers handlers = HttpStreamReader::failingInto(stream);
    handlers.onData = [state, stream](const QByteArray &chunk) { state->handleChunk(chunk, stream); };
    handlers.onEnd = [state, stream] { state->handleEnd(stream); };
    new HttpStreamReader(reply, stream, std::move(handlers));
    return stream;
}
