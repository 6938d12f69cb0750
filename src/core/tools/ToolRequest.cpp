#include "core/tools/ToolRequest.h"

#include <QCoro/QCoroSignal>
#include <QPointer>

ToolRequest::ToolRequest(qint64 id, QString method, QObject *parent)
    : QObject(parent)
    , m_id(id)
    , m_method(std::move(method))
{
    m_timer.setSingleShot(true);
}

QCoro::Task<void> ToolRequest::wait()
{
    if (!m_done)
        co_await qCoro(this, &ToolRequest::finished);
}

void ToolRequest::succeed(const QJsonObject &result)
{
    if (m_done)
        return;
    m_done = true;
    m_timer.stop();
    m_result = result;
    emit finished();
    deleteSoon();
}

void ToolRequest::fail(const QString &error, int code)
{
    if (m_done)
        return;
    m_done = true;
    m_timer.stop();
    m_error = error.isEmpty() ? QStringLiteral("the request failed") : error;
    m_errorCode = code;
    emit finished();
    deleteSoon();
}

void ToolRequest::deleteSoon()
{
    // Waiters resume through a queued call: deleting at once could drop it (a waiting loop
    // may flush deferred deletes before other posted events).
    QTimer::singleShot(0, this, [this] { deleteLater(); });
}

void ToolRequest::reportProgress(double value, double total, const QString &message)
{
    if (!m_done)
        emit progress(value, total, message);
}
