/*
 * Runs one GET as a coroutine through the given manager, so it picks up that manager's proxy
 * factory and TLS defaults, then turns the outcome into one translated line. The route text is
 * taken from NetworkRoutes before the request is sent. The reply is aborted once an HTTP status
 * appears, and any status above zero counts as reached, whatever its value.
 */
#include "core/network/NetworkCheck.h"

#include "core/i18n/TranslationController.h"
#include "core/network/NetworkRoutes.h"
#include "core/platform/DeleteLater.h"
#include "core/providers/net/FailureCause.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include <QCoro/QCoroNetworkReply>

#include <memory>

QCoro::Task<NetworkCheck::Result> NetworkCheck::run(QNetworkAccessManager *network, QUrl url, int timeoutMs)
{
    Result result;
    result.route = NetworkRoutes::instance().describe(url);
    QPointer<QNetworkAccessManager> guard(network);
    // A deleted manager, an invalid URL or a scheme other than http or https ends without a
    // request, reported as an unknown-protocol error.
    if (!guard || !url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        result.cause = FailureCause::ofNetworkError(QNetworkReply::ProtocolUnknownError, url);
    } else {
        QNetworkRequest request(url);
        // Redirects are not followed, so a 301 or 302 counts as reached with that status instead
        // of testing another address.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setTransferTimeout(timeoutMs);
        // Resumed inside a signal of the reply: it goes later, not while its signal runs.
        std::unique_ptr<QNetworkReply, DeleteLater> reply(guard->get(request));
        // Caps how much of the body is buffered, since the body is never read.
        reply->setReadBufferSize(16 * 1024);
        // The status is all the test needs: stop once the headers are in.
        QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [r = reply.get()] {
            if (r->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
                QMetaObject::invokeMethod(r, &QNetworkReply::abort, Qt::QueuedConnection);
        });
        // Waits for the reply to finish, which happens on success, error, timeout or the abort
        // above.
        co_await reply.get();
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // No status means no HTTP answer at all, such as a refused connection, a TLS failure or a
        // timeout, and the cause is taken from the reply.
        result.reached = result.status > 0;
        if (!result.reached)
            result.cause = FailureCause::ofReply(reply.get());
    }
    const QString address = FailureCause::address(url);
    result.text = result.reached
                      ? trText(QStringLiteral("settings.network.test_ok"),
                               {{QStringLiteral("address"), address},
                                {QStringLiteral("status"), QString::number(result.status)},
                                {QStringLiteral("route"), result.route}})
                      : trText(QStringLiteral("settings.network.test_failed"),
                               {{QStringLiteral("route"), result.route}, {QStringLiteral("cause"), result.cause}});
    co_return result;
}
