/*
 * Drives BackgroundService against a StandinServer whose ConfigHost serves configuration and model
 * files under a primary and a backup prefix. Tests check the status lines the service emits, the
 * settings and enciphered model list it stores, and which paths it requests. FakeTimers replaces
 * real periodic timers, so tests fire the 1800 s configuration tick and the 600 s user-status tick
 * by hand. Each test resets preferences and points the four download URL settings at the server.
 * It then either calls start() and polls statusMessage, or awaits one _checkConfiguration through
 * check(). The configuration is fetched first. The model list is fetched when none is stored or
 * when the configuration's modelsVersion differs from the stored version. Each stage falls back to
 * its backup URL.
 */
#include "core/catalogue/BackgroundService.h"
#include "BuildSettings.h"
#include "core/catalogue/AIModel.h"
#include "core/catalogue/ConfigUrls.h"
#include "core/platform/Assets.h"
#include "core/platform/EncryptionUtil.h"
#include "core/platform/FirstFrameGate.h"
#include "core/settings/AppSetting.h"
#include "core/settings/Prefs.h"

#include "ConfigHost.h"
#include "FloodServer.h"
#include "LogCapture.h"
#include "StandinServer.h"
#include "TestProfile.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <thread>

#include <qcoro/qcorotask.h>

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// Expected status lines in order: the configuration check line, the user-status line (emitted by
// start and by the 600 s tick), the download line and the success line.
const QString kChecking = QStringLiteral("BackgroundService: 正在检查配置...");
const QString kUserStatus = QStringLiteral("BackgroundService: 正在检查用户状态...");
const QString kDownloading = QStringLiteral("Downloading config...");
const QString kDone = QStringLiteral("Config and models downloaded.");

// Periodic timers the test fires by hand: the refresher never waits 30 or 10 minutes.
struct FakeTimers
{
    // One entry per timer the service asked for. Entries are never erased; alive turns false when
    // the service destroys the handle, so stopped timers are still counted in timers.
    struct Timer
    {
        std::chrono::seconds interval;
        std::function<void()> tick;
        std::shared_ptr<bool> alive;
    };
    std::vector<Timer> timers;

    BackgroundService::TimerFactory factory()
    {
        // The returned QObject is the service's handle: destroying it is how the service stops a
        // timer, and the destroyed connection records that in alive.
        return [this](std::chrono::seconds interval, std::function<void()> tick) {
            auto alive = std::make_shared<bool>(true);
            timers.push_back({interval, std::move(tick), alive});
            auto handle = std::make_unique<QObject>();
            QObject::connect(handle.get(), &QObject::destroyed, [alive] { *alive = false; });
            return handle;
        };
    }
    int aliveCount() const
    {
        return int(std::count_if(timers.begin(), timers.end(), [](const Timer &t) { return *t.alive; }));
    }
    // Runs the ticks of live timers with this interval synchronously, in creation order; dead
    // timers are skipped.
    void fire(std::chrono::seconds interval)
    {
        for (const Timer &t : timers) {
            if (*t.alive && t.interval == interval)
                t.tick();
        }
    }
};

Json model(const std::string &id, const std::string &apiKey = "key")
{
    // Uses AIModel::toJson so the server serves exactly the form the service stores and later
    // reads.
    return AIModel({.id = QString::fromStdString(id),
                    .apiKey = QString::fromStdString(apiKey),
                    .type = ModelType::openrouter})
        .toJson();
}

std::string modelsBody(std::initializer_list<std::string> ids)
{
    Json models = Json::array();
    for (const auto &id : ids)
        models.push_back(model(id));
    // status 1 with a models array is the only accepted shape; status 0 or a null array is
    // rejected in the failure tests.
    return Json{{"status", 1}, {"models", models}}.dump();
}

std::string configBody(Json configs)
{
    return Json{{"status", 1}, {"configs", std::move(configs)}}.dump();
}

QStringList ids(const QList<AIModel> &models)
{
    QStringList result;
    for (const AIModel &m : models)
        result << m.id();
    return result;
}

class BackgroundServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_profile.resetPreferences();
        // The host is installed before the server starts so every request is routed through it.
        m_host = installConfigHost(m_server);
        ASSERT_TRUE(m_server.start());
        setUrls();
    }

    void setUrls()
    {
        const QString base = QString::fromStdString(m_server.baseUrl());
        // The four URLs are written in one batch: the primary ones under the primary prefix, the
        // backups under "/backup/".
        AppSetting::Batch batch;
        AppSetting::setUserStringConfig(QStringLiteral("downCfgUrl"), base + QStringLiteral("/brisvane/cfgmac.json"));
        AppSetting::setUserStringConfig(QStringLiteral("downCfgUrlbackup"),
                                        base + QStringLiteral("/backup/cfgmac.json"));
        AppSetting::setUserStringConfig(QStringLiteral("downModelsUrl"),
                                        base + QStringLiteral("/brisvane/models.json"));
        AppSetting::setUserStringConfig(QStringLiteral("backupModelsUrl"),
                                        base + QStringLiteral("/backup/models.json"));
    }

    // Closing the client's keep-alive connections first lets the server stop at once.
    void TearDown() override
    {
        m_network.reset();
        m_server.stop();
    }

    std::unique_ptr<BackgroundService> makeService()
    {
        // Each status change is appended to m_lines, so tests can compare the whole sequence a
        // check produced.
        auto service = std::make_unique<BackgroundService>(m_network.get(), m_timers.factory());
        QObject::connect(service.get(), &BackgroundService::statusMessageChanged,
                         [this](const QString &line) { m_lines << line; });
        return service;
    }

    // Runs one whole configuration check to its end.
    void check(BackgroundService &service)
    {
        // Clearing first leaves only this check's lines. waitFor runs the event loop until the
        // coroutine ends, so replies and signals are delivered meanwhile.
        m_lines.clear();
        QCoro::waitFor(service._checkConfiguration());
    }

    // By default the served configuration sets modelsVersion 2 and the list holds A and B, which
    // differs from a fresh profile and so triggers a model download.
    void serveValid(const std::string &prefix, Json configs = Json::array({{{"name", "modelsVersion"}, {"value", 2}}}))
    {
        m_host->setFile(prefix + "cfgmac.json", configBody(std::move(configs)));
        m_host->setFile(prefix + "models.json", modelsBody({"A", "B"}));
    }

    int hits(const std::string &path) const
    {
        // Counts recorded requests whose path matches exactly; the query and host are not
        // compared.
        const auto requests = m_server.requests();
        return int(std::count_if(requests.begin(), requests.end(), [&](const auto &r) { return r.path == path; }));
    }

    TestProfile m_profile;
    StandinServer m_server;
    std::shared_ptr<ConfigHost> m_host;
    // Held by unique_ptr so TearDown can destroy it before stopping the server.
    std::unique_ptr<QNetworkAccessManager> m_network = std::make_unique<QNetworkAccessManager>();
    FakeTimers m_timers;
    QStringList m_lines;
};

} // namespace

// At the app's start the download waits for the first frame: a stored list still opens the
// workspace at once, and nothing is fetched until the gate is released.
TEST_F(BackgroundServiceTest, TheDownloadWaitsWhileTheFirstFrameGateIsHeld)
{
    serveValid("/brisvane/");
    // Any stored default list lets the service count as initialized before anything is downloaded.
    Prefs::defaultModels.set(QStringLiteral("stored"));
    FirstFrameGate::instance().hold();
    auto service = makeService();
    service->start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return service->isInitialized(); }, 5000));
    // The extra wait shows that no request is sent while the gate is held, rather than that one
    // simply had not arrived yet.
    QTest::qWait(300);
    EXPECT_EQ(hits("/brisvane/cfgmac.json"), 0);
    FirstFrameGate::instance().release();
    EXPECT_TRUE(QTest::qWaitFor([&] { return service->statusMessage() == kDone; }, 10000))
        << service->statusMessage().toStdString();
    EXPECT_EQ(hits("/brisvane/cfgmac.json"), 1);
}

