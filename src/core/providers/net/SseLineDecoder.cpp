#include "core/providers/net/SseLineDecoder.h"

#include "core/providers/net/HttpPolicy.h"

SseLineDecoder::SseLineDecoder()
    : SseLineDecoder(HttpPolicy::kMaxStreamLineBytes)
{
}

SseLineDecoder::SseLineDecoder(qsizetype maxLineLength)
    : m_maxLineLength(maxLineLength)
{
}

void SseLineDecoder::feed(QByteArrayView bytes)
{
    if (m_tooLong)
        return;
    // Drop what was already taken before growing, so the buffer stays the size of the
    // unhandled tail rather than of the whole reply.
    if (m_pos > 0) {
        m_buffer.remove(0, m_pos);
        m_scan -= m_pos;
        m_pos = 0;
    }
    m_buffer += m_decoder.decode(bytes);
}

bool SseLineDecoder::nextLine(QString &line)
{
    if (m_tooLong)
        return false;
    // The search resumes where the last one stopped, so a long line is scanned once.
    const qsizetype lf = m_buffer.indexOf(QLatin1Char('\n'), m_scan);
    if (lf < 0) {
        m_scan = m_buffer.size();
        m_tooLong = m_scan - m_pos > m_maxLineLength;
        return false;
    }
    qsizetype end = lf;
    if (end > m_pos && m_buffer.at(end - 1) == QLatin1Char('\r'))
        --end;
    if (end - m_pos > m_maxLineLength) {
        m_tooLong = true;
        return false;
    }
    line = m_buffer.sliced(m_pos, end - m_pos);
    m_pos = lf + 1;
    m_scan = m_pos;
    return true;
}

QString SseLineDecoder::takeRemainder()
{
    QString rest = m_tooLong ? QString() : m_buffer.sliced(m_pos);
    m_buffer.clear();
    m_pos = 0;
    m_scan = 0;
    return rest;
}
