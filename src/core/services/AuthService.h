#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

class Clock;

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

    // The clock of the daily token and the fallback id; null means the system clock.
    void setClock(std::shared_ptr<const Clock> clock);
    std::shared_ptr<const Clock> clock() const { return m_clock; }

    // Tests replace the device identifier source.
    using DeviceIdSource = std::function<QString()>; // may throw std::exception
    void setDeviceIdSourceForTesting(DeviceIdSource source) { m_deviceIdSource = std::move(source); }

private:
    AuthService();
    QString readDeviceId() const;

    std::shared_ptr<const Clock> m_clock;
    DeviceIdSource m_deviceIdSource;
};
