/*
 * Runs a thread that interrupts a JavaScript engine whose call outlives its deadline. arm sets the
 * engine and deadline and wakes the thread, disarm clears the engine and reports whether it fired,
 * and one mutex guards all shared state.
 */
#include "core/render/RenderWatchdog.h"

#include <QJSEngine>

namespace render {

RenderWatchdog::RenderWatchdog()
    : m_thread([this] { run(); })
{
}

RenderWatchdog::~RenderWatchdog()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_engine = nullptr;
    }
    m_wake.notify_all();
    m_thread.join();
}

void RenderWatchdog::arm(QJSEngine *engine, std::chrono::milliseconds timeout)
{
    {
        std::lock_guard lock(m_mutex);
        m_engine = engine;
        m_deadline = std::chrono::steady_clock::now() + timeout;
        m_fired = false;
    }
    m_wake.notify_all();
}

bool RenderWatchdog::disarm()
{
    std::lock_guard lock(m_mutex);
    m_engine = nullptr;
    return m_fired;
}

void RenderWatchdog::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        if (!m_engine) {
            m_wake.wait(lock);
            continue;
        }
        const auto deadline = m_deadline;
        const QJSEngine *watched = m_engine;
        // Firing needs the same engine and deadline as before the wait, so a re-arm or disarm
        // during the wait cancels it and the loop restarts with the new values.
        if (m_wake.wait_until(lock, deadline) == std::cv_status::timeout && m_engine == watched &&
            m_deadline == deadline && !m_stop) {
            // Thread-safe by Qt's contract; the engine stays alive until disarm() returns.
            m_engine->setInterrupted(true);
            m_fired = true;
            m_engine = nullptr;
        }
    }
}

} // namespace render
