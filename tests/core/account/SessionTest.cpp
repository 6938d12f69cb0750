// The account session across restarts: stored in the secret store, refreshed at start-up and
// before it expires, ended when the backend refuses the refresh, kept when it is unreachable.
#include "AccountFixture.h"
#include "LogCapture.h"
#include "core/platform/Clock.h"

#include "core/platform/CommonUtil.h"
#include "core/platform/Logging.h"
#include "core/providers/AllAIService.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QTest>

#include <sys/stat.h>

class SessionTest : public AccountFixture
{
};

TEST_F(SessionTest, TheSessionSurvivesARestartInAPrivateFileAndIsRefreshedOnce)
{
    signIn();
    const QString firstAccess = auth().client()->session()->accessToken;
    restart();
    EXPECT_TRUE(auth().isAuthenticated());
    EXPECT_EQ(awaitTask(auth().getUserId()), m_userId);
    EXPECT_EQ(backend().refreshCount(), 1);
    EXPECT_NE(auth().client()->session()->accessToken, firstAccess);
    const auto refresh = requestsTo("/auth/v1/token");
    ASSERT_EQ(refresh.size(), 1u);
    EXPECT_EQ(refresh[0].query, "grant_type=refresh_token");

    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(SecretStore::filePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QFile prefs(m_profile.configDir() + QStringLiteral("/preferences.json"));
    ASSERT_TRUE(prefs.open(QIODevice::ReadOnly));
    EXPECT_FALSE(prefs.readAll().contains(auth().client()->session()->refreshToken.toUtf8()));
}

TEST_F(SessionTest, ATokenNearExpiryIsRefreshedWithoutAskingAndItsUseWaitsForIt)
{
    backend().setAccessTokenLifetime(61); // the timer fires within a second
    signIn();
    QTRY_VERIFY_WITH_TIMEOUT(backend().refreshCount() >= 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!requestsTo("/auth/v1/token").empty(), 5000);
    EXPECT_TRUE(auth().isAuthenticated());

    // The service's clock moves to a minute before expiry: the next call refreshes first,
    // then sends the new token.
    backend().setAccessTokenLifetime(3600);
    QTRY_VERIFY_WITH_TIMEOUT(auth().client()->session()->expiresAt - QDateTime::currentSecsSinceEpoch() > 600, 10000);
    const int before = backend().refreshCount();
    auth().setClock(std::make_shared<ManualClock>(QDateTime::currentDateTimeUtc().addSecs(3560)));
    m_server.clearRequests();
    EXPECT_TRUE(awaitTask(auth().updateEmail(QStringLiteral("z@example.com"), kPassword)));
    EXPECT_GT(backend().refreshCount(), before);
}

TEST_F(SessionTest, ARefusedRefreshEndsTheSessionAndAnUnreachableBackendKeepsIt)
{
    signIn();
    const QString stored = SecretStore::instance().value(SupabaseClient::sessionStoreKey());
    ASSERT_FALSE(stored.isEmpty());

    // The backend is down at start-up: still signed in, refresh tried again later.
    backend().addFault({"/auth/v1/token", 503, "<html>down</html>", "text/html"});
    LogCapture log;
    restart();
    EXPECT_TRUE(auth().isAuthenticated());
    EXPECT_FALSE(log.lines().filter(QStringLiteral("Auth: session refresh failed, retrying later")).isEmpty());

    // That refresh succeeds now; the earlier refresh token is spent. A copy of the old
    // session (a second process, a restored backup) is refused and ends the session.
    awaitTask(auth().client()->refreshSession());
    SecretStore::instance().setValue(SupabaseClient::sessionStoreKey(), stored);
    restart();
    EXPECT_FALSE(auth().isAuthenticated());
    EXPECT_EQ(awaitTask(auth().getUserId()), QStringLiteral("0"));
    EXPECT_TRUE(SecretStore::instance().value(SupabaseClient::sessionStoreKey()).isEmpty());
    EXPECT_FALSE(
        log.lines().filter(QStringLiteral("Auth: session ended: Invalid Refresh Token: Already Used")).isEmpty());
}

TEST_F(SessionTest, ADamagedStoredSessionIsIgnoredAndReportedOnce)
{
    SecretStore::instance().setValue(SupabaseClient::sessionStoreKey(), QStringLiteral("{\"access_token\": 5"));
    LogCapture log;
    restart();
    EXPECT_FALSE(auth().isAuthenticated());
    EXPECT_EQ(log.lines().filter(QStringLiteral("Auth: ignoring a damaged stored session")).size(), 1);
    restart();
    EXPECT_EQ(log.lines().filter(QStringLiteral("Auth: ignoring a damaged stored session")).size(), 1);
    EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(SessionTest, TheRelayUrlCarriesTheSignedInUsersIdAndToken)
{
    signIn();
    AppSetting::setUserStringConfig(QStringLiteral("proxy_urls"), url("/relay"));
    AppSetting::setUserIntConfig(QStringLiteral("proxyurl_index"), 0);
    AllAIService ai(&m_network);
    const AIModel model({.id = QStringLiteral("m"),
                         .productName = QStringLiteral("M"),
                         .modelId = QStringLiteral("gpt"),
                         .baseUrl = QStringLiteral("https://openrouter.ai/api/v1"),
                         .apiKey = QStringLiteral("key"),
                         .type = ModelType::openrouter});
    awaitTask(ai.setAIModel(model, QString(), QStringLiteral("Windows"), QStringLiteral("1.2.3")));
    StreamCollector c(ai.chatStream(QStringLiteral("hi"), {}));
    ASSERT_TRUE(c.wait());
    EXPECT_TRUE(c.errors.isEmpty()) << c.errors.join(' ').toStdString();
    const std::string token =
        Relay::tokenFor(m_userId.toStdString(), kDevice.toStdString(), QDateTime::currentDateTimeUtc().date());
    EXPECT_EQ(m_server.requests().back().path, "/relay/openrouter.ai/" + m_userId.toStdString() + "/dev123/" + token +
                                                   "/Windows/1.2.3/api/v1/chat/completions");
}

// A scripted session of sign-in, refresh, change of password and deletion: no file the app
// wrote and no log line holds a password or a token in the clear.
TEST_F(SessionTest, NoPasswordOrTokenIsLeftInTheClearInLogsPreferencesOrFiles)
{
    const QString logDir = QDir(CommonUtil::getSupportFilePathDir()).filePath(QStringLiteral("logs"));
    Logging::install(logDir);
    LogCapture log;
    const QString newPassword = QStringLiteral("Brand-new-pass-77");
    awaitTask(auth().signInWithPassword(kEmail, kPassword));
    awaitTask(auth().client()->refreshSession());
    qInfo() << "session" << auth().client()->session()->accessToken; // a careless debug line
    EXPECT_TRUE(awaitTask(auth().updatePassword(kPassword, newPassword)));
    EXPECT_THROW(awaitTask(auth().updatePassword(QStringLiteral("wrong-pass"), newPassword + QStringLiteral("x"))),
                 std::exception);
    const QJsonObject deleted = awaitTask(auth().deleteAccount(kEmail, newPassword));
    EXPECT_EQ(deleted.value("status").toString(), QStringLiteral("success"));

    // Every secret the client sent: passwords, access and refresh tokens.
    QStringList secrets{kPassword, newPassword};
    for (const auto &r : m_server.requests()) {
        const std::string bearer = header(r, "Authorization");
        if (bearer.rfind("Bearer at-", 0) == 0)
            secrets << QString::fromStdString(bearer.substr(7));
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
        if (body.contains("refresh_token"))
            secrets << body.value("refresh_token").toString();
    }
    secrets.removeDuplicates();
    // Both passwords, and at least one access and one refresh token of the session.
    ASSERT_GE(secrets.filter(QStringLiteral("at-")).size(), 1);
    ASSERT_GE(secrets.filter(QStringLiteral("rt-")).size(), 1);

    QStringList files;
    QDirIterator it(m_profile.root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    ASSERT_FALSE(files.filter(QStringLiteral("velmora.log")).isEmpty());
    ASSERT_FALSE(files.filter(QStringLiteral("preferences.json")).isEmpty());
    for (const QString &path : files) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QByteArray content = file.readAll();
        for (const QString &secret : secrets)
            EXPECT_FALSE(content.contains(secret.toUtf8())) << path.toStdString() << " holds a secret";
    }
    for (const QString &line : log.lines()) {
        for (const QString &secret : secrets)
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
    }
}

// A backend whose refreshes answer a broken expiry: one already past, one shorter than the
// refresh margin, one absurdly far. The client refreshes once, then waits (30 s doubling to
// 10 min) instead of asking again hundreds of times a second or spinning on its timer.
struct BrokenExpiry
{
    const char *name;
    QString expiry; // the expiry fields of the refresh's answer
    bool due;       // whether the answered token is already due for its refresh
};

class RefreshLoopTest : public SessionTest, public testing::WithParamInterface<BrokenExpiry>
{
};

TEST_P(RefreshLoopTest, ARefreshAnsweringABrokenExpiryIsNotRepeatedAtOnce)
{
    signIn();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QString body =
        QStringLiteral(R"({"access_token": "at-broken", "refresh_token": "rt-broken", "token_type": "bearer", %1,
                          "user": {"id": "%2", "email": "ann@example.com"}})")
            .arg(GetParam().expiry, m_userId);
    backend().addFault({"/auth/v1/token", 200, body.toStdString(), "application/json", 1000});
    restart();
    QTest::qWait(1000);
    ASSERT_TRUE(auth().isAuthenticated());
    EXPECT_EQ(requestsTo("/auth/v1/token").size(), 1u);
    const AuthSession session = *auth().client()->session();
    EXPECT_EQ(session.accessToken, QStringLiteral("at-broken"));
    EXPECT_GE(session.expiresAt, now - 200);
    EXPECT_LE(session.expiresAt, QDateTime::currentSecsSinceEpoch() + AuthSession::kMaxLifetime);
    if (!GetParam().due) {
        EXPECT_GT(auth().client()->nextRefreshInMs(), 60 * 1000);
        return;
    }
    // A call made while waiting uses the token as it is; each try after the wait doubles it.
    awaitTask(auth().client()->refreshIfNeeded());
    EXPECT_EQ(requestsTo("/auth/v1/token").size(), 1u);
    auto clock = std::make_shared<ManualClock>(QDateTime::currentDateTimeUtc());
    auth().setClock(clock);
    const std::vector<int> waits{30, 60, 120, 240, 480, 600, 600};
    for (size_t i = 0; i < waits.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GT(auth().client()->nextRefreshInMs(), (waits[i] - 3) * 1000);
        // A coarse timer may fire up to 5 % late.
        EXPECT_LE(auth().client()->nextRefreshInMs(), waits[i] * 1050);
        clock->advanceMs((waits[i] + 1) * 1000LL);
        awaitTask(auth().client()->refreshIfNeeded());
        EXPECT_EQ(requestsTo("/auth/v1/token").size(), i + 2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Expiries, RefreshLoopTest,
    testing::Values(BrokenExpiry{"AlreadyPast",
                                 QStringLiteral(R"("expires_in": 3600, "expires_at": %1)")
                                     .arg(QDateTime::currentSecsSinceEpoch() - 100),
                                 true},
                    BrokenExpiry{"ShorterThanTheMargin", QStringLiteral(R"("expires_in": 30)"), true},
                    BrokenExpiry{"Absurd", QStringLiteral(R"("expires_in": 1e300, "expires_at": 1e300)"), false}),
    [](const testing::TestParamInfo<BrokenExpiry> &info) { return std::string(info.param.name); });
