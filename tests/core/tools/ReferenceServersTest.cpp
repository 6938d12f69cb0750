// The protocol's reference servers (installed from the npm registry by the install
// script) over each transport: the real thing our fake server only imitates.
#include "ToolServerFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <signal.h>

namespace {

using ContentKind = ToolCallResult::Item::Kind;

// Adds to the tool-server fixture a separately run everything server speaking HTTP, which TearDown
// kills if it is still running.
class ReferenceServersTest : public ToolServerFixture
{
protected:
    // The everything server on a loopback port with one of its HTTP transports.
    void startEverythingHttp(const QString &transport, const QString &path, QString *url)
    {
        // The test picks the port and hands it over through PORT, so the URL can be built without
        // parsing it out of the server's output.
        const quint16 port = freePort();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PORT"), QString::number(port));
        m_httpServer.setProcessEnvironment(environment);
        // Merged channels let the startup line be found whether the server prints it on stdout or
        // stderr.
        m_httpServer.setProcessChannelMode(QProcess::MergedChannels);
        m_httpServer.start(nodeProgram(), {peer(QStringLiteral("server-everything/dist/index.js")), transport});
        QByteArray output;
        // Output is accumulated until " on port " appears, for up to 20 s; on timeout the macro
        // returns early and url stays unset, which is why callers wrap this in
        // ASSERT_NO_FATAL_FAILURE.
        QTRY_VERIFY_WITH_TIMEOUT((output += m_httpServer.readAll()).contains(" on port "), 20000);
        *url = QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path);
    }

    void TearDown() override
    {
        if (m_httpServer.state() != QProcess::NotRunning) {
            m_httpServer.kill();
            m_httpServer.waitForFinished(5000);
        }
    }

    // Echo, a picture, a resource, links, a structured value and a progress-reporting call.
    void checkEverything(ToolServerClient *client)
    {
        // A failed ASSERT here returns from checkEverything only; the calling test carries on
        // unless it checks for fatal failures.
        ASSERT_EQ(client->state(), ToolServerClient::State::Ready) << client->lastError().toStdString();
        EXPECT_EQ(call(client, QStringLiteral("echo"), {{"message", "hi"}}).text(), QStringLiteral("Echo: hi"));
        EXPECT_EQ(call(client, QStringLiteral("get-sum"), {{"a", 2}, {"b", 5}}).text(),
                  QStringLiteral("The sum of 2 and 5 is 7."));

        const ToolCallResult image = call(client, QStringLiteral("get-tiny-image"), {});
        bool sawPng = false;
        for (const ToolCallResult::Item &item : image.content)
            sawPng |= item.kind == ContentKind::Image && item.data.startsWith("\x89PNG");
        EXPECT_TRUE(sawPng);

        const ToolCallResult resource = call(client, QStringLiteral("get-resource-reference"), {});
        EXPECT_TRUE(std::any_of(resource.content.cbegin(), resource.content.cend(), [](const auto &item) {
            return item.kind == ContentKind::Resource && !item.uri.isEmpty();
        }));
        const ToolCallResult links = call(client, QStringLiteral("get-resource-links"), {{"count", 2}});
        EXPECT_EQ(std::count_if(links.content.cbegin(), links.content.cend(),
                                [](const auto &item) { return item.kind == ContentKind::ResourceLink; }),
                  2);
        const ToolCallResult weather =
            call(client, QStringLiteral("get-structured-content"), {{"location", "Chicago"}});
        EXPECT_TRUE(weather.structuredContent.contains(QStringLiteral("temperature")));

        ToolRequest *operation =
            client->callTool(QStringLiteral("trigger-long-running-operation"), {{"duration", 1}, {"steps", 4}});
        int reports = 0;
        QObject::connect(operation, &ToolRequest::progress, [&] { ++reports; });
        // Blocks until the request completes, letting the progress connection above count reports
        // meanwhile.
        const ToolCallResult done = QCoro::waitFor(ToolServerClient::callResult(operation));
        EXPECT_GE(reports, 2);
        EXPECT_FALSE(done.isError);
    }

    QProcess m_httpServer;
};

TEST_F(ReferenceServersTest, EverythingOverStdio)
{
    ToolServerClient *client = makeClient(everythingStdio());
    startClient(client);
    checkEverything(client);
    // Raw protocol requests, checked only over stdio, must each list at least one resource and one
    // prompt.
    const QJsonObject resources = QCoro::waitFor(client->request(QStringLiteral("resources/list")));
    EXPECT_FALSE(resources.value("resources").toArray().isEmpty());
    const QJsonObject prompts = QCoro::waitFor(client->request(QStringLiteral("prompts/list")));
    EXPECT_FALSE(prompts.value("prompts").toArray().isEmpty());
}

TEST_F(ReferenceServersTest, EverythingOverStreamableHttp)
{
    ToolServerConfig config;
    config.name = QStringLiteral("everything-http");
    config.transport = ToolServerConfig::Transport::StreamableHttp;
    ASSERT_NO_FATAL_FAILURE(startEverythingHttp(QStringLiteral("streamableHttp"), QStringLiteral("/mcp"), &config.url));
    ToolServerClient *client = makeClient(config);
    startClient(client);
    checkEverything(client);
}

