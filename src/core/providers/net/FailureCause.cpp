/*
 * Turns a failed provider request into one translated sentence, optionally followed by the
 * server's own message. ofReply is the usual entry point. It checks, in order, for an abort by the
 * reply's watchdog, for proxy refusals or a 407 on a proxied route, for an HTTP error status, for
 * a recorded TLS error, and finally for the network error itself. ofStatus chooses a sentence from
 * the status and passes the body through serverMessage and plainText. plainText masks the secrets
 * that secretsOf collects from the request. Proxy causes look up the route in the NetworkRoutes
 * singleton again, so they name the proxy that is configured at that moment.
 */
#include "core/providers/net/FailureCause.h"

#include "core/i18n/TranslationController.h"
#include "core/network/NetworkRoutes.h"
#include "core/platform/JsonDepth.h"
#include "core/platform/Logging.h"
#include "core/providers/net/HttpPolicy.h"
#include "core/providers/net/ReplyWatchdog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSslError>
#include <QUrlQuery>

#include <algorithm>

namespace {

// The object an error body is about: the body itself, or the first element of an array
// (Gemini's streaming endpoint answers errors as a one-element array).
QJsonObject errorObjectOf(const QByteArray &body)
{
    const QJsonDocument doc = JsonDepth::document(body);
    // Anything else, including an array whose first element is not an object, yields an empty
    // object, so every lookup below finds nothing and the callers fall back.
    if (doc.isObject())
        return doc.object();
    if (doc.isArray() && !doc.array().isEmpty() && doc.array().first().isObject())
        return doc.array().first().toObject();
    return QJsonObject();
}

QJsonArray errorDetailsOf(const QJsonObject &object)
{
    // A missing "error" or "details" key reads as an empty array, so the loops over it do nothing.
    return object.value(QStringLiteral("error")).toObject().value(QStringLiteral("details")).toArray();
}

// Gemini answers a bad key with 400 and the reason API_KEY_INVALID, not with 401.
bool isKeyInvalid(const QJsonObject &object)
{
    for (const QJsonValue &detail : errorDetailsOf(object)) {
        if (detail.toObject().value(QStringLiteral("reason")).toString() == QStringLiteral("API_KEY_INVALID"))
            return true;
    }
    return false;
}

// Gemini's RetryInfo ("retryDelay": "12s"), for a 429 without a Retry-After header.
std::optional<qint64> retryDelayOf(const QJsonObject &object)
{
    // "12s" gives 12 and "12.5s" also gives 12, because the fraction is dropped; "0s" is rejected
    // by the check below, and "12 s" does not match.
    static const QRegularExpression seconds(QStringLiteral("^(\\d+)(?:\\.\\d+)?s$"));
    for (const QJsonValue &detail : errorDetailsOf(object)) {
        const auto match = seconds.match(detail.toObject().value(QStringLiteral("retryDelay")).toString());
        if (match.hasMatch() && match.captured(1).toLongLong() > 0)
            return match.captured(1).toLongLong();
    }
    return std::nullopt;
}

// "45 s", "3 min", "2 h": rounded up, so the user never tries too early.
QString waitText(qint64 seconds)
{
    // Worked values: 119 stays "119 s"; 120 becomes (120+59)/60 = 2 min; 121 becomes 3 min; 7200
    // becomes 2 h; 7201 becomes 3 h.
    if (seconds < 120)
        return QStringLiteral("%1 s").arg(seconds);
    if (seconds < 120 * 60)
        return QStringLiteral("%1 min").arg((seconds + 59) / 60);
    return QStringLiteral("%1 h").arg((seconds + 3599) / 3600);
}

QString withServerMessage(QString sentence, const QString &message)
{
    // An empty message leaves the sentence unchanged, with no trailing "server said".
    if (!message.isEmpty())
        sentence += QLatin1Char(' ') + trText(QStringLiteral("aichatpage.reply_error.server_said"),
                                              {{QStringLiteral("message"), message}});
    return sentence;
}

bool isDroppedControl(char16_t c)
{
    // C0, DEL, C1, and the marks that reorder text on screen.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

} // namespace

QString FailureCause::address(const QUrl &url)
{
    // Without a host there is no host:port to show, so the URL is shown minus its user info, query
    // and fragment.
    if (url.host().isEmpty())
        return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    // An IPv6 host is bracketed so its colons stay apart from the port: "::1" becomes "[::1]:443".
    const QString host =
        url.host().contains(QLatin1Char(':')) ? QLatin1Char('[') + url.host() + QLatin1Char(']') : url.host();
    // Only the scheme "http" defaults to 80; every other scheme, including one with no port given,
    // is shown with 443.
    const int port = url.port(url.scheme() == QStringLiteral("http") ? 80 : 443);
    return host + QLatin1Char(':') + QString::number(port);
}

QString FailureCause::ofReply(const QNetworkReply *reply, const QByteArray &errorBody)
{
    // The watchdog is asked first because its own aborts also end the reply with an error code,
    // which would otherwise be read as a network failure.
    const ReplyWatchdog::AbortInfo abort = ReplyWatchdog::abortInfo(reply);
    switch (abort.kind) {
    case ReplyWatchdog::Abort::NoAnswer:
        return noAnswer(reply->url(), abort.ms);
    case ReplyWatchdog::Abort::Silence:
        return trText(QStringLiteral("aichatpage.reply_error.silent"),
                      {{QStringLiteral("address"), address(reply->url())},
                       {QStringLiteral("duration"), HttpPolicy::duration(abort.ms)}});
    case ReplyWatchdog::Abort::TooLarge:
        return tooLarge();
    case ReplyWatchdog::Abort::None:
        break;
    }
    // A reply with no HTTP response yields 0 here, which skips the status branch below.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Through a proxy, the connection is the proxy's: a refusal is its refusal, and a 407 its
    // question for credentials (Qt hands an HTTP proxy's 407 over as a status).
    if (!NetworkRoutes::instance().routeFor(reply->url()).direct()) {
        if (status == 407)
            return ofProxyError(QNetworkReply::ProxyAuthenticationRequiredError, reply->url());
        // A refusal can also arrive as UnknownNetworkError with "refused" in its text, and that is
        // reported as the proxy's refusal too.
        if (reply->error() == QNetworkReply::ConnectionRefusedError ||
            (reply->error() == QNetworkReply::UnknownNetworkError &&
             reply->errorString().contains(QLatin1String("refused"), Qt::CaseInsensitive)))
            return ofProxyError(QNetworkReply::ProxyConnectionRefusedError, reply->url());
    }
    // A status is checked before the network error, so the body's explanation wins; the secrets
    // come from the request that was actually sent.
    if (status >= 400)
        return ofStatus(status, errorBody, reply->rawHeader("Retry-After"), secretsOf(reply->request()));
    const QVariant tls = reply->property(NetworkRoutes::kTlsErrorProperty);
    // Only a handshake failure that carries the recorded SSL error code gets the specific
    // certificate sentence; without it, ofNetworkError gives the generic TLS one.
    if (reply->error() == QNetworkReply::SslHandshakeFailedError && tls.isValid())
        return ofTls(reply->url(), tls.toInt());
    return ofNetworkError(reply->error(), reply->url());
}

QString FailureCause::ofStatus(int status, const QByteArray &body, const QByteArray &retryAfter,
                               const QStringList &secrets, const QDateTime &now)
{
    const QJsonObject object = errorObjectOf(body);
    const QString code = QString::number(status);
    QString sentence;
    // A 400 counts as a refused key only with the API_KEY_INVALID detail; any other 400 falls
    // through to the generic status sentence.
    if (status == 401 || status == 403 || (status == 400 && isKeyInvalid(object))) {
        sentence = trText(QStringLiteral("aichatpage.reply_error.key_refused"), {{QStringLiteral("status"), code}});
    } else if (status == 404) {
        sentence = trText(QStringLiteral("aichatpage.reply_error.model_not_found"));
    } else if (status == 429) {
        sentence = trText(QStringLiteral("aichatpage.reply_error.rate_limited"));
        // The Retry-After header is preferred; the body's retryDelay is used only when the header
        // is missing, unreadable or already past.
        std::optional<qint64> wait = retryAfterSeconds(retryAfter, now);
        if (!wait)
            wait = retryDelayOf(object);
        // With no usable wait, the sentence only says the requests are rate limited.
        if (wait)
            sentence += QLatin1Char(' ') + trText(QStringLiteral("aichatpage.reply_error.retry_in"),
                                                  {{QStringLiteral("wait"), waitText(*wait)}});
    } else {
        sentence = trText(QStringLiteral("aichatpage.reply_error.http_status"), {{QStringLiteral("status"), code}});
    }
    // The server's message is added for every status, including the ones with a specific sentence.
    return withServerMessage(sentence, serverMessage(body, secrets));
}

QString FailureCause::ofNetworkError(QNetworkReply::NetworkError error, const QUrl &url)
{
    const TranslationParams where{{QStringLiteral("address"), address(url)}};
    switch (error) {
    case QNetworkReply::NoError:
        // No error means no cause: the empty string.
        return QString();
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
        return trText(QStringLiteral("aichatpage.reply_error.connect"), where);
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError:
        return ofProxyError(error, url);
    case QNetworkReply::HostNotFoundError:
        return trText(QStringLiteral("aichatpage.reply_error.host_not_found"), where);
    case QNetworkReply::SslHandshakeFailedError:
        return trText(QStringLiteral("aichatpage.reply_error.tls"), where);
    // A transfer time-out of Qt ends the request as cancelled or timed out; our own aborts never
    // reach a cause (the reader lets go of the reply first, the watchdog says why it aborted).
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        // Both codes read as a time-out to the user, whatever ended the transfer.
        return trText(QStringLiteral("aichatpage.reply_error.timed_out"), where);
    case QNetworkReply::RemoteHostClosedError:
        return trText(QStringLiteral("aichatpage.reply_error.connection_lost"), where);
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
        return trText(QStringLiteral("aichatpage.reply_error.not_web_address"), where);
    default:
        // Any code not listed above falls back to a general network sentence that names the
        // address.
        return trText(QStringLiteral("aichatpage.reply_error.network"), where);
    }
}

QString FailureCause::ofProxyError(QNetworkReply::NetworkError error, const QUrl &url)
{
    // The route is decided again, as it was for the request: only the proxy's address is
    // named, never its credentials.
    const NetworkRoutes::Route route = NetworkRoutes::instance().routeFor(url);
    // When the URL's route is direct there is no proxy to name, so the cause becomes the plain
    // connection failure for the URL's address.
    if (route.direct())
        return trText(QStringLiteral("aichatpage.reply_error.connect"), {{QStringLiteral("address"), address(url)}});
    const TranslationParams proxy{{QStringLiteral("proxy"), NetworkRoutes::address(route.proxy)}};
    switch (error) {
    case QNetworkReply::ProxyConnectionRefusedError:
        return trText(QStringLiteral("aichatpage.reply_error.proxy_refused"), proxy);
    case QNetworkReply::ProxyNotFoundError:
        return trText(QStringLiteral("aichatpage.reply_error.proxy_not_found"), proxy);
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return trText(QStringLiteral("aichatpage.reply_error.proxy_auth"), proxy);
    case QNetworkReply::ProxyTimeoutError:
        return trText(QStringLiteral("aichatpage.reply_error.proxy_timeout"), proxy);
    // ProxyConnectionClosedError, UnknownProxyError and any other code all read as a garbled
    // answer from the proxy.
    default:
        return trText(QStringLiteral("aichatpage.reply_error.proxy_garbled"), proxy);
    }
}

QString FailureCause::ofTls(const QUrl &url, int sslError)
{
    const TranslationParams where{{QStringLiteral("address"), address(url)}};
    // The int is cast back to the enum; a code not listed here gets the generic TLS sentence.
    switch (QSslError::SslError(sslError)) {
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::CertificateUntrusted:
    case QSslError::InvalidCaCertificate:
    case QSslError::CertificateRejected:
        return trText(QStringLiteral("aichatpage.reply_error.tls_untrusted"), where);
    case QSslError::CertificateExpired:
        return trText(QStringLiteral("aichatpage.reply_error.tls_expired"), where);
    case QSslError::CertificateNotYetValid:
        return trText(QStringLiteral("aichatpage.reply_error.tls_not_yet_valid"), where);
    case QSslError::HostNameMismatch:
        return trText(QStringLiteral("aichatpage.reply_error.tls_host_mismatch"), where);
    case QSslError::CertificateRevoked:
        return trText(QStringLiteral("aichatpage.reply_error.tls_revoked"), where);
    default:
        return trText(QStringLiteral("aichatpage.reply_error.tls"), where);
    }
}

QString FailureCause::noAnswer(const QUrl &url, int ms)
{
    return trText(QStringLiteral("aichatpage.reply_error.no_answer"),
                  {{QStringLiteral("address"), address(url)}, {QStringLiteral("duration"), HttpPolicy::duration(ms)}});
}

QString FailureCause::redirectRefused()
{
    return trText(QStringLiteral("aichatpage.reply_error.redirect"));
}

QString FailureCause::tooLarge()
{
    return trText(QStringLiteral("aichatpage.reply_error.too_large"));
}

QString FailureCause::inStream(const QString &message, const QStringList &secrets)
{
    // The in-stream message gets the same masking and flattening as an error body.
    return withServerMessage(trText(QStringLiteral("aichatpage.reply_error.stream_error")),
                             plainText(message, secrets));
}

QString FailureCause::serverMessage(const QByteArray &body, const QStringList &secrets)
{
    const QJsonObject object = errorObjectOf(body);
    const QJsonValue error = object.value(QStringLiteral("error"));
    // Lookup order on an example: for {"error":"quota"}, "error.message" and "message" are both
    // empty, so error.toString() gives "quota".
    QString message = error.toObject().value(QStringLiteral("message")).toString();
    if (message.isEmpty())
        message = object.value(QStringLiteral("message")).toString();
    if (message.isEmpty())
        message = error.toString();
    const QJsonArray errors = object.value(QStringLiteral("errors")).toArray(); // Workers AI's envelope
    if (message.isEmpty() && !errors.isEmpty())
        message = errors.first().toObject().value(QStringLiteral("message")).toString();
    if (message.isEmpty())
        message = QString::fromUtf8(body);
    return plainText(message, secrets);
}

QString FailureCause::plainText(const QString &text, const QStringList &secrets)
{
    QString out = text;
    // Longest first, so that a key containing another is masked whole.
    QStringList own = secrets;
    std::sort(own.begin(), own.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &secret : own)
        Logging::maskSecret(out, secret);
    // Redaction by Logging runs after the request's own secrets have been masked.
    out = Logging::redact(out);
    static const QRegularExpression query(QStringLiteral("(\\b[A-Za-z][A-Za-z0-9+.-]*://[^\\s?#]*)[?#]\\S*"));
    out.replace(query, QStringLiteral("\\1"));
    static const QRegularExpression parameter(
        QStringLiteral("(?<![A-Za-z0-9_])((?:key|token|sig|signature)=)[^\\s&\"',;]+"),
        QRegularExpression::CaseInsensitiveOption);
    // The case is ignored, so "Token=abc&x" becomes "Token=[redacted]&x"; a name glued to a
    // preceding letter, digit or underscore does not match.
    out.replace(parameter, QStringLiteral("\\1[redacted]"));
    // A long run of letters and digits with a digit in it reads as a key or token (an
    // OpenAI or Google key, a JWT part, the relay's daily token).
    static const QRegularExpression token(
        QStringLiteral("(?<![A-Za-z0-9_-])(?=[A-Za-z_-]*[0-9])[A-Za-z0-9_-]{32,}(?![A-Za-z0-9_-])"));
    // A run of 32 letters with no digit is kept; the same run with one digit in it is replaced
    // whole.
    out.replace(token, QStringLiteral("[redacted]"));
    static const QRegularExpression tag(QStringLiteral("<[A-Za-z/!][^<>]*>"));
    // "<b>" and "</p>" become spaces, but "a < b" stays, because the character after "<" must be a
    // letter, "/" or "!".
    out.replace(tag, QStringLiteral(" "));
    // Tabs and newlines are below 0x20, so they become spaces too, and simplified() then collapses
    // every run of spaces and trims the ends.
    for (QChar &c : out) {
        if (isDroppedControl(c.unicode()))
            c = QLatin1Char(' ');
    }
    out = out.simplified();
    if (out.size() > kMaxServerMessage) {
        qsizetype cut = kMaxServerMessage;
        // When the last kept character would be a high surrogate, one fewer is kept so no
        // surrogate pair is split; the ellipsis follows the cut text.
        if (out.at(cut - 1).isHighSurrogate())
            --cut;
        out = out.left(cut) + QChar(0x2026);
    }
    return out;
}

QStringList FailureCause::secretsOf(const QNetworkRequest &request)
{
    QStringList secrets;
    const QByteArray authorization = request.rawHeader("Authorization");
    if (!authorization.isEmpty()) {
        // "Bearer abc" gives "abc"; a header value with no space is taken whole.
        const qsizetype space = authorization.indexOf(' ');
        secrets << QString::fromUtf8(space < 0 ? authorization : authorization.mid(space + 1)).trimmed();
    }
    for (const char *header : {"x-api-key", "x-goog-api-key", "api-key", "apikey"}) {
        // These header values are taken as sent, without stripping a scheme word.
        if (request.hasRawHeader(header))
            secrets << QString::fromUtf8(request.rawHeader(header));
    }
    // Every query value: Gemini's key travels as ?key=, other services put tokens there too.
    for (const auto &item : QUrlQuery(request.url()).queryItems(QUrl::FullyDecoded))
        secrets << item.second;
    return secrets;
}

std::optional<qint64> FailureCause::retryAfterSeconds(const QByteArray &value, const QDateTime &now)
{
    const QString text = QString::fromLatin1(value).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool isNumber = false;
    // "120" gives 120; "0" or "-5" are numbers too but give none.
    const qint64 seconds = text.toLongLong(&isNumber);
    if (isNumber)
        return seconds > 0 ? std::optional<qint64>(seconds) : std::nullopt;
    // Qt reads RFC 2822 dates with a numeric zone only; HTTP dates end in "GMT".
    QString date = text;
    // An HTTP date ending in " GMT" or " UTC" gets " +0000" in place of the zone, so Qt's RFC 2822
    // parser accepts it.
    if (date.endsWith(QStringLiteral(" GMT")) || date.endsWith(QStringLiteral(" UTC")))
        date = date.chopped(4) + QStringLiteral(" +0000");
    const QDateTime when = QDateTime::fromString(date, Qt::RFC2822Date);
    if (!when.isValid())
        return std::nullopt;
    const qint64 ms = now.msecsTo(when);
    if (ms <= 0)
        return std::nullopt;
    // Rounded up to whole seconds: 1500 ms gives 2 and 1 ms gives 1, so the wait is never shown as
    // shorter than the server asked.
    return (ms + 999) / 1000;
}
