// The real program as a screen reader meets it: under Xvfb, on its own session bus with the
// accessibility bus, driven by keys alone, its tree and announcements read over AT-SPI by
// the script next to this file (pyatspi). The stand-in service plays the relay.
#include "StandinServer.h"
#include "StandinService.h"
#include "TestProfile.h"
#include "WorkspaceFixture.h"
#include "XvfbDisplay.h"

#include "core/settings/AppSetting.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

TEST(AtspiEndToEnd, TheKeyboardOnlyRoundTripReadsAndAnnouncesEverything)
{
    // Debian's interpreter: pyatspi is a Debian package, not a pip one.
    const QString python = QStringLiteral("/usr/bin/python3");
    for (const QString &tool : {python, QStringLiteral("dbus-run-session"), QStringLiteral("xdotool"),
                                QStringLiteral("xclip"), QStringLiteral("Xvfb")})
        ASSERT_FALSE(QStandardPaths::findExecutable(tool).isEmpty() && !QFile::exists(tool))
            << tool.toStdString() << " is installed by scripts/install-deps";

    TestProfile profile;
    StandinService service;
    StandinServer server;
    service.install(server);
    WorkspaceFixture::scriptAll(service, WorkspaceFixture::pieces(50, 5, "**word", "** "));
    ASSERT_TRUE(server.start());
    {
        AppSetting::Batch batch;
        AppSetting::setUserStringConfig(QStringLiteral("proxy_urls"),
                                        QString::fromStdString(server.baseUrl() + "/relay"));
        AppSetting::setUserIntConfig(QStringLiteral("proxyurl_index"), 0);
        AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("en_US"));
    }
    XvfbDisplay display;
    ASSERT_TRUE(display.start());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display.display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
    env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("0"));
    env.insert(QStringLiteral("VELMORA_SUPPORT_DIR"), profile.supportDir());
    env.insert(QStringLiteral("VELMORA_CONFIG_DIR"), profile.configDir());
    env.insert(QStringLiteral("VELMORA_ASSETS_DIR"), QStringLiteral(VELMORA_SOURCE_DIR "/assets"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));

    QProcess script;
    script.setProcessEnvironment(env);
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral("dbus-run-session"),
                 {QStringLiteral("--"), python,
                  QStringLiteral(VELMORA_SOURCE_DIR "/tests/e2e/accessibility/atspi_round_trip.py"),
                  QStringLiteral(VELMORA_BIN_DIR "/velmora")});
    ASSERT_TRUE(script.waitForStarted(10000));
    // The script bounds each of its steps; this only keeps a hung bus from holding CI.
    const bool finished = script.waitForFinished(240000);
    const QString output = QString::fromUtf8(script.readAll());
    if (!finished)
        script.kill();
    EXPECT_TRUE(finished) << output.toStdString();
    EXPECT_EQ(script.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("PASS"))) << output.toStdString();
}
