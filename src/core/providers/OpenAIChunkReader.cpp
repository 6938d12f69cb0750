/*
 * Turns OpenAI-shaped stream chunk objects into ReplyStream events. read() walks the choices, or
 * just the first when built with firstChoiceOnly, giving each delta to readDelta and passing
 * finish reasons and a usage object straight to the stream. Answer text, whether from a delta or
 * from readAnswer, goes through the one ThinkTagReader m_tags, which only finish() flushes.
 */
#include "core/providers/OpenAIChunkReader.h"

#include "core/providers/net/ReplyStream.h"

#include <QJsonArray>

OpenAIChunkReader::OpenAIChunkReader(bool firstChoiceOnly)
    : m_firstChoiceOnly(firstChoiceOnly)
{
}

ReplyUsage OpenAIChunkReader::usageOf(const QJsonObject &usage)
{
    ReplyUsage counts;
    counts.inputTokens = ReplyUsage::countOf(usage.value(QStringLiteral("prompt_tokens")));
    counts.outputTokens = ReplyUsage::countOf(usage.value(QStringLiteral("completion_tokens")));
    counts.reasoningTokens = ReplyUsage::countOf(
        usage.value(QStringLiteral("completion_tokens_details")).toObject().value(QStringLiteral("reasoning_tokens")));
    counts.cachedTokens = ReplyUsage::countOf(
        usage.value(QStringLiteral("prompt_tokens_details")).toObject().value(QStringLiteral("cached_tokens")));
    // DeepSeek reports its cache hits on their own.
    if (const auto hits = ReplyUsage::countOf(usage.value(QStringLiteral("prompt_cache_hit_tokens"))))
        counts.cachedTokens = hits;
    return counts;
}

void OpenAIChunkReader::read(const QJsonObject &chunk, ReplyStream *stream)
{
    const QJsonArray choices = chunk.value(QStringLiteral("choices")).toArray();
    for (const QJsonValue &value : choices) {
        const QJsonObject choice = value.toObject();
        readDelta(choice.value(QStringLiteral("delta")).toObject(), stream);
        const QJsonValue reason = choice.value(QStringLiteral("finish_reason"));
        // Every choice read that has a string finish_reason passes it on, in choice order.
        if (reason.isString())
            stream->setFinishReason(reason.toString());
        if (m_firstChoiceOnly)
            break;
    }
    const QJsonValue usage = chunk.value(QStringLiteral("usage"));
    if (usage.isObject())
        stream->addUsage(usageOf(usage.toObject()));
}

void OpenAIChunkReader::readDelta(const QJsonObject &delta, ReplyStream *stream)
{
    // The same thinking may come twice, as text and as OpenRouter's details: text first.
    QString thinking;
    // reasoning_content is tried before reasoning and the first non-empty one wins; e.g. a delta
    // with "reasoning":"a" and a reasoning_details text entry "a" yields "a" once.
    for (const char *key : {"reasoning_content", "reasoning"}) {
        const QJsonValue value = delta.value(QLatin1String(key));
        if (value.isString() && !value.toString().isEmpty()) {
            thinking = value.toString();
            break;
        }
    }
    // The details are read only when neither text key gave anything; text and summary entries are
    // joined in order, and entries of other types are ignored.
    if (thinking.isEmpty()) {
        for (const QJsonValue &detail : delta.value(QStringLiteral("reasoning_details")).toArray()) {
            const QJsonObject entry = detail.toObject();
            const QString type = entry.value(QStringLiteral("type")).toString();
            if (type == QStringLiteral("reasoning.text"))
                thinking += entry.value(QStringLiteral("text")).toString();
            else if (type == QStringLiteral("reasoning.summary"))
                thinking += entry.value(QStringLiteral("summary")).toString();
        }
    }
    stream->addThinking(thinking);

    const QJsonValue content = delta.value(QStringLiteral("content"));
    // Empty content is skipped, so chunks that only carry thinking or tool calls add no answer
    // text.
    if (content.isString() && !content.toString().isEmpty())
        m_tags.feed(content.toString(), stream);

    // Each entry becomes one piece; a missing index reads as 0 and missing strings as empty.
    for (const QJsonValue &value : delta.value(QStringLiteral("tool_calls")).toArray()) {
        const QJsonObject call = value.toObject();
        const QJsonObject function = call.value(QStringLiteral("function")).toObject();
        stream->addToolCall(ToolCallPiece{
            call.value(QStringLiteral("index")).toInt(), call.value(QStringLiteral("id")).toString(),
            function.value(QStringLiteral("name")).toString(), function.value(QStringLiteral("arguments")).toString()});
    }
}

void OpenAIChunkReader::readAnswer(const QString &text, ReplyStream *stream)
{
    if (!text.isEmpty())
        m_tags.feed(text, stream);
}

void OpenAIChunkReader::finish(ReplyStream *stream)
{
    m_tags.finish(stream);
}
