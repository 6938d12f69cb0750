/*
 * Runs one configured tool server through its life. connectAndInitialize builds the transport
 * named in the config, waits for it to open, runs the initialize handshake and lists the tools,
 * moving the state from Starting to Ready. sendRequest numbers each request and keeps it in
 * m_pending until an answer, time-out, cancel or failAllPending ends it, while handleMessage also
 * answers the server's requests and notifications. fail tears the transport down and, for a server
 * that was Ready, schedules restarts with growing pauses. m_generation rises on every start, stop
 * and failure, and each coroutine checks it after resuming, so work begun for an older connection
 * does nothing.
 */
#include "core/tools/ToolServerClient.h"

#include "core/platform/CommonUtil.h"
#include "core/platform/Logging.h"
#include "core/tools/ElicitationForm.h"
#include "core/tools/LegacySseTransport.h"
#include "core/tools/StdioTransport.h"
#include "core/tools/StreamableHttpTransport.h"

#include <QCoro/QCoroSignal>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QUrl>

Q_LOGGING_CATEGORY(lcTools, "velmora.tools")

namespace {

// Pauses before successive restarts in milliseconds, indexed by the restart count and held at the
// last entry once the count passes the end.
QList<int> toolRestartPauses{1000, 2000, 4000, 8000, 16000};
// A server that stayed ready this long has its count of restarts forgotten.
constexpr qint64 kStableMs = 60 * 1000;
constexpr qsizetype kMaxToolNameChars = 128;
constexpr qsizetype kMaxToolDescriptionChars = 2000;

// Keeps line breaks and tabs when `keepLines`; drops every other control or format character.
QString toolCleanText(const QString &text, bool keepLines, qsizetype maxChars)
{
    QString cleaned;
    cleaned.reserve(std::min(text.size(), maxChars));
    for (const QChar c : text) {
        // maxChars counts kept characters, so dropped control characters do not use up the budget.
        if (cleaned.size() >= maxChars)
            break;
        const auto category = c.category();
        // This check must come before the category test, because newline and tab are
        // Other_Control; with keepLines false they are dropped, so "a\nb" becomes "ab".
        if (keepLines && (c == u'\n' || c == u'\t')) {
            cleaned += c;
            continue;
        }
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            continue;
        cleaned += c;
    }
    return cleaned;
}

} // namespace

const QStringList &ToolServerClient::supportedVersions()
{
    // The first entry is what connectAndInitialize proposes, and the server's chosen version is
    // accepted only if it appears in this list.
    static const QStringList versions{QStringLiteral("2025-11-25"), QStringLiteral("2025-06-18"),
                                      QStringLiteral("2025-03-26"), QStringLiteral("2024-11-05")};
    return versions;
}

void ToolServerClient::setRestartPausesForTesting(QList<int> pausesMs)
{
    // An empty list restores the default pauses.
    toolRestartPauses = pausesMs.isEmpty() ? QList<int>{1000, 2000, 4000, 8000, 16000} : std::move(pausesMs);
}

ToolServerClient::ToolServerClient(ToolServerConfig config, QNetworkAccessManager *network, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_network(network)
{
    m_restartTimer.setSingleShot(true);
    connect(&m_restartTimer, &QTimer::timeout, this, [this] {
        m_retryNotBefore = {}; // this timer is the pause
        start();
    });
    // A burst of tools/list_changed notifications restarts this 200 ms timer each time, so it ends
    // in one refreshTools call; a failure there is only logged and the state stays as it is.
    m_toolsChangedTimer.setSingleShot(true);
    m_toolsChangedTimer.setInterval(200);
    connect(&m_toolsChangedTimer, &QTimer::timeout, this, [this]() -> QCoro::Task<void> {
        QPointer<ToolServerClient> self(this);
        try {
            co_await refreshTools();
        } catch (const ToolError &error) {
            if (self)
                addLog(QStringLiteral("could not list the tools again: %1").arg(error.text()));
        }
    });
}

ToolServerClient::~ToolServerClient()
{
    m_restartTimer.stop();
    if (m_transport) {
        // The transport is disconnected before close, so signals it emits while closing reach no
        // slot of this client being destroyed; it is then deleted at once rather than later.
        m_transport->disconnect(this);
        m_transport->close();
        delete m_transport;
        m_transport = nullptr;
    }
    failAllPending(QStringLiteral("the server was removed"));
}

QString ToolServerClient::stateName(State state)
{
    switch (state) {
    case State::Stopped:
        return QStringLiteral("stopped");
    case State::Starting:
        return QStringLiteral("starting");
    case State::Ready:
        return QStringLiteral("ready");
    case State::Failed:
        return QStringLiteral("failed");
    }
    return {};
}

void ToolServerClient::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    // start() waits on this signal, so it must fire on every real change and only then.
    emit stateChanged(state);
}

