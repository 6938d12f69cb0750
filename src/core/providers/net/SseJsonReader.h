#pragma once

#include "core/providers/net/SseEventReader.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

class ReplyStream;

// Server-sent events whose data are JSON objects, as the chat APIs stream their replies:
// the framing, the line limit, the end marker and unreadable events (logged with the
// provider's name and skipped) in one place. The client reads the objects.
class SseJsonReader
{
public:
    // Answers false once it has ended the stream (finished or failed); `data` is the
    // object's text as it came.
    using Handler = std::function<bool(const QJsonObject &object, const QString &data, ReplyStream *stream)>;

    // `name` prefixes the log line of an unreadable event; with `doneMarker` an event
    // whose data starts with "[DONE]" finishes the stream.
    SseJsonReader(QString name, bool doneMarker, Handler handler);

    // Runs once the body is over ("[DONE]" or its end), just before the stream finishes.
    void setBeforeFinish(std::function<void(ReplyStream *)> beforeFinish) { m_beforeFinish = std::move(beforeFinish); }

    void handleChunk(const QByteArray &bytes, ReplyStream *stream);
    // At the end of the body: the pending event, then the stream finishes unless ended.
    void handleEnd(ReplyStream *stream);

    // The JSON object of one event's or line's data; nullopt (with `why`) when it is none.
    static std::optional<QJsonObject> objectOf(const QString &data, QString *why);
    // The trimmed data of a "data: " line; nullopt for any other line.
    static std::optional<QString> dataOfLine(const QString &line);
    // For streams read line by line: hands the data of each complete "data: " line to
    // `handle` until it answers false; answers false then (the rest stays buffered).
    static bool readDataLines(SseLineDecoder &decoder, const std::function<bool(const QString &data)> &handle);

private:
    bool handleEvent(const SseEventParser::Event &event, ReplyStream *stream);

    QString m_name;
    bool m_doneMarker;
    Handler m_handler;
    std::function<void(ReplyStream *)> m_beforeFinish;
    SseEventReader m_reader;
};
