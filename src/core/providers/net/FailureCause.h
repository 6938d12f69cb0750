#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// Why a request to a provider failed, as one line of plain words the user can act on: the
// server could not be reached, did not answer in time, refused the key, has no such model,
// is rate limiting, or what the server itself said. Servers are untrusted and echo keys
// back, so their text is cut, flattened to one plain line and stripped of the request's
// own credentials, of anything that looks like a token and of URL query strings.
class FailureCause
{
public:
    // The longest server message a cause quotes, in characters.
    static constexpr qsizetype kMaxServerMessage = 300;

    // A reply that failed: a time-out of its watchdog, an error status (with the head of its
    // body, `errorBody`) or a network error.
    static QString ofReply(const QNetworkReply *reply, const QByteArray &errorBody = QByteArray());
    // An error status with its body and Retry-After header; `secrets` are masked in the body.
    static QString ofStatus(int status, const QByteArray &body, const QByteArray &retryAfter,
                            const QStringList &secrets, const QDateTime &now = QDateTime::currentDateTimeUtc());
    // A request to `url` that got no complete answer.
    static QString ofNetworkError(QNetworkReply::NetworkError error, const QUrl &url);
    // A proxy on the way to `url` failed: refused, asked for credentials, timed out, garbled.
    static QString ofProxyError(QNetworkReply::NetworkError error, const QUrl &url);
    // A refused certificate (a QSslError::SslError), in plain words; an untrusted authority
    // points to the network settings' certificate authority file.
    static QString ofTls(const QUrl &url, int sslError);
    // No answer from `url` within `ms`.
    static QString noAnswer(const QUrl &url, int ms);
    // The server sent the request on to another origin, which a keyed request never follows.
    static QString redirectRefused();
    static QString tooLarge();
    // An error the server reported inside a reply that had started.
    static QString inStream(const QString &message, const QStringList &secrets);

    // The server's own message in an error body: "error.message", "message", "error" or
    // "errors[0].message" of a JSON object, else the body's text; plain and cut.
    static QString serverMessage(const QByteArray &body, const QStringList &secrets);
    // Outside text made fit to show: secrets masked, no query strings, tags and control
    // characters removed, white space collapsed, at most kMaxServerMessage characters.
    static QString plainText(const QString &text, const QStringList &secrets);
    // The key and token values `request` carries (headers and query values).
    static QStringList secretsOf(const QNetworkRequest &request);
    // Seconds until the time a Retry-After value names (delta-seconds or an HTTP date);
    // none when it is missing, unreadable or past.
    static std::optional<qint64> retryAfterSeconds(const QByteArray &value, const QDateTime &now);
    // "host:port" of `url` (the scheme's port when none is given).
    static QString address(const QUrl &url);
};