TEST_F(ReferenceServersTest, EverythingOverTheOlderSseTransport)
{
    ToolServerConfig config;
    config.name = QStringLiteral("everything-sse");
    config.transport = ToolServerConfig::Transport::LegacySse;
    ASSERT_NO_FATAL_FAILURE(startEverythingHttp(QStringLiteral("sse"), QStringLiteral("/sse"), &config.url));
    ToolServerClient *client = makeClient(config);
    startClient(client);
    ASSERT_EQ(client->state(), ToolServerClient::State::Ready) << client->lastError().toStdString();
    EXPECT_EQ(call(client, QStringLiteral("echo"), {{"message", "old"}}).text(), QStringLiteral("Echo: old"));
}

// A 60-step operation is cancelled once its first progress report arrives; the request must end
// with the error "cancelled" and the same client must still answer an echo.
TEST_F(ReferenceServersTest, CancellingALongOperationLeavesTheServerUsable)
{
    ToolServerClient *client = makeClient(everythingStdio());
    ASSERT_TRUE(startClient(client));
    ToolRequest *operation =
        client->callTool(QStringLiteral("trigger-long-running-operation"), {{"duration", 30}, {"steps", 60}});
    int reports = 0;
    QObject::connect(operation, &ToolRequest::progress, [&] { ++reports; });
    QTRY_VERIFY_WITH_TIMEOUT(reports >= 1, 20000);
    client->cancel(operation);
    EXPECT_EQ(operation->error(), QStringLiteral("cancelled"));
    EXPECT_EQ(call(client, QStringLiteral("echo"), {{"message", "still here"}}).text(),
              QStringLiteral("Echo: still here"));
}

// The pids of our own children whose command line mentions `needle`.
QList<qint64> childrenRunning(const QByteArray &needle)
{
    QList<qint64> found;
    const QString parent = QString::number(QCoreApplication::applicationPid());
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!stat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly))
            continue;
        // In /proc/<pid>/stat the command name is closed by ')', followed by the state and then
        // the parent pid, so field 1 of what follows is the parent pid.
        const QList<QByteArray> fields = stat.readAll().split(')').value(1).trimmed().split(' ');
        // Only direct children of this test process count, and only those whose command line
        // contains needle.
        if (fields.value(1) == parent.toUtf8() && cmdline.readAll().contains(needle))
            found << entry.toLongLong();
    }
    return found;
}

TEST_F(ReferenceServersTest, AKilledServerIsShownFailedAndRestarted)
{
    // A single short pause replaces the client's restart pauses; the empty list at the end undoes
    // it for later tests.
    ToolServerClient::setRestartPausesForTesting({100});
    ToolServerClient *client = makeClient(everythingStdio());
    ASSERT_TRUE(startClient(client));
    const QList<qint64> pids = childrenRunning("server-everything");
    // Exactly one matching child is needed so the kill below hits the server this client started.
    ASSERT_EQ(pids.size(), 1);
    QSignalSpy states(client, &ToolServerClient::stateChanged);
    ::kill(static_cast<pid_t>(pids.first()), SIGKILL);
    // The first state change after the kill must be Failed, then the client must reach Ready again
    // on its own and answer an echo.
    QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty(), 20000);
    EXPECT_EQ(states.first().first().value<ToolServerClient::State>(), ToolServerClient::State::Failed);
    QTRY_COMPARE_WITH_TIMEOUT(client->state(), ToolServerClient::State::Ready, 20000);
    EXPECT_EQ(call(client, QStringLiteral("echo"), {{"message", "again"}}).text(), QStringLiteral("Echo: again"));
    ToolServerClient::setRestartPausesForTesting({});
}

// The filesystem server is given only this temporary folder: listing and reading inside it must
// work, while reading a file elsewhere must fail.
TEST_F(ReferenceServersTest, FilesystemServerReadsOnlyItsFolder)
{
    QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("hello from a file");
    file.close();
    ToolServerConfig config;
    config.name = QStringLiteral("files");
    config.command = nodeProgram();
    config.arguments = {peer(QStringLiteral("server-filesystem/dist/index.js")), folder.path()};
    ToolServerClient *client = makeClient(config);
    ASSERT_TRUE(startClient(client)) << client->lastError().toStdString();
    EXPECT_TRUE(call(client, QStringLiteral("list_directory"), {{"path", folder.path()}})
                    .text()
                    .contains(QStringLiteral("notes.txt")));
    EXPECT_EQ(call(client, QStringLiteral("read_text_file"), {{"path", file.fileName()}}).text(),
              QStringLiteral("hello from a file"));
    // /etc/hostname lies outside the served folder, so the call must come back as an error result
    // instead of the file's text.
    const ToolCallResult outside = call(client, QStringLiteral("read_text_file"), {{"path", "/etc/hostname"}});
    EXPECT_TRUE(outside.isError) << outside.text().toStdString();
}

} // namespace
