#pragma once

#include <QString>

#include <stdexcept>

// An error the account backend answered with: its message and its code (such as
// "invalid_credentials"), from any of the backend's error body shapes. Failures that are
// not the backend's answer (no connection, a server error page) are std::runtime_error.
class AuthException : public std::runtime_error
{
public:
    AuthException(const QString &message, QString code = {}, int status = 0)
        : std::runtime_error(message.toStdString())
        , m_message(message)
        , m_code(std::move(code))
        , m_status(status)
    {
    }

    const QString &message() const { return m_message; }
    const QString &code() const { return m_code; }
    int status() const { return m_status; }

private:
    QString m_message;
    QString m_code;
    int m_status;
};
