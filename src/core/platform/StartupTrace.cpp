/*
 * Prints one line per start-up phase to standard error, but only when VELMORA_STARTUP_TRACE is 1.
 * Each line gives the milliseconds on a timer started before main(), the time since the previous
 * mark, the wall clock in nanoseconds and the peak resident size. The timer and the last mark's
 * time live in one function-local Origin that every mark shares.
 */
#include "core/platform/StartupTrace.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <ctime>

namespace {

// Started while the libraries' static data is set up, before main().
struct Origin
{
    Origin() { timer.start(); }
    QElapsedTimer timer;
    qint64 lastMs = 0;
};
Origin &origin()
{
    static Origin o;
    return o;
}
// Calling origin() from a global initializer starts the timer during static initialization, not at
// the first mark.
const Origin &kEarly = origin();

qint64 peakResidentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

namespace StartupTrace {

bool enabled()
{
    static const bool on = qEnvironmentVariableIntValue("VELMORA_STARTUP_TRACE") == 1;
    return on;
}

void mark(const char *phase)
{
    if (!enabled())
        return;
    Origin &o = origin();
    const qint64 now = o.timer.elapsed();
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    std::fprintf(stderr, "velmora-startup %s %lld %lld %lld%09ld %lld\n", phase, static_cast<long long>(now),
                 static_cast<long long>(now - o.lastMs), static_cast<long long>(wall.tv_sec), wall.tv_nsec,
                 static_cast<long long>(peakResidentKb()));
    std::fflush(stderr);
    o.lastMs = now;
}

} // namespace StartupTrace
