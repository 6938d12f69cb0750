/*
 * Couples the line decoder and the event parser: feed sends each complete line through the parser
 * to the handler, and finish ends the body with the unterminated remainder and then the pending
 * event.
 */
#include "core/providers/net/SseEventReader.h"

#include "core/providers/net/HttpPolicy.h"

bool SseEventReader::feed(const QByteArray &bytes, const Handler &handler)
{
    m_decoder.feed(bytes);
    QString line;
    SseEventParser::Event event;
    while (m_decoder.nextLine(line)) {
        if (m_parser.processLine(line, event) && !handler(event))
            return false;
        // Many short data lines without a blank one build a single huge event.
        if (m_parser.pendingDataSize() > HttpPolicy::kMaxStreamLineBytes) {
            m_tooLong = true;
            return false;
        }
    }
    // The loop also ends when the decoder refused an over-long line, so that case is recorded here
    // and finish then skips the remainder.
    m_tooLong = m_decoder.lineTooLong();
    return !m_tooLong;
}

bool SseEventReader::finish(const Handler &handler)
{
    if (m_tooLong)
        return false;
    const QString line = m_decoder.takeRemainder();
    SseEventParser::Event event;
    if (!line.isEmpty() && m_parser.processLine(line, event) && !handler(event))
        return false;
    if (m_parser.flush(event) && !handler(event))
        return false;
    return true;
}
