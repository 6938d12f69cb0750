/*
 * feed() scans only the bytes not yet seen, from m_scan, and keeps string, escape and depth state
 * across calls. It cuts out each element when the depth falls back to m_base.
 */
#include "core/providers/net/JsonArrayStreamSplitter.h"

QList<QByteArray> JsonArrayStreamSplitter::feed(QByteArrayView bytes)
{
    QList<QByteArray> elements;
    m_buffer.append(bytes);
    const char *data = m_buffer.constData();
    const qsizetype size = m_buffer.size();
    for (qsizetype i = m_scan; i < size; ++i) {
        const char c = data[i];
        if (m_inString) {
            if (m_escape)
                m_escape = false;
            else if (c == '\\')
                m_escape = true;
            else if (c == '"')
                m_inString = false;
            continue;
        }
        switch (c) {
        case '"':
            m_inString = true;
            break;
        case '[':
        case '{':
            // Only a '[' at depth 0 outside any element is the outer array; it makes its children
            // the elements. A '{' at depth 0 leaves m_base 0, so a bare object is itself one
            // element.
            if (c == '[' && m_depth == 0 && m_start < 0) {
                m_base = 1;
                m_depth = 1;
                break;
            }
            if (m_depth == m_base && m_start < 0)
                m_start = i;
            ++m_depth;
            break;
        case ']':
        case '}':
            if (m_depth > 0)
                --m_depth;
            if (m_depth == m_base && m_start >= 0) {
                elements.append(m_buffer.sliced(m_start, i + 1 - m_start));
                m_start = -1;
            }
            if (m_depth == 0)
                m_base = 0;
            break;
        default:
            break;
        }
    }
    // Keep only the element in progress.
    if (m_start >= 0) {
        // Drops everything before the element in progress, so the buffer holds only that element;
        // m_scan then resumes after the bytes already scanned.
        m_buffer.remove(0, m_start);
        m_start = 0;
    } else {
        m_buffer.clear();
    }
    m_scan = m_buffer.size();
    return elements;
}
