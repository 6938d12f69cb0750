#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

// The one line decoder of every streaming client: bytes in as they arrive, complete text
// lines out. UTF-8 is decoded incrementally, so a character split across two chunks comes
// out whole; a line ends at LF, and a CR right before that LF is dropped (CRLF). What the
// lines mean is up to each client.
class SseLineDecoder
{
public:
    void feed(QByteArrayView bytes);

    // Takes the next complete line (without its line end); false when none is complete.
    // Lines not taken stay buffered and come out after the next feed.
    bool nextLine(QString &line);

    // Everything decoded and not yet taken as a line, including an unterminated last line;
    // empties the buffer.
    QString takeRemainder();

    bool hasBufferedText() const { return m_pos < m_buffer.size(); }

private:
    QStringDecoder m_decoder{QStringDecoder::Utf8};
    QString m_buffer;
    qsizetype m_pos = 0;
};
