#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// Splits a JSON array that arrives a little at a time into its top-level elements, each as
// soon as its closing brace arrives. It tracks nesting, strings and escapes, so it does
// not depend on the whitespace between elements. Works on bytes: every structural
// character is ASCII, so a multi-byte character split across chunks is never cut apart
// inside an element. A body that is one bare object (an error) yields that object.
class JsonArrayStreamSplitter
{
public:
    // The elements completed by `bytes`, in order.
    QList<QByteArray> feed(QByteArrayView bytes);

    // Whatever is buffered outside a completed element (for example a cut-off element).
    QByteArray remainder() const { return m_buffer; }

private:
    QByteArray m_buffer;  // from the start of the element in progress, if any
    qsizetype m_scan = 0; // next byte of m_buffer to look at
    qsizetype m_start = -1;
    int m_depth = 0;
    int m_base = 0; // depth of the elements: 1 inside the outer array
    bool m_inString = false;
    bool m_escape = false;
};
