// The real program on a fresh profile, used as a person uses it (under Xvfb, keys and the
// wheel through XTEST): the exchange ends up in the notebook file, the chat renamed after it;
// a reader who scrolls back during a reply stays where they are; a stopped question comes
// back to the composer. The stand-in service plays the relay and the providers.
#include "StandinServer.h"
#include "StandinService.h"
#include "TestProfile.h"
#include "WorkspaceFixture.h"

#include "core/settings/AppSetting.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <iostream>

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
    // Tests that start together (this suite's, and other checkouts' on the same machine) must
    // never share a display: a server that picks the lowest free one itself writes no lock
    // file, and a losing server can answer a probe through the winner's socket, then exit
    // with the display gone. So each test names a display at random and counts it as its
    // own once the display's lock file names the server it started and a client has spoken
    // to it; a held display makes the server exit, and another number is tried.
    bool start()
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            m_display = QStringLiteral(":%1").arg(100 + QRandomGenerator::global()->bounded(800));
            if (startOnce())
                return true;
            m_process.kill();
            m_process.waitForFinished(3000);
        }
        return false;
    }
    ~Xvfb()
    {
        m_process.terminate();
        m_process.waitForFinished(3000);
    }
    QString display() const { return m_display; }
    // The server we started still holds the display.
    bool stillOurs() const { return m_process.state() == QProcess::Running && lockHolder() == m_process.processId(); }

