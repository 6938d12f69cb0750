/*
 * Implements the process-wide account service, which holds one backend client (`m_supabase`, null
 * until `initialize` builds it) and routes sign-in, sign-up, password reset, e-mail and password
 * changes, deletion and sign-out through it. `initialize` must succeed before any of these can
 * reach the backend; until then they throw "not connected", answer false, or return a failure
 * object. `m_clock` is shared: it feeds the client's time callback and the UTC date of the daily
 * token. Passwords are registered with the log as secrets before anything can log them, and each
 * failure is logged under `lcAuth` as the text `errorText` gives.
 */
#include "core/account/AuthService.h"

#include "BuildSettings.h"
#include "core/account/AuthException.h"
#include "core/account/SupabaseClient.h"
#include "core/i18n/TranslationController.h"
#include "core/platform/Clock.h"
#include "core/platform/CommonUtil.h"
#include "core/platform/Logging.h"
#include "core/settings/Prefs.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>

#include <exception>

namespace {

QString jsonText(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Renders any JSON value as one line of log text: objects and arrays become compact JSON, strings
// appear bare without quotes, booleans become true or false, and numbers go through
// `QString::number`, so 3.0 prints as "3". Null and undefined both print "null".
QString jsonText(const QJsonValue &value)
{
    if (value.isObject())
        return jsonText(value.toObject());
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    if (value.isString())
        return value.toString();
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isDouble())
        return QString::number(value.toDouble());
    return QStringLiteral("null");
}

// Builds the failure shape that `deleteAccount` returns. For example, `failedResult("User not
// authenticated", 401)` gives {"error":"User not authenticated","status":"error","code":401}.
QJsonObject failedResult(const QString &error, int code)
{
    return {{QStringLiteral("error"), error},
            {QStringLiteral("status"), QStringLiteral("error")},
            {QStringLiteral("code"), code}};
}

} // namespace

AuthService &AuthService::instance()
{
    static AuthService *service = new AuthService; // lives as long as the process
    return *service;
}

AuthService::AuthService()
    : m_clock(Clock::system())
{
}

void AuthService::setClock(std::shared_ptr<const Clock> clock)
{
    // The client's time callback reads `m_clock` on every call, so a later `setClock` also changes
    // the time the client sees.
    m_clock = Clock::orSystem(std::move(clock));
}

QString AuthService::readDeviceId() const
{
    // An exception from either source passes to the caller; `getDeviceId` is the one caller here
    // that catches it.
    return m_deviceIdSource ? m_deviceIdSource() : CommonUtil::getDeviceId();
}

QString AuthService::errorText(const std::exception &e)
{
    // A backend refusal yields only its message, without its code. Any other exception yields its
    // `what()`, decoded as UTF-8.
    if (const auto *auth = dynamic_cast<const AuthException *>(&e))
        return auth->message();
    return QString::fromUtf8(e.what());
}

void AuthService::resetForTesting()
{
    delete m_supabase.data();
    m_supabase = nullptr;
    m_initialized = false;
}

QCoro::Task<void> AuthService::initialize(QNetworkAccessManager *network)
{
    // A check that throws leaves `m_initialized` false, so a later call runs the checks again.
    if (m_initialized)
        co_return;
    const QString baseUrl = Prefs::authApiBaseUrl.value();
    // A bare host such as "localhost" parses as a valid URL but has no scheme, so it is refused
    // here.
    if (!QUrl(baseUrl).isValid() || QUrl(baseUrl).scheme().isEmpty())
        throw std::runtime_error("The account service URL is not valid");
    if (!network)
        throw std::runtime_error("The account service needs the network");
    // The client is parented to this service. Its time callback converts the clock's UTC time to
    // seconds since the epoch.
    auto *client = new SupabaseClient(
        baseUrl, QString::fromUtf8(BuildSettings::kAuthPublicKey), network,
        [this] { return m_clock->utcNow().toSecsSinceEpoch(); }, this);
    connect(client, &SupabaseClient::sessionChanged, this, &AuthService::sessionChanged);
    // Deleting any previous client first keeps a single client forwarding `sessionChanged`.
    delete m_supabase.data();
    m_supabase = client;
    m_initialized = true;
    co_await client->initialize();
}

bool AuthService::isAuthenticated() const
{
    return m_supabase && m_supabase->session().has_value();
}

std::optional<AuthUser> AuthService::currentUser() const
{
    return m_supabase ? m_supabase->currentUser() : std::nullopt;
}

QString AuthService::verifyUrl() const
{
    return Prefs::emailVerifyUrl.value();
}