QCoro::Task<bool> ToolServerClient::start()
{
    QPointer<ToolServerClient> self(this);
    // A Failed server still inside its pause answers false at once without trying.
    if (m_state == State::Ready)
        co_return true;
    if (m_state == State::Failed && m_retryNotBefore.isValid() && QDateTime::currentDateTimeUtc() < m_retryNotBefore)
        co_return false;
    // While Starting, later callers do not begin a second connection; they join the loop below and
    // get true only if the state ends as Ready.
    if (m_state != State::Starting)
        connectAndInitialize();
    while (self && m_state == State::Starting)
        co_await qCoro(this, &ToolServerClient::stateChanged);
    co_return self &&m_state == State::Ready;
}

QCoro::Task<bool> ToolServerClient::restart()
{
    stop();
    // Clearing the pause and the count means an explicit restart is not refused by the backoff and
    // begins the restart series afresh.
    m_retryNotBefore = {};
    m_restarts = 0;
    co_return co_await start();
}

void ToolServerClient::stop()
{
    m_restartTimer.stop();
    // Bumping the generation makes any coroutine of the old connection give up at its next check.
    ++m_generation;
    if (m_transport) {
        m_transport->disconnect(this);
        m_transport->close();
        m_transport->deleteLater();
        m_transport = nullptr;
    }
    // Failing the connect wait wakes connectAndInitialize, which then sees the new generation and
    // returns.
    if (m_startWait)
        m_startWait->fail(QStringLiteral("the server was stopped"));
    failAllPending(QStringLiteral("the server was stopped"));
    setState(State::Stopped);
}

