/*
 * Talks HTTP to the account backend. send builds each request, refuses to send it to a non-local
 * plain-http address, and returns a status and a size-bounded body, while parseJson and
 * throwFailure turn that body into a JSON value or an exception. The public calls hand a new or
 * cleared session to setSession, which writes it to the SecretStore, hands its tokens to
 * Logging::registerSecret and arms the single-shot refresh timer. refreshIfNeeded and
 * refreshSession keep the access token current: m_refreshing and the refreshFinished signal let
 * concurrent callers share one refresh, and backOff spaces out retries. Coroutines hold a weak_ptr
 * to m_alive to see, after a co_await, whether the client still exists.
 */
#include "core/account/SupabaseClient.h"

#include "core/account/AuthException.h"
#include "core/platform/CommonUtil.h"
#include "core/platform/DeleteLater.h"
#include "core/platform/JsonDepth.h"
#include "core/platform/Logging.h"
#include "core/platform/SecretStore.h"
#include "core/providers/net/ReplyWatchdog.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <memory>

namespace {

// An error body cut at this size may no longer parse; throwFailure then reports the service as
// unavailable instead of raising a refusal.
constexpr qint64 kMaxErrorBody = 64 * 1024; // what is kept of an error body

// Numbers, objects and null count as absent, so a numeric "code" gives an empty string.
QString stringField(const QJsonValue &v)
{
    return v.isString() ? v.toString() : QString();
}

QUrlQuery queryOf(const char *name, const QString &value)
{
    QUrlQuery query;
    query.addQueryItem(QString::fromLatin1(name), value);
    return query;
}

// Passwords and tokens travel over https only; plain http is left to a service on this
// machine (the stand-in).
bool isSafeTransport(const QUrl &url)
{
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    const QString host = url.host().toLower();
    // QHostAddress cannot parse a host name, so "localhost" needs its own comparison to be
    // accepted.
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

// Reads only the top-level "code"; a body that is not a JSON object gives an empty string.
QString codeOf(const QByteArray &body)
{
    return stringField(JsonDepth::document(body).object().value(QStringLiteral("code")));
}

} // namespace

SupabaseClient::SupabaseClient(QString baseUrl, QString publicKey, QNetworkAccessManager *network, Clock clock,
                               QObject *parent)
    : QObject(parent)
    , m_baseUrl(std::move(baseUrl))
    , m_publicKey(std::move(publicKey))
    , m_network(network)
    , m_clock(std::move(clock))
{
    while (m_baseUrl.endsWith(QLatin1Char('/')))
        m_baseUrl.chop(1);
    m_refreshTimer.setSingleShot(true);
    // The timer only calls refreshIfNeeded, which either refreshes or re-arms the timer for the
    // next due time.
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] { refreshIfNeeded(); });
}

// Coroutines still suspended in a co_await hold a weak_ptr to m_alive; it expires once the members
// are destroyed, and each of them checks it before touching this.
SupabaseClient::~SupabaseClient()
{
    *m_alive = false;
}

QString SupabaseClient::sessionStoreKey()
{
    return QStringLiteral("account.session");
}

std::optional<AuthUser> SupabaseClient::currentUser() const
{
    if (!m_session)
        return std::nullopt;
    return m_session->user;
}

QCoro::Task<void> SupabaseClient::initialize()
{
    // The store is loaded before it is read, so a saved session is seen on the first start.
    co_await SecretStore::instance().load();
    const QString stored = SecretStore::instance().value(sessionStoreKey());
    if (!stored.isEmpty()) {
        const QJsonDocument doc = JsonDepth::document(stored.toUtf8());
        std::optional<AuthSession> session = doc.isObject() ? AuthSession::fromStored(doc.object()) : std::nullopt;
        // A stored entry that does not parse is removed, so it is not read again on the next
        // start.
        if (!session) {
            Logging::line(lcAuth, QStringLiteral("Auth: ignoring a damaged stored session"));
            SecretStore::instance().remove(sessionStoreKey());
        } else {
            Logging::registerSecret(session->accessToken);
            Logging::registerSecret(session->refreshToken);
            m_session = std::move(session);
            emit sessionChanged();
        }
    }
    // A restored session is refreshed whatever its expiry; a refresh the backend refuses ends it
    // here.
    if (m_session)
        co_await refreshSession();
}

