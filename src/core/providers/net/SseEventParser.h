#pragma once

#include <QString>
#include <QStringList>

// Server-sent event framing over the lines of SseLineDecoder: comments are skipped,
// "data" lines of one event are joined with LF, "event" names the event, a blank line
// dispatches it. Lines that are no field at all (raw text such as a bare JSON error
// object some servers send mid-stream) are kept aside for the client to inspect.
class SseEventParser
{
public:
    struct Event
    {
        QString type; // "message" when the event named none
        QString data;
    };

    // Handles one line; answers true and fills `event` when the line dispatched one.
    bool processLine(const QString &line, Event &event);

    // At the end of the body: the pending event that no blank line ended, if any.
    bool flush(Event &event);

    // Lines that carried no known field, in order (the last kMaxStrayLines); cleared on take.
    QStringList takeStrayLines();
    static constexpr qsizetype kMaxStrayLines = 64;

    // Characters of data gathered for the event not yet dispatched.
    qsizetype pendingDataSize() const { return m_data.size(); }

private:
    QString m_type;
    QString m_data;
    bool m_hasData = false;
    QStringList m_stray;
};
