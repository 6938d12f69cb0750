#pragma once

#include "core/platform/ErrorText.h"

#include <QString>

// A failure reported by SQLite: its result code and message, carried to the caller
// unchanged. The text form is "SqliteException(CODE): MESSAGE".
class SqliteError : public FormattedError
{
public:
    SqliteError(int code, const QString &message)
        : FormattedError(QStringLiteral("SqliteException(%1): %2").arg(code).arg(message).toStdString())
        , m_code(code)
    {
    }

    // The primary or extended SQLite result code.
    int code() const { return m_code; }

private:
    int m_code;
};
