#pragma once

#include "core/providers/net/SseEventParser.h"
#include "core/providers/net/SseLineDecoder.h"

#include <QByteArray>

#include <functional>

// Bytes in, server-sent events out: the line decoder and the event framing together, for
// clients whose stream is plain SSE. The handler answers false once the stream has ended.
class SseEventReader
{
public:
    using Handler = std::function<bool(const SseEventParser::Event &)>;

    // Answers false when the handler ended the stream or a line was too long.
    bool feed(const QByteArray &bytes, const Handler &handler);
    // A line or an event's data passed HttpPolicy::kMaxStreamLineBytes: the stream is broken.
    bool lineTooLong() const { return m_tooLong; }
    // At the end of the body: the unterminated last line and the pending event.
    bool finish(const Handler &handler);

private:
    SseLineDecoder m_decoder;
    SseEventParser m_parser;
    bool m_tooLong = false;
};
