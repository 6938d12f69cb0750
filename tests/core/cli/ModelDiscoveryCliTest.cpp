// velmora-cli models discover and models test against the stand-in: what they print and
// their exit codes.
#include "ModelLists.h"
#include "StandinServer.h"
#include "StandinService.h"
#include "TestProfile.h"

#include "core/settings/AppSetting.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// Captures one CLI run: its exit code and its standard output and error decoded as UTF-8. The
// tests compare these texts exactly or by substring.
struct DiscoverResult
{
    int code = -1;
    QString out;
    QString err;
};

class ModelDiscoveryCli : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_binary = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/velmora-cli");
        ASSERT_TRUE(QFileInfo::exists(m_binary)) << m_binary.toStdString();
        m_service.install(m_server);
        ASSERT_TRUE(m_server.start());
    }

    // Runs the CLI to completion against this test's own profile directories and an English
    // locale. Any inherited VELMORA_API_KEY is removed first, so a key reaches the child only when
    // apiKey is non-empty. Runs without one exercise the keyless paths. Settings are reloaded
    // afterwards because the child may have rewritten them.
    DiscoverResult run(const QStringList &args, const QString &apiKey = {})
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELMORA_SUPPORT_DIR"), m_profile.supportDir());
        env.insert(QStringLiteral("VELMORA_CONFIG_DIR"), m_profile.configDir());
        env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
        env.remove(QStringLiteral("VELMORA_API_KEY"));
        if (!apiKey.isEmpty())
            env.insert(QStringLiteral("VELMORA_API_KEY"), apiKey);
        process.setProcessEnvironment(env);
        process.start(m_binary, args);
        EXPECT_TRUE(process.waitForFinished(30000));
        AppSetting::reloadForTesting();
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    QString url(const std::string &path) const { return QString::fromStdString(m_server.baseUrl() + path); }

    TestProfile m_profile;
    QString m_binary;
    StandinService m_service;
    StandinServer m_server;
};

} // namespace

TEST_F(ModelDiscoveryCli, DiscoverListsOneModelPerLineOrSaysWhyNot)
{
    const QString base = url("/openai/v1");
    DiscoverResult r = run({"models", "discover", "--type", "openai", "--base-url", base}, QStringLiteral("test-key"));
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              QStringList({base + "\topenai\tgpt-4o-mini", base + "\topenai\tgpt-4o", base + "\topenai\to3-mini"}));

    // A refused key gives exit code 1 and nothing on standard output. The message on standard
    // error states the HTTP 401 refusal and must not echo the key.
    r = run({"models", "discover", "--type", "openai", "--base-url", base}, QStringLiteral("wrong-key"));
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_TRUE(r.err.contains(QStringLiteral("The server refused the API key (HTTP 401)."))) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("wrong-key")));

    // A kind that offers no model list fails with exit code 1 and says why.
    r = run({"models", "discover", "--type", "cloudflare", "--base-url", url("/cloudflare")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("offers no model list"))) << r.err.toStdString();

    // Wrong usage: an unknown kind, a kind without its URL.
    EXPECT_EQ(run({"models", "discover", "--type", "nonsense", "--base-url", base}).code, 2);
    EXPECT_EQ(run({"models", "discover", "--type", "openai"}).code, 2);
}

TEST_F(ModelDiscoveryCli, TestSendsOneShortRequestToAStoredModel)
{
    auto add = [this](const QString &key) {
        const DiscoverResult added = run({"models", "add", "--type", "openai", "--base-url", url("/openai/v1"),
                                          "--model-id", "gpt-4o", "--name", "Mine"},
                                         key);
        EXPECT_EQ(added.code, 0) << added.err.toStdString();
        return added.out.trimmed();
    };
    const QString good = add(QStringLiteral("test-key"));
    const QString bad = add(QStringLiteral("not-the-key"));

    DiscoverResult r = run({"models", "test", good});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("It works: the first token came after "))) << r.out.toStdString();
    const auto posts = m_server.requests();
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.back().path, "/openai/v1/chat/completions");

    // The model stored with the refused key fails with exit code 1. Its message puts the
    // does-not-work line before the refusal.
    r = run({"models", "test", bad});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("It does not work. The server refused the API key (HTTP 401).")))
        << r.err.toStdString();

    // An id that matches no stored model fails with exit code 1.
    r = run({"models", "test", QStringLiteral("custom_no_such_model")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("no model with id"))) << r.err.toStdString();
}

TEST_F(ModelDiscoveryCli, DiscoverWithoutAKindFindsTheLocalServerOnOllamasPort)
{
    // Discovery with no kind probes the fixed local port 11434. The test is skipped rather than
    // failed when something else already holds that port.
    LocalModelServer local;
    if (!local.start(11434))
        GTEST_SKIP() << "port 11434 is taken on this machine";
    const DiscoverResult r = run({"models", "discover"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const char *id : {"llama3.2:3b", "qwen2.5:7b", "mistral:latest"})
        EXPECT_TRUE(lines.contains(QStringLiteral("http://127.0.0.1:11434/v1\topenai\t") + QLatin1String(id)))
            << r.out.toStdString();
}