// Keeps the session, the stored copy and the timer consistent: any session change in this class
// goes through here.
void SupabaseClient::setSession(std::optional<AuthSession> session)
{
    m_session = std::move(session);
    if (m_session) {
        Logging::registerSecret(m_session->accessToken);
        Logging::registerSecret(m_session->refreshToken);
        SecretStore::instance().setValue(
            sessionStoreKey(), QString::fromUtf8(QJsonDocument(m_session->toStored()).toJson(QJsonDocument::Compact)));
        // Example: an expiresAt one hour ahead gives (3600 - 60 - 0) * 1000 = 3 540 000 ms until
        // the timer fires.
        scheduleRefresh((m_session->expiresAt - kRefreshMargin - m_clock()) * 1000);
    } else {
        SecretStore::instance().remove(sessionStoreKey());
        m_refreshTimer.stop();
        // Clearing the failure count and wait means a later sign-in starts with no back-off.
        m_failures = 0;
        m_retryAt = 0;
    }
    emit sessionChanged();
}

void SupabaseClient::scheduleRefresh(qint64 delayMs)
{
    // Clamped to [0, 24 h]: an overdue expiry fires at once, a far one wakes within a day and
    // re-checks. 24 h in ms still fits an int.
    m_refreshTimer.start(int(qBound<qint64>(0, delayMs, 24LL * 3600 * 1000)));
}

void SupabaseClient::backOff()
{
    ++m_failures;
    // Example: failures 1, 2, 3 give 30 000, 60 000, 120 000 ms; the sixth (960 000) is cut to 600
    // 000. Capping the shift at 8 keeps it from overflowing after many failures.
    const qint64 delayMs = std::min<qint64>(kMaxRetryDelayMs, qint64(kRetryDelayMs) << std::min(m_failures - 1, 8));
    m_retryAt = m_clock() + delayMs / 1000;
    scheduleRefresh(delayMs);
}

QJsonValue SupabaseClient::parseJson(const QByteArray &body)
{
    // An empty or blank body, such as a 204 answer, gives null instead of a parse error.
    if (body.trimmed().isEmpty())
        return QJsonValue::Null;
    QJsonParseError error;
    // Scalars are valid replies of a procedure; wrap to parse them with QJsonDocument.
    const QJsonDocument doc = JsonDepth::document("[" + body + "]", &error);
    // Wrapping lets a bare scalar such as "42" parse as "[42]"; a body holding two values, such as
    // "1,2", gives an array of two and is rejected.
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        throw std::runtime_error("The account service sent an answer that is not JSON");
    return doc.array().at(0);
}

void SupabaseClient::throwFailure(const Reply &reply)
{
    // A body that is not JSON leaves an empty object, so no message is found and the failure below
    // becomes a runtime_error.
    QJsonValue json;
    try {
        json = parseJson(reply.body);
    } catch (const std::exception &) {
        json = QJsonValue();
    }
    const QJsonObject object = json.toObject();
    // GoTrue's legacy, 2024-01-01 and OAuth shapes, the gateway's and PostgREST's.
    QString message = stringField(object.value(QStringLiteral("msg")));
    if (message.isEmpty())
        message = stringField(object.value(QStringLiteral("message")));
    if (message.isEmpty())
        message = stringField(object.value(QStringLiteral("error_description")));
    if (message.isEmpty())
        message = stringField(object.value(QStringLiteral("error")));
    QString code = stringField(object.value(QStringLiteral("error_code")));
    if (code.isEmpty())
        code = stringField(object.value(QStringLiteral("code")));
    // "error" is read as a code only beside "error_description":
    // {"error":"invalid_grant","error_description":"Invalid Refresh Token"} gives that description
    // as message and invalid_grant as code.
    if (code.isEmpty() && object.contains(QStringLiteral("error_description")))
        code = stringField(object.value(QStringLiteral("error")));
    if (reply.status >= 500 || message.isEmpty()) {
        // A server failure or a page that is not the backend's answer: not a refusal.
        throw std::runtime_error(
            QStringLiteral("The account service is not available (HTTP %1)").arg(reply.status).toStdString());
    }
    throw AuthException(message, code, reply.status);
}

