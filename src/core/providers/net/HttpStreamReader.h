#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

class ReplyStream;

// Reads one streamed HTTP response for a client: the status first, then the body of a
// success chunk by chunk as it arrives, or the whole body of an error status. It lives
// below its ReplyStream; cancelling or deleting the stream aborts the request and no
// handler runs after that. Every reply is watched for the connect and idle time-outs, a
// redirect that Qt did not follow (another origin) fails as such, and only the head of an
// error body is read (HttpPolicy). The body is read as it arrives, and a body past
// HttpPolicy::kMaxReplyBytes fails the stream. (Qt's read buffer limit is not used: with
// it, a fast server's reply stalls and then arrives whole at its end.)
class HttpStreamReader : public QObject
{
    Q_OBJECT
public:
    struct Handlers
    {
        // Which statuses count as success (their body is streamed to onData).
        std::function<bool(int status)> isSuccess = [](int status) { return status >= 200 && status < 300; };
        std::function<void(const QByteArray &chunk)> onData;
        // The successful body ended as the server closed it.
        std::function<void()> onEnd;
        // A status that is no success, with its body (at most HttpPolicy::kMaxErrorBodyBytes)
        // and its cause in plain words (FailureCause).
        std::function<void(int status, const QByteArray &body, const QString &cause)> onHttpError;
        // No response or a broken one (connection lost mid-body, time-out, refused redirect),
        // with its cause in plain words.
        std::function<void(const QString &error, const QString &cause)> onTransportError;
    };

    // What a provider client does with a status below 400 as success: an error status fails
    // `stream` with "HTTP error STATUS: BODY", a transport error with its text, each with its
    // cause. The caller adds onData and onEnd.
    static Handlers failingInto(ReplyStream *stream);

    HttpStreamReader(QNetworkReply *reply, ReplyStream *stream, Handlers handlers);
    ~HttpStreamReader() override;

    // Fails with onTransportError when no response header has arrived within `ms`.
    void setSendTimeout(int ms);

    // Aborts the request; no handler runs afterwards.
    void stop();

private:
    void onReadyRead();
    void onFinished();
    bool readStatus();
    void failTransport(const QString &error, const QString &cause);

    QPointer<QNetworkReply> m_reply;
    Handlers m_handlers;
    QTimer m_sendTimer;
    int m_sendTimeoutMs = 0;
    int m_status = -1;
    bool m_success = false;
    bool m_redirected = false;
    QByteArray m_errorBody;
    qint64 m_received = 0;
};