QCoro::Task<void> ToolServerClient::connectAndInitialize()
{
    QPointer<ToolServerClient> self(this);
    // Each connection gets its own generation; every co_await below is followed by a check that
    // the client still exists and no stop or failure has begun a newer one.
    const quint64 generation = ++m_generation;
    m_lastError.clear();
    m_protocolVersion.clear();
    m_serverCapabilities = {};
    setState(State::Starting);
    addLog(QStringLiteral("starting"));

    switch (m_config.transport) {
    case ToolServerConfig::Transport::Stdio:
        m_transport = new StdioTransport(
            {m_config.command, m_config.arguments, m_config.environment, m_config.workingDirectory}, this);
        break;
    case ToolServerConfig::Transport::StreamableHttp:
        m_transport = new StreamableHttpTransport(m_network, QUrl(m_config.url), m_config.headers, this);
        break;
    case ToolServerConfig::Transport::LegacySse:
        m_transport = new LegacySseTransport(m_network, QUrl(m_config.url), m_config.headers, this);
        break;
    }
    ToolTransport *transport = m_transport;
    connect(transport, &ToolTransport::messageReceived, this, &ToolServerClient::handleMessage);
    connect(transport, &ToolTransport::logLine, this, &ToolServerClient::addLog);
    connect(transport, &ToolTransport::failed, this, &ToolServerClient::fail);
    // Only numeric ids can match m_pending; any other id is looked up as -1.
    connect(transport, &ToolTransport::requestFailed, this, [this](const QJsonValue &id, const QString &error) {
        if (const QPointer<ToolRequest> request = m_pending.value(id.toInteger(-1)))
            request->fail(error);
    });

    // The connect wait is a ToolRequest with id 0 kept outside m_pending, so it reuses the request
    // timer and wait(). It ends on the transport's opened signal or on time-out; timeoutSeconds 30
    // gives a 30000 ms timer.
    auto *opening = new ToolRequest(0, QStringLiteral("connect"), this);
    m_startWait = opening;
    connect(transport, &ToolTransport::opened, opening, [opening] { opening->succeed({}); });
    const int timeoutMs = m_config.timeoutSeconds * 1000;
    opening->timer().setInterval(timeoutMs);
    connect(&opening->timer(), &QTimer::timeout, opening, [opening, this] {
        opening->fail(QStringLiteral("could not connect within %1 s").arg(m_config.timeoutSeconds));
    });
    opening->timer().start();
    // open is called only after every signal above is connected.
    transport->open();
    co_await opening->wait();
    if (!self || generation != m_generation)
        co_return;
    if (opening->failed()) {
        fail(opening->error());
        co_return;
    }

    // Form elicitation is always offered; sampling only when the config allows it.
    QJsonObject capabilities{{QStringLiteral("elicitation"), QJsonObject{{QStringLiteral("form"), QJsonObject{}}}}};
    if (m_config.allowSampling)
        capabilities.insert(QStringLiteral("sampling"), QJsonObject{});
    const QJsonObject params{
        {QStringLiteral("protocolVersion"), supportedVersions().first()},
        {QStringLiteral("capabilities"), capabilities},
        {QStringLiteral("clientInfo"), QJsonObject{{QStringLiteral("name"), QStringLiteral("velmora")},
                                                   {QStringLiteral("title"), QStringLiteral("Velmora")},
                                                   {QStringLiteral("version"), CommonUtil::getAppVersion()}}},
    };
    // sendRequest accepts requests while Starting, which lets the handshake and first tool listing
    // go out before Ready.
    ToolRequest *initialize = sendRequest(QStringLiteral("initialize"), params);
    co_await initialize->wait();
    if (!self || generation != m_generation)
        co_return;
    if (initialize->failed()) {
        fail(initialize->error());
        co_return;
    }
    const QJsonObject result = initialize->result();
    const QString version = result.value(QLatin1String("protocolVersion")).toString();
    if (!supportedVersions().contains(version)) {
        // The version comes from the server, so it is cleaned and cut to 40 characters before it
        // is shown.
        fail(QStringLiteral("the server speaks protocol revision \"%1\", which this app does not")
                 .arg(toolCleanText(version, false, 40)));
        co_return;
    }
    m_protocolVersion = version;
    m_serverCapabilities = result.value(QLatin1String("capabilities")).toObject();
    const QJsonObject info = result.value(QLatin1String("serverInfo")).toObject();
    m_serverTitle = toolCleanText(
        info.value(QLatin1String("title")).toString(info.value(QLatin1String("name")).toString()), false, 200);
    // The version goes to the transport before the initialized notification is sent, so a
    // transport that adds it to its messages includes it there. handshakeDone runs last, after the
    // version is set.
    transport->setProtocolVersion(version);
    transport->send(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                {QStringLiteral("method"), QStringLiteral("notifications/initialized")}});
    transport->handshakeDone();
    addLog(QStringLiteral("connected to %1 (protocol %2)").arg(m_serverTitle, version));

    // Tools are listed only when the server declares the tools capability, and a listing failure
    // fails the whole start.
    if (m_serverCapabilities.contains(QLatin1String("tools"))) {
        try {
            co_await refreshTools();
        } catch (const ToolError &error) {
            if (self && generation == m_generation)
                fail(QStringLiteral("could not list the tools: %1").arg(error.text()));
            co_return;
        }
        if (!self || generation != m_generation)
            co_return;
    }
    // fail uses this time to tell a server that stayed up long from one that keeps failing.
    m_readySince = QDateTime::currentDateTimeUtc();
    setState(State::Ready);
}

QString ToolServerClient::errorWithLog(const QString &error) const
{
    // The last lines the server wrote usually say why it stopped.
    QStringList tail;
    // Walks the log backwards for up to five lines, skipping this client's own "starting" and
    // "connected to" lines, and prepends each so the tail stays in time order.
    for (qsizetype i = m_log.size() - 1; i >= 0 && tail.size() < 5; --i) {
        if (m_log.at(i) != QLatin1String("starting") && !m_log.at(i).startsWith(QLatin1String("connected to")))
            tail.prepend(m_log.at(i));
    }
    return tail.isEmpty() ? error : error + QStringLiteral("\n") + tail.join(u'\n');
}

