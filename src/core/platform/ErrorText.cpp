/*
 * Turns a caught exception into display text, with an "Exception: " prefix except for
 * FormattedError; the exception_ptr overload rethrows the exception to reach the std::exception
 * inside.
 */
#include "core/platform/ErrorText.h"

QString ErrorText::of(const std::exception &error)
{
    const QString message = QString::fromUtf8(error.what());
    if (dynamic_cast<const FormattedError *>(&error))
        return message;
    return message.isEmpty() ? QStringLiteral("Exception") : QStringLiteral("Exception: ") + message;
}

QString ErrorText::of(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return of(e);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}
