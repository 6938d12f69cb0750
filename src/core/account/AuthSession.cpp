#include "core/account/AuthSession.h"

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
    const QJsonValue expiresAt = json.value(QStringLiteral("expires_at"));
    AuthSession session;
    session.accessToken = access;
    session.refreshToken = refresh;
    session.expiresAt = expiresAt.isDouble() ? qint64(expiresAt.toDouble()) : now + qint64(expiresIn.toDouble());
    session.user = *user;
    return session;
}

std::optional<AuthSession> AuthSession::fromStored(const QJsonObject &json)
{
    AuthSession session;
    session.accessToken = json.value(QStringLiteral("access_token")).toString();
    session.refreshToken = json.value(QStringLiteral("refresh_token")).toString();
    session.expiresAt = qint64(json.value(QStringLiteral("expires_at")).toDouble());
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