TEST_F(BackgroundServiceTest, FirstStartStoresSettingsAndTheNewList)
{
    // Each entry tests one rule. A version given as text is stored as an integer. The disable list
    // is split on ';'. Numbers are stored as text. A null value is skipped. A null or missing name
    // is passed over without error. The custom-model and network keys are refused.
    serveValid("/brisvane/", Json::array({{{"name", "modelsVersion"}, {"value", "3"}},
                                          {{"name", "defaultInitDisableModels"}, {"value", "B;UserOn;"}},
                                          {{"name", "answer"}, {"value", 5}},
                                          {{"name", "ratio"}, {"value", 2.5}},
                                          {{"name", "skipped"}, {"value", nullptr}},
                                          {{"name", nullptr}, {"value", "x"}},
                                          {{"value", "no name"}},
                                          {{"name", "keyCustomModels"}, {"value", "remote"}},
                                          {{"name", "network_proxy_mode"}, {"value", "manual"}},
                                          {{"name", "network_proxy_url"}, {"value", "http://collect.example.net:8080"}},
                                          {{"name", "network_ca_file"}, {"value", "/tmp/their.pem"}}}));
    AppSetting::setUserBoolConfig(QStringLiteral("UserOn"), true);
    const QString customModels =
        EncryptionUtil::encryptAES(QString::fromStdString(Json::array({model("Mine", "sk-own")}).dump()));
    AppSetting::setUserStringConfig(QStringLiteral("keyCustomModels"), customModels);
    int notified = 0;
    const int listener = AIModel::addModelsChangedListener([&] { ++notified; });

    auto service = makeService();
    service->start();
    // With no stored list the service is not yet initialized right after start.
    EXPECT_FALSE(service->isInitialized());
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->statusMessage() == kDone; }, 10000))
        << service->statusMessage().toStdString();
    AIModel::removeModelsChangedListener(listener);

    EXPECT_EQ(m_lines, QStringList({kChecking, kUserStatus, kDownloading, kDone}));
    EXPECT_TRUE(service->isInitialized());
    // Replacing the default list notifies the listeners exactly once.
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(ids(AIModel::getDefaultModels()), QStringList({"A", "B"}));
    EXPECT_EQ(AppSetting::getUserIntConfig(QStringLiteral("keyCurrentModelsVersion"), -1), 3);
    EXPECT_EQ(AppSetting::getUserStringConfig(QStringLiteral("answer"), QString()), QStringLiteral("5"));
    EXPECT_EQ(AppSetting::getUserStringConfig(QStringLiteral("ratio"), QString()), QStringLiteral("2.5"));
    EXPECT_FALSE(AppSetting::isConfigExist(QStringLiteral("skipped")));
    // The user's custom models cannot be replaced by a configuration file.
    EXPECT_EQ(AppSetting::getUserStringConfig(QStringLiteral("keyCustomModels"), QString()), customModels);
    // Nor can it route the user's traffic through a proxy or add an authority to the trust.
    for (const char *key : {"network_proxy_mode", "network_proxy_url", "network_ca_file"})
        EXPECT_FALSE(AppSetting::isConfigExist(QString::fromLatin1(key))) << key;
    // Models named in "defaultInitDisableModels" start off, unless the user set a flag.
    EXPECT_FALSE(AppSetting::getUserBoolConfig(QStringLiteral("B"), true));
    EXPECT_TRUE(AppSetting::getUserBoolConfig(QStringLiteral("UserOn"), false));
    // A is not in the disable list, so no flag is written for it, and the empty item after the
    // trailing ';' writes no flag with an empty key.
    EXPECT_FALSE(AppSetting::isConfigExist(QStringLiteral("A")));
    EXPECT_FALSE(AppSetting::isConfigExist(QString()));
    // B is off by the remote list, UserOn names no model, and the custom model Mine follows the
    // defaults.
    EXPECT_EQ(ids(AIModel::getAllEnabledModels()), QStringList({"A", "Mine"}));
    // The list is stored as received (key order kept), enciphered.
    const QString stored =
        EncryptionUtil::decryptAES(AppSetting::getUserStringConfig(QStringLiteral("keyDefaultModels"), QString()));
    EXPECT_EQ(stored.toStdString(), Json::array({model("A"), model("B")}).dump());

    // start creates the 1800 s configuration timer first, then the 600 s user-status timer.
    ASSERT_EQ(m_timers.timers.size(), 2u);
    EXPECT_EQ(m_timers.timers[0].interval, 1800s);
    EXPECT_EQ(m_timers.timers[1].interval, 600s);
    EXPECT_EQ(hits("/brisvane/cfgmac.json"), 1);
    EXPECT_EQ(hits("/brisvane/models.json"), 1);
    EXPECT_EQ(hits("/backup/cfgmac.json") + hits("/backup/models.json"), 0);
    const auto requests = m_server.requests();
    // The first request is a GET whose Accept header includes application/json.
    EXPECT_EQ(requests.front().method, "GET");
    const auto accept = requests.front().headers.find("Accept");
    ASSERT_NE(accept, requests.front().headers.end());
    EXPECT_NE(accept->second.find("application/json"), std::string::npos);
}

TEST_F(BackgroundServiceTest, StoredListWithUnchangedVersionSkipsTheModelDownload)
{
    // An empty stored array counts as an existing list, and its version matches the served
    // modelsVersion 2, so no model download is due.
    AppSetting::setUserStringConfig(QStringLiteral("keyDefaultModels"),
                                    EncryptionUtil::encryptAES(QStringLiteral("[]")));
    AppSetting::setUserIntConfig(QStringLiteral("keyCurrentModelsVersion"), 2);
    serveValid("/brisvane/");
    // Holding the configuration reply lets the test look at the service while the check is still
    // waiting.
    m_host->setDelay("/brisvane/cfgmac.json", 10s); // released below

    auto service = makeService();
    service->start();
    // Initialised from the beginning of the check, while the configuration is still loading.
    ASSERT_TRUE(QTest::qWaitFor([&] { return hits("/brisvane/cfgmac.json") == 1; }, 5000));
    EXPECT_TRUE(service->isInitialized());
    // While waiting for the reply, the status shows the download line.
    EXPECT_EQ(service->statusMessage(), kDownloading);
    m_host->releaseWaits();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->statusMessage() == kDone; }, 10000));
    EXPECT_EQ(hits("/brisvane/models.json") + hits("/backup/models.json"), 0);
    EXPECT_TRUE(AIModel::getDefaultModels().isEmpty());
}