private:
    qint64 lockHolder() const
    {
        QFile lock(QStringLiteral("/tmp/.X%1-lock").arg(m_display.mid(1)));
        return lock.open(QIODevice::ReadOnly) ? lock.readAll().trimmed().toLongLong() : 0;
    }
    bool answers() const
    {
        QProcess probe;
        probe.setStandardOutputFile(QProcess::nullDevice());
        probe.setStandardErrorFile(QProcess::nullDevice());
        probe.start(QStringLiteral("xdpyinfo"), {QStringLiteral("-display"), m_display});
        return probe.waitForFinished(5000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
    }
    bool startOnce()
    {
        m_process.setProgram(QStringLiteral("Xvfb"));
        m_process.setArguments({m_display, QStringLiteral("-screen"), QStringLiteral("0"),
                                QStringLiteral("1600x1000x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return false;
        return QTest::qWaitFor([&] { return m_process.state() != QProcess::Running || (stillOurs() && answers()); },
                               20000) &&
               stillOurs();
    }

    QProcess m_process;
    QString m_display;
};

// A region of the screen as raw pixels, read from `xwd -root` (a header of big-endian 32-bit
// fields, a colour map, then rows of `bytes_per_line`).
QByteArray screenRegion(const QProcessEnvironment &env, const QRect &region)
{
    QProcess xwd;
    xwd.setProcessEnvironment(env);
    xwd.start(QStringLiteral("xwd"), {QStringLiteral("-root"), QStringLiteral("-silent")});
    if (!xwd.waitForFinished(20000))
        return {};
    const QByteArray dump = xwd.readAllStandardOutput();
    auto field = [&](int index) -> quint32 {
        if (dump.size() < (index + 1) * 4)
            return 0;
        const auto *b = reinterpret_cast<const uchar *>(dump.constData() + index * 4);
        return quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | quint32(b[3]);
    };
    const quint32 headerSize = field(0), width = field(4), height = field(5), bitsPerPixel = field(11),
                  bytesPerLine = field(12), colours = field(19);
    const qint64 pixels = qint64(headerSize) + qint64(colours) * 12;
    const int bytesPerPixel = int(bitsPerPixel / 8);
    if (bytesPerPixel == 0 || region.right() >= int(width) || region.bottom() >= int(height))
        return {};
    QByteArray out;
    for (int y = region.top(); y <= region.bottom(); ++y) {
        const qint64 at = pixels + qint64(y) * bytesPerLine + qint64(region.left()) * bytesPerPixel;
        if (at + qint64(region.width()) * bytesPerPixel > dump.size())
            return {};
        out.append(dump.constData() + at, region.width() * bytesPerPixel);
    }
    return out;
}

// The real program on a fresh profile under its own Xvfb, pointed at the stand-in relay.
class RealWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        ASSERT_FALSE(xdotool.isEmpty()) << "xdotool is installed by scripts/install-deps";
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            << "Xvfb is installed by scripts/install-deps";
        service.install(server);
        ASSERT_TRUE(server.start());
        {
            AppSetting::Batch batch;
            AppSetting::setUserStringConfig(QStringLiteral("proxy_urls"),
                                            QString::fromStdString(server.baseUrl() + "/relay"));
            AppSetting::setUserIntConfig(QStringLiteral("proxyurl_index"), 0);
        }
        ASSERT_TRUE(display.start());

        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display.display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("VELMORA_SUPPORT_DIR"), profile.supportDir());
        env.insert(QStringLiteral("VELMORA_CONFIG_DIR"), profile.configDir());
        env.insert(QStringLiteral("VELMORA_ASSETS_DIR"), QStringLiteral(VELMORA_SOURCE_DIR "/assets"));

        if (!pauseAt.isEmpty())
            env.insert(QStringLiteral("VELMORA_TEST_PAUSE_AT"), pauseAt);
        QProcessEnvironment appEnv = env;
        // The start-up trace says when the chat is on screen (the composer has the focus then).
        appEnv.insert(QStringLiteral("VELMORA_STARTUP_TRACE"), QStringLiteral("1"));
        app.setProcessEnvironment(appEnv);
        // Standard error is read by the test and passed on when it ends.
        app.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        app.start(QStringLiteral(VELMORA_BIN_DIR "/velmora"), {});
        ASSERT_TRUE(app.waitForStarted(10000));

        notebook = profile.supportDir() + QStringLiteral("/velmora/conversations/Default.covdata");
        // The window is up and the workspace has made its first notebook.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                window = xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                              QStringLiteral("^Velmora$")})
                             .section(QLatin1Char('\n'), 0, 0);
                return !window.isEmpty() && QFile::exists(notebook);
            },
            30000));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return queryColumn(notebook, "SELECT title FROM titleitems") == QStringList{QStringLiteral("Default")};
            },
            10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return appStderr().contains("velmora-startup workspace-painted"); }, 30000))
            << appStderr().toStdString();
        xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    }

    void TearDown() override
    {
        EXPECT_TRUE(display.stillOurs()) << "the test's X server lost its display";
        app.terminate();
        app.waitForFinished(5000);
        for (const QByteArray &line : appStderr().split('\n'))
            if (!line.isEmpty() && !line.startsWith("velmora-startup "))
                std::cerr << line.constData() << '\n';
    }

    const QByteArray &appStderr()
    {
        m_stderr += app.readAllStandardError();
        return m_stderr;
    }

    QString xdo(const QStringList &args)
    {
        QProcess tool;
        tool.setProcessEnvironment(env);
        tool.start(xdotool, args);
        tool.waitForFinished(20000);
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    }

    void typeLine(const QString &text)
    {
        xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
        xdo({QStringLiteral("key"), QStringLiteral("Return")});
    }

    // The window's place on the screen.
    QRect windowGeometry()
    {
        const QString shell = xdo({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
        QRect box;
        for (const QString &line : shell.split(QLatin1Char('\n'))) {
            const QString value = line.section(QLatin1Char('='), 1);
            if (line.startsWith(QLatin1String("X=")))
                box.moveLeft(value.toInt());
            else if (line.startsWith(QLatin1String("Y=")))
                box.moveTop(value.toInt());
            else if (line.startsWith(QLatin1String("WIDTH=")))
                box.setWidth(value.toInt());
            else if (line.startsWith(QLatin1String("HEIGHT=")))
                box.setHeight(value.toInt());
        }
        return box;
    }

    // Where the app waits to be killed (VELMORA_TEST_PAUSE_AT); empty: nowhere.
    QString pauseAt;
    TestProfile profile;
    // The service outlives the server: the server's threads stop before the scripts they read go.
    StandinService service;
    StandinServer server;
    Xvfb display;
    QProcessEnvironment env;
    QProcess app;
    QString xdotool;
    QString notebook;
    QString window;
    QByteArray m_stderr;
};

class RealWindowKilledWhileSaving : public RealWindow
{
protected:
    void SetUp() override
    {
        pauseAt = QStringLiteral("conversation-save");
        RealWindow::SetUp();
    }
};

} // namespace

TEST_F(RealWindow, TypingAQuestionStoresTheExchangeAndRenamesTheChat)
{
    typeLine(QStringLiteral("Hello from a person"));

    QStringList messages;
    const bool stored = QTest::qWaitFor(
        [&] {
            messages = queryColumn(notebook, "SELECT messages FROM conversations");
            return messages.size() == 1 && messages.first().contains(QStringLiteral("\"role\":\"assistant\"")) &&
                   queryColumn(notebook, "SELECT title FROM titleitems") ==
                       QStringList{QStringLiteral("Hello from a person")};
        },
        30000);
    ASSERT_TRUE(stored) << messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(messages.first().contains(QStringLiteral("\"content\":\"Hello from a person\"")));
    EXPECT_FALSE(messages.first().contains(QStringLiteral("\"error\":true")));
}