QCoro::Task<SupabaseClient::Reply> SupabaseClient::send(const char *method, QString path, QUrlQuery query,
                                                        std::optional<QJsonObject> body, QString bearer)
{
    // Both checks throw before any request exists, so no key or token leaves the process.
    if (m_baseUrl.isEmpty())
        throw std::runtime_error("No account service is configured");
    QUrl url(m_baseUrl + path);
    if (!query.isEmpty())
        url.setQuery(query);
    if (!isSafeTransport(url))
        throw std::runtime_error("The account service's address is not https; nothing was sent");
    QNetworkRequest request(url);
    request.setRawHeader("apikey", m_publicKey.toUtf8());
    // The bearer is the public key or the user's access token, whichever the caller passes.
    request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    request.setRawHeader("X-Supabase-Api-Version", "2024-01-01");
    request.setRawHeader("X-Client-Info", "velmora/" + CommonUtil::getAppVersion().toUtf8());
    request.setRawHeader("Accept", "application/json");
    // The key and the token never follow a redirect to another origin.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setTransferTimeout(SupabaseClient::kTimeoutMs);
    QByteArray payload;
    if (body) {
        request.setRawHeader("Content-Type", "application/json;charset=UTF-8");
        payload = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    }
    // DeleteLater frees the reply on every exit, including the throws below.
    std::unique_ptr<QNetworkReply, DeleteLater> reply(
        m_network->sendCustomRequest(request, QByteArray(method), payload));
    QNetworkReply *raw = reply.get();
    ReplyWatchdog *watchdog = ReplyWatchdog::watch(raw);
    watchdog->collectBody(SupabaseClient::kMaxBody);
    co_await raw;
    Reply result;
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A body cut short by the network (not an error status) is no answer either.
    const bool cut = raw->error() != QNetworkReply::NoError && status.toInt() < 400;
    // A reply with no HTTP status, one cut short without an error status, or one the watchdog
    // aborted is treated as unreachable. A 401 whose network error reflects that status is not
    // cut, so it is returned as a reply.
    if (!status.isValid() || cut || !ReplyWatchdog::abortReason(raw).isEmpty()) {
        // A cancel with no watchdog reason comes from the transfer timeout set above.
        const QString why =
            raw->error() == QNetworkReply::OperationCanceledError && ReplyWatchdog::abortReason(raw).isEmpty()
                ? QStringLiteral("no answer in time")
                : ReplyWatchdog::errorText(raw);
        throw std::runtime_error(("Cannot reach the account service: " + why).toStdString());
    }
    result.status = status.toInt();
    result.body = watchdog->body().left(result.status >= 400 ? kMaxErrorBody : SupabaseClient::kMaxBody);
    result.wwwAuthenticate = QString::fromUtf8(raw->rawHeader("WWW-Authenticate"));
    co_return result;
}

QCoro::Task<QString> SupabaseClient::userBearer()
{
    // Refreshing first keeps the bearer from being a token that is already due; signed out, the
    // public key is used instead.
    co_await refreshIfNeeded();
    // A named copy: GCC 12 moves from the members of a conditional co_return operand.
    QString bearer = m_session ? m_session->accessToken : m_publicKey;
    co_return bearer;
}

QCoro::Task<AuthResponse> SupabaseClient::signInWithPassword(QString email, QString password)
{
    // Registered before sending so the password is known to Logging before any request.
    Logging::registerSecret(password);
    const std::weak_ptr<bool> alive = m_alive;
    // Built before the co_await: GCC 12 cannot keep an initializer list across one.
    const QUrlQuery query = queryOf("grant_type", QStringLiteral("password"));
    QJsonObject body;
    body.insert(QStringLiteral("email"), email);
    body.insert(QStringLiteral("password"), password);
    const Reply reply = co_await send("POST", QStringLiteral("/auth/v1/token"), query, body, m_publicKey);
    if (reply.status != 200)
        throwFailure(reply);
    std::optional<AuthSession> session = AuthSession::fromResponse(parseJson(reply.body).toObject(), m_clock());
    if (!session)
        throw std::runtime_error("The account service sent no session");
    // If the client ended during the request, the session is only returned, never stored.
    if (alive.expired())
        co_return AuthResponse{session, session->user};
    // Sign-in starts a fresh back-off, since setSession keeps the counters when given a session.
    m_failures = 0;
    m_retryAt = 0;
    setSession(session);
    co_return AuthResponse{session, session->user};
}

