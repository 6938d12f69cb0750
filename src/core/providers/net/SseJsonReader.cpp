/*
 * Turns server-sent events into JSON objects for a provider's handler. handleEvent finishes the
 * stream on the optional "[DONE]" marker, logs and skips data that is no JSON object, and
 * otherwise answers what the handler answers. An over-long line fails the stream as too large, and
 * at the body's end the stream finishes unless an event already ended it. The static helpers serve
 * clients that read "data: " lines without event framing.
 */
#include "core/providers/net/SseJsonReader.h"

#include "core/platform/JsonDepth.h"
#include "core/platform/Logging.h"
#include "core/providers/net/FailureCause.h"
#include "core/providers/net/HttpPolicy.h"
#include "core/providers/net/ReplyStream.h"

#include <QJsonDocument>

SseJsonReader::SseJsonReader(QString name, bool doneMarker, Handler handler)
    : m_name(std::move(name))
    , m_doneMarker(doneMarker)
    , m_handler(std::move(handler))
{
}

std::optional<QJsonObject> SseJsonReader::objectOf(const QString &data, QString *why)
{
    QJsonParseError error;
    const QJsonDocument doc = JsonDepth::document(data.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        if (why)
            *why = error.errorString();
        return std::nullopt;
    }
    if (!doc.isObject()) {
        if (why)
            *why = QStringLiteral("not an object");
        return std::nullopt;
    }
    return doc.object();
}

std::optional<QString> SseJsonReader::dataOfLine(const QString &line)
{
    const QString trimmed = line.trimmed();
    if (!trimmed.startsWith(QLatin1String("data: ")))
        return std::nullopt;
    // mid(6) drops the six characters of "data: ", so a line "data:  {"a":1}" gives {"a":1}.
    return trimmed.mid(6).trimmed();
}

bool SseJsonReader::readDataLines(SseLineDecoder &decoder, const std::function<bool(const QString &data)> &handle)
{
    QString line;
    while (decoder.nextLine(line)) {
        if (const std::optional<QString> data = dataOfLine(line); data && !handle(*data))
            return false;
    }
    return true;
}

bool SseJsonReader::handleEvent(const SseEventParser::Event &event, ReplyStream *stream)
{
    // Answering false stops SseEventReader from passing on further lines, so nothing after the
    // marker reaches the handler.
    if (m_doneMarker && event.data.startsWith(QLatin1String("[DONE]"))) {
        if (m_beforeFinish)
            m_beforeFinish(stream);
        stream->finish();
        return false;
    }
    QString why;
    const auto object = objectOf(event.data, &why);
    if (!object) {
        Logging::line(lcNet, m_name + QStringLiteral(" stream: skipped unreadable event: ") + why);
        return true;
    }
    return m_handler(*object, event.data, stream);
}

void SseJsonReader::handleChunk(const QByteArray &bytes, ReplyStream *stream)
{
    m_reader.feed(bytes, [&](const SseEventParser::Event &event) { return handleEvent(event, stream); });
    if (m_reader.lineTooLong())
        stream->fail(HttpPolicy::lineTooLongError(), FailureCause::tooLarge());
}

void SseJsonReader::handleEnd(ReplyStream *stream)
{
    // finish answers false when a line was too long, which handleChunk already failed, or when an
    // event ended the stream, so finishing happens at most once.
    if (m_reader.finish([&](const SseEventParser::Event &event) { return handleEvent(event, stream); })) {
        if (m_beforeFinish)
            m_beforeFinish(stream);
        stream->finish();
    }
}
