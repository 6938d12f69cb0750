#pragma once

#include "core/providers/net/SseLineDecoder.h"

#include <QByteArrayView>
#include <QString>

// Server-sent events as tool servers use them: besides "event" and "data", the "id" a
// reconnection resumes from and the "retry" delay the server asks for. Bytes go in as they
// arrive; whole events come out. An event whose data pass the cap breaks the stream.
class ToolSseReader
{
public:
    struct Event
    {
        QString type; // "message" when the event named none
        QString data;
        QString id;
    };
    explicit ToolSseReader(qsizetype maxEventChars);

    void feed(QByteArrayView bytes);
    // The next complete event; false when none is ready.
    bool next(Event &event);
    // The last "id" seen (it stays until another replaces it), and the last "retry" in
    // milliseconds (-1 when the server sent none).
    QString lastEventId() const { return m_lastEventId; }
    int retryMs() const { return m_retryMs; }
    bool broken() const { return m_broken; }

private:
    SseLineDecoder m_lines;
    qsizetype m_maxEventChars;
    QString m_type;
    QString m_data;
    bool m_hasData = false;
    QString m_lastEventId;
    int m_retryMs = -1;
    bool m_broken = false;
};
