/*
 * Parses Server-Sent Events line by line. Data lines are joined with newlines, an event line sets
 * the type, and a blank line dispatches. Lines starting with a colon are comments and are dropped.
 * Unknown fields are kept as a bounded list of stray lines until taken.
 */
#include "core/providers/net/SseEventParser.h"

bool SseEventParser::processLine(const QString &line, Event &event)
{
    if (line.isEmpty())
        return flush(event);
    if (line.startsWith(QLatin1Char(':')))
        return false;
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    const QStringView field = colon < 0 ? QStringView(line) : QStringView(line).left(colon);
    QStringView value = colon < 0 ? QStringView() : QStringView(line).sliced(colon + 1);
    // Only one leading space is stripped: "data:  x" yields " x".
    if (value.startsWith(QLatin1Char(' ')))
        value = value.sliced(1);
    if (field == u"data") {
        if (m_hasData)
            m_data += QLatin1Char('\n');
        m_data += value;
        m_hasData = true;
    } else if (field == u"event") {
        m_type = value.toString();
    } else if (field != u"id" && field != u"retry") {
        // Nobody may be taking them: keep only the latest few.
        if (m_stray.size() >= kMaxStrayLines)
            m_stray.removeFirst();
        m_stray.append(line);
    }
    return false;
}

bool SseEventParser::flush(Event &event)
{
    // A blank line without data dispatches nothing but still resets the type, so "event: ping"
    // followed by a blank line yields no event.
    const bool dispatch = m_hasData;
    if (dispatch) {
        event.type = m_type.isEmpty() ? QStringLiteral("message") : m_type;
        event.data = m_data;
    }
    m_type.clear();
    m_data.clear();
    m_hasData = false;
    return dispatch;
}

QStringList SseEventParser::takeStrayLines()
{
    QStringList out;
    out.swap(m_stray);
    return out;
}
