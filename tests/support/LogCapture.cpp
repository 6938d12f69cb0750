/*
 * Collects log messages through a sink that appends each one to a mutex-guarded list; lines()
 * returns a copy taken under the lock, contains() scans that copy, and clear() empties it.
 */
#include "LogCapture.h"

#include "core/platform/Logging.h"

#include <QMutex>

struct LogCapture::Shared
{
    mutable QMutex mutex;
    QStringList lines;
};

LogCapture::LogCapture()
    : m_shared(new Shared)
{
    Shared *shared = m_shared;
    m_sinkId = Logging::addSink([shared](QtMsgType, const QString &, const QString &message) {
        QMutexLocker lock(&shared->mutex);
        shared->lines.append(message);
    });
}

LogCapture::~LogCapture()
{
    // The sink is removed before the list it writes to is deleted, so no later log call appends
    // into freed memory.
    Logging::removeSink(m_sinkId);
    delete m_shared;
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->lines;
}

bool LogCapture::contains(const QString &text) const
{
    const QStringList all = lines();
    for (const QString &line : all) {
        if (line.contains(text))
            return true;
    }
    return false;
}

void LogCapture::clear()
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->lines.clear();
}