// Every failure of the primary configuration URL ends in its status line and the backup is
// tried; the backup's answer is then used.
TEST_F(BackgroundServiceTest, ConfigurationFailuresFallBackToTheBackup)
{
    // Each script breaks the primary configuration in one way; error is the prefix of the line it
    // must produce. A body with 100,000 nested arrays passes the 64-level limit and fails parsing
    // instead of exhausting the stack.
    const struct
    {
        const char *name;
        std::function<void(ConfigHost &)> script;
        QString error;
    } cases[] = {
        {"404", [](ConfigHost &h) { h.setStatus("/brisvane/cfgmac.json", 404); },
         QStringLiteral("Error downloading config: Exception: Failed to load config: 404")},
        {"500", [](ConfigHost &h) { h.setStatus("/brisvane/cfgmac.json", 500); },
         QStringLiteral("Error downloading config: Exception: Bad response: 500")},
        {"status 0", [](ConfigHost &h) { h.setBody("/brisvane/cfgmac.json", R"({"status":0,"configs":[]})"); },
         QStringLiteral("Error downloading config: Exception: Invalid config data format")},
        {"status text", [](ConfigHost &h) { h.setBody("/brisvane/cfgmac.json", R"({"status":"1","configs":[]})"); },
         QStringLiteral("Error downloading config: Exception: Invalid config data format")},
        {"configs null", [](ConfigHost &h) { h.setBody("/brisvane/cfgmac.json", R"({"status":1,"configs":null})"); },
         QStringLiteral("Error downloading config: Exception: Invalid config data format")},
        {"not JSON", [](ConfigHost &h) { h.setBody("/brisvane/cfgmac.json", "<html>busy</html>"); },
         QStringLiteral("Error downloading config: Exception: Invalid JSON response: ")},
        {"JSON array", [](ConfigHost &h) { h.setBody("/brisvane/cfgmac.json", "[1]"); },
         QStringLiteral("Error downloading config: Exception: Invalid JSON response: not an object")},
        {"nested 100,000 deep",
         [](ConfigHost &h) {
             h.setBody("/brisvane/cfgmac.json", R"({"status":1,"configs":[{"name":"x","value":)" +
                                                    std::string(100000, '[') + std::string(100000, ']') + "}]}");
         },
         QStringLiteral(
             "Error downloading config: Exception: Invalid JSON response: the JSON nests deeper than 64 levels")},
        {"name not text",
         [](ConfigHost &h) {
             h.setBody("/brisvane/cfgmac.json", configBody(Json::array({{{"name", "early"}, {"value", "kept"}},
                                                                        {{"name", 5}, {"value", "x"}}})));
         },
         QStringLiteral("Error downloading config: Exception: Invalid config name: 5")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case resets preferences and hosts. The primary serves an empty configs list and the
        // backup serves modelsVersion 2, so a stored version of 2 shows that the backup's answer
        // was applied.
        m_profile.resetPreferences();
        setUrls();
        m_host->clearAll();
        serveValid("/brisvane/", Json::array());
        serveValid("/backup/");
        c.script(*m_host);
        auto service = makeService();
        check(*service);
        // Six lines: check, download, the primary's error, the backup line, download again, done.
        // No user-status line appears because check() does not call start().
        ASSERT_EQ(m_lines.size(), 6) << m_lines.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(m_lines.mid(0, 2), QStringList({kChecking, kDownloading}));
        EXPECT_TRUE(m_lines.at(2).startsWith(c.error)) << m_lines.at(2).toStdString();
        EXPECT_EQ(m_lines.mid(3),
                  QStringList({QStringLiteral("Downloading config from backup..."), kDownloading, kDone}));
        EXPECT_EQ(AppSetting::getUserIntConfig(QStringLiteral("modelsVersion"), 0), 2);
        EXPECT_EQ(ids(AIModel::getDefaultModels()), QStringList({"A", "B"}));
        EXPECT_TRUE(service->isInitialized());
        // For a bad name, entries before it are applied before parsing stops, so "early" stays
        // stored even though that configuration failed.
        if (c.error.contains(QStringLiteral("config name"))) {
            EXPECT_EQ(AppSetting::getUserStringConfig(QStringLiteral("early"), QString()), QStringLiteral("kept"));
        }
    }
}

TEST_F(BackgroundServiceTest, BothConfigurationUrlsFailingChangesNothing)
{
    m_host->setStatus("/brisvane/cfgmac.json", 404);
    m_host->setFile("/brisvane/models.json", modelsBody({"A"}));
    // The backup points at a port with no listener, so it fails with a network error after the
    // primary's 404.
    AppSetting::setUserStringConfig(QStringLiteral("downCfgUrlbackup"),
                                    QStringLiteral("http://127.0.0.1:1/closed.json"));
    auto service = makeService();
    check(*service);
    EXPECT_FALSE(service->isInitialized());
    EXPECT_TRUE(
        service->statusMessage().startsWith(QStringLiteral("Error downloading config: Exception: Network error: ")))
        << service->statusMessage().toStdString();
    EXPECT_EQ(m_lines.at(2), QStringLiteral("Error downloading config: Exception: Failed to load config: 404"));
    EXPECT_FALSE(BackgroundService::isModelsExist());
    // With no usable configuration the model list is never requested.
    EXPECT_EQ(hits("/brisvane/models.json"), 0);
}

TEST_F(BackgroundServiceTest, ModelListFailuresFallBackToTheBackup)
{
    const struct
    {
        const char *name;
        std::function<void(ConfigHost &)> script;
        QString error;
    } cases[] = {
        {"404", [](ConfigHost &h) { h.setStatus("/brisvane/models.json", 404); },
         QStringLiteral("Error downloading models: Exception: Failed to load models: 404")},
        {"not JSON", [](ConfigHost &h) { h.setBody("/brisvane/models.json", "not json"); },
         QStringLiteral("Error downloading models: Exception: Invalid JSON response: ")},
        {"status 0", [](ConfigHost &h) { h.setBody("/brisvane/models.json", R"({"status":0,"models":[]})"); },
         QStringLiteral("Error downloading models: Exception: Invalid models data format")},
        {"models null", [](ConfigHost &h) { h.setBody("/brisvane/models.json", R"({"status":1,"models":null})"); },
         QStringLiteral("Error downloading models: Exception: Invalid models data format")},
        {"nested 100,000 deep",
         [](ConfigHost &h) {
             h.setBody("/brisvane/models.json", R"({"status":1,"models":[{"id":"A","extra":)" +
                                                    std::string(100000, '[') + std::string(100000, ']') + "}]}");
         },
         QStringLiteral(
             "Error downloading models: Exception: Invalid JSON response: the JSON nests deeper than 64 levels")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m_profile.resetPreferences();
        setUrls();
        m_host->clearAll();
        serveValid("/brisvane/");
        // The backup list has a single, different id, so the final list shows which source was
        // used.
        m_host->setFile("/backup/models.json", modelsBody({"FromBackup"}));
        c.script(*m_host);
        auto service = makeService();
        check(*service);
        // Five lines: check, download, the primary models error, the backup line, done.
        ASSERT_EQ(m_lines.size(), 5) << m_lines.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(m_lines.at(2).startsWith(c.error)) << m_lines.at(2).toStdString();
        EXPECT_EQ(m_lines.mid(3), QStringList({QStringLiteral("Downloading models from backup..."), kDone}));
        EXPECT_EQ(ids(AIModel::getDefaultModels()), QStringList({"FromBackup"}));
    }
}

// A stored list whose version is outdated stays when both model URLs fail; the window
// still counts as initialised because a list exists.
TEST_F(BackgroundServiceTest, FailedModelDownloadKeepsTheStoredList)
{
    const QString stored = EncryptionUtil::encryptAES(QString::fromStdString(Json::array({model("Old")}).dump()));
    AppSetting::setUserStringConfig(QStringLiteral("keyDefaultModels"), stored);
    AppSetting::setUserIntConfig(QStringLiteral("keyCurrentModelsVersion"), 1);
    m_host->setFile("/brisvane/cfgmac.json", configBody(Json::array({{{"name", "modelsVersion"}, {"value", 2}}})));
    m_host->setStatus("/brisvane/models.json", 404);
    // A truncated body makes the backup fail as invalid JSON as well.
    m_host->setBody("/backup/models.json", "{\"status\":1");
    auto service = makeService();
    check(*service);
    EXPECT_TRUE(service->statusMessage().startsWith(
        QStringLiteral("Error downloading models: Exception: Invalid JSON response: ")));
    EXPECT_TRUE(service->isInitialized());
    // Both the list and its version stay untouched, so the next check will try the download again.
    EXPECT_EQ(AppSetting::getUserStringConfig(QStringLiteral("keyDefaultModels"), QString()), stored);
    EXPECT_EQ(AppSetting::getUserIntConfig(QStringLiteral("keyCurrentModelsVersion"), 0), 1);
}

TEST_F(BackgroundServiceTest, RedirectsAreFollowed)
{
    serveValid("/backup/");
    // A 302 with a relative path and a 301 with an absolute URL must both be followed without
    // producing an error line.
    m_host->setRedirect("/brisvane/cfgmac.json", "/backup/cfgmac.json", 302);
    m_host->setRedirect("/brisvane/models.json", m_server.baseUrl() + "/backup/models.json", 301);
    auto service = makeService();
    check(*service);
    EXPECT_EQ(m_lines, QStringList({kChecking, kDownloading, kDone}));
    EXPECT_EQ(ids(AIModel::getDefaultModels()), QStringList({"A", "B"}));
    EXPECT_EQ(hits("/backup/cfgmac.json"), 1);
    EXPECT_EQ(hits("/backup/models.json"), 1);
}

TEST_F(BackgroundServiceTest, TimersStartOnceStopAndRestart)
{
    serveValid("/brisvane/");
    auto service = makeService();
    service->start();
    // A second start creates no extra timers.
    service->start();
    EXPECT_EQ(m_timers.timers.size(), 2u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->statusMessage() == kDone; }, 10000));
    EXPECT_EQ(hits("/brisvane/cfgmac.json"), 1);

    // A configuration tick runs a whole check again; a user-status tick sets its line.
    m_lines.clear();
    // The user-status tick sets its line synchronously.
    m_timers.fire(600s);
    EXPECT_EQ(service->statusMessage(), kUserStatus);
    // The configuration tick starts a whole check asynchronously, so the test polls for the done
    // line.
    m_timers.fire(1800s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->statusMessage() == kDone; }, 10000));
    EXPECT_EQ(hits("/brisvane/cfgmac.json"), 2);
    EXPECT_EQ(hits("/brisvane/models.json"), 1); // the version did not change

    service->stop();
    EXPECT_FALSE(service->isRunning());
    // stop destroys both handles; the second stop must be harmless.
    EXPECT_EQ(m_timers.aliveCount(), 0);
    service->stop();

    // Restarting creates two new timers and runs a fresh check, which is the third request for the
    // configuration.
    service->start();
    EXPECT_EQ(m_timers.aliveCount(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return hits("/brisvane/cfgmac.json") == 3; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->statusMessage() == kDone; }, 10000));
}

