/*
 * Posts one streaming chat request to Workers AI and turns its server-sent event reply into events
 * on a ReplyStream that the caller gets back at once. A WorkersReader, shared by the
 * HttpStreamReader handlers, holds the line decoder, the key, a first-choice-only
 * OpenAIChunkReader and two flags. Data chunks go through handleChunk, and the end of the body
 * runs handleRemainder, flushes the chunk reader and finishes the stream. Once a "[DONE]" line has
 * been read, the next data chunk stops the reader and finishes from what was already buffered.
 */
#include "core/providers/NetworkService.h"

#include "core/platform/Logging.h"
#include "core/providers/OpenAIChunkReader.h"
#include "core/providers/net/FailureCause.h"
#include "core/providers/net/HttpPolicy.h"
#include "core/providers/net/HttpStreamReader.h"
#include "core/providers/net/ReplyStream.h"
#include "core/providers/net/SseJsonReader.h"
#include "core/providers/net/SseLineDecoder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace {

// A data object that reports a failure of the service instead of reply text.
std::optional<QString> streamErrorOf(const QJsonObject &object)
{
    // Checked in order: an "error" object's message, an "error" string, then the first entry of an
    // "errors" array. A present error without a message still counts as an empty text; e.g.
    // {"errors":[{"code":7}]} gives "" rather than nullopt.
    const QJsonValue error = object.value(QStringLiteral("error"));
    if (error.isObject())
        return error.toObject().value(QStringLiteral("message")).toString();
    if (error.isString())
        return error.toString();
    const QJsonArray errors = object.value(QStringLiteral("errors")).toArray();
    if (!errors.isEmpty())
        return errors.first().toObject().value(QStringLiteral("message")).toString();
    return std::nullopt;
}

struct WorkersReader
{
    SseLineDecoder decoder;
    QString apiKey;
    OpenAIChunkReader chunks{true};
    // Set when a "[DONE]" data line is read; the next data chunk then ends the stream instead of
    // being decoded.
    bool doneSeen = false;
    // Set on an in-stream service error or an over-long line, so the end handler skips the
    // buffered remainder.
    bool failed = false;

    // One data text: answers false when the stream failed.
    bool handleData(const QString &data, ReplyStream *stream)
    {
        QString why;
        const std::optional<QJsonObject> object = SseJsonReader::objectOf(data, &why);
        // An event that doesn't parse is only logged; answering true keeps reading the following
        // lines of the chunk.
        if (!object) {
            Logging::line(lcNet, QStringLiteral("Workers AI stream: skipped unreadable event: ") + why);
            return true;
        }
        if (const auto serviceError = streamErrorOf(*object)) {
            failed = true;
            stream->fail(QStringLiteral("Stream error: ") + *serviceError,
                         FailureCause::inStream(*serviceError, {apiKey}));
            return false;
        }
        // OpenAI-shaped chunks (the compatible endpoint) or the run endpoint's "response".
        if (object->contains(QStringLiteral("choices")) || object->value(QStringLiteral("usage")).isObject())
            chunks.read(*object, stream);
        // Only when "choices" isn't an array, so an OpenAI-shaped chunk's text is not read a
        // second time here.
        if (!object->value(QStringLiteral("choices")).isArray()) {
            const QJsonValue response = object->value(QStringLiteral("response"));
            if (response.isString())
                chunks.readAnswer(response.toString(), stream);
        }
        return true;
    }

    void handleChunk(const QByteArray &chunk, ReplyStream *stream)
    {
        decoder.feed(chunk);
        // The callback answers false to stop at "[DONE]" or at a failed event; empty data lines
        // are passed over.
        const bool allRead = SseJsonReader::readDataLines(decoder, [&](const QString &data) {
            if (data == QStringLiteral("[DONE]")) {
                doneSeen = true;
                return false;
            }
            return data.isEmpty() || handleData(data, stream);
        });
        // After a stop, whether at "[DONE]" or at a failure, the too-long check is skipped.
        if (!allRead)
            return;
        if (decoder.lineTooLong()) {
            failed = true;
            stream->fail(HttpPolicy::lineTooLongError(), FailureCause::tooLarge());
        }
    }

