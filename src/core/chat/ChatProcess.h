#pragma once

#include "core/catalogue/AIModel.h"
#include "core/chat/MessageEntry.h"
#include "core/chat/ReplyStats.h"

#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class AllAIService;
class Clock;
class DatabaseService;
class QNetworkAccessManager;
class ReplyStream;

// The live conversation of one chat: its messages in memory, sending to a model through
// the session's own dispatcher, the reply growing piece by piece, stopping, deleting,
// clearing, and storing the whole list in the chat's conversation row. Runs on the thread
// that owns it (the UI thread); the network access manager is that thread's.
//
// Views follow the list through typed reports: the whole list after a load, a deletion or
// a merge; the messages a send adds; one message as its reply grows.
class ChatProcess : public QObject
{
    Q_OBJECT

public:
    // A message record; JSON keeps the keys in the order they were created.
    using Message = nlohmann::ordered_json;
    using UpdateCallback = std::function<void(const QString &chatId, bool finished, const QString &modelId)>;

    // Loads the stored conversation one event-loop turn later and reports it.
    ChatProcess(QString chatId, QString notebookId, UpdateCallback onUpdate, QNetworkAccessManager *network,
                DatabaseService *databaseService = nullptr, QObject *parent = nullptr);
    // Abandons a streaming reply; what was not stored stays unstored.
    ~ChatProcess() override;

    // `images` are stored image names sent with the text and kept in the message's
    // optional "images" list.
    QCoro::Task<> sendMessage(QString text, AIModel model, QStringList images = {});
    // True when nothing streams and the list ends with a reply to a question.
    bool canRegenerate() const;
    // A new reply from `model` to the last question in place of the last reply. The
    // previous reply is kept aside until the new one ends: a stop puts it back.
    QCoro::Task<> regenerate(AIModel model);
    // How many messages follow the one at `index`.
    int messagesAfter(int index) const;
    // `text` is sent as a new version of the user's message at `index`: the path from there
    // on is kept as its earlier version. Nothing happens while a reply streams.
    QCoro::Task<> editAndResend(int index, QString text, AIModel model);
    // Shows version `version` (from 1) of the message at `index`, and with it what followed
    // that version, and stores the new path in one write. Nothing happens while a reply
    // streams or when there is no such version.
    QCoro::Task<> showVersion(int index, int version);
    // The message whose shown version a delete at `index` takes (the message itself, or
    // the reply of a question), -1 when neither has other versions.
    int versionedAt(int index) const;
    // Removes the shown version of the message versionedAt(index) with what followed it; the
    // version before it is shown and stored.
    QCoro::Task<> deleteVersion(int index);
    // True once after a load that found versions it could not read: the chat shows its plain
    // list, and nothing is written until the user changes the chat.
    bool takeUnreadableVersionsNotice();
    void cancel();
    // Deletes a message with its partner; where the message (or a question's reply) has
    // other versions, only its shown version goes (deleteVersion).
    QCoro::Task<> deleteMessage(int index);
    QCoro::Task<> clearMessages();

    const QString &notebookId() const { return m_notebookId; }
    const QString &chatId() const { return m_chatId; }
    const QList<Message> &messages() const { return m_messages; }
    // The messages as views show them (`name` left empty).
    QList<MessageEntry> entries() const;
    MessageEntry entryAt(int index) const;
    const QString &modelId() const { return m_modelId; }
    const QString &platform() const { return m_platform; }
    const QString &appVersion() const { return m_appVersion; }
    const QDateTime &updatedAt() const { return m_updatedAt; }
    bool isProcessing() const { return m_isProcessing; }
    // The question of the exchange being prepared or streamed ("" when none): what a stop
    // removes.
    QString pendingQuestion() const;
    // True once the stored conversation has been loaded (or failed to load).
    bool isLoaded() const { return m_loaded; }
    // True when the stored conversation nests too deeply to be changed safely: it is shown
    // with a notice, and nothing is sent, removed or stored.
    bool isReadOnly() const { return m_readOnly; }
    // True once loading found a stored conversation for the chat.
    bool hasStoredConversation() const { return m_storedMessages.has_value(); }

