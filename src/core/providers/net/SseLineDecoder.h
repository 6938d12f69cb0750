#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

// The one line decoder of every streaming client: bytes in as they arrive, complete text
// lines out. UTF-8 is decoded incrementally, so a character split across two chunks comes
// out whole; a line ends at LF, and a CR right before that LF is dropped (CRLF). What the
// lines mean is up to each client. A line longer than the limit (the server never ending
// a line) stops the decoder: no further line comes out and lineTooLong() answers true.
class SseLineDecoder
{
public:
    SseLineDecoder(); // HttpPolicy::kMaxStreamLineBytes
    explicit SseLineDecoder(qsizetype maxLineLength);

    void feed(QByteArrayView bytes);

    // Takes the next complete line (without its line end); false when none is complete.
    // Lines not taken stay buffered and come out after the next feed.
    bool nextLine(QString &line);

    // Everything decoded and not yet taken as a line, including an unterminated last line;
    // empties the buffer.
    QString takeRemainder();

    bool hasBufferedText() const { return m_pos < m_buffer.size(); }

    // True once a line (complete or still open) has passed the limit; the stream is broken.
    bool lineTooLong() const { return m_tooLong; }

private:
    QStringDecoder m_decoder{QStringDecoder::Utf8};
    QString m_buffer;
    qsizetype m_pos = 0;
    qsizetype m_scan = 0; // where the search for the next line feed resumes
    qsizetype m_maxLineLength;
    bool m_tooLong = false;
};