// While a long reply streams, the view follows its end; once the reader wheels up it stays
// where they left it. Escape then stops the reply, and the question is back in the composer:
// Enter sends it again.
TEST_F(RealWindow, ScrollingBackDuringAReplyStaysAndAStoppedQuestionComesBack)
{
    WorkspaceFixture::scriptAll(
        service,
        WorkspaceFixture::pieces(240, 60, "A paragraph long enough to fill a good part of a line, piece ", ".\n\n"));
    typeLine(QStringLiteral("Tell me a lot"));

    const QRect box = windowGeometry();
    ASSERT_TRUE(box.isValid());
    // A part of the conversation, clear of the scroll bar and the composer.
    const QRect strip(box.left() + box.width() / 2 - 100, box.top() + 100, 300, 260);
    // Following: once the reply shows, the conversation moves as pieces arrive.
    const QByteArray asked = screenRegion(env, strip);
    ASSERT_FALSE(asked.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return screenRegion(env, strip) != asked; }, 30000)) << "the reply shows";
    // The wheel below must find a conversation taller than the view: a reply that still fits
    // has nothing to scroll back to, and the view rightly keeps following it.
    QTest::qWait(2000);
    const QByteArray following = screenRegion(env, strip);
    EXPECT_TRUE(QTest::qWaitFor([&] { return screenRegion(env, strip) != following; }, 4000))
        << "the view follows the reply's end";

    xdo({QStringLiteral("mousemove"), QString::number(strip.center().x()), QString::number(strip.center().y())});
    xdo({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("8"), QStringLiteral("--delay"),
         QStringLiteral("30"), QStringLiteral("4")});
    // Once the wheel's own scrolling has settled, the view stays put while pieces arrive.
    QByteArray readBack;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QByteArray before = screenRegion(env, strip);
            QTest::qWait(300);
            readBack = screenRegion(env, strip);
            return readBack == before;
        },
        4000));
    QTest::qWait(1000);
    EXPECT_EQ(screenRegion(env, strip), readBack) << "the view stays where the reader left it";
    EXPECT_TRUE(queryColumn(notebook, "SELECT messages FROM conversations").isEmpty())
        << "the reply is still streaming";

    WorkspaceFixture::scriptAll(service, WorkspaceFixture::pieces(2, 0, "short ", ""));
    // The lower part of the chat: the composer, empty until the stopped question comes back
    // (and the end of the stopped reply, which goes).
    const QRect composer(box.left() + box.width() / 3, box.bottom() - 200, box.width() / 2, 180);
    const QByteArray emptyComposer = screenRegion(env, composer);
    ASSERT_FALSE(emptyComposer.isEmpty());
    xdo({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return screenRegion(env, composer) != emptyComposer; }, 10000))
        << "the question comes back to the composer";
    xdo({QStringLiteral("key"), QStringLiteral("Return")});
    QStringList messages;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            messages = queryColumn(notebook, "SELECT messages FROM conversations");
            return messages.size() == 1 && messages.first().contains(QStringLiteral("short 1"));
        },
        30000))
        << messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(messages.first().contains(QStringLiteral("\"content\":\"Tell me a lot\"")));
    EXPECT_FALSE(messages.first().contains(QStringLiteral("piece 100"))) << "the stopped reply left no trace";
}

// Starting the app again hands over to the running one: the new process exits 0 without a
// window of its own, and the running window comes back above the window that covered it.
TEST_F(RealWindow, ASecondStartRaisesTheRunningWindowAndOpensNoOther)
{
    // The top-level windows from the bottom of the stack to the top.
    auto stacking = [&] {
        QProcess info;
        info.setProcessEnvironment(env);
        info.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")});
        info.waitForFinished(20000);
        QStringList ids;
        for (const QString &line : QString::fromUtf8(info.readAllStandardOutput()).split(QLatin1Char('\n')))
            if (line.trimmed().startsWith(QLatin1String("0x")))
                ids.prepend(QString::number(line.trimmed().section(QLatin1Char(' '), 0, 0).toULongLong(nullptr, 16)));
        return ids; // xwininfo lists the top first
    };
    auto velmoraWindows = [&] {
        return xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                    QStringLiteral("^Velmora$")})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };

    // The app of another profile covers the window.
    QTemporaryDir otherProfile;
    ASSERT_TRUE(otherProfile.isValid());
    QProcessEnvironment otherEnv = env;
    otherEnv.insert(QStringLiteral("VELMORA_SUPPORT_DIR"), otherProfile.filePath(QStringLiteral("support")));
    otherEnv.insert(QStringLiteral("VELMORA_CONFIG_DIR"), otherProfile.filePath(QStringLiteral("config")));
    QProcess cover;
    cover.setProcessEnvironment(otherEnv);
    cover.start(QStringLiteral(VELMORA_BIN_DIR "/velmora"), {});
    ASSERT_TRUE(cover.waitForStarted(10000));
    QString coverWindow;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const QString &id : velmoraWindows())
                if (id != window)
                    coverWindow = id;
            return !coverWindow.isEmpty();
        },
        30000));
    xdo({QStringLiteral("windowraise"), coverWindow});
    ASSERT_TRUE(QTest::qWaitFor([&] { return stacking().indexOf(coverWindow) > stacking().indexOf(window); }, 5000));

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(VELMORA_BIN_DIR "/velmora"), {});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);

    EXPECT_TRUE(QTest::qWaitFor([&] { return stacking().indexOf(window) > stacking().indexOf(coverWindow); }, 5000))
        << "the running window is raised";
    EXPECT_EQ(velmoraWindows().size(), 2) << "no second window for the same profile";
    cover.terminate();
    cover.waitForFinished(5000);
}

