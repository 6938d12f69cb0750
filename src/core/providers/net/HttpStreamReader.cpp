/*
 * Drives one QNetworkReply for a ReplyStream. The reply's signals feed onReadyRead and onFinished,
 * which read the status once. They then pass success bytes to onData under a total cap, collect a
 * capped error body, or drain an unfollowed redirect. At most one of onEnd, onHttpError or
 * onTransportError runs, because each path calls stop() first, and stop() clears m_reply so every
 * later slot returns early. A send timer and a ReplyWatchdog add time-outs that fail through the
 * same path.
 */
#include "core/providers/net/HttpStreamReader.h"

#include "core/providers/net/FailureCause.h"
#include "core/providers/net/HttpPolicy.h"
#include "core/providers/net/ReplyStream.h"
#include "core/providers/net/ReplyWatchdog.h"

#include <QNetworkReply>

#include <algorithm>

HttpStreamReader::Handlers HttpStreamReader::failingInto(ReplyStream *stream)
{
    Handlers handlers;
    // Unlike the default 200–299, 300–399 would pass this test, but readStatus marks those as
    // redirects and never as success.
    handlers.isSuccess = [](int status) { return status < 400; };
    handlers.onHttpError = [stream](int status, const QByteArray &body, const QString &cause) {
        stream->fail(QStringLiteral("HTTP error %1: %2").arg(status).arg(QString::fromUtf8(body)), cause);
    };
    handlers.onTransportError = [stream](const QString &error, const QString &cause) { stream->fail(error, cause); };
    return handlers;
}

HttpStreamReader::HttpStreamReader(QNetworkReply *reply, ReplyStream *stream, Handlers handlers)
    : QObject(stream)
    , m_reply(reply)
    , m_handlers(std::move(handlers))
{
    // The reader owns the reply, so deleting the stream, which is the reader's parent, deletes the
    // reply too.
    reply->setParent(this);
    connect(reply, &QNetworkReply::readyRead, this, &HttpStreamReader::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &HttpStreamReader::onFinished);
    // The first response headers stop the send timer; it only covers the wait for them.
    connect(reply, &QNetworkReply::metaDataChanged, &m_sendTimer, &QTimer::stop);
    connect(stream, &ReplyStream::cancelRequested, this, &HttpStreamReader::stop);
    // A client that ended the stream early (an error event, "[DONE]") needs no more bytes.
    connect(stream, &ReplyStream::finished, this, &HttpStreamReader::stop);
    m_sendTimer.setSingleShot(true);
    connect(&m_sendTimer, &QTimer::timeout, this, [this] {
        // m_reply is null once stop() has run, so a late time-out does nothing.
        if (m_reply)
            failTransport(QStringLiteral("Send timed out"), FailureCause::noAnswer(m_reply->url(), m_sendTimeoutMs));
    });
    connect(ReplyWatchdog::watch(reply), &ReplyWatchdog::timedOut, this, [this](const QString &reason) {
        if (m_reply)
            failTransport(reason, FailureCause::ofReply(m_reply));
    });
}

void HttpStreamReader::failTransport(const QString &error, const QString &cause)
{
    if (!m_reply)
        return;
    // stop() runs first so the handler sees a detached reply; a handler that fails the stream
    // emits finished, whose connected stop() then returns at once.
    stop();
    if (m_handlers.onTransportError)
        m_handlers.onTransportError(error, cause);
}

HttpStreamReader::~HttpStreamReader()
{
    stop();
}

void HttpStreamReader::setSendTimeout(int ms)
{
    // Only before a status is known; once headers are read there is nothing left for this timer to
    // cover.
    if (m_reply && m_status < 0) {
        m_sendTimeoutMs = ms;
        m_sendTimer.start(ms);
    }
}