QCoro::Task<AuthResponse> AuthService::signInWithPassword(QString email, QString password)
{
    Logging::registerSecret(password);
    try {
        if (!m_supabase)
            throw std::runtime_error("The account service is not connected");
        // `checkUserStatus` answers true on any failure of its own. Only an explicit `is_active`
        // of false blocks sign-in.
        const bool active = co_await checkUserStatus(email);
        if (!active)
            throw std::runtime_error(trText(QStringLiteral("auth.errors.account_disabled")).toStdString());
        // Checked again after the await, because the guarded pointer becomes null if the client
        // was deleted while this coroutine was suspended.
        if (!m_supabase)
            throw std::runtime_error("The account service is not connected");
        AuthResponse response = co_await m_supabase->signInWithPassword(email, password);
        // The e-mail is remembered and the logged-in flag set only after the backend accepted the
        // password.
        Prefs::lastLoginEmail.set(email);
        setUserLoginState(true);
        co_return response;
    } catch (const std::exception &e) {
        Logging::line(lcAuth, QStringLiteral("Error signing in: ") + errorText(e));
        throw;
    }
}

QCoro::Task<bool> AuthService::checkUserStatus(QString email)
{
    try {
        if (!m_supabase)
            throw std::runtime_error("The account service is not connected");
        QJsonObject params; // built before the co_await: GCC 12 cannot keep an initializer list across one
        params.insert(QStringLiteral("p_user_email"), email);
        const QJsonValue reply = co_await m_supabase->rpc(QStringLiteral("check_user_status"), params);
        Logging::line(lcAuth, QStringLiteral("User status check response: ") + jsonText(reply));
        // The reply must be an object whose `is_active` is a JSON boolean. A value like
        // {"is_active":"false"} is a string, so it is rejected and the call ends up answering
        // true.
        const QJsonValue active = reply.toObject().value(QStringLiteral("is_active"));
        if (!active.isBool())
            throw std::runtime_error("The reply has no boolean \"is_active\"");
        co_return active.toBool();
    } catch (const std::exception &e) {
        Logging::line(lcAuth, QStringLiteral("Error checking user status: ") + errorText(e));
    }
    // Reached only after a caught failure. The failure is logged, and the account is treated as
    // active.
    co_return true;
}

QCoro::Task<AuthResponse> AuthService::signUp(QString email, QString password)
{
    Logging::registerSecret(password);
    try {
        if (!m_supabase)
            throw std::runtime_error("The account service is not connected");
        // The confirmation link handed to the backend is the verify URL followed by "/confirm/".
        co_return co_await m_supabase->signUp(email, password, verifyUrl() + QStringLiteral("/confirm/"));
    } catch (const std::exception &e) {
        Logging::line(lcAuth, QStringLiteral("Error signing up: ") + errorText(e));
        throw;
    }
}

QCoro::Task<void> AuthService::resetPassword(QString email)
{
    try {
        if (!m_supabase)
            throw std::runtime_error("The account service is not connected");
        co_await m_supabase->resetPasswordForEmail(email, verifyUrl());
    } catch (const AuthException &) {
        throw;
    } catch (const std::exception &e) {
        throw AuthException(QStringLiteral("Reset password failed: ") + errorText(e));
    }
}

QCoro::Task<bool> AuthService::updateEmail(QString newEmail, QString password)
{
    Logging::registerSecret(password);
    // The user re-authenticates with the stored e-mail and the given password before the change. A
    // wrong password answers false and logs nothing.
    const std::optional<AuthUser> user = currentUser();
    if (!user || user->email.isEmpty())
        co_return false;
    try {
        co_await m_supabase->signInWithPassword(user->email, password);
    } catch (const std::exception &) {
        co_return false;
    }
    try {
        if (!m_supabase)
            co_return false;
        QJsonObject attributes;
        attributes.insert(QStringLiteral("email"), newEmail);
        co_await m_supabase->updateUser(attributes);
        co_return true;
    } catch (const std::exception &e) {
        Logging::line(lcAuth, QStringLiteral("Error updating email: ") + errorText(e));
    }
    co_return false;
}

QCoro::Task<bool> AuthService::updatePassword(QString currentPassword, QString newPassword)
{
    Logging::registerSecret(currentPassword);
    Logging::registerSecret(newPassword);
    const std::optional<AuthUser> user = currentUser();
    if (!user || user->email.isEmpty())
        co_return false;
    QString failureText;
    try {
        // The inner handler turns any sign-in failure into one message, which the outer handler
        // then prefixes. The caller sees "Failed to update password: Current password is
        // incorrect".
        try {
            co_await m_supabase->signInWithPassword(user->email, currentPassword);
        } catch (const std::exception &) {
            throw std::runtime_error("Current password is incorrect");
        }
        if (!m_supabase)
            throw std::runtime_error("The account service is not connected");
        QJsonObject attributes;
        attributes.insert(QStringLiteral("password"), newPassword);
        co_await m_supabase->updateUser(attributes);
        co_return true;
    } catch (const std::exception &e) {
        failureText = errorText(e);
    }
    // Every failure leaves this function as a plain `std::runtime_error`, so a backend refusal's
    // code does not reach the caller.
    throw std::runtime_error(("Failed to update password: " + failureText).toStdString());
}

