// Kills at any moment lose nothing: `velmora-cli ask` killed (SIGKILL) before, during and
// after it stores an exchange, and inside the save's transaction; an import killed as it stores; the preference file
// and a prompt file killed between their write and the rename that replaces the old file.
#include "StandinServer.h"
#include "StandinService.h"
#include "TestProfile.h"
#include "WorkspaceFixture.h"

#include "core/platform/LocalTime.h"
#include "core/settings/AppSetting.h"
#include "core/store/DatabaseService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

const QString kBook = QStringLiteral("Crash Book");

// The answer of `PRAGMA integrity_check` ("ok" for a sound file).
QString integrityOf(const QString &path)
{
    sqlite3 *db = nullptr;
    QString answer = QStringLiteral("cannot open");
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            answer = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return answer;
}

class CrashSafety : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_service.install(m_server);
        ASSERT_TRUE(m_server.start());
        AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("en_US"));
        m_db.initialize();
        m_db.createLocalNotebook(kBook);
        Note note;
        note.title = QStringLiteral("Chat");
        note.content = QString();
        note.parentId = QStringLiteral("0");
        note.isFolder = 0;
        note.createdAt = LocalTime::now();
        note.updatedAt = note.createdAt;
        m_chat = m_db.insertNote(kBook, note);
        m_db.saveConversation(
            kBook, m_chat, QStringLiteral("m"),
            QStringLiteral(R"([{"role":"user","content":"q0"},{"role":"assistant","content":"a0"}])"));
        m_db.closeCurrentDatabase();
    }

    QString notebookFile() const
    {
        return QDir(m_profile.supportDir()).filePath(QStringLiteral("velmora/conversations/") + kBook + ".covdata");
    }

    // Starts velmora-cli; `pauseAt` names the point where it waits to be killed.
    void start(QProcess &process, const QStringList &args, const QString &pauseAt = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELMORA_API_KEY"), QStringLiteral("test-key"));
        if (!pauseAt.isEmpty())
            env.insert(QStringLiteral("VELMORA_TEST_PAUSE_AT"), pauseAt);
        process.setProcessEnvironment(env);
        process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/velmora-cli"), args);
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    QStringList askArgs(const QString &question) const
    {
        return {"ask",
                "--type",
                "openai",
                "--base-url",
                QString::fromStdString(m_server.baseUrl()) + "/openai/v1",
                "--model-id",
                "gpt-x",
                "--notebook",
                kBook,
                "--chat",
                m_chat,
                question};
    }

    // The stored chat: whole exchanges only, each question followed by the whole reply.
    void expectWholeExchanges(const QString &reply)
    {
        ASSERT_EQ(integrityOf(notebookFile()), QStringLiteral("ok"));
        const QString stored = m_db.getConversation(kBook, m_chat)->value(QStringLiteral("messages")).toString();
        m_db.closeCurrentDatabase();
        const QJsonArray messages = QJsonDocument::fromJson(stored.toUtf8()).array();
        ASSERT_GE(messages.size(), 2) << stored.toStdString();
        ASSERT_EQ(messages.size() % 2, 0) << stored.toStdString();
        for (qsizetype i = 2; i < messages.size(); i += 2) {
            EXPECT_EQ(messages[i].toObject().value("role").toString(), QStringLiteral("user"));
            EXPECT_EQ(messages[i + 1].toObject().value("role").toString(), QStringLiteral("assistant"));
            EXPECT_EQ(messages[i + 1].toObject().value("content").toString(), reply) << stored.toStdString();
        }
    }

    TestProfile m_profile;
    StandinService m_service;
    StandinServer m_server;
    DatabaseService m_db;
    QString m_chat;
};

} // namespace

