#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// The signed-in user as the service reads it.
struct AuthUser
{
    QString id;
    QString email;    // may be empty
    QString newEmail; // an e-mail change waiting for confirmation

    static std::optional<AuthUser> fromJson(const QJsonObject &json);
    QJsonObject toJson() const;
};

// A backend session: its tokens, when the access token expires and its user.
struct AuthSession
{
    QString accessToken;
    QString refreshToken;
    qint64 expiresAt = 0; // seconds since the Unix epoch
    AuthUser user;

    // No session is taken to last longer than this (seconds); a server's longer or
    // unreadable expiry is cut to it.
    static constexpr qint64 kMaxLifetime = 7 * 24 * 3600;

    // A session JSON of the backend (access_token, refresh_token, expires_in, optional
    // expires_at, user); none when one of them is missing. `now` fills a missing expires_at.
    static std::optional<AuthSession> fromResponse(const QJsonObject &json, qint64 now);
    // The stored form (the same keys).
    static std::optional<AuthSession> fromStored(const QJsonObject &json);
    QJsonObject toStored() const;
};

// What sign-in and sign-up answer: a session, a user, either or both absent.
struct AuthResponse
{
    std::optional<AuthSession> session;
    std::optional<AuthUser> user;
};