// The app killed inside the save of a finished reply: the notebook stays sound, its chat is
// still there, and nothing of that exchange is half-stored.
TEST_F(RealWindowKilledWhileSaving, AKillInsideTheSaveLosesOnlyThatExchange)
{
    typeLine(QStringLiteral("Saved or not at all"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return appStderr().contains("velmora: paused at conversation-save"); }, 30000))
        << appStderr().toStdString();
    app.kill();
    app.waitForFinished(5000);
    EXPECT_EQ(queryColumn(notebook, "PRAGMA integrity_check"), QStringList{QStringLiteral("ok")});
    EXPECT_TRUE(queryColumn(notebook, "SELECT messages FROM conversations").isEmpty());
    EXPECT_EQ(queryColumn(notebook, "SELECT count(*) FROM titleitems"), QStringList{QStringLiteral("1")});
}

// A picture put on the clipboard by another program is pasted into the composer with Ctrl+V,
// sent with the question, and the stand-in's description of it is stored as the reply.
TEST_F(RealWindow, APastedPictureIsSentAndTheModelsDescriptionIsStored)
{
    const QString xclip = QStandardPaths::findExecutable(QStringLiteral("xclip"));
    ASSERT_FALSE(xclip.isEmpty()) << "xclip is installed by scripts/install-deps";
    QTemporaryDir dir;
    QImage picture(640, 480, QImage::Format_RGB32);
    picture.fill(QColor(30, 140, 90));
    const QString path = dir.filePath(QStringLiteral("picture.png"));
    ASSERT_TRUE(picture.save(path));
    QProcess owner;
    owner.setProcessEnvironment(env);
    // -quiet keeps it in the foreground, serving the clipboard until it is ended.
    owner.start(xclip, {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                        QStringLiteral("-t"), QStringLiteral("image/png"), QStringLiteral("-i"), path});
    ASSERT_TRUE(owner.waitForStarted(5000));
    // The picture is offered once xclip owns the clipboard.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QProcess targets;
            targets.setProcessEnvironment(env);
            targets.start(xclip, {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                  QStringLiteral("-t"), QStringLiteral("TARGETS")});
            return targets.waitForFinished(5000) && targets.readAllStandardOutput().contains("image/png");
        },
        10000));

    xdo({QStringLiteral("key"), QStringLiteral("ctrl+v")});
    // The picture is decoded and stored before the send may take it.
    const QString images = profile.supportDir() + QStringLiteral("/velmora/images");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QDir(images).entryList(QDir::Files).isEmpty(); }, 15000));
    typeLine(QStringLiteral("What is in the picture?"));

    QStringList messages;
    const bool stored = QTest::qWaitFor(
        [&] {
            messages = queryColumn(notebook, "SELECT messages FROM conversations");
            return messages.size() == 1 && messages.first().contains(QStringLiteral("\"role\":\"assistant\""));
        },
        30000);
    owner.terminate();
    owner.waitForFinished(3000);
    ASSERT_TRUE(stored) << messages.join(QLatin1Char('\n')).toStdString();
    const QStringList names = QDir(images).entryList(QDir::Files);
    ASSERT_EQ(names.size(), 1);
    EXPECT_TRUE(messages.first().contains(QStringLiteral("\"content\":\"What is in the picture?\",\"images\":[\"") +
                                          names.first() + QStringLiteral("\"]")))
        << messages.first().toStdString();
    EXPECT_TRUE(messages.first().contains(QStringLiteral("\"content\":\"1 image of 640 × 480\"")))
        << messages.first().toStdString();
}
