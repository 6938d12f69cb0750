/*
 * Helpers for account tests: awaitTask drives a coroutine task to its end on the caller's stack
 * and hands back its value or rethrows its exception, and AccountFixture builds on StandinFixture
 * to point the AuthService singleton at the local backend's url, add one user and initialise the
 * service before each test. Tests call signIn for an authenticated session with an empty request
 * log, restart to start over from what the secret store holds on disk, and requestsTo with
 * queryValue to look at what the client sent. TearDown resets the singleton's state, device-id
 * source and clock, because AuthService::instance() outlives every test.
 */
#pragma once

#include "StandinFixture.h"
#include "TestProfile.h"

#include "core/account/AuthService.h"
#include "core/account/SupabaseClient.h"
#include "core/platform/SecretStore.h"
#include "core/settings/AppSetting.h"

#include <QCoro/QCoroTask>
#include <QUrlQuery>

#include <exception>
#include <optional>

// Runs a task to its end and answers its result or rethrows its failure. (QCoro::waitFor
// never returns when the task fails.)
template <typename T> T awaitTask(QCoro::Task<T> task)
{
    // The wrapper coroutine catches the failure and stores it here, so waitFor only ever sees a
    // task that ends normally; the exception is rethrown afterwards, outside the event loop.
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor([](QCoro::Task<T> t, std::exception_ptr *e) -> QCoro::Task<> {
            try {
                co_await t;
            } catch (...) {
                *e = std::current_exception();
            }
        }(std::move(task), &error));
        if (error)
            std::rethrow_exception(error);
    } else {
        // An optional, so T needs no default constructor; when no exception was stored, the
        // wrapper has assigned it, which makes the dereference at the return valid.
        std::optional<T> result;
        QCoro::waitFor([](QCoro::Task<T> t, std::exception_ptr *e, std::optional<T> *r) -> QCoro::Task<> {
            try {
                *r = co_await t;
            } catch (...) {
                *e = std::current_exception();
            }
        }(std::move(task), &error, &result));
        if (error)
            std::rethrow_exception(error);
        return std::move(*result);
    }
}

// The account service connected to the stand-in account backend over loopback, in a fresh
// profile, with one confirmed user.
class AccountFixture : public StandinFixture
{
protected:
    static inline const QString kEmail = QStringLiteral("ann@example.com");
    static inline const QString kPassword = QStringLiteral("correct-horse");
    static inline const QString kDevice = QStringLiteral("dev123");
    static inline const QString kVerify = QStringLiteral("https://verify.example/v");

    void SetUp() override
    {
        StandinFixture::SetUp();
        // The auth base url, the verify url, the reset, the fixed device id and the new user are
        // all in place before initialize is awaited at the end of SetUp.
        AppSetting::setUserStringConfig(QStringLiteral("authApiBaseUrl"), url(""));
        AppSetting::setUserStringConfig(QStringLiteral("emailVerifyUrl"), kVerify);
        auth().resetForTesting();
        // Every request then carries the known id kDevice, which tests can compare against.
        auth().setDeviceIdSourceForTesting([] { return kDevice; });
        // addUser answers the new user's id, which is kept for tests to check against what the
        // service reports.
        m_userId = QString::fromStdString(backend().addUser(kEmail.toStdString(), kPassword.toStdString()));
        awaitTask(auth().initialize(&m_network));
    }

    void TearDown() override
    {
        auth().resetForTesting();
        auth().setDeviceIdSourceForTesting({});
        auth().setClock({});
    }

    static AuthService &auth() { return AuthService::instance(); }
    AuthBackend &backend() { return m_service.auth; }

    void signIn()
    {
        awaitTask(auth().signInWithPassword(kEmail, kPassword));
        ASSERT_TRUE(auth().isAuthenticated());
        // Clears the sign-in traffic, so requestsTo later finds only the requests the test itself
        // caused.
        m_server.clearRequests();
    }

    // A new process: nothing in memory, the secret store read again from its file.
    void restart()
    {
        // Both singletons are cleared before initialize runs again, so the service can only
        // rebuild its session from the secret store's file.
        auth().resetForTesting();
        SecretStore::instance().resetForTesting();
        awaitTask(auth().initialize(&m_network));
    }

    // Keeps the requests with exactly this path, in the order the server recorded them.
    std::vector<StandinServer::RecordedRequest> requestsTo(const std::string &path) const
    {
        std::vector<StandinServer::RecordedRequest> found;
        for (const auto &r : m_server.requests()) {
            if (r.path == path)
                found.push_back(r);
        }
        return found;
    }

    // Answers the fully decoded value of the named query item, or an empty string when the query
    // has no such item.
    static std::string queryValue(const StandinServer::RecordedRequest &r, const char *name)
    {
        return QUrlQuery(QString::fromStdString(r.query))
            .queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded)
            .toStdString();
    }

    TestProfile m_profile;
    QString m_userId;
};