    // The lines left when the body ended, including one without a final line feed.
    void handleRemainder(ReplyStream *stream)
    {
        // Lines without a final line feed stay in the decoder until the end; each is read like a
        // streamed line, and non-data lines, empty data and "[DONE]" are passed over.
        const QString rest = decoder.takeRemainder().trimmed();
        if (rest.isEmpty())
            return;
        const QStringList pieces = rest.split(QLatin1Char('\n'));
        for (const QString &piece : pieces) {
            const std::optional<QString> data = SseJsonReader::dataOfLine(piece);
            if (!data || data->isEmpty() || *data == QStringLiteral("[DONE]"))
                continue;
            // A service error ends the loop, so no lines after it are read.
            if (!handleData(*data, stream))
                return;
        }
    }
};

} // namespace

NetworkService::NetworkService(QNetworkAccessManager *network)
    : m_network(network)
{
}

// Answers the first choice's delta content when it is a string, otherwise the top-level "response"
// string; e.g. {"choices":[{"delta":{}}],"response":"x"} gives "x", and an object with neither
// gives nullopt.
std::optional<QString> NetworkService::_extractStreamContent(const QJsonObject &object)
{
    const QJsonArray choices = object.value(QStringLiteral("choices")).toArray();
    if (!choices.isEmpty()) {
        const QJsonValue delta = choices.first().toObject().value(QStringLiteral("delta"));
        if (delta.isObject()) {
            const QJsonValue content = delta.toObject().value(QStringLiteral("content"));
            if (content.isString())
                return content.toString();
        }
    }
    const QJsonValue response = object.value(QStringLiteral("response"));
    if (response.isString())
        return response.toString();
    return std::nullopt;
}

ReplyStream *NetworkService::postStream(const QString &url, const QString &apiKey, const QByteArray &body)
{
    auto *stream = new ReplyStream;
    QNetworkRequest request = HttpPolicy::keyedRequest(QUrl(url));
    request.setRawHeader("Authorization", "Bearer " + apiKey.toUtf8());
    request.setRawHeader("Content-Type", "application/json; charset=utf-8");
    request.setRawHeader("Accept", "text/event-stream");
    // The transfer timeout is kReceiveTimeoutMs, 600000 ms; kSendTimeoutMs, 60000 ms, is set on
    // the stream reader below.
    request.setTransferTimeout(kReceiveTimeoutMs);
    QNetworkReply *reply = m_network->post(request, body);

    auto state = std::make_shared<WorkersReader>();
    state->apiKey = apiKey;
    HttpStreamReader::Handlers handlers;
    // Only status 200 is accepted as success.
    handlers.isSuccess = [](int status) { return status == 200; };
    // The handlers are built before the HttpStreamReader exists, so onData captures a shared
    // QPointer that is filled in below and reads as null once the reader is destroyed.
    auto *readerPtr = new QPointer<HttpStreamReader>;
    std::shared_ptr<QPointer<HttpStreamReader>> reader(readerPtr);
    handlers.onData = [state, stream, reader](const QByteArray &chunk) {
        // This chunk itself is not decoded; only lines buffered before it are handled.
        if (state->doneSeen) {
            // "[DONE]" came with an earlier chunk: stop reading, handle what is buffered.
            if (*reader)
                (*reader)->stop();
            state->handleRemainder(stream);
            state->chunks.finish(stream);
            stream->finish();
            return;
        }
        state->handleChunk(chunk, stream);
    };
    handlers.onEnd = [state, stream] {
        // After a failure only finish() runs; the buffered lines and the chunk reader's tags are
        // left unread.
        if (!state->failed) {
            state->handleRemainder(stream);
            state->chunks.finish(stream);
        }
        stream->finish();
    };
    // The message carries the status and the body as UTF-8 text, e.g. "HTTP error 429: {...}".
    handlers.onHttpError = [stream](int status, const QByteArray &body, const QString &cause) {
        stream->fail(QStringLiteral("HTTP error %1: %2").arg(status).arg(QString::fromUtf8(body)), cause);
    };
    handlers.onTransportError = [stream](const QString &error, const QString &cause) {
        Logging::line(lcNet, QStringLiteral("Stream processing error: ") + error);
        stream->fail(error, cause);
    };
    *reader = new HttpStreamReader(reply, stream, std::move(handlers));
    (*reader)->setSendTimeout(kSendTimeoutMs);
    return stream;
}
