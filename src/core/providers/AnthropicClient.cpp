/*
 * Streams one Anthropic messages reply into a ReplyStream. createMessageStream posts the body with
 * the key and protocol headers, then hands the network reply to an HttpStreamReader whose data and
 * end handlers feed an SseJsonReader. The reader gives each event's JSON object to
 * handleAnthropicEvent, which turns it into answer text, thinking, tool-call pieces, usage, a
 * finish reason, a failure or the end. Both handlers hold the reader by shared_ptr, so it lives as
 * long as either of them, and the stream is returned right after the post, before any byte has
 * arrived.
 */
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

// Cache reads and cache writes are kept in their own fields, apart from the plain input count.
ReplyUsage anthropicUsageOf(const QJsonObject &usage)
{
    ReplyUsage counts;
    counts.inputTokens = ReplyUsage::countOf(usage.value(QStringLiteral("input_tokens")));
    counts.outputTokens = ReplyUsage::countOf(usage.value(QStringLiteral("output_tokens")));
    counts.cachedTokens = ReplyUsage::countOf(usage.value(QStringLiteral("cache_read_input_tokens")));
    counts.cacheWriteTokens = ReplyUsage::countOf(usage.value(QStringLiteral("cache_creation_input_tokens")));
    return counts;
}

// One event object: answer or thinking text, a tool-call piece, usage, the end, or the
// failure it reports. Answers false once the stream has ended.
bool handleAnthropicEvent(const QJsonObject &object, ReplyStream *stream, const QString &apiKey)
{
    // The JSON "type" repeats the event name; it is the one to trust.
    const QString type = object.value(QStringLiteral("type")).toString();
    // The content block's position. The start and the deltas of one tool call share it, and only
    // this index ties the argument fragments to their tool_use start. An event without an index
    // reads as 0.
    const int index = object.value(QStringLiteral("index")).toInt();
    if (type == QStringLiteral("content_block_delta")) {
        const QJsonObject delta = object.value(QStringLiteral("delta")).toObject();
        const QString kind = delta.value(QStringLiteral("type")).toString();
        if (kind == QStringLiteral("text_delta")) {
            stream->addPiece(delta.value(QStringLiteral("text")).toString());
        } else if (kind == QStringLiteral("thinking_delta")) {
            stream->addThinking(delta.value(QStringLiteral("thinking")).toString());
        } else if (kind == QStringLiteral("signature_delta")) {
            // The signature that closes a thinking block is passed on as its own event, not as
            // text.
            stream->addEvent(
                ReplyEvent{ReplyEvent::Kind::ThinkingSignature, delta.value(QStringLiteral("signature")).toString()});
        } else if (kind == QStringLiteral("input_json_delta")) {
            // Argument fragments are partial JSON text with no id or name; they are passed on
            // piece by piece, not joined here.
            stream->addToolCall(ToolCallPiece{index, {}, {}, delta.value(QStringLiteral("partial_json")).toString()});
        }
    } else if (type == QStringLiteral("content_block_start")) {
        const QJsonObject block = object.value(QStringLiteral("content_block")).toObject();
        const QString kind = block.value(QStringLiteral("type")).toString();
        if (kind == QStringLiteral("redacted_thinking")) {
            stream->addEvent(
                ReplyEvent{ReplyEvent::Kind::RedactedThinking, block.value(QStringLiteral("data")).toString()});
        } else if (kind == QStringLiteral("tool_use")) {
            // The start of a tool call carries its id and name but no argument text yet.
            stream->addToolCall(ToolCallPiece{index,
                                              block.value(QStringLiteral("id")).toString(),
                                              block.value(QStringLiteral("name")).toString(),
                                              {}});
        } else if (kind == QStringLiteral("thinking")) {
            stream->addThinking(block.value(QStringLiteral("thinking")).toString());
        } else if (kind == QStringLiteral("text")) {
            // A text block's start may already carry text; an empty one adds no piece.
            const QString text = block.value(QStringLiteral("text")).toString();
            if (!text.isEmpty())
                stream->addPiece(text);
        }
    } else if (type == QStringLiteral("message_start")) {
        // Usage can come both here and in message_delta; each object found is handed to addUsage.
        const QJsonValue usage = object.value(QStringLiteral("message")).toObject().value(QStringLiteral("usage"));
        if (usage.isObject())
            stream->addUsage(anthropicUsageOf(usage.toObject()));
    } else if (type == QStringLiteral("message_delta")) {
        // Only a string stop_reason is passed on; a null or missing one leaves the finish reason
        // untouched.
        const QJsonValue reason = object.value(QStringLiteral("delta")).toObject().value(QStringLiteral("stop_reason"));
        if (reason.isString())
            stream->setFinishReason(reason.toString());
        const QJsonValue usage = object.value(QStringLiteral("usage"));
        if (usage.isObject())
            stream->addUsage(anthropicUsageOf(usage.toObject()));
    } else if (type == QStringLiteral("error")) {
        const QJsonObject err = object.value(QStringLiteral("error")).toObject();
        const QString message = err.value(QStringLiteral("message")).toString();
        // The technical text joins the error's type and message, e.g. type overloaded_error and
        // message Overloaded give "overloaded_error: Overloaded"; the key goes to
        // FailureCause::inStream with the message.
        stream->fail(err.value(QStringLiteral("type")).toString() + QStringLiteral(": ") + message,
                     FailureCause::inStream(message, {apiKey}));
        // False tells the reader to stop handling events because the stream has failed.
        return false;
    } else if (type == QStringLiteral("message_stop")) {
        // message_stop is the only event that finishes the stream in this handler; a body that
        // ends without it is left to SseJsonReader::handleEnd.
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
    // The key is registered with Logging as a secret before any request uses it.
    Logging::registerSecret(apiKey);
}

QString AnthropicClient::messagesUrl() const
{
    return CommonUtil::joinUrl(m_baseUrl, QStringLiteral("/v1/messages"));
}

ReplyStream *AnthropicClient::createMessageStream(const QByteArray &body)
{
    auto *stream = new ReplyStream;
    // keyedRequest builds the base request; the Anthropic headers are then set on top of it.
    QNetworkRequest request = HttpPolicy::keyedRequest(QUrl(messagesUrl()));
    request.setRawHeader("x-api-key", m_apiKey.toUtf8());
    request.setRawHeader("anthropic-version", kApiVersion);
    request.setRawHeader("content-type", "application/json");
    request.setRawHeader("accept", "text/event-stream");
    QNetworkReply *reply = m_network->post(request, body);

    // The callback captures its own copy of the key, so it does not need this client to stay
    // alive.
    auto state = std::make_shared<SseJsonReader>(
        QStringLiteral("Anthropic"), false,
        [apiKey = m_apiKey](const QJsonObject &object, const QString &, ReplyStream *to) {
            return handleAnthropicEvent(object, to, apiKey);
        });
    // failingInto(stream) supplies the default handlers; only data and end are replaced, so the
    // others still report into the stream.
    HttpStreamReader::Handlers handlers = HttpStreamReader::failingInto(stream);
    handlers.onData = [state, stream](const QByteArray &chunk) { state->handleChunk(chunk, stream); };
    handlers.onEnd = [state, stream] { state->handleEnd(stream); };
    // The HttpStreamReader is given the reply and the stream, and its pointer is not kept here.
    new HttpStreamReader(reply, stream, std::move(handlers));
    return stream;
}
