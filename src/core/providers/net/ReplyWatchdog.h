#pragma once

#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QTimer>

// Ends a network reply whose server does not answer: the request must reach the server
// within the connect time-out, and after that no silence between received (or sent)
// bytes may last longer than the idle time-out (HttpPolicy::timeouts()). It can also read
// a whole body as it arrives, up to a cap (collectBody). On a time-out or past the cap it
// emits timedOut and aborts the reply, whose failure then reads as the reason
// (abortReason) rather than "Operation canceled".
class ReplyWatchdog : public QObject
{
    Q_OBJECT
public:
    // Watches `reply`; the watchdog is the reply's child.
    static ReplyWatchdog *watch(QNetworkReply *reply);

    // Reads the body into body() as it arrives and aborts the reply once the body passes
    // `maxBytes`. Call it right after the request is made.
    void collectBody(qint64 maxBytes);
    const QByteArray &body() const { return m_body; }

    // Why the watchdog aborted `reply`; "" when it did not.
    static QString abortReason(const QNetworkReply *reply);
    // Which limit ended `reply`, and the time limit it was (for a cause in plain words).
    enum class Abort
    {
        None,
        NoAnswer, // the connect time-out
        Silence,  // the idle time-out
        TooLarge, // the buffer cap
    };
    struct AbortInfo
    {
        Abort kind = Abort::None;
        int ms = 0;
    };
    static AbortInfo abortInfo(const QNetworkReply *reply);
    // abortReason, else the reply's own error text.
    static QString errorText(const QNetworkReply *reply);

signals:
    void timedOut(const QString &reason);

private:
    explicit ReplyWatchdog(QNetworkReply *reply);
    void onActivity();
    void readBody();
    void giveUp(const QString &reason, Abort kind, int ms = 0);

    QNetworkReply *m_reply;
    QTimer m_connectTimer;
    QTimer m_idleTimer;
    qint64 m_maxBody = -1;
    QByteArray m_body;
};
