/*
 * Turns the shown chat's busy changes into announcements: only a flip of busy within the same chat
 * speaks, a start saying it is replying and an end saying the reply, its error or a completion
 * phrase.
 */
#include "core/workspace/ReplyAnnouncer.h"

#include "core/i18n/TranslationController.h"
#include "core/settings/Prefs.h"
#include "core/workspace/SpokenText.h"

ReplyAnnouncer::ReplyAnnouncer(QObject *parent)
    : QObject(parent)
{
}

void ReplyAnnouncer::observe(const QString &chatId, bool busy, const MessageEntry *last)
{
    // The first report, or one for another chat, only records the state, so opening a chat
    // mid-reply says nothing.
    if (!m_known || chatId != m_chatId) {
        m_known = true;
        m_chatId = chatId;
        m_busy = busy;
        return;
    }
    if (busy == m_busy)
        return;
    m_busy = busy;
    if (busy) {
        emit announcement(trText("accessibility.replying"), Urgency::Polite);
        return;
    }
    if (!last || last->isUser()) {
        // A stopped reply takes its question back: nothing was answered.
        return;
    }
    if (last->error) {
        emit announcement(SpokenText::clean(last->content), Urgency::Assertive);
        return;
    }
    const QString spoken = Prefs::announceFullReply.value() ? SpokenText::ofMarkdown(last->content) : QString();
    emit announcement(spoken.isEmpty() ? trText("accessibility.reply_complete") : spoken, Urgency::Polite);
}
