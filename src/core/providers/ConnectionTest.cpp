/*
 * Tests a model with one short message through a fresh AllAIService and reports whether it
 * answered, how soon the first text came, or why it failed. run binds the model with a one-token
 * limit and sends "Hi". It then lets four outcomes race into a one-shot QPromise that the
 * coroutine awaits: the first non-empty piece, an error, the end of the reply, or the timeout. The
 * first to arrive settles the promise and any later one is ignored; describe turns the Result into
 * a translated line.
 */
#include "core/providers/ConnectionTest.h"

#include "core/i18n/TranslationController.h"
#include "core/platform/CommonUtil.h"
#include "core/platform/DeleteLater.h"
#include "core/platform/ErrorText.h"
#include "core/platform/Logging.h"
#include "core/providers/AllAIService.h"
#include "core/providers/net/FailureCause.h"
#include "core/providers/net/ReplyStream.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPromise>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroFuture>

#include <memory>

QCoro::Task<ConnectionTest::Result> ConnectionTest::run(QNetworkAccessManager *network, AIModel model, int timeoutMs)
{
    Result result;
    // The QPointer notices if the manager is destroyed while the coroutine is suspended, so it is
    // checked again after binding.
    QPointer<QNetworkAccessManager> guard(network);
    if (!guard) {
        result.error = QStringLiteral("no network");
        result.cause = FailureCause::ofNetworkError(QNetworkReply::NetworkSessionFailedError, QUrl(model.baseUrl()));
        co_return result;
    }
    AIModel::Fields fields = model.fields();
    // One token is all the test needs where the protocol can ask for a limit.
    fields.maxTokens = 1;
    auto ai = std::make_shared<AllAIService>(network);
    try {
        // The system prompt is empty, so the test sends only the one message.
        co_await ai->setAIModel(AIModel(fields), QString(), CommonUtil::getPlatform(), CommonUtil::getAppVersion());
    } catch (const std::exception &e) {
        result.error = ErrorText::of(e);
        result.cause = FailureCause::plainText(result.error, {model.apiKey()});
        co_return result;
    }
    if (!guard) {
        result.error = QStringLiteral("no network");
        co_return result;
    }

    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    // Several of the handlers below can fire for one reply, while the promise takes one result and
    // one finish; the flag lets only the first settle count.
    auto settled = std::make_shared<bool>(false);
    auto settle = [promise, settled](const Result &outcome) {
        if (*settled)
            return;
        *settled = true;
        promise->addResult(outcome);
        promise->finish();
    };

    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<ReplyStream, DeleteLater> stream(ai->chatStream(QStringLiteral("Hi"), {}));
    ReplyStream *raw = stream.get();
    // Each handler has raw as its context, so it is dropped together with the stream. An empty
    // piece does not count as a first token.
    QObject::connect(raw, &ReplyStream::pieceReceived, raw, [settle, clock, raw](const QString &piece) {
        if (piece.isEmpty())
            return;
        settle({.works = true, .firstTokenMs = int(clock.elapsed()), .error = {}, .cause = {}});
        // Once the first text has arrived, the rest of the reply is not needed.
        raw->cancel();
    });
    QObject::connect(raw, &ReplyStream::errorOccurred, raw, [settle](const QString &error, const QString &cause) {
        settle({.works = false, .firstTokenMs = 0, .error = error, .cause = cause});
    });
    // A reply that ended without text still came back from the model.
    QObject::connect(raw, &ReplyStream::finished, raw, [settle, clock] {
        settle({.works = true, .firstTokenMs = int(clock.elapsed()), .error = {}, .cause = {}});
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    const QUrl where(ai->boundBaseUrl());
    // On timeout the request is cancelled too. With raw as the context, the timeout goes away if
    // the stream is deleted first.
    QObject::connect(&deadline, &QTimer::timeout, raw, [settle, raw, where, timeoutMs] {
        settle({.works = false,
                .firstTokenMs = 0,
                .error = QStringLiteral("No first token within %1 ms").arg(timeoutMs),
                .cause = FailureCause::noAnswer(where, timeoutMs)});
        raw->cancel();
    });
    // With the default of 10000 ms, a reply that brings no text, error or end in that time gives
    // "No first token within 10000 ms".
    deadline.start(timeoutMs);
    result = co_await future;
    // Stopped so that no timeout follows a result that came first; settle would ignore it anyway.
    deadline.stop();
    // A failure that came without plain words gets a cause built from its technical text.
    if (!result.works && result.cause.isEmpty())
        result.cause = FailureCause::plainText(result.error, {model.apiKey()});
    Logging::line(lcNet, QStringLiteral("Connection test of %1: %2")
                             .arg(FailureCause::address(where),
                                  result.works ? QStringLiteral("works") : QStringLiteral("failed")));
    co_return result;
}

QString ConnectionTest::describe(const Result &result)
{
    // Success shows the first-token time; failure shows only the plain cause, never the technical
    // error.
    if (result.works)
        return trText(QStringLiteral("settings.ai_models.discovery.test_works"),
                      {{QStringLiteral("ms"), QString::number(result.firstTokenMs)}});
    return trText(QStringLiteral("settings.ai_models.discovery.test_failed"),
                  {{QStringLiteral("cause"), result.cause}});
}
