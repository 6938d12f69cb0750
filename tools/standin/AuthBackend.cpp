/*
 * Serves an in-memory account backend over HTTP: token, sign-up, recovery, user and logout routes
 * under /auth/v1, and two remote procedures under /rest/v1/rpc. handle is the single entry point.
 * It applies the scripted delay and any queued fault and checks the apikey header, then takes the
 * mutex and dispatches to authRoute or rpcRoute, which hold the mutex for the whole reply. Users,
 * access tokens (token to user id and expiry) and refresh tokens (token to user id and a used
 * flag) live in shared containers. sessionFor fills them, and logout, refresh and account removal
 * retire entries. Tests drive the public setters and read back mails, refresh counts and live
 * sessions under the same mutex.
 */
#include "AuthBackend.h"

#include "Relay.h"

#include "StandinServer.h"
#include <QDateTime>

#include <QRandomGenerator>
#include <QUuid>

#include <chrono>
#include <ctime>
#include <thread>

namespace {

// Each random byte becomes two lowercase hex digits, high nibble first, so the result has 2 *
// bytes characters; a byte of 167 gives "a" (167 >> 4 = 10) then "7" (167 & 15).
std::string randomHex(int bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < bytes; ++i) {
        const quint32 v = QRandomGenerator::global()->bounded(256u);
        out += digits[v >> 4];
        out += digits[v & 15];
    }
    return out;
}

// A fresh random UUID in hyphenated form without braces, used for user ids and for the decoy id on
// a repeated sign-up.
std::string newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

// Whole seconds since the epoch; access-token expiry is compared against this value.
long long nowSecs()
{
    return static_cast<long long>(std::time(nullptr));
}

std::string bearerOf(const httplib::Request &req)
{
    const std::string value = req.get_header_value("Authorization");
    // rfind at position 0 is a prefix test, and the match is case-sensitive: "Bearer abc" yields
    // "abc", while "bearer abc" or a missing header yields an empty string.
    return value.rfind("Bearer ", 0) == 0 ? value.substr(7) : std::string();
}

void sendJson(httplib::Response &res, int status, const nlohmann::json &body)
{
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// Error body in the procedure layer's shape, with details and hint always null; only rpcRoute uses
// it, so its errors ignore the configured ErrorShape.
void postgrestError(httplib::Response &res, int status, const std::string &code, const std::string &message)
{
    sendJson(res, status, {{"code", code}, {"message", message}, {"details", nullptr}, {"hint", nullptr}});
}

} // namespace

AuthBackend::AuthBackend(std::string publicKey)
    : m_publicKey(std::move(publicKey))
{
}

void AuthBackend::install(StandinServer &server)
{
    auto handler = [this](const httplib::Request &req, httplib::Response &res) { handle(req, res); };
    server.http().Post(R"(/auth/v1/.*)", handler);
    server.http().Put(R"(/auth/v1/.*)", handler);
    server.http().Get(R"(/auth/v1/.*)", handler);
    server.http().Post(R"(/rest/v1/rpc/.*)", handler);
}

std::string AuthBackend::addUser(const std::string &email, const std::string &password, bool confirmed)
{
    // The new user starts active with no pending address; an existing address is not checked, and
    // userByEmail then keeps finding the earlier entry first.
    std::lock_guard lock(m_mutex);
    User user{newId(), email, password, confirmed, true, {}};
    m_users.push_back(user);
    return user.id;
}

void AuthBackend::setActive(const std::string &email, bool active)
{
    std::lock_guard lock(m_mutex);
    // An unknown address is ignored.
    if (User *u = userByEmail(email))
        u->active = active;
}

void AuthBackend::confirm(const std::string &email)
{
    std::lock_guard lock(m_mutex);
    if (User *u = userByEmail(email))
        u->confirmed = true;
}

bool AuthBackend::hasUser(const std::string &email) const
{
    std::lock_guard lock(m_mutex);
    // The cast lets this const query reuse the non-const lookup; nothing is modified.
    return const_cast<AuthBackend *>(this)->userByEmail(email) != nullptr;
}

std::optional<std::string> AuthBackend::passwordOf(const std::string &email) const
{
    std::lock_guard lock(m_mutex);
    User *u = const_cast<AuthBackend *>(this)->userByEmail(email);
    return u ? std::optional<std::string>(u->password) : std::nullopt;
}

std::string AuthBackend::pendingEmailOf(const std::string &email) const
{
    std::lock_guard lock(m_mutex);
    User *u = const_cast<AuthBackend *>(this)->userByEmail(email);
    return u ? u->newEmail : std::string();
}

