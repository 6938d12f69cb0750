#include "core/platform/Clock.h"
#include "core/platform/LocalTime.h"

#include <QTimeZone>

#include <gtest/gtest.h>

TEST(Clock, AManualClockStandsStillUntilSetOrMoved)
{
    const QDateTime utc(QDate(2026, 12, 16), QTime(23, 59, 59, 900), QTimeZone::utc());
    ManualClock clock(utc);
    EXPECT_EQ(clock.nowMs(), utc.toMSecsSinceEpoch());
    EXPECT_EQ(clock.nowUs(), utc.toMSecsSinceEpoch() * 1000);
    EXPECT_EQ(clock.utcNow(), utc);
    EXPECT_EQ(clock.utcNow().timeSpec(), Qt::UTC);
    EXPECT_EQ(clock.localNow(), utc.toLocalTime());
    EXPECT_EQ(clock.localNow().timeSpec(), Qt::LocalTime);

    // Past midnight UTC: the date changes, as a daily token must.
    clock.advanceMs(200);
    EXPECT_EQ(clock.utcNow().date(), QDate(2026, 12, 17));
    EXPECT_EQ(clock.utcNow().time(), QTime(0, 0, 0, 100));

    // Stored local times take the clock's local wall-clock time.
    const QDateTime local(QDate(2025, 3, 1), QTime(14, 5, 9, 123));
    clock.set(local);
    EXPECT_EQ(LocalTime::now(clock).toIsoString(), QStringLiteral("2025-03-01T14:05:09.123"));
    clock.setMs(0);
    EXPECT_EQ(clock.utcNow(), QDateTime(QDate(1970, 1, 1), QTime(0, 0), QTimeZone::utc()));
}

TEST(Clock, TheSystemClockIsTheDefaultAndReadsTheComputersTime)
{
    EXPECT_EQ(Clock::orSystem(nullptr), Clock::system());
    const auto manual = std::make_shared<ManualClock>();
    EXPECT_EQ(Clock::orSystem(manual), manual);

    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const qint64 now = Clock::system()->nowMs();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
    EXPECT_LE(Clock::system()->nowUs() / 1000 - now, after - before + 1000);
}
