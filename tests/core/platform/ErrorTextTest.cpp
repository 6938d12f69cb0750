#include "core/platform/ErrorText.h"
#include "core/store/sqlite/SqliteError.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(ErrorText, EveryCaughtFailureReadsTheSameWayEverywhere)
{
    struct Case
    {
        const char *name;
        std::exception_ptr error;
        const char *expected;
    };
    const Case cases[] = {
        {"message", std::make_exception_ptr(std::runtime_error("Invalid config data format")),
         "Exception: Invalid config data format"},
        {"no message", std::make_exception_ptr(std::runtime_error("")), "Exception"},
        {"own text form", std::make_exception_ptr(SqliteError(5, QStringLiteral("database is locked"))),
         "SqliteException(5): database is locked"},
        {"not an exception", std::make_exception_ptr(42), "Unknown error"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ErrorText::of(c.error), QString::fromUtf8(c.expected)) << c.name;
        try {
            std::rethrow_exception(c.error);
        } catch (const std::exception &e) {
            EXPECT_EQ(ErrorText::of(e), QString::fromUtf8(c.expected)) << c.name;
        } catch (...) {
        }
    }
}