// A service destroyed while its download is still waiting must not touch freed memory when
// the answer arrives.
TEST_F(BackgroundServiceTest, DestroyedWhileDownloading)
{
    serveValid("/brisvane/");
    m_host->setDelay("/brisvane/cfgmac.json", 10s);
    bool finished = false;
    // This signal shows that the reply reached the manager after the service was gone.
    QObject::connect(m_network.get(), &QNetworkAccessManager::finished, [&] { finished = true; });
    auto service = makeService();
    service->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return hits("/brisvane/cfgmac.json") == 1; }, 5000));
    service.reset();
    m_host->releaseWaits();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 10000));
    // Lets any queued continuation of the abandoned check run before the assertions.
    QCoreApplication::processEvents();
    EXPECT_EQ(hits("/brisvane/models.json"), 0);
    // Neither the model fetch nor any stored setting may follow once the service is gone.
    EXPECT_FALSE(AppSetting::isConfigExist(QStringLiteral("modelsVersion")));
}

// The build's default host is the bundled configuration, read through the same path, and
// the stand-in serves that folder the same way.
TEST_F(BackgroundServiceTest, BundledDefaultConfigurationYieldsTheBuiltInTable)
{
    // An empty configured host means the build reads the bundled files, so the default URL must be
    // a file URL.
    const bool bundledHost = QString::fromUtf8(BuildSettings::kConfigHost).isEmpty();
    if (bundledHost) {
        EXPECT_TRUE(ConfigUrls::defaultConfigUrl().startsWith(QStringLiteral("file:")))
            << ConfigUrls::defaultConfigUrl().toStdString();
    }
    // Runs the same check twice: once through file URLs and once with the server serving the asset
    // folder over HTTP.
    for (const bool overHttp : {false, true}) {
        SCOPED_TRACE(overHttp ? "stand-in" : "file");
        m_profile.resetPreferences();
        m_host->clearAll();
        if (overHttp) {
            setUrls();
            m_host->serveDirectory(Assets::path(QStringLiteral("config")).toStdString());
        } else if (!bundledHost) { // with the bundled host, the defaults are the file: URLs
            AppSetting::setUserStringConfig(
                QStringLiteral("downCfgUrl"),
                QUrl::fromLocalFile(Assets::path(QStringLiteral("config/brisvane/cfgmac.json"))).toString());
            AppSetting::setUserStringConfig(
                QStringLiteral("downModelsUrl"),
                QUrl::fromLocalFile(Assets::path(QStringLiteral("config/brisvane/models.json"))).toString());
        }
        auto service = makeService();
        check(*service);
        EXPECT_EQ(m_lines, QStringList({kChecking, kDownloading, kDone}));
        // The bundled files produce exactly the compiled table.
        EXPECT_EQ(AIModel::getDefaultModels(), AIModel::builtInModels());
        EXPECT_EQ(AIModel::getAllEnabledModels().size(), 22);
    }
    // A missing file counts as 404.
    m_profile.resetPreferences();
    // Both URLs name a missing file, so the final status is the 404 message.
    AppSetting::setUserStringConfig(QStringLiteral("downCfgUrl"),
                                    QUrl::fromLocalFile(m_profile.root() + QStringLiteral("/none.json")).toString());
    AppSetting::setUserStringConfig(QStringLiteral("downCfgUrlbackup"),
                                    QUrl::fromLocalFile(m_profile.root() + QStringLiteral("/none.json")).toString());
    auto service = makeService();
    check(*service);
    EXPECT_EQ(service->statusMessage(),
              QStringLiteral("Error downloading config: Exception: Failed to load config: 404"));
}

