#pragma once

#include <QString>

class ReplyStream;

// Reads a model's thinking written inline as <think>…</think> (or <thinking>…</thinking>)
// out of a reply's text as it streams. Only a tag at the very start of the reply, after
// optional white space, opens thinking; anything else (a tag later on, inside code, a
// closing tag alone) is answer text. Tags may arrive split across pieces. A reply that
// ends with the tag still open is all thinking, and the stream is told so.
class ThinkTagReader
{
public:
    // Passes `piece` on to `stream` as answer and thinking events.
    void feed(const QString &piece, ReplyStream *stream);
    // At the end of the reply: what was held back for a possible tag.
    void finish(ReplyStream *stream);

    bool inThinking() const { return m_state == State::Thinking; }

private:
    enum class State
    {
        Start,
        Thinking,
        Answer
    };
    void feedThinking(const QString &text, ReplyStream *stream);
    void feedAnswer(const QString &text, ReplyStream *stream);

    State m_state = State::Start;
    QString m_held;             // text kept back: a possible tag, or white space at a boundary
    QString m_close;            // the closing tag of the open thinking
    bool m_trimLeading = false; // drop white space before the first thinking or answer text
};