void ToolServerClient::fail(const QString &error)
{
    // A stopped client with no transport has nothing left to fail, so a failure arriving after
    // stop is ignored.
    if (m_state == State::Stopped && !m_transport)
        return;
    // Only a server that was Ready restarts by itself. A failure while starting only sets the
    // pause, and the next start() after it tries again.
    const bool wasReady = m_state == State::Ready;
    addLog(error);
    m_lastError = errorWithLog(error);
    ++m_generation;
    if (m_transport) {
        m_transport->disconnect(this);
        m_transport->close();
        m_transport->deleteLater();
        m_transport = nullptr;
    }
    if (m_startWait)
        m_startWait->fail(error);
    failAllPending(error);
    // A server Ready for more than kStableMs has its restart count reset, so the next pause starts
    // from the first entry again.
    if (m_readySince.isValid() && m_readySince.msecsTo(QDateTime::currentDateTimeUtc()) > kStableMs)
        m_restarts = 0;
    m_readySince = {};
    // With the default pauses, m_restarts 2 gives 4000 ms and m_restarts 9 is clamped to the last
    // entry, 16000 ms; start() will not reconnect before this time.
    const int pause = toolRestartPauses.value(std::min<qsizetype>(m_restarts, toolRestartPauses.size() - 1));
    m_retryNotBefore = QDateTime::currentDateTimeUtc().addMSecs(pause);
    qCInfo(lcTools).noquote() << "tool server" << m_config.name << "failed:" << error;
    setState(State::Failed);
    if (wasReady)
        scheduleRestart();
}

void ToolServerClient::scheduleRestart()
{
    // Gives up after kMaxRestarts in a row; the count returns to zero only through restart() or a
    // long enough Ready period seen by fail.
    if (m_restarts >= kMaxRestarts) {
        addLog(QStringLiteral("not restarted again: it failed %1 times in a row").arg(m_restarts));
        return;
    }
    // Same index as in fail before the increment, so the timer and m_retryNotBefore use the same
    // pause.
    const int pause = toolRestartPauses.value(std::min<qsizetype>(m_restarts, toolRestartPauses.size() - 1));
    ++m_restarts;
    addLog(QStringLiteral("restarting in %1 s").arg(pause / 1000.0));
    m_restartTimer.start(pause);
}

void ToolServerClient::failAllPending(const QString &error)
{
    // Copied and cleared first: each fail emits finished, whose handler removes its id from
    // m_pending, and that must not change the map under this loop.
    const auto pending = m_pending;
    m_pending.clear();
    for (const QPointer<ToolRequest> &request : pending) {
        if (request)
            request->fail(error);
    }
}

ToolRequest *ToolServerClient::sendRequest(const QString &method, const QJsonObject &params, bool withProgress)
{
    const qint64 id = m_nextId++;
    auto *request = new ToolRequest(id, method, this);
    // A request that cannot be sent still returns a ToolRequest, which fails on the next
    // event-loop turn, after the caller has connected or started waiting. For a Failed server the
    // reason is the first line of m_lastError.
    if (!m_transport || (m_state != State::Ready && m_state != State::Starting)) {
        const QString why = m_state == State::Failed && !m_lastError.isEmpty()
                                ? m_lastError.section(u'\n', 0, 0)
                                : QStringLiteral("the server is not running");
        QTimer::singleShot(0, request, [request, why] { request->fail(why); });
        return request;
    }
    QJsonObject sent = params;
    if (withProgress) {
        QJsonObject meta = sent.value(QLatin1String("_meta")).toObject();
        // The request id doubles as the progress token, so handleNotification finds the request in
        // m_pending by that token.
        meta.insert(QStringLiteral("progressToken"), id);
        sent.insert(QStringLiteral("_meta"), meta);
    }
    m_pending.insert(id, request);
    // Whatever ends the request, this removes it from m_pending.
    connect(request, &ToolRequest::finished, this, [this, id] { m_pending.remove(id); });
    request->timer().setInterval(m_config.timeoutSeconds * 1000);
    // On time-out the server is told to cancel, except for initialize, and the id is removed
    // before failing, so a late answer is logged as unknown.
    connect(&request->timer(), &QTimer::timeout, request, [this, request, method] {
        if (method != QLatin1String("initialize"))
            sendCancelled(request->id(), QStringLiteral("timed out"));
        m_pending.remove(request->id());
        request->fail(
            QStringLiteral("the server did not answer \"%1\" within %2 s").arg(method).arg(m_config.timeoutSeconds));
    });
    request->timer().start();
    QJsonObject message{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                        {QStringLiteral("id"), id},
                        {QStringLiteral("method"), method}};
    if (!sent.isEmpty())
        message.insert(QStringLiteral("params"), sent);
    m_transport->send(message);
    return request;
}