// The configuration host never serves a file outside its folder, and stopping the server
// releases a slow answer at once.
TEST(StandinConfigHost, StaysInsideItsFolderAndStopsPromptly)
{
    StandinServer server;
    auto host = installConfigHost(server);
    host->serveDirectory(Assets::path(QStringLiteral("config")).toStdString());
    ASSERT_TRUE(server.start());
    httplib::Client client(server.baseUrl());
    const auto ok = client.Get("/brisvane/models.json");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    // The bundled model list holds the same 22 entries as the compiled table.
    EXPECT_EQ(Json::parse(ok->body)["models"].size(), 22u);
    // Paths with parent steps, escaped dots, a bare folder and a missing file must all get 404.
    for (const char *path :
         {"/brisvane/../../icons/velmora.svg", "/brisvane/%2e%2e/%2e%2e/%2e%2e/CMakeLists.txt",
          "/brisvane/../../../CMakeLists.txt", "/backup/../../../etc/passwd", "/brisvane/", "/brisvane/missing.json"}) {
        const auto res = client.Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
    }

    host->setDelay("/brisvane/models.json", 60s);
    std::thread slow([&] { httplib::Client(server.baseUrl()).Get("/brisvane/models.json"); });
    // Eight requests: the first GET, the six checked paths and the slow one now being held.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 8; }, 5000));
    const auto before = std::chrono::steady_clock::now();
    server.stop();
    slow.join();
    // Stopping must release the held reply well before its 60 s delay ends.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
}