QCoro::Task<AuthResponse> SupabaseClient::signUp(QString email, QString password, QString redirectTo)
{
    Logging::registerSecret(password);
    const std::weak_ptr<bool> alive = m_alive;
    const QUrlQuery query = queryOf("redirect_to", redirectTo);
    QJsonObject body;
    body.insert(QStringLiteral("email"), email);
    body.insert(QStringLiteral("password"), password);
    body.insert(QStringLiteral("data"), QJsonObject());
    const Reply reply = co_await send("POST", QStringLiteral("/auth/v1/signup"), query, body, m_publicKey);
    if (reply.status != 200)
        throwFailure(reply);
    const QJsonObject json = parseJson(reply.body).toObject();
    AuthResponse response;
    // Without tokens fromResponse answers none, and the user is then read from "user" or from the
    // top level of the answer.
    response.session = AuthSession::fromResponse(json, m_clock());
    if (response.session)
        response.user = response.session->user;
    else
        response.user = AuthUser::fromJson(
            json.contains(QStringLiteral("user")) ? json.value(QStringLiteral("user")).toObject() : json);
    // A session is stored only when the answer carried one.
    if (response.session && !alive.expired())
        setSession(response.session);
    co_return response;
}

QCoro::Task<void> SupabaseClient::resetPasswordForEmail(QString email, QString redirectTo)
{
    const QUrlQuery query = queryOf("redirect_to", redirectTo);
    QJsonObject body;
    body.insert(QStringLiteral("email"), email);
    const Reply reply = co_await send("POST", QStringLiteral("/auth/v1/recover"), query, body, m_publicKey);
    if (reply.status != 200)
        throwFailure(reply);
}

QCoro::Task<AuthUser> SupabaseClient::updateUser(QJsonObject attributes)
{
    if (attributes.contains(QStringLiteral("password")))
        Logging::registerSecret(attributes.value(QStringLiteral("password")).toString());
    const std::weak_ptr<bool> alive = m_alive;
    const QString bearer = co_await userBearer();
    // The session may have ended while the bearer was fetched; the call is refused with a
    // 401-style AuthException instead of using the public key.
    if (alive.expired() || !m_session)
        throw AuthException(QStringLiteral("Auth session missing!"), QStringLiteral("session_missing"), 401);
    const Reply reply = co_await send("PUT", QStringLiteral("/auth/v1/user"), {}, attributes, bearer);
    if (reply.status != 200)
        throwFailure(reply);
    std::optional<AuthUser> user = AuthUser::fromJson(parseJson(reply.body).toObject());
    if (!user)
        throw std::runtime_error("The account service sent no user");
    // The session may have changed during the request; only the same user's stored copy takes the
    // new fields.
    if (!alive.expired() && m_session && m_session->user.id == user->id) {
        AuthSession session = *m_session;
        session.user = *user;
        setSession(session);
    }
    co_return *user;
}

