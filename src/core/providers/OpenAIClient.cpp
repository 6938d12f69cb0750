/*
 * Posts streaming chat requests to an OpenAI-compatible server and reads the reply into a
 * ReplyStream. createChatCompletionStream copies the client's settings into an OpenAIPost value
 * and calls postChatRequest. That function builds the request, hands each parsed event object to
 * handleChunkObject through an SseJsonReader, and flushes a per-post OpenAIChunkReader before the
 * stream finishes. When a body asks for usage and the server answers with a 400 naming the option,
 * the base URL is recorded in a process-wide set and the request is posted once more without
 * stream_options into the same stream. Later requests to that base URL drop the option up front.
 */
#include "core/providers/OpenAIClient.h"

#include "core/platform/CommonUtil.h"
#include "core/platform/Logging.h"
#include "core/providers/OpenAIChunkReader.h"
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
#include <QPointer>
#include <QSet>
#include <QUuid>

namespace {

// One chunk object of the stream: its events, or the failure it reports. Answers false
// once the stream has failed.
bool handleChunkObject(const QJsonObject &chunk, const QString &data, ReplyStream *stream, const QString &apiKey,
                       OpenAIChunkReader &reader)
{
    // Any choice with finish_reason "error" marks the chunk as failed, even when other choices
    // carry text.
    const QJsonArray choices = chunk.value(QStringLiteral("choices")).toArray();
    bool errorFinish = false;
    for (const QJsonValue &choice : choices) {
        if (choice.toObject().value(QStringLiteral("finish_reason")).toString() == QStringLiteral("error"))
            errorFinish = true;
    }
    const QJsonValue errorValue = chunk.value(QStringLiteral("error"));
    // The message falls back from error.message to a top-level message to the raw data text; e.g.
    // {"object":"error","message":"bad"} fails with "Stream error: bad".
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
    // Only a chunk with no failure sign reaches the reader, so no part of a failing chunk is
    // emitted.
    reader.read(chunk, stream);
    return true;
}

// Base URLs whose server refused the usage option; asked without it from then on.
QSet<QString> &serversWithoutUsageOption()
{
    // A function-local static, so one set is shared by every client for the life of the process;
    // only forgetRefusedUsageOptions clears it.
    static QSet<QString> urls;
    return urls;
}

// A 400 whose text names the option is the server refusing it, not the request.
bool refusesUsageOption(int status, const QByteArray &body)
{
    // Both tests are needed: e.g. a 400 reading "unknown field stream_options" is a refusal, while
    // a 400 about the model or a 422 naming the option goes on as an ordinary HTTP error.
    return status == 400 && (body.contains("stream_options") || body.contains("include_usage"));
}

QByteArray withoutUsageOption(const QByteArray &body)
{
    // Only the top-level stream_options key is removed and the body is written compact; a body
    // that isn't a JSON object comes out as {}.
    QJsonObject object = QJsonDocument::fromJson(body).object();
    object.remove(QStringLiteral("stream_options"));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Where a request goes, kept by value: a retry may run after the client is gone.
struct OpenAIPost
{
    QString apiKey;
    QString baseUrl;
    QString url;
    OpenAIClient::Headers headers;
    QPointer<QNetworkAccessManager> network;
};

void postChatRequest(const OpenAIPost &target, const QByteArray &body, ReplyStream *stream, bool retryWithoutUsage)
{
    // A retry can run after the manager is gone; the QPointer is then null, and the stream fails
    // without a post.
    if (!target.network) {
        stream->fail(QStringLiteral("the network is gone"));
        return;
    }
    QNetworkRequest request = HttpPolicy::keyedRequest(QUrl(target.url));
    request.setRawHeader("Accept", "text/event-stream");
    request.setRawHeader("Content-Type", "application/json");
    // A local server may take no key: then no Authorization header at all.
    if (!target.apiKey.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + target.apiKey.toUtf8());
    // Extra headers are set after the defaults, so one with a default's name replaces it.
    for (const auto &[name, value] : target.headers)
        request.setRawHeader(name, value);
    // A fresh identifier for each post, so a retry carries a different one from the refused
    // request.
    request.setRawHeader("X-Request-ID", QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8());
    QNetworkReply *reply = target.network->post(request, body);

    // One chunk reader per post, shared by the event callback and the before-finish step, so its
    // tag reader is flushed once the body ends.
    auto chunks = std::make_shared<OpenAIChunkReader>();
    auto state = std::make_shared<SseJsonReader>(
        QStringLiteral("OpenAI"), true,
        [apiKey = target.apiKey, chunks](const QJsonObject &chunk, const QString &data, ReplyStream *to) {
            return handleChunkObject(chunk, data, to, apiKey, *chunks);
        });
    state->setBeforeFinish([chunks](ReplyStream *to) { chunks->finish(to); });
    HttpStreamReader::Handlers handlers = HttpStreamReader::failingInto(stream);
    handlers.onData = [state, stream](const QByteArray &chunk) { state->handleChunk(chunk, stream); };
    handlers.onEnd = [state, stream] { state->handleEnd(stream); };
    // Only the first post wraps the error handler; the retry passes false, so a second refusal
    // fails through the default handler instead of posting again.
    if (retryWithoutUsage) {
        auto failHttp = handlers.onHttpError;
        handlers.onHttpError = [target, failHttp, body, stream](int status, const QByteArray &errorBody,
                                                                const QString &cause) {
            if (!refusesUsageOption(status, errorBody)) {
                failHttp(status, errorBody, cause);
                return;
            }
            serversWithoutUsageOption().insert(target.baseUrl);
            // The same stream is reused, so the caller's stream keeps receiving from the new
            // reply.
            postChatRequest(target, withoutUsageOption(body), stream, false);
        };
    }
    new HttpStreamReader(reply, stream, std::move(handlers));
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

bool OpenAIClient::takesUsageOption(const QString &baseUrl)
{
    return !serversWithoutUsageOption().contains(baseUrl);
}

void OpenAIClient::forgetRefusedUsageOptions()
{
    serversWithoutUsageOption().clear();
}

ReplyStream *OpenAIClient::createChatCompletionStream(const QByteArray &body)
{
    auto *stream = new ReplyStream;
    // A plain byte search for the quoted key, which is what RequestBodies::openai writes when
    // usage is asked for.
    const bool asksUsage = body.contains("\"stream_options\"");
    OpenAIPost target{m_apiKey, m_baseUrl, chatCompletionsUrl(), m_extraHeaders, m_network};
    // A base URL that refused before gets the stripped body with no retry; otherwise a retry is
    // allowed only when the option is present.
    if (asksUsage && !takesUsageOption(m_baseUrl))
        postChatRequest(target, withoutUsageOption(body), stream, false);
    else
        postChatRequest(target, body, stream, asksUsage);
    return stream;
}
