#include "SseLineDecoder.h"

void SseLineDecoder::feed(QByteArrayView bytes)
{
    // Drop what was already taken before growing, so the buffer stays the size of the
    // unhandled tail rather than of the whole reply.
    if (m_pos > 0) {
        m_buffer.remove(0, m_pos);
        m_pos = 0;
    }
    m_buffer += m_decoder.decode(bytes);
}

bool SseLineDecoder::nextLine(QString &line)
{
    const qsizetype lf = m_buffer.indexOf(QLatin1Char('\n'), m_pos);
    if (lf < 0)
        return false;
    qsizetype end = lf;
    if (end > m_pos && m_buffer.at(end - 1) == QLatin1Char('\r'))
        --end;
    line = m_buffer.sliced(m_pos, end - m_pos);
    m_pos = lf + 1;
    return true;
}

QString SseLineDecoder::takeRemainder()
{
    QString rest = m_buffer.sliced(m_pos);
    m_buffer.clear();
    m_pos = 0;
    return rest;
}
