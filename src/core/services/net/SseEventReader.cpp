/*
 * Pipes raw stream bytes through the line decoder into the event parser and hands each completed
 * event to a handler; a handler returning false stops reading, and finish() feeds an unterminated
 * last line and flushes any pending event.
 */
#include "SseEventReader.h"

bool SseEventReader::feed(const QByteArray &bytes, const Handler &handler)
{
    m_decoder.feed(bytes);
    QString line;
    SseEventParser::Event event;
    while (m_decoder.nextLine(line)) {
        if (m_parser.processLine(line, event) && !handler(event))
            return false;
    }
    return true;
}

bool SseEventReader::finish(const Handler &handler)
{
    const QString line = m_decoder.takeRemainder();
    SseEventParser::Event event;
    if (!line.isEmpty() && m_parser.processLine(line, event) && !handler(event))
        return false;
    if (m_parser.flush(event) && !handler(event))
        return false;
    return true;
}
