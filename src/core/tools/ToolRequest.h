#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

// One request to a tool server in flight. It ends exactly once, with a result or an error
// (the server's error, a time-out, cancellation or a lost connection); progress reports
// may come before that. The client owns it; it is deleted soon after it ends.
class ToolRequest : public QObject
{
    Q_OBJECT
public:
    ToolRequest(qint64 id, QString method, QObject *parent = nullptr);

    qint64 id() const { return m_id; }
    QString method() const { return m_method; }
    bool isDone() const { return m_done; }
    bool failed() const { return !m_error.isEmpty(); }
    QJsonObject result() const { return m_result; }
    QString error() const { return m_error; }
    int errorCode() const { return m_errorCode; }

    // Waits until the request has ended (at once when it has).
    QCoro::Task<void> wait();

    // Used by the client.
    void succeed(const QJsonObject &result);
    void fail(const QString &error, int code = 0);
    void reportProgress(double progress, double total, const QString &message);
    QTimer &timer() { return m_timer; }

signals:
    void progress(double progress, double total, const QString &message);
    void finished();

private:
    void deleteSoon();

    qint64 m_id;
    QString m_method;
    QJsonObject m_result;
    QString m_error;
    int m_errorCode = 0;
    bool m_done = false;
    QTimer m_timer;
};
