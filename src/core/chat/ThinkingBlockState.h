#pragma once

#include "core/chat/MessageEntry.h"

#include <QString>

// The thinking block above a reply, without widgets: whether it shows, whether it is
// folded and what its header says. It streams open with a running time while the model
// thinks, folds to "Thought for 12.4 s" once the answer starts (unless the reader keeps
// thinking open), and a click or Enter flips it from then on.
class ThinkingBlockState
{
public:
    explicit ThinkingBlockState(bool keepOpen = false)
        : m_keepOpen(keepOpen)
    {
    }

    // The reply as it stands; `nowS` is the time on the caller's clock, in seconds.
    void update(const MessageEntry &entry, bool streaming, double nowS);
    void toggle();

    bool isVisible() const { return !m_text.isEmpty(); }
    bool isFolded() const;
    // Still thinking: the answer has not started and the reply streams.
    bool isThinking() const { return m_streaming && !m_answerStarted; }
    // The text the block shows (plain text, never markup).
    const QString &text() const { return m_text; }
    QString title(double nowS) const;

private:
    bool m_keepOpen;
    bool m_streaming = false;
    bool m_answerStarted = false;
    bool m_unclosed = false;
    std::optional<bool> m_userFolded;
    QString m_text;
    double m_startS = -1;
    std::optional<double> m_thoughtS;
};
