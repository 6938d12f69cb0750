#pragma once

#include "core/account/AuthSession.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrlQuery>

#include <functional>
#include <optional>

class QNetworkAccessManager;

// Our own client of the account backend: its authentication service (/auth/v1) and its
// remote procedures (/rest/v1/rpc). Every request carries the public client key as
// "apikey" and a bearer: the key for sign-in, sign-up and recover, the user's access token
// for /user, /logout and the procedures while signed in.
//
// The session lives in the secret store, so it lasts across restarts. It is refreshed once
// at start-up and whenever the access token has less than a minute left (a timer, and a
// check before each authenticated call). A refresh the backend refuses ends the session;
// a failure to reach the backend keeps it and tries again later. A failed refresh, or one
// that answers a token already due, waits before the next try: 30 s, doubling to 10 min.
//
// Failures: the backend's refusals are AuthException (all three body shapes); no answer,
// a server error or a body that is not JSON is std::runtime_error.
class SupabaseClient : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<qint64()>; // seconds since the Unix epoch

    SupabaseClient(QString baseUrl, QString publicKey, QNetworkAccessManager *network, Clock clock,
                   QObject *parent = nullptr);
    ~SupabaseClient() override;

    // Restores a stored session and refreshes it once.
    QCoro::Task<void> initialize();

    const std::optional<AuthSession> &session() const { return m_session; }
    std::optional<AuthUser> currentUser() const;

    QCoro::Task<AuthResponse> signInWithPassword(QString email, QString password);
    QCoro::Task<AuthResponse> signUp(QString email, QString password, QString redirectTo);
    QCoro::Task<void> resetPasswordForEmail(QString email, QString redirectTo);
    // PUT /user with the given attributes ("email", "password"); answers the updated user.
    QCoro::Task<AuthUser> updateUser(QJsonObject attributes);
    // Ends the session here in any case; the backend is told when it can be reached.
    QCoro::Task<void> signOut();
    // POST /rest/v1/rpc/NAME; answers the function's JSON result (null for 204).
    QCoro::Task<QJsonValue> rpc(QString name, QJsonObject params);

    // Refreshes when the access token has less than a minute left. Answers whether a
    // session is still there.
    QCoro::Task<bool> refreshIfNeeded();
    // Refreshes now; answers true on success.
    QCoro::Task<bool> refreshSession();

    // The secret store entry of the session.
    static QString sessionStoreKey();
    static constexpr qint64 kRefreshMargin = 60;            // seconds before expiry
    static constexpr int kRetryDelayMs = 30 * 1000;         // the first wait after a failed refresh
    static constexpr int kMaxRetryDelayMs = 10 * 60 * 1000; // the longest
    static constexpr qint64 kMaxBody = 1024 * 1024;         // no answer of this backend is larger
    static constexpr int kTimeoutMs = 30 * 1000;

    // When the refresh timer fires next (ms), -1 when it is not running.
    int nextRefreshInMs() const { return m_refreshTimer.isActive() ? m_refreshTimer.remainingTime() : -1; }

signals:
    void sessionChanged();
    void refreshFinished(bool ok);

private:
    struct Reply
    {
        int status = 0;
        QByteArray body;
        QString wwwAuthenticate;
    };
    QCoro::Task<Reply> send(const char *method, QString path, QUrlQuery query, std::optional<QJsonObject> body,
                            QString bearer);
    [[noreturn]] static void throwFailure(const Reply &reply);
    static QJsonValue parseJson(const QByteArray &body);
    QCoro::Task<QString> userBearer();
    void setSession(std::optional<AuthSession> session);
    void scheduleRefresh(qint64 delayMs);
    void backOff();

    QString m_baseUrl;
    QString m_publicKey;
    QNetworkAccessManager *m_network;
    Clock m_clock;
    std::optional<AuthSession> m_session;
    QTimer m_refreshTimer;
    bool m_refreshing = false;
    int m_failures = 0;   // refreshes in a row that failed or answered a token already due
    qint64 m_retryAt = 0; // no refresh is asked for before this (clock seconds)
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
