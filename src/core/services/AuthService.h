#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

// The account service. For now it knows who sends a request: the user id ("0" while
// nobody is signed in), the device id and the daily request token of the relay route.
class AuthService
{
public:
    static AuthService &instance();

    QCoro::Task<QString> getUserId();
    // Never fails: when the device identifier cannot be read, a time-based fallback.
    QCoro::Task<QString> getDeviceId();
    // Lower-case hex MD5 of user id + device identifier + UTC date (yyyyMMdd). A failure to
    // read the device identifier goes to the caller.
    QCoro::Task<QString> generateToken();

    QString currentUserId() const;
    static QString tokenFor(const QString &userId, const QString &deviceId, const QDate &utcDate);
    static QString fallbackDeviceId(qint64 msecsSinceEpoch);

    // Tests replace the clock and the device identifier source.
    using Clock = std::function<QDateTime()>;
    using DeviceIdSource = std::function<QString()>; // may throw std::exception
    void setClockForTesting(Clock clock) { m_clock = std::move(clock); }
    void setDeviceIdSourceForTesting(DeviceIdSource source) { m_deviceIdSource = std::move(source); }

private:
    AuthService() = default;
    QDateTime now() const;
    QString readDeviceId() const;

    Clock m_clock;
    DeviceIdSource m_deviceIdSource;
};
