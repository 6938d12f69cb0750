#pragma once

#include "core/account/AuthSession.h"
#include "core/account/SupabaseClient.h"

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class Clock;

class QNetworkAccessManager;

// The account service: sign-in behind the account-active check, sign-up, password reset,
// change of e-mail and password, deletion and sign-out, all through the backend client,
// whose session lasts across restarts. It also knows who sends a request: the user id ("0"
// while nobody is signed in), the device id and the daily request token of the relay route.
//
// Errors: AuthException is the backend's refusal (message and code); any other failure is
// a std::exception whose what() is the text to show.
class AuthService : public QObject
{
    Q_OBJECT
public:
    static AuthService &instance();

    // Connects to the backend named by "authApiBaseUrl" (read once) and restores the
    // stored session. Runs once; a failure goes to the caller and a later call tries again.
    // `network` is the caller's manager, which outlives the session.
    QCoro::Task<void> initialize(QNetworkAccessManager *network);
    bool isInitialized() const { return m_initialized; }

    bool isAuthenticated() const;
    std::optional<AuthUser> currentUser() const;

    QCoro::Task<AuthResponse> signInWithPassword(QString email, QString password);
    QCoro::Task<bool> checkUserStatus(QString email);
    QCoro::Task<AuthResponse> signUp(QString email, QString password);
    QCoro::Task<void> resetPassword(QString email);
    QCoro::Task<bool> updateEmail(QString newEmail, QString password);
    QCoro::Task<bool> updatePassword(QString currentPassword, QString newPassword);
    // Keys "error", "status", "code" for a failure found here; else the procedure's reply.
    QCoro::Task<QJsonObject> deleteAccount(QString email, QString password);
    QCoro::Task<void> signOut();
    QCoro::Task<void> setUserLoginState(bool loggedIn);

    QCoro::Task<QString> getUserId();
    // Never fails: when the device identifier cannot be read, a time-based fallback.
    QCoro::Task<QString> getDeviceId();
    // Lower-case hex MD5 of user id + device identifier + UTC date (yyyyMMdd). A failure to
    // read the device identifier goes to the caller.
    QCoro::Task<QString> generateToken();

    QString currentUserId() const;
    static QString tokenFor(const QString &userId, const QString &deviceId, const QDate &utcDate);
    static QString fallbackDeviceId(qint64 msecsSinceEpoch);
    // The text of a failure as the log and the screens show it.
    static QString errorText(const std::exception &e);

    // The backend client (null before initialize).
    SupabaseClient *client() const { return m_supabase; }

    // The clock of the daily token and the fallback id; null means the system clock.
    void setClock(std::shared_ptr<const Clock> clock);
    std::shared_ptr<const Clock> clock() const { return m_clock; }

    // Tests replace the device identifier source.
    using DeviceIdSource = std::function<QString()>; // may throw std::exception
    void setDeviceIdSourceForTesting(DeviceIdSource source) { m_deviceIdSource = std::move(source); }
    // Forgets the client and the session in memory, as a new process would start.
    void resetForTesting();

signals:
    // Signed in, signed out, or the signed-in user changed.
    void sessionChanged();

private:
    AuthService();
    QString readDeviceId() const;
    QString verifyUrl() const;

    std::shared_ptr<const Clock> m_clock;
    DeviceIdSource m_deviceIdSource;
    bool m_initialized = false;
    QPointer<SupabaseClient> m_supabase;
};