void HttpStreamReader::stop()
{
    m_sendTimer.stop();
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    // Cleared and disconnected before abort(), so no signal abort() raises can reach this reader's
    // slots.
    m_reply = nullptr;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

bool HttpStreamReader::readStatus()
{
    if (m_status >= 0)
        return true;
    // Invalid until headers arrive; false tells the caller to wait for more.
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return false;
    m_status = status.toInt();
    // A redirect that reaches us was not followed (another origin, or no target).
    m_redirected = m_status >= 300 && m_status < 400;
    // E.g. 404 under failingInto: not a redirect, and 404 < 400 is false, so the body goes to the
    // error path.
    m_success = !m_redirected && m_handlers.isSuccess(m_status);
    return true;
}

void HttpStreamReader::onReadyRead()
{
    if (!m_reply || !readStatus())
        return;
    if (m_redirected) {
        // A redirect's body is drained and discarded; onFinished reports the refusal.
        m_reply->readAll();
        return;
    }
    if (!m_success) {
        // Only the head of an error body is kept; a huge one is not worth waiting for.
        m_errorBody += m_reply->read(
            std::min<qint64>(m_reply->bytesAvailable(), HttpPolicy::kMaxErrorBodyBytes - m_errorBody.size()));
        // Reaching the cap ends the reply with the head kept, e.g. a 200 KB error page stops at 64
        // KB; a smaller body waits for onFinished.
        if (m_errorBody.size() >= HttpPolicy::kMaxErrorBodyBytes) {
            // Copied before stop() because the cause needs m_reply, which stop() clears, and the
            // copies stay valid if the handler deletes this reader.
            const int status = m_status;
            const QByteArray body = m_errorBody;
            const QString cause = FailureCause::ofReply(m_reply, body);
            stop();
            if (m_handlers.onHttpError)
                m_handlers.onHttpError(status, body, cause);
        }
        return;
    }
    const QByteArray bytes = m_reply->readAll();
    m_received += bytes.size();
    // Counted before onData, so the chunk that crosses 16 MiB is never delivered.
    if (m_received > HttpPolicy::kMaxReplyBytes) {
        failTransport(HttpPolicy::replyTooLargeError(HttpPolicy::kMaxReplyBytes), FailureCause::tooLarge());
        return;
    }
    if (!bytes.isEmpty() && m_handlers.onData)
        m_handlers.onData(bytes); // may stop() us
}

void HttpStreamReader::onFinished()
{
    if (!m_reply)
        return;
    m_sendTimer.stop();
    // InsecureRedirectError is a redirect Qt refused by policy; a 3xx status is one it did not
    // follow. The target comes from Qt's attribute, else the raw Location header, made absolute
    // against the request URL.
    if (m_reply->error() == QNetworkReply::InsecureRedirectError || (readStatus() && m_redirected)) {
        QUrl target = m_reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        if (!target.isValid() || target.isEmpty())
            target = QUrl::fromEncoded(m_reply->rawHeader("Location"));
        if (target.isValid())
            target = m_reply->url().resolved(target);
        failTransport(HttpPolicy::redirectRefusedError(target), FailureCause::redirectRefused());
        return;
    }
    if (!readStatus()) {
        failTransport(ReplyWatchdog::errorText(m_reply), FailureCause::ofReply(m_reply));
        return;
    }
    // Reads what arrived with the last signal, which may complete the error body or deliver the
    // last chunk; onData may stop us, hence the check after.
    onReadyRead();
    if (!m_reply)
        return;
    const int status = m_status;
    const bool success = m_success;
    const QNetworkReply::NetworkError error = m_reply->error();
    // An error status sets an error code too; only a failure of the transport counts here.
    const bool broken = success && error != QNetworkReply::NoError;
    const QString errorText = ReplyWatchdog::errorText(m_reply);
    const QByteArray body = m_errorBody;
    // A clean success needs no cause; a failure's cause is built from the reply and error body
    // before stop() clears m_reply.
    const QString cause = success && !broken ? QString() : FailureCause::ofReply(m_reply, body);
    stop();
    if (!success) {
        if (m_handlers.onHttpError)
            m_handlers.onHttpError(status, body, cause);
    } else if (broken) {
        if (m_handlers.onTransportError)
            m_handlers.onTransportError(errorText, cause);
    } else if (m_handlers.onEnd) {
        m_handlers.onEnd();
    }
}
