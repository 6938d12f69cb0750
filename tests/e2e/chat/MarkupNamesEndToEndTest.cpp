// The real program started on a profile whose names hold markup: the remembered chat's
// title, the chosen model's name, a prompt's name and the configuration error on the
// start-up status line are "<img src=...>" naming /dev/zero.
// Read as rich text, a label loads that image until the memory runs out, at every start.
// Every label of outside or user text is plain, so the window comes up and stays small.
#include "TestProfile.h"
#include "WorkspaceFixture.h"

#include "core/catalogue/AIModel.h"
#include "core/platform/EncryptionUtil.h"
#include "core/settings/AppSetting.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Resident memory of a running process in MB; -1 once it has gone.
qint64 residentMegabytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() / 1024;
    }
    return -1;
}

} // namespace

TEST(MarkupNames, TheRealWindowStartsWithMarkupInTheRememberedChatModelAndPromptNames)
{
    TestProfile profile;
    const QString markup = QStringLiteral("<img src=/dev/zero>");
    {
        DatabaseService db;
        db.initialize();
        const QString chat = WorkspaceFixture::insertNote(db, markup + QStringLiteral(" title"));
        db.closeCurrentDatabase();
        AppSetting::Batch batch;
        AppSetting::setUserStringConfig(QStringLiteral("last_notebook_id"), WorkspaceFixture::kBook);
        AppSetting::setUserStringConfig(QStringLiteral("last_note_id_") + WorkspaceFixture::kBook, chat);
        const AIModel model({.id = QStringLiteral("markup-model"),
                             .productName = markup,
                             .modelId = markup,
                             .baseUrl = QStringLiteral("https://api.example.com/v1"),
                             .apiKey = QStringLiteral("sk-none"),
                             .type = ModelType::openai});
        AppSetting::setUserStringConfig(
            QStringLiteral("keyCustomModels"),
            EncryptionUtil::encryptAES(QString::fromStdString(nlohmann::ordered_json::array({model.toJson()}).dump())));
        AppSetting::setUserStringConfig(QStringLiteral("selected_model_id"), model.id());
        // A configuration whose error quotes it: the start-up status line shows the markup.
        QFile config(profile.root() + QStringLiteral("/cfgmac.json"));
        EXPECT_TRUE(config.open(QIODevice::WriteOnly));
        config.write("\"" + markup.toUtf8() + " never closed");
        config.close();
        const QString url = QUrl::fromLocalFile(config.fileName()).toString();
        AppSetting::setUserStringConfig(QStringLiteral("downCfgUrl"), url);
        AppSetting::setUserStringConfig(QStringLiteral("downCfgUrlbackup"), url);
    }
    // A prompt file cannot hold "/" in its name: its image is a link beside the program.
    const QString prompts = profile.supportDir() + QStringLiteral("/prompts");
    ASSERT_TRUE(QDir().mkpath(prompts));
    QFile prompt(prompts + QStringLiteral("/<img src=zero> prompt.txt"));
    ASSERT_TRUE(prompt.open(QIODevice::WriteOnly));
    prompt.write("content");
    prompt.close();
    QTemporaryDir workDir;
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), workDir.filePath(QStringLiteral("zero"))));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("VELMORA_SUPPORT_DIR"), profile.supportDir());
    env.insert(QStringLiteral("VELMORA_CONFIG_DIR"), profile.configDir());
    env.insert(QStringLiteral("VELMORA_ASSETS_DIR"), QStringLiteral(VELMORA_SOURCE_DIR "/assets"));
    QProcess app;
    app.setProcessEnvironment(env);
    app.setWorkingDirectory(workDir.path());
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QStringLiteral(VELMORA_BIN_DIR "/velmora"), {});
    ASSERT_TRUE(app.waitForStarted(10000));

    // Once the configuration error is on the status line and the notebook is open, the
    // window must still be there and small a few seconds later.
    const QString log = profile.supportDir() + QStringLiteral("/logs/velmora.log");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            QFile file(log);
            const QByteArray text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            return text.contains("Database path: ") && text.contains("Error downloading config: ");
        },
        30000));
    QTest::qWait(4000);
    const qint64 megabytes = residentMegabytes(app.processId());
    EXPECT_EQ(app.state(), QProcess::Running) << "the app ended at start";
    EXPECT_GT(megabytes, 0);
    EXPECT_LT(megabytes, 600) << "the app reads an image it was named";
    app.terminate();
    EXPECT_TRUE(app.waitForFinished(10000));
    if (app.state() != QProcess::NotRunning) {
        app.kill();
        app.waitForFinished(5000);
    }
}