    // The clock of time stamps and `updatedAt`; null means the system clock.
    void setClock(std::shared_ptr<const Clock> clock);

    // Internal steps, public for tests.
    QCoro::Task<> _initialize();
    QCoro::Task<> _loadMessages();
    QCoro::Task<> _saveConversation();
    QList<QVariantMap> _getFilteredMessages() const;
    // The stored form of the list: compact JSON, characters outside ASCII as themselves.
    static QString encodeMessages(const QList<Message> &messages);

signals:
    void messagesReset(const QList<MessageEntry> &messages);
    void messagesAppended(const QList<MessageEntry> &messages);
    void messageChanged(int index, const MessageEntry &message);
    // A built-in model's send failed before any of its reply arrived: the relay or the
    // server could not be reached or refused. `cause` in plain words, when known.
    void builtInModelFailed(const QString &cause);

private:
    void loadNow();
    void subscribe(ReplyStream *stream, quint64 generation, const AIModel &model);
    void removeMessageAt(int index);
    // The history a reply is asked with: the messages before `end`.
    QList<QVariantMap> historyBefore(qsizetype end) const;
    // A stopped or failed regenerate: the previous reply back where the new one was.
    void restorePreviousReply();
    // A stopped edit: the path it replaced back in place.
    void restoreEditedPath();
    // Stores a rewritten path: the whole list when nobody else wrote since this session
    // read it, else `change` applied to the stored list, which then becomes the list here.
    QCoro::Task<> saveRewritten(std::function<bool(QList<Message> &)> change);
    // What a save stores, given the stored list as it is now: the whole list when nobody
    // else wrote since this session read it; otherwise the stored list followed by the
    // messages this session added, so neither writer's exchange is lost.
    QString composeSave(const std::optional<QString> &stored, bool &merged) const;
    void adoptMerged(const QString &written);
    void report(bool finished, const QString &modelId);
    qint64 nowMs() const;
    // The reply `model` is about to stream into, empty so far.
    Message emptyReply(const AIModel &model) const;
    // A failed send or regenerate, told after the last message.
    void appendErrorNotice(const QString &failure);

    QString m_notebookId;
    QString m_chatId;
    UpdateCallback m_onUpdate;
    QList<Message> m_messages;
    QString m_modelId;
    QString m_platform;
    QString m_appVersion;
    QDateTime m_updatedAt;
    bool m_isProcessing = false;
    bool m_loaded = false;
    bool m_loadStarted = false;
    bool m_readOnly = false;
    // Shared with a send that is binding, so the dispatcher outlives an await.
    std::shared_ptr<AllAIService> m_aiService;
    DatabaseService *m_databaseService;
    std::shared_ptr<const Clock> m_clock;
    QPointer<ReplyStream> m_subscription;

    // Raised by every send and every cancel: a send or stream of an older generation
    // may not touch the list any more.
    quint64 m_generation = 0;
    // Where the streaming reply's placeholder is now (-1: gone); follows deletions.
    int m_replyIndex = -1;
    // The streaming reply's text as views take it: a piece appends to it, so a report
    // does not convert the whole reply again.
    QString m_replyText;
    QString m_replyReasoning;
    ReplyMeter m_meter;
    QElapsedTimer m_replyTimer;
    // The reply a regenerate replaces, until the new one ends, and whether it was stored.
    std::optional<Message> m_previousReply;
    bool m_previousReplyStored = false;
    // An edit's question until its reply ends: the path it replaced and where, so a stop
    // puts that path back; and the versions the next question carries.
    std::optional<QList<Message>> m_editedPath;
    int m_editedAt = -1;
    std::optional<Message> m_nextQuestionVersions;
    bool m_unreadableVersions = false;

    // The stored list as this session last read or wrote it (none: no row), and how many
    // leading messages of `m_messages` it holds; the rest are this session's new ones.
    bool m_storedKnown = false;
    std::optional<QString> m_storedMessages;
    qsizetype m_storedCount = 0;
};
