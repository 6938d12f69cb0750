/*
 * Parses server-sent events: feed() hands raw bytes to the line decoder, and next() consumes
 * complete lines, collecting fields until an empty line ends an event. Once the decoder reports an
 * overlong line or an event's data pass the cap, the reader is broken and next() returns no more
 * events.
 */
#include "core/tools/ToolSseReader.h"

ToolSseReader::ToolSseReader(qsizetype maxEventChars)
    : m_lines(maxEventChars)
    , m_maxEventChars(maxEventChars)
{
}

void ToolSseReader::feed(QByteArrayView bytes)
{
    m_lines.feed(bytes);
    if (m_lines.lineTooLong())
        m_broken = true;
}

bool ToolSseReader::next(Event &event)
{
    QString line;
    while (!m_broken && m_lines.nextLine(line)) {
        // An empty line dispatches the collected event; without any data line it only resets the
        // type. "event: ping" then "" yields nothing, while "data: a", "data: b", "" yields type
        // "message" with data "a\nb".
        if (line.isEmpty()) {
            if (!m_hasData) {
                m_type.clear();
                continue;
            }
            event.type = m_type.isEmpty() ? QStringLiteral("message") : m_type;
            event.data = m_data;
            event.id = m_lastEventId;
            m_type.clear();
            m_data.clear();
            m_hasData = false;
            return true;
        }
        if (line.startsWith(u':'))
            continue;
        // A line without a colon is a field name with an empty value; one space after the colon is
        // removed, so "data:x" and "data: x" both give "x".
        const qsizetype colon = line.indexOf(u':');
        const QString field = colon < 0 ? line : line.left(colon);
        QString value = colon < 0 ? QString() : line.mid(colon + 1);
        if (value.startsWith(u' '))
            value.remove(0, 1);
        if (field == QLatin1String("data")) {
            if (m_hasData)
                m_data += u'\n';
            m_data += value;
            m_hasData = true;
            if (m_data.size() > m_maxEventChars)
                m_broken = true;
        } else if (field == QLatin1String("event")) {
            m_type = value;
        } else if (field == QLatin1String("id")) {
            // An id containing a NUL character is ignored and the previous id stays.
            if (!value.contains(QChar(0)))
                m_lastEventId = value;
        } else if (field == QLatin1String("retry")) {
            bool ok = false;
            const int ms = value.toInt(&ok);
            // Only a non-negative integer replaces the retry delay; anything else is ignored.
            if (ok && ms >= 0)
                m_retryMs = ms;
        }
    }
    return false;
}
