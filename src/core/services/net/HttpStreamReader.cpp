/*
 * Drives one streamed QNetworkReply and reports it through a set of handlers. The reader is a
 * child of the ReplyStream and owns the reply; the HTTP status is read once, at the first
 * readyRead or at finish, and isSuccess decides whether bytes go to onData or are collected as an
 * error body. At finish at most one of onHttpError, onTransportError or onEnd runs, after stop()
 * has released the reply.
 */
#include "HttpStreamReader.h"

#include "ReplyStream.h"

#include <QNetworkReply>

HttpStreamReader::Handlers HttpStreamReader::failingInto(ReplyStream *stream)
{
    Handlers handlers;
    // Any status below 400 counts as success, so a 3xx reply streams its body to onData, while a
    // 404 fails the stream with "HTTP error 404: " followed by the body.
    handlers.isSuccess = [](int status) { return status < 400; };
    handlers.onHttpError = [stream](int status, const QByteArray &body) {
        stream->fail(QStringLiteral("HTTP error %1: %2").arg(status).arg(QString::fromUtf8(body)));
    };
    handlers.onTransportError = [stream](const QString &error) { stream->fail(error); };
    return handlers;
}

HttpStreamReader::HttpStreamReader(QNetworkReply *reply, ReplyStream *stream, Handlers handlers)
    : QObject(stream)
    , m_reply(reply)
    , m_handlers(std::move(handlers))
{
    reply->setParent(this);
    connect(reply, &QNetworkReply::readyRead, this, &HttpStreamReader::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &HttpStreamReader::onFinished);
    // Headers arriving end the send timeout, so it bounds only the wait for a response, not the
    // streaming after it.
    connect(reply, &QNetworkReply::metaDataChanged, &m_sendTimer, &QTimer::stop);
    connect(stream, &ReplyStream::cancelRequested, this, &HttpStreamReader::stop);
    // A client that ended the stream early (an error event, "[DONE]") needs no more bytes.
    connect(stream, &ReplyStream::finished, this, &HttpStreamReader::stop);
    m_sendTimer.setSingleShot(true);
    connect(&m_sendTimer, &QTimer::timeout, this, [this] {
        stop();
        if (m_handlers.onTransportError)
            m_handlers.onTransportError(QStringLiteral("Send timed out"));
    });
}

HttpStreamReader::~HttpStreamReader()
{
    stop();
}

void HttpStreamReader::setSendTimeout(int ms)
{
    // Ignored once the reply is gone or its status is known.
    if (m_reply && m_status < 0)
        m_sendTimer.start(ms);
}

void HttpStreamReader::stop()
{
    m_sendTimer.stop();
    if (!m_reply)
        return;
    // m_reply is cleared and the reply disconnected before abort(), so the finished signal abort()
    // emits does not re-enter onFinished.
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    reply->disconnect(this);
    reply->abort();
    // Deleted later because stop() can run inside one of the reply's own signals.
    reply->deleteLater();
}

bool HttpStreamReader::readStatus()
{
    // The status is read only once; false means no headers have arrived yet.
    if (m_status >= 0)
        return true;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return false;
    m_status = status.toInt();
    m_success = m_handlers.isSuccess(m_status);
    return true;
}

void HttpStreamReader::onReadyRead()
{
    if (!m_reply || !readStatus())
        return;
    const QByteArray bytes = m_reply->readAll();
    // Failure bodies are kept whole for onHttpError instead of being streamed.
    if (!m_success) {
        m_errorBody += bytes;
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
    QPointer<QNetworkReply> reply = m_reply;
    // Finished without any status: no response arrived, so the reply's error text goes to
    // onTransportError.
    if (!readStatus()) {
        const QString error = reply->errorString();
        stop();
        if (m_handlers.onTransportError)
            m_handlers.onTransportError(error);
        return;
    }
    // Drains bytes that arrived with the finish; an onData handler may stop the reader, and then
    // nothing more is reported.
    onReadyRead();
    if (!m_reply)
        return;
    // Copied out first because stop() below clears m_reply before the handlers run.
    const int status = m_status;
    const bool success = m_success;
    const QNetworkReply::NetworkError error = m_reply->error();
    // An error status sets an error code too; only a failure of the transport counts here.
    const bool broken = success && error != QNetworkReply::NoError;
    const QString errorText = m_reply->errorString();
    const QByteArray body = m_errorBody;
    stop();
    if (!success) {
        if (m_handlers.onHttpError)
            m_handlers.onHttpError(status, body);
    } else if (broken) {
        if (m_handlers.onTransportError)
            m_handlers.onTransportError(errorText);
    } else if (m_handlers.onEnd) {
        m_handlers.onEnd();
    }
}
