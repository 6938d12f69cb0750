#pragma once

#include <QDateTime>

#include <QtGlobal>

#include <atomic>
#include <memory>

// Where the program reads the time of day. Services take one (the system clock unless
// told otherwise), so tests can set the time exactly: a date text, a daily token or a
// stored time stamp at 23:59:59.9 UTC is then tested at 23:59:59.9, whenever it runs.
class Clock
{
public:
    virtual ~Clock() = default;

    // Milliseconds since the Unix epoch.
    virtual qint64 nowMs() const = 0;
    // Microseconds since the Unix epoch; clocks that know no finer time give nowMs() * 1000.
    virtual qint64 nowUs() const { return nowMs() * 1000; }

    QDateTime utcNow() const;
    QDateTime localNow() const;

    // The process-wide system clock (shared, never null).
    static std::shared_ptr<const Clock> system();
    // `clock`, or the system clock when it is null.
    static std::shared_ptr<const Clock> orSystem(std::shared_ptr<const Clock> clock);
};

// The computer's clock.
class SystemClock final : public Clock
{
public:
    qint64 nowMs() const override;
    qint64 nowUs() const override;
};

// A clock that stands still until it is set or moved on. Safe to read from other threads
// (the stand-in service answers on its own).
class ManualClock final : public Clock
{
public:
    explicit ManualClock(qint64 msSinceEpoch = 0);
    explicit ManualClock(const QDateTime &at);

    qint64 nowMs() const override { return m_us.load() / 1000; }
    qint64 nowUs() const override { return m_us.load(); }

    void set(const QDateTime &at);
    void setMs(qint64 msSinceEpoch);
    void advanceMs(qint64 ms);

private:
    std::atomic<qint64> m_us;
};
