#pragma once

#include "StandinFixture.h"
#include "TestProfile.h"

#include "services/AuthService.h"
#include "services/auth/SupabaseClient.h"
#include "utils/AppSetting.h"
#include "utils/SecretStore.h"

#include <QCoro/QCoroTask>
#include <QUrlQuery>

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
        AppSetting::setUserStringConfig(QStringLiteral("authApiBaseUrl"), url(""));
        AppSetting::setUserStringConfig(QStringLiteral("emailVerifyUrl"), kVerify);
        auth().resetForTesting();
        auth().setDeviceIdSourceForTesting([] { return kDevice; });
        m_userId = QString::fromStdString(backend().addUser(kEmail.toStdString(), kPassword.toStdString()));
        QCoro::waitFor(auth().initialize(&m_network));
    }

    void TearDown() override
    {
        auth().resetForTesting();
        auth().setDeviceIdSourceForTesting({});
        auth().setClockForTesting({});
    }

    static AuthService &auth() { return AuthService::instance(); }
    AuthBackend &backend() { return m_service.auth; }

    void signIn()
    {
        QCoro::waitFor(auth().signInWithPassword(kEmail, kPassword));
        ASSERT_TRUE(auth().isAuthenticated());
        m_server.clearRequests();
    }

    // A new process: nothing in memory, the secret store read again from its file.
    void restart()
    {
        auth().resetForTesting();
        SecretStore::instance().resetForTesting();
        QCoro::waitFor(auth().initialize(&m_network));
    }

    std::vector<StandinServer::RecordedRequest> requestsTo(const std::string &path) const
    {
        std::vector<StandinServer::RecordedRequest> found;
        for (const auto &r : m_server.requests()) {
            if (r.path == path)
                found.push_back(r);
        }
        return found;
    }

    static std::string queryValue(const StandinServer::RecordedRequest &r, const char *name)
    {
        return QUrlQuery(QString::fromStdString(r.query))
            .queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded)
            .toStdString();
    }

    TestProfile m_profile;
    QString m_userId;
};
