#pragma once

#include <QString>

#include <exception>
#include <stdexcept>

// An error whose message already is its whole text form (a database error reads
// "SqliteException(CODE): MESSAGE"), so it is shown without the "Exception: " prefix.
class FormattedError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The one way a caught failure becomes text for a log line, a status line or an error
// notice: a failure raised with a message reads "Exception: " followed by the message
// ("Exception" when it has none); a FormattedError reads as its message.
class ErrorText
{
public:
    static QString of(const std::exception &error);
    // As above; anything thrown that is no std::exception reads "Unknown error".
    static QString of(const std::exception_ptr &error);
};
