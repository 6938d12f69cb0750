#pragma once

#include "core/tools/ToolCallResult.h"
#include "core/tools/ToolRequest.h"
#include "core/tools/ToolServerConfig.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <stdexcept>

class ToolTransport;

// What a tool server offers to call.
struct ToolInfo
{
    QString name;
    QString title;
    QString description;
    QJsonObject inputSchema;
};

// A failed request, with the text shown to the user.
class ToolError : public std::runtime_error
{
public:
    explicit ToolError(const QString &message)
        : std::runtime_error(message.toStdString())
    {
    }
    QString text() const { return QString::fromStdString(what()); }
};

// The session with one tool server: the handshake, requests with time-outs and
// cancellation, the server's own requests (ping, forms to fill, sampling) and
// notifications (progress, log lines, a changed tool list). A connection that breaks
// makes the server "failed" with its last log lines; a server that had been ready is
// started again after a growing pause, a few times at most.
class ToolServerClient : public QObject
{
    Q_OBJECT
public:
    enum class State
    {
        Stopped,
        Starting,
        Ready,
        Failed,
    };
    Q_ENUM(State)

    // The revisions we speak, newest first; we offer the first and accept any of them.
    static const QStringList &supportedVersions();
    static constexpr int kMaxTools = 1000;
    static constexpr int kMaxListPages = 100;
    static constexpr int kMaxLogLines = 500;
    static constexpr int kMaxLogLineChars = 1000;
    static constexpr int kMaxRestarts = 5;

    ToolServerClient(ToolServerConfig config, QNetworkAccessManager *network, QObject *parent = nullptr);
    ~ToolServerClient() override;

    const ToolServerConfig &config() const { return m_config; }
    QString name() const { return m_config.name; }
    State state() const { return m_state; }
    static QString stateName(State state);
    // Why it failed, with the last lines of its log.
    QString lastError() const { return m_lastError; }
    QList<ToolInfo> tools() const { return m_tools; }
    // A note about the tool list (cut to kMaxTools, names cleaned), "" when none.
    QString toolsNotice() const { return m_toolsNotice; }
    QStringList log() const { return m_log; }
    QString protocolVersion() const { return m_protocolVersion; }
    QJsonObject serverCapabilities() const { return m_serverCapabilities; }
    QString serverTitle() const { return m_serverTitle; }

    // Connects and shakes hands unless that is done or under way; true once ready. A
    // server that failed a moment ago is not started again before its pause is over.
    QCoro::Task<bool> start();
    // Ends the connection (and the child process); pending requests fail.
    void stop();
    // Stops, forgets the pause, and starts.
    QCoro::Task<bool> restart();

    // A request; the time-out is the server's setting. The request ends on its own.
    ToolRequest *sendRequest(const QString &method, const QJsonObject &params = {}, bool withProgress = false);
    // Tells the server to stop working on `request` and ends it as cancelled.
    void cancel(ToolRequest *request, const QString &reason = QString());
    // A request and its answer; throws ToolError.
    QCoro::Task<QJsonObject> request(const QString &method, const QJsonObject &params = {});

    // Starts a tool call (with progress reports); callResult waits for it and reads it.
    ToolRequest *callTool(const QString &tool, const QJsonObject &arguments);
    static QCoro::Task<ToolCallResult> callResult(ToolRequest *call);

    QCoro::Task<QList<ToolInfo>> refreshTools();
    QCoro::Task<void> ping();

    // Answers a server's form: gets the message and schema, returns the answer object
    // ({"action": "accept", "content": …} or decline/cancel). Without one, forms are declined.
    using ElicitationHandler = std::function<QCoro::Task<QJsonObject>(QString message, QJsonObject schema)>;
    void setElicitationHandler(ElicitationHandler handler) { m_elicitationHandler = std::move(handler); }

    // Seam for tests: the pauses before automatic restarts.
    static void setRestartPausesForTesting(QList<int> pausesMs);

signals:
    void stateChanged(ToolServerClient::State state);
    void toolsChanged();
    void logLineAdded(const QString &line);

private:
    QCoro::Task<void> connectAndInitialize();
    void setState(State state);
    void fail(const QString &error);
    void handleMessage(const QJsonObject &message);
    void handleResponse(const QJsonObject &message);
    void handleNotification(const QString &method, const QJsonObject &params);
    QCoro::Task<void> answerServerRequest(QJsonValue id, QString method, QJsonObject params);
    void reply(const QJsonValue &id, const QJsonObject &result);
    void replyError(const QJsonValue &id, int code, const QString &message);
    void addLog(const QString &line);
    void sendCancelled(qint64 id, const QString &reason);
    void failAllPending(const QString &error);
    void scheduleRestart();
    QString errorWithLog(const QString &error) const;
    static QList<ToolInfo> cleanTools(const QJsonArray &tools, QHash<QString, int> &seen, QString &notice);

    ToolServerConfig m_config;
    QNetworkAccessManager *m_network;
    ToolTransport *m_transport = nullptr;
    State m_state = State::Stopped;
    QString m_lastError;
    QList<ToolInfo> m_tools;
    QString m_toolsNotice;
    QStringList m_log;
    QString m_protocolVersion;
    QJsonObject m_serverCapabilities;
    QString m_serverTitle;
    QHash<qint64, QPointer<ToolRequest>> m_pending;
    qint64 m_nextId = 1;
    quint64 m_generation = 0; // bumped by every (re)connection
    QPointer<ToolRequest> m_startWait;
    ElicitationHandler m_elicitationHandler;
    QDateTime m_retryNotBefore;
    QDateTime m_readySince;
    int m_restarts = 0;
    QTimer m_restartTimer;
    QTimer m_toolsChangedTimer;
};
