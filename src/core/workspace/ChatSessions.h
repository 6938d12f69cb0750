#pragma once

#include "core/chat/MessageEntry.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>

class ChatProcess;
class Clock;
class DatabaseService;
class QNetworkAccessManager;

// The live conversation sessions of the workspace: the shown chat's, and those of chats
// left while their reply streams. A hidden session streams on in the background and is
// dropped once its reply has ended (and been stored); an idle hidden one is dropped when
// the selection moves. Only the shown chat's session is reported.
class ChatSessions : public QObject
{
    Q_OBJECT

public:
    // Answers the id of the chat the workspace shows (empty: none).
    using ShownChat = std::function<QString()>;

    ChatSessions(QNetworkAccessManager *network, DatabaseService *database, ShownChat shownChat,
                 QObject *parent = nullptr);

    // The clock handed to every session (null: the system clock).
    void setClock(std::shared_ptr<const Clock> clock);

    ChatProcess *find(const QString &chatId) const;
    ChatProcess *shown() const;
    // The chat's session; a new one loads the stored conversation one event-loop turn later.
    ChatProcess *obtain(const QString &chatId, const QString &notebookId);
    void drop(const QString &chatId);
    void dropIdleHidden();
    const std::map<QString, QPointer<ChatProcess>> &all() const { return m_sessions; }

signals:
    // The shown chat's session reported a step; `finished` when its reply ended.
    void reported(const QString &chatId, bool finished, const QString &modelId);
    // The shown chat's messages: all of them, those a send added, one that changed.
    void messagesReset(const QList<MessageEntry> &messages);
    void messagesAppended(const QList<MessageEntry> &messages);
    void messageChanged(int index, const MessageEntry &message);
    // The shown chat's built-in model could not be reached (ChatProcess::builtInModelFailed).
    void builtInModelFailed(const QString &cause);

private:
    ChatProcess *create(const QString &chatId, const QString &notebookId);
    void onReport(const QString &chatId, bool finished, const QString &modelId);
    bool isShown(const ChatProcess *session) const;

    QNetworkAccessManager *m_network;
    DatabaseService *m_database;
    ShownChat m_shownChat;
    std::shared_ptr<const Clock> m_clock;
    std::map<QString, QPointer<ChatProcess>> m_sessions;
};