QCoro::Task<void> SupabaseClient::signOut()
{
    if (!m_session)
        co_return;
    // The token is copied before setSession clears the session it belongs to.
    const QString bearer = m_session->accessToken;
    // The session ends here whatever the backend answers: the user asked to leave.
    setSession(std::nullopt);
    // send's errors are caught and logged, so signOut does not throw once the local session is
    // gone.
    try {
        const QUrlQuery query = queryOf("scope", QStringLiteral("local"));
        const Reply reply = co_await send("POST", QStringLiteral("/auth/v1/logout"), query, std::nullopt, bearer);
        // 401, 403 and 404 are not logged; other error statuses are.
        if (reply.status >= 400 && reply.status != 401 && reply.status != 403 && reply.status != 404)
            Logging::line(lcAuth, QStringLiteral("Auth: sign-out answered HTTP %1").arg(reply.status));
    } catch (const std::exception &e) {
        Logging::line(lcAuth, QStringLiteral("Auth: sign-out not sent: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<QJsonValue> SupabaseClient::rpc(QString name, QJsonObject params)
{
    const std::weak_ptr<bool> alive = m_alive;
    QString bearer = co_await userBearer();
    if (alive.expired())
        throw std::runtime_error("The account client has ended");
    // The name is percent-encoded, so a "/" or "?" in it stays inside one path segment.
    Reply reply =
        co_await send("POST", QStringLiteral("/rest/v1/rpc/") + QString::fromLatin1(QUrl::toPercentEncoding(name)), {},
                      params, bearer);
    // Only a 401 carrying code PGRST303 while signed in triggers a retry, and only once; if the
    // refresh fails, the first reply is what throwFailure sees.
    if (reply.status == 401 && !alive.expired() && m_session && codeOf(reply.body) == QLatin1String("PGRST303")) {
        // An access token that expired on the way: refresh and try once more.
        const bool refreshed = co_await refreshSession();
        if (refreshed && !alive.expired() && m_session) {
            bearer = m_session->accessToken;
            reply = co_await send("POST",
                                  QStringLiteral("/rest/v1/rpc/") + QString::fromLatin1(QUrl::toPercentEncoding(name)),
                                  {}, params, bearer);
        }
    }
    // Any status of 300 or more fails; 200 and 204 go on to parseJson.
    if (reply.status >= 300)
        throwFailure(reply);
    co_return parseJson(reply.body);
}

QCoro::Task<bool> SupabaseClient::refreshIfNeeded()
{
    if (!m_session)
        co_return false;
    const qint64 now = m_clock();
    // Example: 300 s left is at least the margin, so the timer is set for (300 - 60) * 1000 = 240
    // 000 ms and no request is sent.
    if (m_session->expiresAt - now >= kRefreshMargin) {
        scheduleRefresh((m_session->expiresAt - kRefreshMargin - now) * 1000);
        co_return true;
    }
    if (now < m_retryAt) {
        // The last refresh failed or gave a token as short: the current one is used until
        // the wait is over rather than asked for again and again.
        scheduleRefresh((m_retryAt - now) * 1000);
        co_return true;
    }
    // A network failure keeps the session, so the answer is still true; only a refused refresh
    // makes it false.
    co_await refreshSession();
    co_return m_session.has_value();
}

QCoro::Task<bool> SupabaseClient::refreshSession()
{
    if (!m_session)
        co_return false;
    if (m_refreshing) {
        // A refresh token is single-use: never send it twice.
        const auto ok = co_await qCoro(this, &SupabaseClient::refreshFinished);
        co_return ok;
    }
    m_refreshing = true;
    const std::weak_ptr<bool> alive = m_alive;
    // The token is kept to check after the request whether the session was replaced or cleared
    // meanwhile; in that case the answer is not applied and ok stays false.
    const QString refreshToken = m_session->refreshToken;
    bool ok = false;
    try {
        const QUrlQuery query = queryOf("grant_type", QStringLiteral("refresh_token"));
        QJsonObject body;
        body.insert(QStringLiteral("refresh_token"), refreshToken);
        const Reply reply = co_await send("POST", QStringLiteral("/auth/v1/token"), query, body, m_publicKey);
        // If the client ended during the request, nothing else is touched.
        if (alive.expired())
            co_return false;
        if (reply.status != 200)
            throwFailure(reply);
        std::optional<AuthSession> session = AuthSession::fromResponse(parseJson(reply.body).toObject(), m_clock());
        if (!session)
            throw std::runtime_error("The account service sent no session");
        if (m_session && m_session->refreshToken == refreshToken) {
            setSession(session);
            ok = true;
            // Example: an expires_in of 30 makes the new session already due; setSession's zero
            // delay is then replaced by backOff's wait, so the timer does not fire again at once.
            if (session->expiresAt - m_clock() < kRefreshMargin) {
                Logging::line(lcAuth, QStringLiteral("Auth: the refreshed session is already due; waiting"));
                backOff();
            } else {
                m_failures = 0;
                m_retryAt = 0;
            }
        }
    } catch (const AuthException &e) {
        if (alive.expired())
            co_return false;
        // 429 keeps the session and backs off; any other refusal ends it, unless another session
        // has taken its place.
        if (e.status() == 429) {
            Logging::line(lcAuth, QStringLiteral("Auth: session refresh deferred: ") + e.message());
            backOff();
        } else {
            Logging::line(lcAuth, QStringLiteral("Auth: session ended: ") + e.message());
            if (m_session && m_session->refreshToken == refreshToken)
                setSession(std::nullopt);
        }
    } catch (const std::exception &e) {
        if (alive.expired())
            co_return false;
        // Offline or the backend is down: keep the session and try again later.
        Logging::line(lcAuth,
                      QStringLiteral("Auth: session refresh failed, retrying later: ") + QString::fromUtf8(e.what()));
        backOff();
    }
    // The flag is cleared before the signal, so a waiter that starts a new refresh from the signal
    // is not made to wait on this one.
    m_refreshing = false;
    emit refreshFinished(ok);
    co_return ok;
}