void AuthBackend::setAccessTokenLifetime(int seconds)
{
    std::lock_guard lock(m_mutex);
    m_lifetime = seconds;
}

void AuthBackend::setErrorShape(ErrorShape shape)
{
    std::lock_guard lock(m_mutex);
    m_shape = shape;
}

void AuthBackend::setAutoConfirm(bool on)
{
    std::lock_guard lock(m_mutex);
    m_autoConfirm = on;
}

void AuthBackend::setStatusMode(StatusMode mode)
{
    std::lock_guard lock(m_mutex);
    m_statusMode = mode;
}

void AuthBackend::setRemoveMode(RemoveMode mode)
{
    std::lock_guard lock(m_mutex);
    m_removeMode = mode;
}

void AuthBackend::setDelayMs(int ms)
{
    std::lock_guard lock(m_mutex);
    m_delayMs = ms;
}

void AuthBackend::addFault(Fault fault)
{
    std::lock_guard lock(m_mutex);
    m_faults.push_back(std::move(fault));
}

void AuthBackend::expireAccessTokens()
{
    std::lock_guard lock(m_mutex);
    // Zero makes every existing token fail the expiresAt <= now test in userFromBearer, which then
    // reports it as expired rather than unknown; tokens issued later get the normal lifetime.
    for (auto &[token, access] : m_access)
        access.expiresAt = 0;
}

std::vector<AuthBackend::Mail> AuthBackend::mails() const
{
    std::lock_guard lock(m_mutex);
    return m_mails;
}

int AuthBackend::refreshCount() const
{
    std::lock_guard lock(m_mutex);
    return m_refreshCount;
}

int AuthBackend::liveSessionCount() const
{
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (const auto &[token, entry] : m_refresh)
        n += entry.second ? 0 : 1;
    return n;
}

AuthBackend::User *AuthBackend::userByEmail(const std::string &email)
{
    for (User &u : m_users) {
        if (u.email == email)
            return &u;
    }
    return nullptr;
}

AuthBackend::User *AuthBackend::userById(const std::string &id)
{
    for (User &u : m_users) {
        if (u.id == id)
            return &u;
    }
    return nullptr;
}

// Answers null with *expired false for an unknown token, null with *expired true once the expiry
// has passed, and otherwise the owner, which is still null if the user was removed. The caller
// must hold m_mutex.
AuthBackend::User *AuthBackend::userFromBearer(const httplib::Request &req, bool *expired)
{
    *expired = false;
    const auto it = m_access.find(bearerOf(req));
    if (it == m_access.end())
        return nullptr;
    // Expiry is inclusive: a token whose expiresAt equals the current second is already expired.
    if (it->second.expiresAt <= nowSecs()) {
        *expired = true;
        return nullptr;
    }
    return userById(it->second.userId);
}

// Faults match by path prefix in insertion order, so the first matching fault added wins; a fault
// with times 2 is returned twice and erased on the second take.
std::optional<AuthBackend::Fault> AuthBackend::takeFault(const std::string &path)
{
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (path.rfind(it->pathPrefix, 0) != 0)
            continue;
        Fault fault = *it;
        // The loop returns right after the erase, so the invalidated iterator is not touched
        // again; the returned copy keeps the count from before the decrement.
        if (--it->times <= 0)
            m_faults.erase(it);
        return fault;
    }
    return std::nullopt;
}

nlohmann::json AuthBackend::userJson(const User &user)
{
    Json json = {{"id", user.id},
                 {"aud", "authenticated"},
                 {"role", "authenticated"},
                 {"email", user.email},
                 {"phone", ""},
                 {"app_metadata", {{"provider", "email"}, {"providers", {"email"}}}},
                 {"user_metadata", Json::object()},
                 {"identities", Json::array({{{"provider", "email"}, {"user_id", user.id}}})},
                 {"is_anonymous", false}};
    // email_confirmed_at appears only for confirmed users and always carries the same fixed
    // timestamp.
    if (user.confirmed)
        json["email_confirmed_at"] = "2026-01-01T10:00:00Z";
    if (!user.newEmail.empty())
        json["new_email"] = user.newEmail;
    return json;
}

// Issues a new token pair on every call and leaves older ones in place: "at-" plus 48 hex digits,
// expiring m_lifetime seconds from now, and "rt-" plus 24 hex digits. With the default 3600 and a
// clock at 1000, expires_at is 4600. The caller must hold m_mutex.
nlohmann::json AuthBackend::sessionFor(const User &user)
{
    const std::string access = "at-" + randomHex(24);
    const std::string refresh = "rt-" + randomHex(12);
    const long long expiresAt = nowSecs() + m_lifetime;
    m_access[access] = {user.id, expiresAt};
    m_refresh[refresh] = {user.id, false};
    return {{"access_token", access},  {"token_type", "bearer"},   {"expires_in", m_lifetime},
            {"expires_at", expiresAt}, {"refresh_token", refresh}, {"user", userJson(user)}};
}

