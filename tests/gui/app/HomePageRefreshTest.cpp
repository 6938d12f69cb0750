/*
 * Drives a HomePage over a BackgroundService that fetches a config and a model list from a local
 * StandinServer. It checks that the page starts the service on construction, holds its placement
 * while the config reply is held back, places itself only once the service reports initialised,
 * and stops the service when the page is destroyed. A counting timer factory takes the place of
 * real timers, so the test can see how many timers the service keeps alive.
 */
#include "core/catalogue/BackgroundService.h"
#include "core/settings/AppSetting.h"
#include "gui/app/HomePage.h"

#include "ConfigHost.h"
#include "StandinServer.h"
#include "TestProfile.h"

#include <QNetworkAccessManager>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

// The main window starts the refresher, places itself only once a model list is available,
// and stops the refresher when it goes away.
TEST(HomePageRefresh, StartsWaitsForAndStopsTheRefresher)
{
    TestProfile profile;
    StandinServer server;
    auto host = installConfigHost(server);
    ASSERT_TRUE(server.start());
    // The modelsVersion of 4 given here is what keyCurrentModelsVersion must hold after the
    // download.
    host->setFile("/brisvane/cfgmac.json", R"({"status":1,"configs":[{"name":"modelsVersion","value":4}]})");
    host->setFile("/brisvane/models.json", R"({"status":1,"models":[{"id":"Only"}]})");
    // Holding the config reply keeps the service uninitialised, so the page can be seen waiting
    // before placement; releaseWaits below lets it through.
    host->setDelay("/brisvane/cfgmac.json", 30s); // released below
    const QString base = QString::fromStdString(server.baseUrl());
    AppSetting::setUserStringConfig(QStringLiteral("downCfgUrl"), base + QStringLiteral("/brisvane/cfgmac.json"));
    AppSetting::setUserStringConfig(QStringLiteral("downModelsUrl"), base + QStringLiteral("/brisvane/models.json"));

    auto network = std::make_unique<QNetworkAccessManager>();
    int aliveTimers = 0;
    // Each timer the service asks for raises the count, and its object lowers it again when
    // destroyed, so aliveTimers equals the number of timers still held.
    BackgroundService service(network.get(), [&](std::chrono::seconds, std::function<void()>) {
        ++aliveTimers;
        auto timer = std::make_unique<QObject>();
        QObject::connect(timer.get(), &QObject::destroyed, [&] { --aliveTimers; });
        return timer;
    });

    auto page = std::make_unique<HomePage>(&service);
    bool initialisedAtPlacement = false;
    QObject::connect(page.get(), &HomePage::placementFinished,
                     [&] { initialisedAtPlacement = service.isInitialized(); });
    EXPECT_TRUE(service.isRunning());
    EXPECT_EQ(aliveTimers, 2);
    page->show();
    // Waiting for the first request makes sure the fetch is under way before the page is checked
    // for not having placed itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.requests().empty(); }, 5000));
    // Still loading: the window keeps its first placement.
    EXPECT_FALSE(page->placementDone());
    EXPECT_FALSE(service.isInitialized());

    host->releaseWaits();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->placementDone(); }, 10000)) << service.statusMessage().toStdString();
    // The handler records isInitialized at the moment placementFinished fires, so this shows
    // placement came after initialisation and not merely before the wait ended.
    EXPECT_TRUE(initialisedAtPlacement);
    EXPECT_EQ(service.statusMessage(), QStringLiteral("Config and models downloaded."));
    EXPECT_EQ(AppSetting::getUserIntConfig(QStringLiteral("keyCurrentModelsVersion"), 0), 4);

    // Destroying the page must stop the service and free both timers; the network manager and
    // server go only after that.
    page.reset();
    EXPECT_FALSE(service.isRunning());
    EXPECT_EQ(aliveTimers, 0);
    network.reset();
    server.stop();
}