QCoro::Task<QJsonObject> AuthService::deleteAccount(QString email, QString password)
{
    Logging::registerSecret(password);
    if (!isAuthenticated())
        co_return failedResult(QStringLiteral("User not authenticated"), 401);
    // The sign-in outcome is recorded inside the handler and acted on after it.
    bool authenticated = false;
    QString authError;
    try {
        co_await m_supabase->signInWithPassword(email, password);
        authenticated = true;
    } catch (const std::exception &e) {
        authError = errorText(e);
    }
    if (!authenticated) {
        Logging::line(lcAuth, QStringLiteral("Error authenticating user for deletion: ") + authError);
        co_return failedResult(QStringLiteral("Invalid email or password"), 401);
    }
    QString otherError;
    try {
        // The user is read again after the fresh sign-in, so the id sent is the one the given
        // credentials belong to.
        if (!m_supabase || !m_supabase->currentUser())
            throw std::runtime_error("User not authenticated");
        const QString deviceId = readDeviceId();
        const QString userId = m_supabase->currentUser()->id;
        const QString token = tokenFor(userId, deviceId, m_clock->utcNow().date());
        Logging::line(lcAuth, QStringLiteral("Calling remove_user_end with: userID=") + userId +
                                  QStringLiteral(", email=") + email);
        QJsonObject params;
        params.insert(QStringLiteral("p_device_id"), deviceId);
        params.insert(QStringLiteral("p_user_id"), userId);
        params.insert(QStringLiteral("p_token"), token);
        params.insert(QStringLiteral("p_email"), email);
        params.insert(QStringLiteral("p_product_id"), BuildSettings::kProductId);
        const QJsonValue reply = co_await m_supabase->rpc(QStringLiteral("remove_user_end"), params);
        Logging::line(lcAuth, QStringLiteral("Response from remove_user_end: ") + jsonText(reply));
        // A reply that is not an object becomes a 500 failure. An object is returned as the
        // procedure gave it, whether or not it holds "error".
        if (!reply.isObject())
            co_return failedResult(QStringLiteral("Failed to process account deletion"), 500);
        const QJsonObject result = reply.toObject();
        // Only a reply without an "error" key counts as success, and only then is the user signed
        // out.
        if (!result.contains(QStringLiteral("error"))) {
            co_await signOut();
            co_return result;
        }
        Logging::line(lcAuth,
                      QStringLiteral("Error from remove_user_end: ") + jsonText(result.value(QStringLiteral("error"))));
        co_return result;
    } catch (const std::exception &e) {
        otherError = errorText(e);
    }
    Logging::line(lcAuth, QStringLiteral("Error in deleteAccount: ") + otherError);
    co_return failedResult(otherError, 500);
}

QCoro::Task<void> AuthService::signOut()
{
    // The backend sign-out runs only when a client exists. The local logged-in flag is cleared
    // either way.
    if (m_supabase)
        co_await m_supabase->signOut();
    co_await setUserLoginState(false);
}

QCoro::Task<void> AuthService::setUserLoginState(bool loggedIn)
{
    Prefs::userLoggedIn.set(loggedIn);
    co_return;
}

QString AuthService::currentUserId() const
{
    const std::optional<AuthUser> user = currentUser();
    // Answers "0" both when nobody is signed in and when no client exists.
    return user ? user->id : QStringLiteral("0");
}

QCoro::Task<QString> AuthService::getUserId()
{
    co_return currentUserId();
}

QString AuthService::fallbackDeviceId(qint64 msecsSinceEpoch)
{
    // Hashes the decimal text of the milliseconds with MD5 and keeps the first 16 lowercase hex
    // characters.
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
    // Reached only when reading the identifier threw. The fallback then depends on the service's
    // clock.
    co_return fallbackDeviceId(m_clock->nowMs());
}

QString AuthService::tokenFor(const QString &userId, const QString &deviceId, const QDate &utcDate)
{
    // Produces yyyyMMdd: month 3 and day 5 become "03" and "05". The year is not zero-padded.
    const QString date = QString::number(utcDate.year()) +
                         QStringLiteral("%1").arg(utcDate.month(), 2, 10, QLatin1Char('0')) +
                         QStringLiteral("%1").arg(utcDate.day(), 2, 10, QLatin1Char('0'));
    // The three parts are joined without separators, so user "u1" and device "d9" hash "u1d9"
    // followed by the date.
    const QByteArray text = (userId + deviceId + date).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex());
}

QCoro::Task<QString> AuthService::generateToken()
{
    // Gives "0" when nobody is signed in. A failure in `readDeviceId` is not caught here.
    const QString userId = co_await getUserId();
    const QString deviceId = readDeviceId();
    co_return tokenFor(userId, deviceId, m_clock->utcNow().date());
}