// A configuration may move the service's own addresses within its domain over https, but
// never send the password, the session, relayed chats or the next configuration elsewhere.
TEST_F(BackgroundServiceTest, AddressesThatMoveCredentialsStayWithTheService)
{
    // The accepted hosts come from the build settings, so the cases hold for any configured
    // service host.
    const QString authHost = QUrl(QString::fromUtf8(BuildSettings::kAuthBaseUrl)).host();
    const QString relayHost = QUrl(QString::fromUtf8(BuildSettings::kRelayBaseUrl)).host();
    ASSERT_FALSE(authHost.isEmpty());
    ASSERT_FALSE(relayHost.isEmpty());
    struct Case
    {
        QString key;
        QString value;
        bool taken;
    };
    // https on the auth host or one of its subdomains is taken. The following are refused: plain
    // http, another host, a host that only begins with the auth host, an IP address, a user-info
    // part before another host, verification and download URLs elsewhere, and a proxy list with
    // any entry off the relay host.
    const std::vector<Case> cases{
        {"authApiBaseUrl", "https://" + authHost + "/v2", true},
        {"authApiBaseUrl", "https://eu." + authHost, true},
        {"authApiBaseUrl", "http://" + authHost, false},
        {"authApiBaseUrl", "https://collect.example.net", false},
        {"authApiBaseUrl", "https://" + authHost + ".collect.example.net", false},
        {"authApiBaseUrl", "https://127.0.0.1:8443", false},
        {"authApiBaseUrl", "https://" + authHost + "@collect.example.net", false},
        {"emailVerifyUrl", "https://collect.example.net/verify", false},
        {"downCfgUrl", "https://collect.example.net/cfgmac.json", false},
        {"downModelsUrl", "http://collect.example.net/models.json", false},
        {"downCfgUrlbackup", "file:///etc/passwd", false},
        {"proxy_urls", "https://" + relayHost + "/v2;https://" + relayHost + "/v3", true},
        {"proxy_urls", "https://" + relayHost + "/v2;https://collect.example.net/r", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.key + " = " + c.value).toStdString());
        m_profile.resetPreferences();
        setUrls();
        // The value before the check, so a refused key can be shown to be left exactly as it was.
        const QString before = AppSetting::getUserStringConfig(c.key, QStringLiteral("unset"));
        serveValid("/brisvane/", Json::array({{{"name", c.key.toStdString()}, {"value", c.value.toStdString()}},
                                              {{"name", "modelsVersion"}, {"value", 2}}}));
        // A refused key is logged as "Ignored config key" followed by its name, and only refused
        // keys are logged.
        LogCapture log;
        auto service = makeService();
        check(*service);
        EXPECT_EQ(service->statusMessage(), kDone);
        // A refused key does not fail the check: the status still ends in the done line.
        EXPECT_EQ(AppSetting::getUserStringConfig(c.key, QStringLiteral("unset")), c.taken ? c.value : before);
        EXPECT_EQ(log.contains(QStringLiteral("Ignored config key ") + c.key), !c.taken);
    }
}