void ToolServerClient::cancel(ToolRequest *request, const QString &reason)
{
    if (!request || request->isDone())
        return;
    // The handshake itself may not be cancelled.
    if (request->method() != QLatin1String("initialize"))
        sendCancelled(request->id(), reason);
    // With the id gone first, a late answer finds no request and is only logged.
    m_pending.remove(request->id());
    request->fail(QStringLiteral("cancelled"));
}

void ToolServerClient::sendCancelled(qint64 id, const QString &reason)
{
    if (!m_transport)
        return;
    // A notification carries no id, so the server sends no answer to it.
    QJsonObject params{{QStringLiteral("requestId"), id}};
    if (!reason.isEmpty())
        params.insert(QStringLiteral("reason"), reason);
    m_transport->send(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                  {QStringLiteral("method"), QStringLiteral("notifications/cancelled")},
                                  {QStringLiteral("params"), params}});
}

QCoro::Task<QJsonObject> ToolServerClient::request(const QString &method, const QJsonObject &params)
{
    ToolRequest *pending = sendRequest(method, params);
    co_await pending->wait();
    // Turns a failed request into a thrown ToolError; refreshTools and ping rely on that.
    if (pending->failed())
        throw ToolError(pending->error());
    co_return pending->result();
}

ToolRequest *ToolServerClient::callTool(const QString &tool, const QJsonObject &arguments)
{
    // Tool calls always ask for progress, which also lets progress reports restart their time-out.
    return sendRequest(QStringLiteral("tools/call"),
                       QJsonObject{{QStringLiteral("name"), tool}, {QStringLiteral("arguments"), arguments}}, true);
}

QCoro::Task<ToolCallResult> ToolServerClient::callResult(ToolRequest *call)
{
    co_await call->wait();
    if (call->failed())
        throw ToolError(call->error());
    // Waits for a call from callTool, throws its error, or parses its result.
    co_return ToolCallResult::fromJson(call->result());
}

QCoro::Task<void> ToolServerClient::ping()
{
    co_await request(QStringLiteral("ping"));
}

QList<ToolInfo> ToolServerClient::cleanTools(const QJsonArray &tools, QHash<QString, int> &seen, QString &notice)
{
    QList<ToolInfo> cleaned;
    for (const QJsonValue &value : tools) {
        const QJsonObject object = value.toObject();
        const QString raw = object.value(QLatin1String("name")).toString();
        ToolInfo tool;
        tool.name = toolCleanText(raw, false, kMaxToolNameChars).trimmed();
        // seen spans all pages, so a name repeated on a later page is dropped too. Names are
        // compared after cleaning and trimming, so " a" and "a" count as the same tool.
        if (tool.name.isEmpty() || seen.contains(tool.name)) {
            notice = QStringLiteral("Some tools were left out: their names were empty or repeated.");
            continue;
        }
        // Any change from cleaning or trimming sets this notice. notice keeps only the last
        // message set across all pages.
        if (tool.name != raw)
            notice = QStringLiteral("Some tool names held control characters; they were cleaned.");
        seen.insert(tool.name, 1);
        tool.title = toolCleanText(object.value(QLatin1String("title")).toString(), false, kMaxToolNameChars);
        tool.description =
            toolCleanText(object.value(QLatin1String("description")).toString(), true, kMaxToolDescriptionChars);
        tool.inputSchema = object.value(QLatin1String("inputSchema")).toObject();
        cleaned << tool;
    }
    return cleaned;
}

