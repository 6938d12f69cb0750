// The real program on a fresh profile: a person types a question into the window (under
// Xvfb, keys through XTEST) and the exchange ends up in the notebook file, the chat
// renamed after it. The stand-in service plays the relay and the providers.
#include "StandinServer.h"
#include "StandinService.h"
#include "TestProfile.h"

#include "core/settings/AppSetting.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace {

// One query on a file another process writes: a short read-only connection each time.
QStringList queryColumn(const QString &path, const char *sql)
{
    QStringList out;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return out;
    }
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW)
            out << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return out;
}

class Xvfb
{
public:
    bool start()
    {
        m_process.setProgram(QStringLiteral("Xvfb"));
        // -displayfd 1: the server picks a free display and writes its number to stdout.
        m_process.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                QStringLiteral("0"), QStringLiteral("1600x1000x24"), QStringLiteral("-nolisten"),
                                QStringLiteral("tcp")});
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return false;
        if (!QTest::qWaitFor([&] { return m_process.canReadLine(); }, 10000))
            return false;
        m_display = QStringLiteral(":") + QString::fromLatin1(m_process.readLine()).trimmed();
        return true;
    }
    ~Xvfb()
    {
        m_process.terminate();
        m_process.waitForFinished(3000);
    }
    QString display() const { return m_display; }

private:
    QProcess m_process;
    QString m_display;
};

} // namespace

TEST(FirstChatEndToEnd, TypingAQuestionStoresTheExchangeAndRenamesTheChat)
{
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    ASSERT_FALSE(xdotool.isEmpty()) << "xdotool is installed by scripts/install-deps";
    ASSERT_FALSE(xvfb.isEmpty()) << "Xvfb is installed by scripts/install-deps";

    TestProfile profile;
    StandinServer server;
    StandinService service;
    service.install(server);
    ASSERT_TRUE(server.start());
    {
        AppSetting::Batch batch;
        AppSetting::setUserStringConfig(QStringLiteral("proxy_urls"),
                                        QString::fromStdString(server.baseUrl() + "/relay"));
        AppSetting::setUserIntConfig(QStringLiteral("proxyurl_index"), 0);
    }

    Xvfb display;
    ASSERT_TRUE(display.start());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display.display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("VELMORA_SUPPORT_DIR"), profile.supportDir());
    env.insert(QStringLiteral("VELMORA_CONFIG_DIR"), profile.configDir());
    env.insert(QStringLiteral("VELMORA_ASSETS_DIR"), QStringLiteral(VELMORA_SOURCE_DIR "/assets"));

    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QStringLiteral(VELMORA_BIN_DIR "/velmora"), {});
    ASSERT_TRUE(app.waitForStarted(10000));

    auto xdo = [&](const QStringList &args) {
        QProcess tool;
        tool.setProcessEnvironment(env);
        tool.start(xdotool, args);
        tool.waitForFinished(20000);
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    };

    const QString notebook = profile.supportDir() + QStringLiteral("/velmora/conversations/Default.covdata");
    // The window is up and the workspace has made its first notebook.
    QString window;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            window = xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                          QStringLiteral("^Velmora$")})
                         .section(QLatin1Char('\n'), 0, 0);
            return !window.isEmpty() && QFile::exists(notebook);
        },
        30000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return queryColumn(notebook, "SELECT title FROM titleitems") == QStringList{QStringLiteral("Default")}; },
        10000));

    xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    // The composer has the keyboard focus once the chat is shown.
    QTest::qWait(500);
    xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
         QStringLiteral("Hello from a person")});
    xdo({QStringLiteral("key"), QStringLiteral("Return")});

    QStringList messages;
    const bool stored = QTest::qWaitFor(
        [&] {
            messages = queryColumn(notebook, "SELECT messages FROM conversations");
            return messages.size() == 1 && messages.first().contains(QStringLiteral("\"role\":\"assistant\"")) &&
                   queryColumn(notebook, "SELECT title FROM titleitems") ==
                       QStringList{QStringLiteral("Hello from a person")};
        },
        30000);
    app.terminate();
    app.waitForFinished(5000);
    ASSERT_TRUE(stored) << messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(messages.first().contains(QStringLiteral("\"content\":\"Hello from a person\"")));
    EXPECT_FALSE(messages.first().contains(QStringLiteral("\"error\":true")));
}