// Twenty kills at random moments of a streamed exchange (start-up, streaming, saving, after):
// the file stays sound and the chat holds whole exchanges only.
TEST_F(CrashSafety, KillingAStreamedAskAtAnyMomentLeavesWholeExchanges)
{
    const ProviderScript script = WorkspaceFixture::pieces(12, 40);
    WorkspaceFixture::scriptAll(m_service, script);
    QString reply;
    for (const std::string &piece : script.pieces)
        reply += QString::fromStdString(piece);

    // A full run tells how long an exchange takes here, so the kills spread over all of it.
    QProcess full;
    start(full, askArgs(QStringLiteral("full")));
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return full.state() == QProcess::NotRunning; }, 30000));
    ASSERT_EQ(full.exitCode(), 0) << full.readAllStandardError().toStdString();
    const int span = int(clock.elapsed()) + 200;

    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    int finished = 0;
    for (int kill = 0; kill < 20; ++kill) {
        QProcess ask;
        start(ask, askArgs(QStringLiteral("q%1").arg(kill + 1)));
        const int delay = int(random.bounded(span));
        (void)QTest::qWaitFor([&] { return ask.state() == QProcess::NotRunning; }, delay);
        if (ask.state() == QProcess::NotRunning)
            ++finished;
        ask.kill();
        ask.waitForFinished(5000);
        expectWholeExchanges(reply);
        if (HasFatalFailure()) {
            ADD_FAILURE() << "kill " << kill << " after " << delay << " ms, seed " << seed;
            return;
        }
    }
    RecordProperty("finished_before_the_kill", finished);
}

// A kill inside the save's transaction: nothing of the new exchange is stored, the old ones
// stay, and the file is sound.
TEST_F(CrashSafety, AKillInsideTheSaveTransactionKeepsTheStoredChat)
{
    WorkspaceFixture::scriptAll(m_service, WorkspaceFixture::pieces(3, 0));
    const QString before = m_db.getConversation(kBook, m_chat)->value(QStringLiteral("messages")).toString();
    m_db.closeCurrentDatabase();
    QProcess ask;
    start(ask, askArgs(QStringLiteral("never stored")), QStringLiteral("conversation-save"));
    QByteArray err;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            err += ask.readAllStandardError();
            return err.contains("velmora: paused at conversation-save");
        },
        20000))
        << err.toStdString();
    ask.kill();
    ask.waitForFinished(5000);
    EXPECT_EQ(integrityOf(notebookFile()), QStringLiteral("ok"));
    EXPECT_EQ(m_db.getConversation(kBook, m_chat)->value(QStringLiteral("messages")).toString(), before);
}

// An import killed as it stores the messages adds no chat at all, not an empty one.
TEST_F(CrashSafety, AKillDuringAnImportAddsNothing)
{
    const QString file = QDir(m_profile.supportDir()).filePath(QStringLiteral("Imported.json"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(R"([{"role":"user","content":"q"},{"role":"assistant","content":"a"}])");
    }
    const auto titles = [&] {
        QStringList out;
        for (const Note &note : m_db.getNotes(kBook, QStringLiteral("0"), QString()))
            out << note.title;
        m_db.closeCurrentDatabase();
        out.sort();
        return out;
    };
    const QStringList before = titles();
    QProcess import;
    start(import, {QStringLiteral("import"), kBook, file}, QStringLiteral("conversation-save"));
    QByteArray err;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            err += import.readAllStandardError();
            return err.contains("velmora: paused at conversation-save");
        },
        20000))
        << err.toStdString();
    import.kill();
    import.waitForFinished(5000);
    EXPECT_EQ(integrityOf(notebookFile()), QStringLiteral("ok"));
    EXPECT_EQ(titles(), before);

    // Not killed, it adds the chat with its messages.
    QProcess whole;
    start(whole, {QStringLiteral("import"), kBook, file});
    ASSERT_TRUE(whole.waitForFinished(20000));
    ASSERT_EQ(whole.exitCode(), 0) << whole.readAllStandardError().toStdString();
    const QString id = QString::fromUtf8(whole.readAllStandardOutput()).trimmed();
    EXPECT_EQ(titles(), QStringList(before) << QStringLiteral("Imported"));
    EXPECT_EQ(m_db.getConversation(kBook, id)->value(QStringLiteral("messages")).toString(),
              QStringLiteral(R"([{"role":"user","content":"q"},{"role":"assistant","content":"a"}])"));
    m_db.closeCurrentDatabase();
}