QCoro::Task<QList<ToolInfo>> ToolServerClient::refreshTools()
{
    QPointer<ToolServerClient> self(this);
    // If the generation changes during a page request, the listing is abandoned with an error
    // instead of overwriting m_tools.
    const quint64 generation = m_generation;
    QList<ToolInfo> all;
    QHash<QString, int> seen;
    QString notice;
    QString cursor;
    QStringList cursorsSeen;
    // Paging ends at kMaxListPages, past kMaxTools tools, or on a repeated cursor. A server
    // returning "a", then "b", then "a" again is cut after its third page.
    for (int page = 0;; ++page) {
        if (page >= kMaxListPages) {
            notice = QStringLiteral("The server's tool list has more than %1 pages; the rest was left out.")
                         .arg(kMaxListPages);
            break;
        }
        QJsonObject params;
        if (!cursor.isEmpty())
            params.insert(QStringLiteral("cursor"), cursor);
        const QJsonObject result = co_await request(QStringLiteral("tools/list"), params);
        if (!self || generation != m_generation)
            throw ToolError(QStringLiteral("the server was stopped"));
        all += cleanTools(result.value(QLatin1String("tools")).toArray(), seen, notice);
        if (all.size() > kMaxTools) {
            all.resize(kMaxTools);
            notice = QStringLiteral("The server offers more than %1 tools; only the first %1 are used.").arg(kMaxTools);
            break;
        }
        cursor = result.value(QLatin1String("nextCursor")).toString();
        if (cursor.isEmpty())
            break;
        if (cursorsSeen.contains(cursor)) {
            notice = QStringLiteral("The server's tool list repeats itself; it was cut.");
            break;
        }
        cursorsSeen << cursor;
    }
    // Only a finished run replaces m_tools and the notice; a thrown error leaves the previous list
    // in place.
    m_tools = all;
    m_toolsNotice = notice;
    emit toolsChanged();
    co_return all;
}

void ToolServerClient::handleMessage(const QJsonObject &message)
{
    const QString method = message.value(QLatin1String("method")).toString();
    // Shape decides: method and id make a server request, method alone a notification, id alone an
    // answer.
    if (!method.isEmpty()) {
        const QJsonObject params = message.value(QLatin1String("params")).toObject();
        if (message.contains(QLatin1String("id")))
            answerServerRequest(message.value(QLatin1String("id")), method, params);
        else
            handleNotification(method, params);
        return;
    }
    if (message.contains(QLatin1String("id")))
        handleResponse(message);
    else
        addLog(QStringLiteral("ignored a message that is neither request, answer nor notification"));
}

void ToolServerClient::handleResponse(const QJsonObject &message)
{
    const QJsonValue id = message.value(QLatin1String("id"));
    // Only numeric ids can match a request of ours; a string or other id becomes -1.
    const qint64 key = id.isDouble() ? id.toInteger(-1) : -1;
    const QPointer<ToolRequest> request = m_pending.value(key);
    if (!request) {
        // The id is wrapped in an array because a bare scalar cannot form a JSON document, so id
        // "x" is logged as ["x"].
        addLog(QStringLiteral("ignored an answer to no request of ours (id %1)")
                   .arg(toolCleanText(QString::fromUtf8(QJsonDocument(QJsonArray{id}).toJson(QJsonDocument::Compact)),
                                      false, 60)));
        return;
    }
    m_pending.remove(key);
    if (message.contains(QLatin1String("error"))) {
        const QJsonObject error = message.value(QLatin1String("error")).toObject();
        // The server's message keeps its line breaks but is cleaned and capped at 2000 characters.
        const QString text = toolCleanText(error.value(QLatin1String("message")).toString(), true, 2000);
        request->fail(text.isEmpty() ? QStringLiteral("the server reported an error") : text,
                      error.value(QLatin1String("code")).toInt());
        return;
    }
    request->succeed(message.value(QLatin1String("result")).toObject());
}

