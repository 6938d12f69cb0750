#pragma once

#include "core/chat/MessageEntry.h"

#include <QObject>
#include <QString>

// What a screen reader is told about the shown chat's reply: once when it starts
// ("Assistant is replying") and once when it ends (its spoken text, or "Reply complete"
// when the user prefers it short; a failed reply's error, urgently), never piece by piece.
// Fed with every report of the shown chat; switching chats adopts the new chat's state
// silently.
class ReplyAnnouncer : public QObject
{
    Q_OBJECT

public:
    enum class Urgency
    {
        Polite,
        Assertive
    };
    Q_ENUM(Urgency)

    explicit ReplyAnnouncer(QObject *parent = nullptr);

    // `busy`: the chat is preparing or streaming a reply; `last`: its last message, when any.
    void observe(const QString &chatId, bool busy, const MessageEntry *last);

signals:
    void announcement(const QString &text, ReplyAnnouncer::Urgency urgency);

private:
    QString m_chatId;
    bool m_busy = false;
    bool m_known = false;
};
