#pragma once

// Qt's QTRY_* macros report through QTest's own result log and then just return, which a
// GoogleTest body takes as a pass. Every test target includes this header first, so those
// macros wait the same way but fail the test.
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <ostream>

// Readable failure messages for Qt's texts, in every test.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList &list, std::ostream *os)
{
    *os << list.join(QLatin1Char(',')).toStdString();
}

#undef QTRY_VERIFY_WITH_TIMEOUT
#undef QTRY_VERIFY
#undef QTRY_COMPARE_WITH_TIMEOUT
#undef QTRY_COMPARE

#define QTRY_VERIFY_WITH_TIMEOUT(expr, timeout)                                                                        \
    ASSERT_TRUE(QTest::qWaitFor([&]() { return bool(expr); }, timeout)) << "timed out waiting for: " #expr
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, 5000)
#define QTRY_COMPARE_WITH_TIMEOUT(actual, expected, timeout)                                                           \
    do {                                                                                                               \
        if (!QTest::qWaitFor([&]() { return (actual) == (expected); }, timeout)) {                                     \
        }                                                                                                              \
        ASSERT_EQ(actual, expected) << "timed out waiting for: " #actual " == " #expected;                             \
    } while (false)
#define QTRY_COMPARE(actual, expected) QTRY_COMPARE_WITH_TIMEOUT(actual, expected, 5000)