// Switching a version rewrites the stored list in one transaction: killed inside it (after the
// new list is written, before the commit), the chat keeps its old path whole; run to the end,
// it holds the new path whole. Never a mix of the two.
TEST_F(CrashSafety, AVersionSwitchKilledInsideItsWriteLeavesTheOldPath)
{
    const QString versioned = QStringLiteral(
        R"([{"role":"user","content":"q0"},{"role":"assistant","content":"a0","versions":{"shown":1,"others":[[)"
        R"({"role":"assistant","content":"b0"},{"role":"user","content":"q1"},{"role":"assistant","content":"b1"}]]}}])");
    m_db.saveConversation(kBook, m_chat, QStringLiteral("m"), versioned);
    m_db.closeCurrentDatabase();
    const QStringList args{"versions", kBook, m_chat, "--show", "1", "2"};
    auto plainPath = [this] {
        const QString stored = m_db.getConversation(kBook, m_chat)->value(QStringLiteral("messages")).toString();
        m_db.closeCurrentDatabase();
        QStringList path;
        for (const QJsonValue &message : QJsonDocument::fromJson(stored.toUtf8()).array())
            path << message[QStringLiteral("content")].toString();
        return path;
    };

    QProcess paused;
    start(paused, args, QStringLiteral("conversation-save"));
    QByteArray err;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            err += paused.readAllStandardError();
            return err.contains("velmora: paused at conversation-save");
        },
        20000))
        << err.toStdString();
    paused.kill();
    paused.waitForFinished(5000);
    EXPECT_EQ(integrityOf(notebookFile()), QStringLiteral("ok"));
    EXPECT_EQ(m_db.getConversation(kBook, m_chat)->value(QStringLiteral("messages")).toString(), versioned);
    m_db.closeCurrentDatabase();

    QProcess whole;
    start(whole, args);
    ASSERT_TRUE(QTest::qWaitFor([&] { return whole.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(whole.exitCode(), 0) << whole.readAllStandardError().toStdString();
    EXPECT_EQ(integrityOf(notebookFile()), QStringLiteral("ok"));
    EXPECT_EQ(plainPath(), (QStringList{"q0", "b0", "q1", "b1"}));
}

// The preference file and a prompt file killed between the write and the rename: the old
// file is whole and nothing half-written takes its place.
TEST_F(CrashSafety, AKillBetweenWriteAndRenameLeavesTheOldFile)
{
    struct Case
    {
        const char *point;
        QStringList args;
        QString file;
    };
    const QString prompts = QDir(m_profile.supportDir()).filePath(QStringLiteral("prompts"));
    QDir().mkpath(prompts);
    QFile promptFile(QDir(prompts).filePath(QStringLiteral("Mine.txt")));
    ASSERT_TRUE(promptFile.open(QIODevice::WriteOnly));
    promptFile.write("the old prompt");
    promptFile.close();
    AppSetting::setUserStringConfig(QStringLiteral("marker"), QStringLiteral("old"));
    const QString preferences = QDir(m_profile.configDir()).filePath(QStringLiteral("preferences.json"));

    for (const Case &c : {Case{"preferences-write", {"models", "disable", "Claude Sonnet 5"}, preferences},
                          Case{"prompt-write", {"prompts", "add", "Mine"}, promptFile.fileName()}}) {
        QFile old(c.file);
        ASSERT_TRUE(old.open(QIODevice::ReadOnly)) << c.point;
        const QByteArray before = old.readAll();
        old.close();
        QProcess cli;
        start(cli, c.args, QString::fromLatin1(c.point));
        cli.write("the new prompt");
        cli.closeWriteChannel();
        QByteArray err;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                err += cli.readAllStandardError();
                return err.contains(QByteArray("velmora: paused at ") + c.point);
            },
            20000))
            << c.point << ": " << err.toStdString();
        cli.kill();
        cli.waitForFinished(5000);
        ASSERT_TRUE(old.open(QIODevice::ReadOnly));
        EXPECT_EQ(old.readAll(), before) << c.point;
        old.close();
    }
    AppSetting::reloadForTesting();
    EXPECT_EQ(AppSetting::getUserStringConfig(QStringLiteral("marker"), QString()), QStringLiteral("old"));
}
