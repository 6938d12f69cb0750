/*
 * Sends chat requests to DashScope (Qwen) and reads the streamed reply into a ReplyStream. The
 * body is built first through RequestBodies::dashscope with this client's model, then posted with
 * bearer and event-stream headers. A shared QwenReader decodes each data chunk into lines, fails
 * the stream on an in-stream error object and passes every other parsed object to a
 * first-choice-only OpenAIChunkReader. At the end of the body the chunk reader is flushed and the
 * stream finished; HTTP errors give a separate message for status 401.
 */
#include "core/providers/QwenService.h"

#include "core/platform/Logging.h"
#include "core/providers/OpenAIChunkReader.h"
#include "core/providers/RequestBodies.h"
#include "core/providers/net/FailureCause.h"
#include "core/providers/net/HttpPolicy.h"
#include "core/providers/net/HttpStreamReader.h"
#include "core/providers/net/ReplyStream.h"
#include "core/providers/net/SseJsonReader.h"
#include "core/providers/net/SseLineDecoder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace {

// Base URL and path joined as text; a "//" after the scheme collapses to "/".
QString joinUrl(const QString &base, const QString &path)
{
    QString url = base + path;
    const qsizetype scheme = url.indexOf(QStringLiteral("://"));
    const qsizetype from = scheme < 0 ? 0 : scheme + 3;
    QString rest = url.mid(from);
    while (rest.contains(QStringLiteral("//")))
        rest.replace(QStringLiteral("//"), QStringLiteral("/"));
    return url.left(from) + rest;
}

// Per-call state of one reply: the line buffer over the shared decoder.
struct QwenReader
{
    SseLineDecoder decoder;
    QString apiKey;
    OpenAIChunkReader chunks{true};

    void handleChunk(const QByteArray &chunk, ReplyStream *stream)
    {
        decoder.feed(chunk);
        // Local to each chunk: it only keeps this chunk's too-long check from failing the stream a
        // second time.
        bool failed = false;
        SseJsonReader::readDataLines(decoder, [&](const QString &data) {
            // Lines after "[DONE]" stay buffered and are handled with the next chunk.
            if (data == QStringLiteral("[DONE]"))
                return false;
            QString why;
            const std::optional<QJsonObject> object = SseJsonReader::objectOf(data, &why);
            // An unparsable event is logged and skipped, and reading goes on with the next line.
            if (!object) {
                Logging::line(lcNet, QStringLiteral("DashScope stream: skipped unreadable event: ") + why);
                return true;
            }
            // A service error inside the stream must not look like a finished reply.
            if (object->value(QStringLiteral("error")).isObject()) {
                const QString message =
                    object->value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
                stream->fail(QStringLiteral("Qwen API error: ") + message, FailureCause::inStream(message, {apiKey}));
                failed = true;
                return false;
            }
            chunks.read(*object, stream);
            return true;
        });
        // The too-long check also runs after a "[DONE]" stop, since only a failure in this chunk
        // skips it.
        if (!failed && decoder.lineTooLong())
            stream->fail(HttpPolicy::lineTooLongError(), FailureCause::tooLarge());
    }
};

} // namespace

QwenService::QwenService(const QString &apiKey, const QString &baseUrl, const QString &path, const QString &model,
                         QNetworkAccessManager *network)
    : m_apiKey(apiKey)
    , m_baseUrl(baseUrl)
    , m_path(path)
    , m_model(model)
    , m_network(network)
{
    Logging::registerSecret(apiKey);
}

QString QwenService::requestUrl() const
{
    return joinUrl(m_baseUrl, m_path);
}

// The model is left unset here; requestBody(ChatRequest) fills it from m_model.
ChatRequest QwenService::requestOf(const QString &message, const QList<QVariantMap> &history,
                                   const QString &systemPrompt, const QStringList &images)
{
    ChatRequest request;
    request.systemPrompt = systemPrompt;
    request.history = history;
    request.text = message;
    request.images = images;
    return request;
}

QByteArray QwenService::requestBody(const QString &message, const QList<QVariantMap> &history,
                                    const QString &systemPrompt, const QStringList &images) const
{
    return requestBody(requestOf(message, history, systemPrompt, images));
}

// Taken by value so the model can be set without touching the caller's request.
QByteArray QwenService::requestBody(ChatRequest request) const
{
    request.modelId = m_model;
    return RequestBodies::dashscope(request);
}

ReplyStream *QwenService::chatStream(const QString &message, const QList<QVariantMap> &history,
                                     const QString &systemPrompt, const QStringList &images)
{
    return chatStream(requestOf(message, history, systemPrompt, images));
}

ReplyStream *QwenService::chatStream(const ChatRequest &chatRequest)
{
    // Built first: a missing picture throws before anything is posted.
    const QByteArray body = requestBody(chatRequest);
    auto *stream = new ReplyStream;
    QNetworkRequest request = HttpPolicy::keyedRequest(QUrl(requestUrl()));
    request.setRawHeader("Authorization", "Bearer " + m_apiKey.toUtf8());
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Accept", "text/event-stream");
    request.setRawHeader("Cache-Control", "no-cache");
    request.setRawHeader("Connection", "keep-alive");
    QNetworkReply *reply = m_network->post(request, body);

    auto reader = std::make_shared<QwenReader>();
    reader->apiKey = m_apiKey;
    HttpStreamReader::Handlers handlers;
    handlers.onData = [reader, stream](const QByteArray &chunk) { reader->handleChunk(chunk, stream); };
    // The chunk reader is flushed before finish() so text held by the tag reader reaches the
    // stream; this runs even after an in-stream failure.
    handlers.onEnd = [reader, stream] {
        reader->chunks.finish(stream);
        stream->finish();
    };
    handlers.onHttpError = [stream](int status, const QByteArray &body, const QString &cause) {
        // Only 401 gets its own message; every other status carries the status and the body text.
        if (status == 401)
            stream->fail(QStringLiteral("Invalid Qwen API key. Please check your credentials."), cause);
        else
            stream->fail(QStringLiteral("Qwen API error: HTTP status %1: %2").arg(status).arg(QString::fromUtf8(body)),
                         cause);
    };
    handlers.onTransportError = [stream](const QString &error, const QString &cause) {
        stream->fail(QStringLiteral("Qwen API error: ") + error, cause);
    };
    new HttpStreamReader(reply, stream, std::move(handlers));
    return stream;
}
