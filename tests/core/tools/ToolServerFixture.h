#pragma once

#include "TestProfile.h"

#include "core/tools/ToolServerClient.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <memory>

// Servers for the tool tests: the fake server of tests/data/tools (node), and the
// reference servers the install script puts in tests/peers/node_modules.
class ToolServerFixture : public ::testing::Test
{
protected:
    static QString nodeProgram() { return QStandardPaths::findExecutable(QStringLiteral("node")); }
    static QString peer(const QString &relative)
    {
        return QStringLiteral(VELMORA_SOURCE_DIR "/tests/peers/node_modules/@modelcontextprotocol/") + relative;
    }
    static QString fakeServerScript() { return QStringLiteral(VELMORA_TEST_DATA_DIR "/tools/fake-tool-server.js"); }

    void SetUp() override
    {
        ASSERT_FALSE(nodeProgram().isEmpty()) << "node is needed for the tool server tests";
        ASSERT_TRUE(QFileInfo::exists(peer(QStringLiteral("server-everything/dist/index.js"))))
            << "the reference servers are missing: run scripts/install-deps";
    }

    static ToolServerConfig fakeServer(const QString &mode, int timeoutSeconds = 10)
    {
        ToolServerConfig config;
        config.name = QStringLiteral("fake-") + mode;
        config.command = nodeProgram();
        config.arguments = {fakeServerScript(), mode};
        config.timeoutSeconds = timeoutSeconds;
        return config;
    }

    static ToolServerConfig everythingStdio()
    {
        ToolServerConfig config;
        config.name = QStringLiteral("everything");
        config.command = nodeProgram();
        config.arguments = {peer(QStringLiteral("server-everything/dist/index.js")), QStringLiteral("stdio")};
        return config;
    }

    static quint16 freePort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    ToolServerClient *makeClient(const ToolServerConfig &config)
    {
        m_clients.push_back(std::make_unique<ToolServerClient>(config, &m_network));
        return m_clients.back().get();
    }

    static bool startClient(ToolServerClient *client) { return QCoro::waitFor(client->start()); }

    // The result of a call, or the error text in `error`.
    static ToolCallResult call(ToolServerClient *client, const QString &tool, const QJsonObject &arguments,
                               QString *error = nullptr)
    {
        return QCoro::waitFor([](ToolServerClient *client, QString tool, QJsonObject arguments,
                                 QString *error) -> QCoro::Task<ToolCallResult> {
            try {
                co_return co_await ToolServerClient::callResult(client->callTool(tool, arguments));
            } catch (const ToolError &failure) {
                if (error)
                    *error = failure.text();
                co_return ToolCallResult{};
            }
        }(client, tool, arguments, error));
    }

    TestProfile m_profile;
    QNetworkAccessManager m_network;
    std::vector<std::unique_ptr<ToolServerClient>> m_clients;
};
