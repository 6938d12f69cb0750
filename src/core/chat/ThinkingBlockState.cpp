/*
 * Derives the thinking block's text, fold state and header from successive snapshots of a reply.
 * update compares each snapshot with the streaming and answer flags from the previous call to
 * catch when thinking starts and when the answer begins, and times the thought between the two. A
 * thinking time stored in the reply's stats takes precedence. toggle records the reader's choice,
 * which from then on overrides the automatic folding.
 */
#include "core/chat/ThinkingBlockState.h"

namespace {

QString thoughtSeconds(double value)
{
    return QString::number(value, 'f', 1);
}

} // namespace

void ThinkingBlockState::update(const MessageEntry &entry, bool streaming, double nowS)
{
    m_text = entry.reasoning;
    if (entry.redactedThinking > 0) {
        // What the provider keeps to itself is only counted.
        const QString note = entry.redactedThinking == 1
                                 ? QStringLiteral("[redacted]")
                                 : QStringLiteral("[redacted × %1]").arg(entry.redactedThinking);
        m_text = m_text.isEmpty() ? note : m_text + QStringLiteral("\n\n") + note;
    }
    m_unclosed = entry.thinkingUnclosed;
    const bool answerStarted = !entry.content.isEmpty();
    // These checks compare against the previous call's flags, so m_streaming and m_answerStarted
    // are only updated at the end.
    if (streaming && !m_streaming && !answerStarted)
        m_startS = nowS; // the block starts streaming here
    if (!m_text.isEmpty() && m_startS < 0)
        m_startS = nowS;
    if (answerStarted && !m_answerStarted && m_streaming && m_startS >= 0)
        m_thoughtS = nowS - m_startS;
    if (entry.stats.thinkingS)
        m_thoughtS = entry.stats.thinkingS;
    m_answerStarted = answerStarted;
    m_streaming = streaming;
}

void ThinkingBlockState::toggle()
{
    // Flipping the current effective state means the first click always changes what is shown.
    m_userFolded = !isFolded();
}

bool ThinkingBlockState::isFolded() const
{
    if (m_userFolded)
        return *m_userFolded;
    if (isThinking())
        return false;
    return !m_keepOpen;
}

QString ThinkingBlockState::title(double nowS) const
{
    if (isThinking())
        return QStringLiteral("Thinking… ") + thoughtSeconds(qMax(0.0, nowS - m_startS)) + QStringLiteral(" s");
    QString title = m_thoughtS ? QStringLiteral("Thought for ") + thoughtSeconds(*m_thoughtS) + QStringLiteral(" s")
                               : QStringLiteral("Thinking");
    if (m_unclosed)
        title += QStringLiteral(" (the reply ended while thinking)");
    return title;
}
