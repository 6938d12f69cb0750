/*
 * Supplies the user id, the device id and the daily request token from one process-wide instance.
 * The device id comes from a test-supplied source when one is set, otherwise from CommonUtil; the
 * token and the fallback id use the injected clock, so tests can fix both.
 */
#include "AuthService.h"

#include "utils/Clock.h"
#include "utils/CommonUtil.h"
#include "utils/Logging.h"

#include <QCryptographicHash>

#include <exception>

AuthService &AuthService::instance()
{
    static AuthService service;
    return service;
}

AuthService::AuthService()
    : m_clock(Clock::system())
{
}

void AuthService::setClock(std::shared_ptr<const Clock> clock)
{
    m_clock = Clock::orSystem(std::move(clock));
}

QString AuthService::readDeviceId() const
{
    // A set test source replaces the platform lookup entirely; exceptions from either pass through
    // here and only getDeviceId catches them.
    return m_deviceIdSource ? m_deviceIdSource() : CommonUtil::getDeviceId();
}

QString AuthService::currentUserId() const
{
    // The account session arrives with the account service; until then nobody is signed in.
    return QStringLiteral("0");
}

QCoro::Task<QString> AuthService::getUserId()
{
    co_return currentUserId();
}

QString AuthService::fallbackDeviceId(qint64 msecsSinceEpoch)
{
    // Hashes the decimal text of the milliseconds and keeps the first 16 lower-case hex digits of
    // the MD5, so the same instant always gives the same id.
    const QByteArray digest = QCryptographicHash::hash(QByteArray::number(msecsSinceEpoch), QCryptographicHash::Md5);
    return QString::fromLatin1(digest.toHex().left(16));
}

QCoro::Task<QString> AuthService::getDeviceId()
{
    try {
        co_return readDeviceId();
    } catch (const std::exception &e) {
        Logging::line(lcAuth, QStringLiteral("Error getting device ID: ") + QString::fromUtf8(e.what()));
    }
    co_return fallbackDeviceId(m_clock->nowMs());
}

QString AuthService::tokenFor(const QString &userId, const QString &deviceId, const QDate &utcDate)
{
    // The year is written unpadded while month and day are padded to two digits, so month 3, day 7
    // ends the text in "0307".
    const QString date = QString::number(utcDate.year()) +
                         QStringLiteral("%1").arg(utcDate.month(), 2, 10, QLatin1Char('0')) +
                         QStringLiteral("%1").arg(utcDate.day(), 2, 10, QLatin1Char('0'));
    const QByteArray text = (userId + deviceId + date).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex());
}

QCoro::Task<QString> AuthService::generateToken()
{
    const QString userId = co_await getUserId();
    // Read directly rather than through getDeviceId, so a failure throws to the caller instead of
    // falling back to the time-based id.
    const QString deviceId = readDeviceId();
    co_return tokenFor(userId, deviceId, m_clock->utcNow().date());
}
