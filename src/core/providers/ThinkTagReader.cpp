#include "core/providers/ThinkTagReader.h"

#include "core/providers/net/ReplyStream.h"

#include <utility>

namespace {

const QString kThinkOpen = QStringLiteral("<think>");
const QString kThinkingOpen = QStringLiteral("<thinking>");
// White space before a reply's first word is held at most this long waiting for a tag.
constexpr qsizetype kMaxLeadingHold = 256;

qsizetype thinkTagLeadingSpace(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    return i;
}

// How many characters at the end of `text` could begin `tag`.
qsizetype partialThinkTagAtEnd(const QString &text, const QString &tag)
{
    for (qsizetype n = qMin(text.size(), tag.size() - 1); n > 0; --n) {
        if (QStringView(text).right(n) == QStringView(tag).left(n))
            return n;
    }
    return 0;
}

} // namespace

void ThinkTagReader::feed(const QString &piece, ReplyStream *stream)
{
    switch (m_state) {
    case State::Answer:
        feedAnswer(piece, stream);
        return;
    case State::Thinking:
        feedThinking(piece, stream);
        return;
    case State::Start:
        break;
    }
    m_held += piece;
    const QStringView rest = QStringView(m_held).mid(thinkTagLeadingSpace(m_held));
    if (rest.isEmpty() && m_held.size() <= kMaxLeadingHold)
        return;
    for (const QString &open : {kThinkOpen, kThinkingOpen}) {
        if (rest.startsWith(open)) {
            m_close = QStringLiteral("</") + open.mid(1);
            const QString after = rest.mid(open.size()).toString();
            m_held.clear();
            m_state = State::Thinking;
            m_trimLeading = true;
            feedThinking(after, stream);
            return;
        }
        if (QStringView(open).startsWith(rest))
            return; // the tag may still be coming
    }
    m_state = State::Answer;
    const QString text = std::exchange(m_held, QString());
    feedAnswer(text, stream);
}

void ThinkTagReader::feedThinking(const QString &text, ReplyStream *stream)
{
    QString buffer = std::exchange(m_held, QString()) + text;
    if (m_trimLeading) {
        buffer.remove(0, thinkTagLeadingSpace(buffer));
        if (buffer.isEmpty())
            return;
        m_trimLeading = false;
    }
    const qsizetype close = buffer.indexOf(m_close);
    if (close >= 0) {
        QString thinking = buffer.left(close);
        while (!thinking.isEmpty() && thinking.back().isSpace())
            thinking.chop(1);
        stream->addThinking(thinking);
        m_state = State::Answer;
        m_trimLeading = true;
        feedAnswer(buffer.mid(close + m_close.size()), stream);
        return;
    }
    // Keep back a possible start of the closing tag and the white space before it, so the
    // thinking never ends in the blank line before its tag.
    qsizetype keep = partialThinkTagAtEnd(buffer, m_close);
    while (keep < buffer.size() && buffer.at(buffer.size() - keep - 1).isSpace())
        ++keep;
    m_held = buffer.right(keep);
    stream->addThinking(buffer.left(buffer.size() - keep));
}

void ThinkTagReader::feedAnswer(const QString &text, ReplyStream *stream)
{
    if (!m_trimLeading) {
        if (!text.isEmpty())
            stream->addPiece(text);
        return;
    }
    const qsizetype space = thinkTagLeadingSpace(text);
    if (space == text.size())
        return;
    m_trimLeading = false;
    stream->addPiece(text.mid(space));
}

void ThinkTagReader::finish(ReplyStream *stream)
{
    switch (m_state) {
    case State::Start:
        // White space alone, or the start of a tag that never came: answer text.
        if (!m_held.isEmpty())
            stream->addPiece(std::exchange(m_held, QString()));
        break;
    case State::Thinking: {
        // Only white space or a cut-off closing tag is held; the thinking is complete.
        QString rest = std::exchange(m_held, QString());
        if (!rest.trimmed().isEmpty() && !QStringView(m_close).startsWith(QStringView(rest).trimmed()))
            stream->addThinking(rest);
        stream->addEvent(ReplyEvent{ReplyEvent::Kind::ThinkingUnclosed, {}});
        break;
    }
    case State::Answer:
        break;
    }
}
