/*
 * Wraps a C stream as a write-only QIODevice for QTextStream. writeData decodes incoming bytes as
 * one continuous UTF-8 stream. Output text is sent at once; error text is buffered to its last
 * line break and redacted before it is sent. emitText strips control characters only on a terminal
 * and flushes every write. The destructor sends any unfinished error line.
 */
#include "TerminalOutput.h"

#include "core/platform/Logging.h"
#include "core/platform/TerminalText.h"

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

TerminalOutput::TerminalOutput(std::FILE *file, Kind kind)
    : m_file(file)
    , m_kind(kind)
    , m_terminal(isTerminal(file))
{
    // Unbuffered, so each QTextStream flush reaches writeData directly.
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

TerminalOutput::~TerminalOutput()
{
    flushPending();
}

bool TerminalOutput::isTerminal(std::FILE *file)
{
#ifdef Q_OS_WIN
    return _isatty(_fileno(file)) != 0;
#else
    return ::isatty(::fileno(file)) != 0;
#endif
}

qint64 TerminalOutput::writeData(const char *data, qint64 size)
{
    // Decoded as a stream, so a character split between two writes stays whole.
    const QString text = m_decoder.decode(QByteArrayView(data, size));
    if (m_kind == Kind::Output) {
        emitText(text);
        return size;
    }
    m_pending += text;
    // Example: pending "a\nb" sends "a\n" and keeps "b" until a later line break or destruction.
    const qsizetype lastLineEnd = m_pending.lastIndexOf(QLatin1Char('\n'));
    if (lastLineEnd >= 0) {
        emitText(Logging::redact(m_pending.left(lastLineEnd + 1)));
        m_pending.remove(0, lastLineEnd + 1);
    }
    return size;
}

void TerminalOutput::flushPending()
{
    if (m_pending.isEmpty())
        return;
    emitText(Logging::redact(m_pending));
    m_pending.clear();
}

void TerminalOutput::emitText(const QString &text)
{
    // Only a terminal gets cleaned text; output sent to a pipe or file keeps its characters
    // unchanged.
    const QByteArray bytes = (m_terminal ? TerminalText::clean(text) : text).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), m_file);
    std::fflush(m_file);
}
