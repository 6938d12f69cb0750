/*
 * Holds the shared network limits and the wording of their failures. Time-outs come from the build
 * settings unless a test has stored an override. Keyed requests get a same-origin redirect policy
 * and the routes' setup. Each error builder turns a limit or a refused target into a sentence for
 * the user. Only timeouts() and setTimeoutsForTesting() share state, the override kept in a
 * function-local static.
 */
#include "core/providers/net/HttpPolicy.h"

#include "core/network/NetworkRoutes.h"

#include "BuildSettings.h"

namespace {

std::optional<HttpPolicy::Timeouts> &testTimeouts()
{
    // Created on first use, so any caller sees the same override; nullopt means the build's values
    // apply.
    static std::optional<HttpPolicy::Timeouts> timeouts;
    return timeouts;
}

} // namespace

HttpPolicy::Timeouts HttpPolicy::timeouts()
{
    if (testTimeouts())
        return *testTimeouts();
    return {BuildSettings::kConnectTimeoutMs, BuildSettings::kIdleTimeoutMs};
}

void HttpPolicy::setTimeoutsForTesting(std::optional<Timeouts> timeouts)
{
    testTimeouts() = timeouts;
}

QNetworkRequest HttpPolicy::keyedRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    // With this policy Qt will not follow a redirect to another scheme, host or port, so the
    // reader's refused-redirect path reports it instead of the key travelling on.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    // A model's own certificate authority, for its server.
    NetworkRoutes::instance().prepare(request);
    return request;
}

QString HttpPolicy::redirectRefusedError(const QUrl &target)
{
    const QString where =
        target.isValid() && !target.host().isEmpty()
            ? target.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                  .toString()
            : QStringLiteral("another address");
    return QStringLiteral("The server redirected the request to %1; a request that carries an API key does not "
                          "follow redirects to another origin")
        .arg(where);
}

QString HttpPolicy::lineTooLongError()
{
    return QStringLiteral("The server sent a stream line longer than %1 MB; the reply was abandoned")
        .arg(kMaxStreamLineBytes / (1024 * 1024));
}

QString HttpPolicy::replyTooLargeError(qint64 maxBytes)
{
    // Whole MB from 1 MiB up, else whole KB, both rounded down: 16 MiB gives "16 MB", 200000 gives
    // "195 KB".
    return maxBytes >= 1024 * 1024
               ? QStringLiteral("The server's reply is larger than %1 MB; it was abandoned")
                     .arg(maxBytes / (1024 * 1024))
               : QStringLiteral("The server's reply is larger than %1 KB; it was abandoned").arg(maxBytes / 1024);
}

QString HttpPolicy::connectTimeoutError(const QUrl &url, int ms)
{
    return QStringLiteral("Could not reach %1 within %2").arg(url.host(), duration(ms));
}

QString HttpPolicy::idleTimeoutError(int ms)
{
    return QStringLiteral("The server sent nothing for %1; the reply was abandoned").arg(duration(ms));
}

QString HttpPolicy::duration(int ms)
{
    // Seconds only when exact: 30000 gives "30 s", 1500 gives "1500 ms".
    if (ms % 1000 == 0)
        return QStringLiteral("%1 s").arg(ms / 1000);
    return QStringLiteral("%1 ms").arg(ms);
}
