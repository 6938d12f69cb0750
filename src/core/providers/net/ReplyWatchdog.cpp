#include "core/providers/net/ReplyWatchdog.h"

#include "core/providers/net/HttpPolicy.h"

#include <algorithm>

namespace {

const char *const kReasonProperty = "velmoraAbortReason";
const char *const kAbortKindProperty = "velmoraAbortKind";
const char *const kAbortLimitProperty = "velmoraAbortLimitMs";

} // namespace

ReplyWatchdog *ReplyWatchdog::watch(QNetworkReply *reply)
{
    return new ReplyWatchdog(reply);
}

ReplyWatchdog::ReplyWatchdog(QNetworkReply *reply)
    : QObject(reply)
    , m_reply(reply)
{
    const HttpPolicy::Timeouts timeouts = HttpPolicy::timeouts();
    m_connectTimer.setSingleShot(true);
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setInterval(timeouts.idleMs);
    const QUrl url = reply->url();
    connect(&m_connectTimer, &QTimer::timeout, this, [this, url, ms = timeouts.connectMs] {
        giveUp(HttpPolicy::connectTimeoutError(url, ms), Abort::NoAnswer, ms);
    });
    connect(&m_idleTimer, &QTimer::timeout, this,
            [this, ms = timeouts.idleMs] { giveUp(HttpPolicy::idleTimeoutError(ms), Abort::Silence, ms); });
    // Any sign that the request reached the server ends the connect phase.
    connect(reply, &QNetworkReply::requestSent, this, &ReplyWatchdog::onActivity);
    connect(reply, &QNetworkReply::uploadProgress, this, &ReplyWatchdog::onActivity);
    connect(reply, &QNetworkReply::metaDataChanged, this, &ReplyWatchdog::onActivity);
    connect(reply, &QNetworkReply::downloadProgress, this, &ReplyWatchdog::onActivity);
    connect(reply, &QNetworkReply::readyRead, this, &ReplyWatchdog::onActivity);
    connect(reply, &QNetworkReply::finished, this, [this] {
        m_connectTimer.stop();
        m_idleTimer.stop();
        readBody();
    });
    if (!reply->isFinished())
        m_connectTimer.start(timeouts.connectMs);
    // A fast server must not pile up more than this in Qt's network thread. Qt starts a
    // request with a body on the next turn of the event loop, and a limit set before that
    // start never reaches its network thread: it is set now and again once started.
    reply->setReadBufferSize(HttpPolicy::kReadAheadBytes);
    QMetaObject::invokeMethod(
        this, [this] { m_reply->setReadBufferSize(HttpPolicy::kReadAheadBytes); }, Qt::QueuedConnection);
}

void ReplyWatchdog::collectBody(qint64 maxBytes)
{
    m_maxBody = maxBytes;
    connect(m_reply, &QNetworkReply::readyRead, this, &ReplyWatchdog::readBody);
    readBody();
}

void ReplyWatchdog::readBody()
{
    if (m_maxBody < 0 || !m_reply->isOpen())
        return;
    // One byte past the cap tells a body of exactly the cap from a larger one. Only what has
    // arrived is asked for: read(n) sets aside n bytes first, the whole cap at every call.
    m_body += m_reply->read(std::min(m_reply->bytesAvailable(), m_maxBody + 1 - m_body.size()));
    if (m_body.size() <= m_maxBody)
        return;
    m_body.truncate(m_maxBody);
    m_maxBody = -1;
    giveUp(HttpPolicy::replyTooLargeError(m_body.size()), Abort::TooLarge);
}

void ReplyWatchdog::onActivity()
{
    m_connectTimer.stop();
    if (m_reply->isFinished())
        return;
    m_idleTimer.start();
}

void ReplyWatchdog::giveUp(const QString &reason, Abort kind, int ms)
{
    m_connectTimer.stop();
    m_idleTimer.stop();
    // A body found too large as the reply finishes is still reported as such.
    if (m_reply->isFinished() && kind != Abort::TooLarge)
        return;
    m_reply->setProperty(kReasonProperty, reason);
    m_reply->setProperty(kAbortKindProperty, int(kind));
    m_reply->setProperty(kAbortLimitProperty, ms);
    emit timedOut(reason);
    // A handler of timedOut may have aborted (and even scheduled the deletion of) the reply.
    if (!m_reply->isFinished())
        m_reply->abort();
}

QString ReplyWatchdog::abortReason(const QNetworkReply *reply)
{
    return reply ? reply->property(kReasonProperty).toString() : QString();
}

ReplyWatchdog::AbortInfo ReplyWatchdog::abortInfo(const QNetworkReply *reply)
{
    if (!reply || !reply->property(kAbortKindProperty).isValid())
        return {};
    return {Abort(reply->property(kAbortKindProperty).toInt()), reply->property(kAbortLimitProperty).toInt()};
}

QString ReplyWatchdog::errorText(const QNetworkReply *reply)
{
    const QString reason = abortReason(reply);
    return reason.isEmpty() ? reply->errorString() : reason;
}
