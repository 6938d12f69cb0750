/*
 * Keeps one ChatProcess per chat id in a map of guarded pointers, creating sessions on demand and
 * passing their message signals on only while a session belongs to the chat the shownChat callback
 * names. Sessions report each step through a callback into onReport, which re-emits the report for
 * the shown chat and drops a hidden session once its reply has finished. Removal always goes
 * through drop, which defers deletion with deleteLater and then asks for a heap trim.
 */
#include "core/workspace/ChatSessions.h"

#include "core/chat/ChatProcess.h"
#include "core/platform/HeapTrimmer.h"

ChatSessions::ChatSessions(QNetworkAccessManager *network, DatabaseService *database, ShownChat shownChat,
                           QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_database(database)
    , m_shownChat(std::move(shownChat))
{
}

void ChatSessions::setClock(std::shared_ptr<const Clock> clock)
{
    m_clock = std::move(clock);
}

ChatProcess *ChatSessions::find(const QString &chatId) const
{
    const auto it = m_sessions.find(chatId);
    // A session object destroyed elsewhere leaves its entry in place, but the QPointer reads null,
    // so it is returned as absent.
    return it == m_sessions.end() ? nullptr : it->second.data();
}

ChatProcess *ChatSessions::shown() const
{
    const QString chatId = m_shownChat();
    // An empty id means no chat is shown, so nothing is looked up.
    return chatId.isEmpty() ? nullptr : find(chatId);
}

bool ChatSessions::isShown(const ChatProcess *session) const
{
    // A null session never counts as shown, even when shown() is also null because no chat is
    // shown.
    return session && session == shown();
}

ChatProcess *ChatSessions::obtain(const QString &chatId, const QString &notebookId)
{
    if (ChatProcess *session = find(chatId))
        return session;
    return create(chatId, notebookId);
}

ChatProcess *ChatSessions::create(const QString &chatId, const QString &notebookId)
{
    // The report callback captures a guarded pointer, so a report that arrives after this object
    // is gone is ignored.
    QPointer<ChatSessions> self(this);
    auto *session = new ChatProcess(
        chatId, notebookId,
        [self](const QString &id, bool finished, const QString &modelId) {
            if (self)
                self->onReport(id, finished, modelId);
        },
        m_network, m_database, this);
    session->setClock(m_clock);
    // Each forwarder checks isShown when the signal fires, not when it is connected, so a session
    // stops reaching listeners while its chat is hidden and reaches them again once it is shown.
    connect(session, &ChatProcess::messagesReset, this, [this, session](const QList<MessageEntry> &messages) {
        if (isShown(session))
            emit messagesReset(messages);
    });
    connect(session, &ChatProcess::messagesAppended, this, [this, session](const QList<MessageEntry> &messages) {
        if (isShown(session))
            emit messagesAppended(messages);
    });
    connect(session, &ChatProcess::messageChanged, this, [this, session](int index, const MessageEntry &message) {
        if (isShown(session))
            emit messageChanged(index, message);
    });
    connect(session, &ChatProcess::builtInModelFailed, this, [this, session](const QString &cause) {
        if (isShown(session))
            emit builtInModelFailed(cause);
    });
    // Overwrites any entry with this id; obtain reaches create only after find returned null.
    m_sessions[chatId] = session;
    return session;
}

void ChatSessions::onReport(const QString &chatId, bool finished, const QString &modelId)
{
    // A session already dropped but not yet deleted may still report; those reports are ignored.
    if (!find(chatId))
        return;
    if (finished)
        HeapTrimmer::schedule(); // the reply's pieces and rebuilt documents are gone
    if (chatId == m_shownChat())
        emit reported(chatId, finished, modelId);
    else if (finished)
        drop(chatId); // its reply is stored: nothing keeps a hidden session any more
}

void ChatSessions::drop(const QString &chatId)
{
    const auto it = m_sessions.find(chatId);
    if (it == m_sessions.end())
        return;
    // Sessions report from inside their own steps: never delete one under its feet.
    if (it->second)
        it->second->deleteLater();
    m_sessions.erase(it);
    HeapTrimmer::schedule();
}

void ChatSessions::dropIdleHidden()
{
    const QString shownId = m_shownChat();
    QStringList idle;
    // Ids are gathered first because drop erases from m_sessions, which would break this loop's
    // iteration; a destroyed (null) session counts as idle.
    for (const auto &[id, session] : m_sessions) {
        if (id != shownId && (!session || !session->isProcessing()))
            idle.append(id);
    }
    for (const QString &id : std::as_const(idle))
        drop(id);
}
