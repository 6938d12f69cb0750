#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class QJSEngine;

namespace render {

// Interrupts the worker's JavaScript engine when one call runs past its deadline. It has its
// own thread so that it fires even while the worker thread is stuck in JavaScript and the UI
// thread is busy.
class RenderWatchdog
{
public:
    RenderWatchdog();
    ~RenderWatchdog();
    RenderWatchdog(const RenderWatchdog &) = delete;
    RenderWatchdog &operator=(const RenderWatchdog &) = delete;

    // Watches `engine` for `timeout`; the caller disarms when its call returns.
    void arm(QJSEngine *engine, std::chrono::milliseconds timeout);
    // Stops watching; true when the deadline passed and the engine was interrupted.
    bool disarm();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    QJSEngine *m_engine = nullptr;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_fired = false;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace render