void AuthBackend::error(const httplib::Request &req, httplib::Response &res, int status, const std::string &code,
                        const std::string &message)
{
    ErrorShape shape = m_shape;
    // ByHeader is resolved per request: with the API-version header the {"code","message"} body is
    // sent, and without it the legacy body with a numeric code plus an x-sb-error-code header. The
    // default case serves Current.
    if (shape == ErrorShape::ByHeader)
        shape = req.has_header("X-Supabase-Api-Version") ? ErrorShape::Current : ErrorShape::Legacy;
    switch (shape) {
    case ErrorShape::Legacy:
        res.set_header("x-sb-error-code", code);
        sendJson(res, status, {{"code", status}, {"error_code", code}, {"msg", message}});
        break;
    case ErrorShape::OAuth:
        sendJson(res, status, {{"error", code}, {"error_description", message}});
        break;
    default:
        sendJson(res, status, {{"code", code}, {"message", message}});
        break;
    }
}

void AuthBackend::handle(const httplib::Request &req, httplib::Response &res)
{
    // Delay and fault are read under the lock, but the sleep runs unlocked so other requests
    // proceed while this one waits.
    int delay = 0;
    std::optional<Fault> fault;
    {
        std::lock_guard lock(m_mutex);
        delay = m_delayMs;
        // The fault is taken before the key check, so a request rejected for its key still uses up
        // one of the fault's times.
        fault = takeFault(req.path);
    }
    if (delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    const std::string key = req.get_header_value("apikey");
    if (key.empty()) {
        sendJson(res, 401,
                 {{"message", "No API key found in request"},
                  {"hint", "No `apikey` request header or url param was found."}});
        return;
    }
    if (key != m_publicKey) {
        sendJson(
            res, 401,
            {{"message", "Invalid API key"}, {"hint", "Double check your Supabase `anon` or `service_role` API key."}});
        return;
    }
    if (fault) {
        res.status = fault->status;
        res.set_content(fault->body, fault->contentType);
        return;
    }
    // Holding the lock through routing makes each route's reads and changes to users and tokens
    // atomic. 9 and 13 are the lengths of "/auth/v1/" and "/rest/v1/rpc/", so "/auth/v1/token"
    // routes as "token"; any other path is one of the rpc routes registered in install.
    std::lock_guard lock(m_mutex);
    if (req.path.rfind("/auth/v1/", 0) == 0)
        authRoute(req.path.substr(9), req, res);
    else
        rpcRoute(req.path.substr(13), req, res);
}

void AuthBackend::authRoute(const std::string &route, const httplib::Request &req, httplib::Response &res)
{
    // An empty body is treated as {}; parsing without exceptions yields a discarded value on bad
    // JSON, and arrays or scalars are rejected too.
    const Json body = Json::parse(req.body.empty() ? std::string("{}") : req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        error(req, res, 400, "bad_json", "Could not parse request body as JSON");
        return;
    }
    // grant_type and redirect_to come from query parameters, not the body; "user" and "logout"
    // accept any registered method, while the other routes need POST.
    if (route == "token" && req.method == "POST")
        grantToken(body, req, res);
    else if (route == "signup" && req.method == "POST")
        signUp(body, req, res);
    else if (route == "recover" && req.method == "POST")
        recover(body, req, res);
    else if (route == "user" || route == "logout")
        userRoute(route, body, req, res);
    else
        error(req, res, 404, "not_found", "Not found");
}

// A missing or non-string field reads as an empty string, which callers treat as absent.
std::string AuthBackend::textField(const Json &body, const char *name)
{
    const auto it = body.find(name);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void AuthBackend::grantToken(const Json &body, const httplib::Request &req, httplib::Response &res)
{
    const std::string grant = req.get_param_value("grant_type");
    // An unknown address and a wrong password give the same invalid_credentials error, and the
    // confirmation check runs only once the password matches.
    if (grant == "password") {
        User *user = userByEmail(textField(body, "email"));
        if (!user || user->password != textField(body, "password")) {
            error(req, res, 400, "invalid_credentials", "Invalid login credentials");
            return;
        }
        if (!user->confirmed) {
            error(req, res, 400, "email_not_confirmed", "Email not confirmed");
            return;
        }
        sendJson(res, 200, sessionFor(*user));
        return;
    }
    if (grant == "refresh_token") {
        // Every refresh attempt is counted, including those that fail below.
        ++m_refreshCount;
        const auto it = m_refresh.find(textField(body, "refresh_token"));
        if (it == m_refresh.end()) {
            error(req, res, 400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
            return;
        }
        if (it->second.second) {
            error(req, res, 400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
            return;
        }
        // The token is marked used before the owner is looked up, so a token whose user was
        // removed is still spent and a second use answers already_used.
        it->second.second = true;
        User *user = userById(it->second.first);
        if (!user) {
            error(req, res, 400, "session_not_found", "Invalid Refresh Token: Session Not Found");
            return;
        }
        sendJson(res, 200, sessionFor(*user));
        return;
    }
    error(req, res, 400, "unsupported_grant_type", "unsupported_grant_type");
}

void AuthBackend::signUp(const Json &body, const httplib::Request &req, httplib::Response &res)
{
    const std::string email = textField(body, "email");
    const std::string password = textField(body, "password");
    // Checks run in this order: an address without "@" fails with 400, an empty password with 400,
    // then a password under six characters, e.g. "abc", with 422.
    if (email.find('@') == std::string::npos) {
        error(req, res, 400, "email_address_invalid", "Unable to validate email address: invalid format");
        return;
    }
    if (password.empty()) {
        error(req, res, 400, "validation_failed", "Signup requires a valid password");
        return;
    }
    if (password.size() < 6) {
        error(req, res, 422, "weak_password", "Password should be at least 6 characters.");
        return;
    }
    if (User *existing = userByEmail(email)) {
        if (m_autoConfirm) {
            error(req, res, 422, "user_already_exists", "User already registered");
            return;
        }
        // Confirmation on: an obfuscated user, so addresses cannot be enumerated.
        Json fake = userJson(*existing);
        // The decoy carries a fresh id and no identities; nothing is stored and no mail is
        // recorded.
        fake["id"] = newId();
        fake["identities"] = Json::array();
        sendJson(res, 200, fake);
        return;
    }
    // A new user is confirmed exactly when auto-confirm is on; it then gets a session at once, and
    // otherwise a confirm mail is recorded and only the user object is returned.
    User user{newId(), email, password, m_autoConfirm, true, {}};
    m_users.push_back(user);
    if (m_autoConfirm) {
        sendJson(res, 200, sessionFor(user));
        return;
    }
    m_mails.push_back({"confirm", email, req.get_param_value("redirect_to")});
    sendJson(res, 200, userJson(user));
}

void AuthBackend::recover(const Json &body, const httplib::Request &req, httplib::Response &res)
{
    const std::string email = textField(body, "email");
    // The reply is the same for known and unknown addresses; a recovery mail is recorded only for
    // a known user.
    if (userByEmail(email))
        m_mails.push_back({"recovery", email, req.get_param_value("redirect_to")});
    sendJson(res, 200, Json::object());
}

void AuthBackend::userRoute(const std::string &route, const Json &body, const httplib::Request &req,
                            httplib::Response &res)
{
    // The public key used as a bearer counts as no user token and gives 401; any other value that
    // is not a live access token gives 403 with an expired or signature message.
    if (bearerOf(req).empty() || bearerOf(req) == m_publicKey) {
        error(req, res, 401, "no_authorization", "This endpoint requires a valid Bearer token");
        return;
    }
    bool expired = false;
    User *user = userFromBearer(req, &expired);
    if (!user) {
        error(req, res, 403, "bad_jwt",
              expired ? "invalid JWT: token is expired" : "invalid JWT: unable to parse or verify signature");
        return;
    }
    if (route == "logout") {
        // Logout retires every session of the user, not just the calling token: all its refresh
        // tokens are marked used and all its access tokens removed, then 204 with no body.
        const std::string id = user->id;
        for (auto &[token, entry] : m_refresh) {
            if (entry.first == id)
                entry.second = true;
        }
        std::erase_if(m_access, [&id](const auto &entry) { return entry.second.userId == id; });
        res.status = 204;
        return;
    }
    // Methods other than PUT only read the user; a failed update has already sent its error.
    if (req.method == "PUT" && !updateUser(*user, body, req, res))
        return;
    sendJson(res, 200, userJson(*user));
}

bool AuthBackend::updateUser(User &user, const Json &body, const httplib::Request &req, httplib::Response &res)
{
    const std::string email = textField(body, "email");
    const std::string password = textField(body, "password");
    // Changing to one's own current address passes the conflict check; with auto-confirm the
    // address switches at once, and otherwise it waits in newEmail while an email_change mail goes
    // to the new address.
    if (!email.empty()) {
        if (User *other = userByEmail(email); other && other != &user) {
            error(req, res, 422, "email_exists", "A user with this email address has already been registered");
            return false;
        }
        if (m_autoConfirm) {
            user.email = email;
        } else {
            user.newEmail = email;
            m_mails.push_back({"email_change", email, req.get_param_value("redirect_to")});
        }
    }
    // contains means an empty or non-string password still goes through the checks; the
    // same-password check runs first. An address change made above stays in place when a password
    // check then fails.
    if (body.contains("password")) {
        if (password == user.password) {
            error(req, res, 422, "same_password", "New password should be different from the old password.");
            return false;
        }
        if (password.size() < 6) {
            error(req, res, 422, "weak_password", "Password should be at least 6 characters.");
            return false;
        }
        user.password = password;
    }
    return true;
}

void AuthBackend::rpcRoute(const std::string &name, const httplib::Request &req, httplib::Response &res)
{
    const Json params = Json::parse(req.body.empty() ? std::string("{}") : req.body, nullptr, false);
    if (params.is_discarded() || !params.is_object()) {
        postgrestError(res, 400, "PGRST102", "Empty or invalid json");
        return;
    }
    const std::string bearer = bearerOf(req);
    User *caller = nullptr;
    // A bearer equal to the public key calls anonymously with no caller; any other bearer must be
    // a live access token, or the call gets 401 with PGRST303 when expired and PGRST301 otherwise.
    if (bearer != m_publicKey) {
        bool expired = false;
        caller = userFromBearer(req, &expired);
        if (!caller) {
            res.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\", error_description=\"JWT expired\"");
            postgrestError(res, 401, expired ? "PGRST303" : "PGRST301",
                           expired ? "JWT expired" : "JWSError JWSInvalidSignature");
            return;
        }
    }
    // The not-found reply used for unknown procedures and for both Missing modes.
    auto missing = [&res, &name] {
        postgrestError(res, 404, "PGRST202", "Could not find the function public." + name + " in the schema cache");
    };
    auto text = [&params](const char *key) {
        const auto it = params.find(key);
        return it != params.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    if (name == "check_user_status") {
        switch (m_statusMode) {
        case StatusMode::Missing:
            missing();
            return;
        case StatusMode::ErrorReply:
            postgrestError(res, 400, "P0001", "status check failed");
            return;
        case StatusMode::Inactive:
            sendJson(res, 200, {{"is_active", false}});
            return;
        case StatusMode::Active: {
            User *user = userByEmail(text("p_user_email"));
            // In Active mode an address with no user reads as active; only a known, deactivated
            // user answers false.
            sendJson(res, 200, {{"is_active", user ? user->active : true}});
            return;
        }
        }
    }
    if (name == "remove_user_end") {
        switch (m_removeMode) {
        case RemoveMode::Missing:
            missing();
            return;
        case RemoveMode::NullReply:
            sendJson(res, 200, nullptr);
            return;
        case RemoveMode::ErrorReply:
            sendJson(res, 200, {{"error", "Deletion is not allowed for this account"}, {"status", "error"}});
            return;
        case RemoveMode::Check: {
            const auto product = params.find("p_product_id");
            // Needs a signed-in caller whose id and address match p_user_id and p_email, an
            // integer p_product_id, and a p_token equal to Relay::tokenFor for that user id,
            // p_device_id and today's UTC date; any mismatch answers 200 with an error body, not
            // an HTTP error.
            if (!caller || text("p_user_id") != caller->id || text("p_email") != caller->email ||
                product == params.end() || !product->is_number_integer() ||
                text("p_token") !=
                    Relay::tokenFor(text("p_user_id"), text("p_device_id"), QDateTime::currentDateTimeUtc().date())) {
                sendJson(res, 200, {{"error", "Invalid deletion request"}, {"status", "error"}});
                return;
            }
            // Removal deletes the user and its access tokens and marks its refresh tokens used, so
            // liveSessionCount drops and later refreshes fail as already used.
            const std::string id = caller->id;
            std::erase_if(m_users, [&id](const User &u) { return u.id == id; });
            std::erase_if(m_access, [&id](const auto &entry) { return entry.second.userId == id; });
            for (auto &[token, entry] : m_refresh) {
                if (entry.first == id)
                    entry.second = true;
            }
            sendJson(res, 200, {{"status", "success"}, {"message", "Account deleted"}});
            return;
        }
        }
    }
    // Unknown procedure names end here.
    missing();
}
