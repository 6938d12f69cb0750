#pragma once

#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QTimer>

// Ends a network reply whose server does not answer: the request must reach the server
// within the connect time-out, and after that no silence between received (or sent)
// bytes may last longer than the idle time-out (HttpPolicy::timeouts()). It can also cap
// the bytes a reply may buffer. On a time-out it emits timedOut and aborts the reply,
// whose failure then reads as the reason (abortReason) rather than "Operation canceled".
class ReplyWatchdog : public QObject
{
    Q_OBJECT
public:
    // Watches `reply`; the watchdog is the reply's child.
    static ReplyWatchdog *watch(QNetworkReply *reply);

    // Aborts the reply once more than `bytes` wait unread in it.
    void setMaxBufferedBytes(qint64 bytes);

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
    void giveUp(const QString &reason, Abort kind, int ms = 0);

    QNetworkReply *m_reply;
    QTimer m_connectTimer;
    QTimer m_idleTimer;
    qint64 m_maxBuffered = -1;
};
