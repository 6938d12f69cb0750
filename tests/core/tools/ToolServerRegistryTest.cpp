// The file of configured tool servers and the mcp.json import: secrets stay out of the
// file, the file is private, and a file we cannot read is never lost.
#include "TestProfile.h"

#include "core/platform/SecretStore.h"
#include "core/tools/ToolServerManager.h"
#include "core/tools/ToolServerRegistry.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

const QByteArray kMcpJson = R"({"mcpServers": {
  "github": {"command": "npx", "args": ["-y", "some-server"], "env": {"GITHUB_TOKEN": "ghp-secret-value-1"}},
  "remote": {"url": "https://tools.example.test/mcp", "headers": {"Authorization": "Bearer remote-secret-2"}},
  "old": {"type": "sse", "url": "http://127.0.0.1:9/sse"},
  "broken": {"args": ["no command"]},
  "bad name/../x": {"command": "true"}
}})";

class ToolServerRegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SecretStore::setFileOnly(true);
        SecretStore::instance().resetForTesting();
        QCoro::waitFor(SecretStore::instance().load());
    }
    TestProfile m_profile;
};

TEST_F(ToolServerRegistryTest, ImportKeepsSecretsOutOfThePrivateFile)
{
    ToolServerRegistry registry(ToolServerRegistry::defaultPath());
    ASSERT_TRUE(registry.load());
    QStringList skipped;
    const QStringList names = registry.importMcpJson(kMcpJson, &skipped);
    EXPECT_EQ(names, (QStringList{"github", "old", "remote"}));
    ASSERT_EQ(skipped.size(), 2) << skipped.join(" | ").toStdString();
    EXPECT_TRUE(skipped.at(0).startsWith(QStringLiteral("bad name/../x: The name must be")));
    EXPECT_EQ(skipped.at(1), QStringLiteral("broken: Enter the command that starts the server."));

    QFile file(registry.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    EXPECT_FALSE(stored.contains("ghp-secret-value-1"));
    EXPECT_FALSE(stored.contains("remote-secret-2"));
    EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);

    // A fresh reader sees the servers; the values come from the secret store.
    ToolServerRegistry again(registry.filePath());
    ASSERT_TRUE(again.load());
    const ToolServerConfig github = ToolServerRegistry::withSecrets(again.server(QStringLiteral("github")));
    EXPECT_EQ(github.command, QStringLiteral("npx"));
    EXPECT_EQ(github.arguments, (QStringList{"-y", "some-server"}));
    EXPECT_EQ(github.environment.value(QStringLiteral("GITHUB_TOKEN")), QStringLiteral("ghp-secret-value-1"));
    const ToolServerConfig remote = ToolServerRegistry::withSecrets(again.server(QStringLiteral("remote")));
    EXPECT_EQ(remote.transport, ToolServerConfig::Transport::StreamableHttp);
    EXPECT_EQ(remote.headers.value(QStringLiteral("Authorization")), QStringLiteral("Bearer remote-secret-2"));
    EXPECT_EQ(again.server(QStringLiteral("old")).transport, ToolServerConfig::Transport::LegacySse);
    EXPECT_TRUE(github.enabled);

    // Importing a name again replaces it; removing a server drops its secrets.
    again.importMcpJson(R"({"mcpServers": {"github": {"command": "gh-server"}}})");
    EXPECT_EQ(again.server(QStringLiteral("github")).command, QStringLiteral("gh-server"));
    EXPECT_FALSE(SecretStore::instance().contains(ToolServerRegistry::secretName(
        QStringLiteral("github"), QStringLiteral("env"), QStringLiteral("GITHUB_TOKEN"))));
    ASSERT_TRUE(again.remove(QStringLiteral("remote")));
    EXPECT_FALSE(SecretStore::instance().contains(ToolServerRegistry::secretName(
        QStringLiteral("remote"), QStringLiteral("header"), QStringLiteral("Authorization"))));
}

TEST_F(ToolServerRegistryTest, TextThatIsNoMcpJsonIsRefusedWithAReason)
{
    ToolServerRegistry registry(ToolServerRegistry::defaultPath());
    registry.load();
    const std::pair<QByteArray, std::string> cases[] = {
        {"not json", "The text is not JSON"},
        {R"({"servers": {}})", "The text has no \"mcpServers\" object."},
    };
    for (const auto &[text, reason] : cases) {
        try {
            registry.importMcpJson(text);
            ADD_FAILURE() << text.constData();
        } catch (const std::runtime_error &error) {
            EXPECT_EQ(std::string(error.what()).rfind(reason, 0), 0u) << error.what();
        }
    }
    EXPECT_TRUE(registry.servers().isEmpty());
    EXPECT_FALSE(QFile::exists(registry.filePath()));
}

TEST_F(ToolServerRegistryTest, ADamagedFileIsKeptAsideBeforeTheNextSave)
{
    const QString path = ToolServerRegistry::defaultPath();
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\"servers\": [ {\"name\": \"mine\", ");
    }
    ToolServerRegistry registry(path);
    EXPECT_FALSE(registry.load());
    EXPECT_TRUE(registry.loadError().contains(QStringLiteral("is damaged")));
    ToolServerConfig config;
    config.name = QStringLiteral("new");
    config.command = QStringLiteral("true");
    ASSERT_TRUE(registry.put(config));
    QFile kept(path + QStringLiteral(".bad"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("{\"servers\": [ {\"name\": \"mine\", "));
}

TEST_F(ToolServerRegistryTest, TheManagerMakesClientsForEnabledServersAndDropsChangedOnes)
{
    ToolServerRegistry registry(ToolServerRegistry::defaultPath());
    registry.load();
    QNetworkAccessManager network;
    ToolServerManager manager(&registry, &network);
    ToolServerConfig config;
    config.name = QStringLiteral("s");
    config.command = QStringLiteral("true");
    ASSERT_TRUE(registry.put(config));
    ToolServerClient *first = manager.client(QStringLiteral("s"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(manager.client(QStringLiteral("s")), first);

    // A tool switch keeps the client; a new argument replaces it; disabling removes it.
    ASSERT_TRUE(registry.setToolEnabled(QStringLiteral("s"), QStringLiteral("t"), false));
    EXPECT_EQ(manager.existingClient(QStringLiteral("s")), first);
    config.arguments = {QStringLiteral("--flag")};
    ASSERT_TRUE(registry.put(config));
    EXPECT_EQ(manager.existingClient(QStringLiteral("s")), nullptr);
    EXPECT_NE(manager.client(QStringLiteral("s")), nullptr);
    ASSERT_TRUE(registry.setEnabled(QStringLiteral("s"), false));
    EXPECT_EQ(manager.client(QStringLiteral("s")), nullptr);
    EXPECT_EQ(manager.client(QStringLiteral("unknown")), nullptr);
}

} // namespace
