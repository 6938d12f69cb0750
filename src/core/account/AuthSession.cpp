#include "core/account/AuthSession.h"

#include <algorithm>
#include <cmath>

namespace {

// The latest expiry a stored session may claim (the year 2100); later or unreadable counts
// as already expired, so the start-up refresh replaces it.
constexpr double kLatestStoredExpiry = 4102444800.0;

// When a fresh session expires: its expires_at when that is a real time within the longest
// lifetime of now, else now plus its expires_in, kept within [0, the longest lifetime]. A
// server's 1e300 or -5 never reaches the refresh timer's arithmetic.
qint64 expiryOf(const QJsonValue &expiresAt, const QJsonValue &expiresIn, qint64 now)
{
    const double longest = double(AuthSession::kMaxLifetime);
    const double at = expiresAt.toDouble(-1);
    if (expiresAt.isDouble() && std::isfinite(at) && std::abs(at - double(now)) <= longest)
        return qint64(at);
    double lifetime = expiresIn.toDouble();
    if (!std::isfinite(lifetime))
        lifetime = 0;
    return now + qint64(std::clamp(lifetime, 0.0, longest));
}

} // namespace

std::optional<AuthUser> AuthUser::fromJson(const QJsonObject &json)
{
    const QString id = json.value(QStringLiteral("id")).toString();
    if (id.isEmpty())
        return std::nullopt;
    return AuthUser{id, json.value(QStringLiteral("email")).toString(),
                    json.value(QStringLiteral("new_email")).toString()};
}

QJsonObject AuthUser::toJson() const
{
    QJsonObject json{{QStringLiteral("id"), id}, {QStringLiteral("email"), email}};
    if (!newEmail.isEmpty())
        json.insert(QStringLiteral("new_email"), newEmail);
    return json;
}

std::optional<AuthSession> AuthSession::fromResponse(const QJsonObject &json, qint64 now)
{
    const QString access = json.value(QStringLiteral("access_token")).toString();
    const QString refresh = json.value(QStringLiteral("refresh_token")).toString();
    const QJsonValue expiresIn = json.value(QStringLiteral("expires_in"));
    if (access.isEmpty() || refresh.isEmpty() || !expiresIn.isDouble())
        return std::nullopt;
    const QJsonValue userJson = json.contains(QStringLiteral("user")) ? json.value(QStringLiteral("user")) : json;
    std::optional<AuthUser> user = AuthUser::fromJson(userJson.toObject());
    if (!user)
        return std::nullopt;
    AuthSession session;
    session.accessToken = access;
    session.refreshToken = refresh;
    session.expiresAt = expiryOf(json.value(QStringLiteral("expires_at")), expiresIn, now);
    session.user = *user;
    return session;
}

std::optional<AuthSession> AuthSession::fromStored(const QJsonObject &json)
{
    AuthSession session;
    session.accessToken = json.value(QStringLiteral("access_token")).toString();
    session.refreshToken = json.value(QStringLiteral("refresh_token")).toString();
    const double expiresAt = json.value(QStringLiteral("expires_at")).toDouble();
    session.expiresAt =
        std::isfinite(expiresAt) && expiresAt > 0 && expiresAt < kLatestStoredExpiry ? qint64(expiresAt) : 0;
    std::optional<AuthUser> user = AuthUser::fromJson(json.value(QStringLiteral("user")).toObject());
    if (session.accessToken.isEmpty() || session.refreshToken.isEmpty() || !user)
        return std::nullopt;
    session.user = *user;
    return session;
}

QJsonObject AuthSession::toStored() const
{
    return {{QStringLiteral("access_token"), accessToken},
            {QStringLiteral("refresh_token"), refreshToken},
            {QStringLiteral("expires_at"), double(expiresAt)},
            {QStringLiteral("user"), user.toJson()}};
}
