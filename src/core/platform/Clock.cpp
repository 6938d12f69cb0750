/*
 * SystemClock reads std::chrono's system clock in microseconds and gets milliseconds by dividing.
 * ManualClock keeps one atomic microsecond count that its setters overwrite or move. utcNow() and
 * localNow() both build on the subclass's nowMs().
 */
#include "core/platform/Clock.h"

#include <chrono>

QDateTime Clock::utcNow() const
{
    return QDateTime::fromMSecsSinceEpoch(nowMs(), Qt::UTC);
}

QDateTime Clock::localNow() const
{
    // Without a time spec the value is taken as local time, and toLocalTime() keeps it so.
    return QDateTime::fromMSecsSinceEpoch(nowMs()).toLocalTime();
}

std::shared_ptr<const Clock> Clock::system()
{
    // The clock is made once, on the first call; C++ guarantees the static's initialization across
    // threads, and every caller shares that one clock.
    static const std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

std::shared_ptr<const Clock> Clock::orSystem(std::shared_ptr<const Clock> clock)
{
    return clock ? std::move(clock) : system();
}

qint64 SystemClock::nowMs() const
{
    return nowUs() / 1000;
}

qint64 SystemClock::nowUs() const
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds>(since).count();
}

// Time is stored as microseconds, so a manual clock's nowUs() is always a multiple of 1000: 1500
// ms gives 1500000.
ManualClock::ManualClock(qint64 msSinceEpoch)
    : m_us(msSinceEpoch * 1000)
{
}

ManualClock::ManualClock(const QDateTime &at)
    : m_us(at.toMSecsSinceEpoch() * 1000)
{
}

void ManualClock::set(const QDateTime &at)
{
    m_us.store(at.toMSecsSinceEpoch() * 1000);
}

void ManualClock::setMs(qint64 msSinceEpoch)
{
    m_us.store(msSinceEpoch * 1000);
}

void ManualClock::advanceMs(qint64 ms)
{
    // fetch_add moves the time atomically, so a reader on another thread sees either the old value
    // or the new one. A negative ms moves the clock back.
    m_us.fetch_add(ms * 1000);
}