void ToolServerClient::handleNotification(const QString &method, const QJsonObject &params)
{
    if (method == QLatin1String("notifications/progress")) {
        const QJsonValue token = params.value(QLatin1String("progressToken"));
        // Progress is matched by token, which is the request id; a missing total is passed as -1.
        if (const QPointer<ToolRequest> request = m_pending.value(token.isDouble() ? token.toInteger(-1) : -1)) {
            request->timer().start(); // a server that reports progress is still working
            request->reportProgress(params.value(QLatin1String("progress")).toDouble(),
                                    params.value(QLatin1String("total")).toDouble(-1),
                                    toolCleanText(params.value(QLatin1String("message")).toString(), false, 500));
        }
    } else if (method == QLatin1String("notifications/message")) {
        const QJsonValue data = params.value(QLatin1String("data"));
        // Non-string data is serialised inside a one-element array and the brackets are cut off,
        // so {"a":1} logs as {"a":1}.
        const QString text =
            data.isString()
                ? data.toString()
                : QString::fromUtf8(QJsonDocument(QJsonArray{data}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
        const QString logger = params.value(QLatin1String("logger")).toString();
        // Level defaults to "info" and the logger follows it when given: level "warning", logger
        // "db", data "slow" gives "[warning] db slow".
        addLog(QStringLiteral("[%1]%2 %3")
                   .arg(params.value(QLatin1String("level")).toString(QStringLiteral("info")),
                        logger.isEmpty() ? QString() : QStringLiteral(" ") + logger, text));
    } else if (method == QLatin1String("notifications/tools/list_changed")) {
        // Changes are acted on only when Ready; while Starting, the listing already under way is
        // used.
        if (m_state == State::Ready)
            m_toolsChangedTimer.start();
    }
}

// The parameters are taken by value because the coroutine may suspend, and references to the
// caller's message would not outlive it.
QCoro::Task<void> ToolServerClient::answerServerRequest(QJsonValue id, QString method, QJsonObject params)
{
    QPointer<ToolServerClient> self(this);
    const quint64 generation = m_generation;
    if (method == QLatin1String("ping")) {
        reply(id, {});
    } else if (method == QLatin1String("elicitation/create")) {
        // Any mode other than form, no handler, or a schema ElicitationForm reports a problem with
        // leads to a decline without asking the user.
        const QString mode = params.value(QLatin1String("mode")).toString(QStringLiteral("form"));
        const QString message = toolCleanText(params.value(QLatin1String("message")).toString(), true, 4000);
        const QJsonObject schema = params.value(QLatin1String("requestedSchema")).toObject();
        QJsonObject answer = ElicitationForm::decline();
        if (mode == QLatin1String("form") && m_elicitationHandler &&
            ElicitationForm::fromSchema(message, schema).problem().isEmpty()) {
            addLog(QStringLiteral("the server asks for input: %1").arg(message));
            answer = co_await m_elicitationHandler(message, schema);
        }
        // The handler may take long; no reply is sent if the connection changed meanwhile, since
        // the id belongs to the old session.
        if (self && generation == m_generation)
            reply(id, answer);
    } else if (method == QLatin1String("sampling/createMessage")) {
        // Sampling requests are always refused with code -1; the message only says why.
        replyError(id, -1,
                   m_config.allowSampling
                       ? QStringLiteral("No model is set up to answer this server's sampling requests.")
                       : QStringLiteral("Sampling is turned off for this server in the app's settings."));
    } else {
        // -32601 is the JSON-RPC code for an unknown method.
        replyError(id, -32601, QStringLiteral("Method not found"));
    }
}

void ToolServerClient::reply(const QJsonValue &id, const QJsonObject &result)
{
    // With no transport the reply is dropped.
    if (m_transport)
        m_transport->send(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                      {QStringLiteral("id"), id},
                                      {QStringLiteral("result"), result}});
}

void ToolServerClient::replyError(const QJsonValue &id, int code, const QString &message)
{
    if (m_transport)
        m_transport->send(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                      {QStringLiteral("id"), id},
                                      {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), code},
                                                                            {QStringLiteral("message"), message}}}});
}

void ToolServerClient::addLog(const QString &line)
{
    // A server may echo a header or key back: the secrets the app holds are masked.
    const QString cleaned = Logging::redact(toolCleanText(line, false, kMaxLogLineChars));
    // A line made only of control characters cleans to empty and is not logged.
    if (cleaned.isEmpty())
        return;
    m_log << cleaned;
    // The oldest lines are dropped so at most kMaxLogLines remain.
    if (m_log.size() > kMaxLogLines)
        m_log.remove(0, m_log.size() - kMaxLogLines);
    emit logLineAdded(cleaned);
}