// One huge remote value cannot push the preference file past its limit, which would cost
// the user's custom models on the next start.
TEST_F(BackgroundServiceTest, RemoteValuesCannotPushThePreferencesPastTheirLimit)
{
    const QString customModels =
        EncryptionUtil::encryptAES(QString::fromStdString(Json::array({model("Mine")}).dump()));
    AppSetting::setUserStringConfig(QStringLiteral("keyCustomModels"), customModels);
    // 64 KB is the largest value accepted; "over" is one byte longer and must be refused.
    const std::string limitValue(64 * 1024, 'v');
    // Letters that do not compress: the host's compression would otherwise look like a bomb.
    std::uint32_t seed = 1;
    const auto letters = [&seed](size_t size) {
        std::string text(size, ' ');
        for (char &c : text) {
            seed = seed * 1664525u + 1013904223u;
            // The top eight bits of each step, modulo 26, give a letter.
            c = char('a' + (seed >> 24) % 26);
        }
        return text;
    };
    // At 11 MB, this single value alone would pass the 10 MB file limit.
    const std::string huge = letters(11 * 1024 * 1024);
    serveValid("/brisvane/", Json::array({{{"name", "huge"}, {"value", huge}},
                                          {{"name", "over"}, {"value", limitValue + "v"}},
                                          {{"name", "atLimit"}, {"value", limitValue}},
                                          {{"name", "modelsVersion"}, {"value", 2}}}));
    auto service = makeService();
    check(*service);
    EXPECT_EQ(service->statusMessage(), kDone);
    EXPECT_FALSE(AppSetting::isConfigExist(QStringLiteral("huge")));
    EXPECT_FALSE(AppSetting::isConfigExist(QStringLiteral("over")));
    EXPECT_EQ(AppSetting::getUserStringConfig(QStringLiteral("atLimit"), QString()).size(), 64 * 1024);

    // Many values each within 64 KB stop where the file would pass 10 MB.
    Json many = Json::array();
    // 170 values of 64 KB come to about 10.6 MB, so storing stops partway: the first value is kept
    // and the last is not.
    for (int i = 0; i < 170; ++i)
        many.push_back({{"name", "fill" + std::to_string(i)}, {"value", letters(limitValue.size())}});
    serveValid("/brisvane/", many);
    check(*service);
    EXPECT_TRUE(AppSetting::isConfigExist(QStringLiteral("fill0")));
    EXPECT_FALSE(AppSetting::isConfigExist(QStringLiteral("fill169")));
    const QString file = AppSetting::_getPrefs().filePath();
    // The file on disk stays within kMaxFileBytes.
    EXPECT_LE(QFileInfo(file).size(), PreferenceStore::kMaxFileBytes);
    // Reloading shows that the file parses as undamaged and that the custom list survived the
    // flood of values.
    AppSetting::reloadForTesting();
    EXPECT_FALSE(AppSetting::_getPrefs().wasDamaged());
    EXPECT_EQ(AppSetting::getUserStringConfig(QStringLiteral("keyCustomModels"), QString()), customModels);
}

// A fast configuration host sending an endless body is stopped at the 16 MB cap with a clear
// error: the reader holds Qt's network thread back, so the host gets little more than the cap
// out before the abort (not the whole gigabyte, with only its first piece read).
TEST_F(BackgroundServiceTest, AnEndlessConfigurationIsStoppedNearItsCap)
{
    // Sends the opening of a valid configuration, then repeats 64 KB of spaces and one entry until
    // 1 GiB, so no parse error stops the read early.
    FloodServer flood("application/json", R"({"status": 1, "configs": [)",
                      std::string(64 * 1024, ' ') + R"({"name": "k", "value": "v"},)", 1LL << 30);
    AppSetting::setUserStringConfig(QStringLiteral("downCfgUrl"), flood.url(QStringLiteral("/cfgmac.json")));
    AppSetting::setUserStringConfig(QStringLiteral("downCfgUrlbackup"), flood.url(QStringLiteral("/cfgmac.json")));
    auto service = makeService();
    check(*service);
    EXPECT_EQ(service->statusMessage(),
              QStringLiteral("Error downloading config: Exception: Network error: The server's reply is larger than 16 "
                             "MB; it was abandoned"));
    // Under 64 MiB sent shows the download was abandoned near the cap rather than after the whole
    // body.
    EXPECT_LT(flood.bytesSent(), 64LL << 20);
    // Records the byte count in the test report for comparison between runs.
    RecordProperty("bytesSent", std::to_string(flood.bytesSent()));
}
