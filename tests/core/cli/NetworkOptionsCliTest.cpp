// velmora-cli's network options for one call: a proxy it really uses (a dead one says so
// by name), refused options with their reason and no password, an extra authority file.
#include "TestProfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct ProxyCliRun
{
    int exitCode = -1;
    QString out, err;
};

ProxyCliRun runProxyCli(const QStringList &args)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELMORA_API_KEY"), QStringLiteral("sk-cli-test"));
    for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy"}) {
        env.remove(QString::fromLatin1(name));
        env.remove(QString::fromLatin1(name).toUpper());
    }
    process.setProcessEnvironment(env);
    process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/velmora-cli"), args);
    EXPECT_TRUE(process.waitForStarted(10000));
    EXPECT_TRUE(process.waitForFinished(30000));
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

quint16 closedLoopbackPort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}

} // namespace

TEST(NetworkOptionsCli, AOneCallProxyCarriesTheRequestAndADeadOneIsNamed)
{
    TestProfile profile;
    const quint16 dead = closedLoopbackPort();
    ASSERT_NE(dead, 0);
    // A documentation address (never reached: the request stops at the proxy on loopback).
    const QStringList ask{QStringLiteral("ask"),
                          QStringLiteral("--type"),
                          QStringLiteral("openai"),
                          QStringLiteral("--base-url"),
                          QStringLiteral("http://203.0.113.9/v1"),
                          QStringLiteral("--model-id"),
                          QStringLiteral("m"),
                          QStringLiteral("Hi")};
    for (const char *scheme : {"http", "socks5"}) {
        const ProxyCliRun r =
            runProxyCli(QStringList{QStringLiteral("--proxy"),
                                    QStringLiteral("%1://u:Cli-Secret-7@127.0.0.1:%2").arg(scheme).arg(dead)} +
                        ask);
        EXPECT_EQ(r.exitCode, 1) << scheme << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("The proxy at 127.0.0.1:%1 refused the connection.").arg(dead)))
            << scheme << ": " << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral("Cli-Secret-7"))) << r.err.toStdString();
    }
}

TEST(NetworkOptionsCli, RefusedOptionsSayWhyWithoutThePassword)
{
    TestProfile profile;
    QFile notPem(profile.root() + QStringLiteral("/not.pem"));
    ASSERT_TRUE(notPem.open(QIODevice::WriteOnly));
    notPem.write("not a certificate");
    notPem.close();
    struct Case
    {
        QStringList args;
        const char *reason;
    };
    const Case cases[] = {
        {{QStringLiteral("--proxy"), QStringLiteral("ftp://u:Cli-Secret-8@proxy:21")},
         "--proxy: Use an address that starts with http:// or socks5://"},
        {{QStringLiteral("--proxy"), QStringLiteral("http://u:Cli-Secret-8@proxy")}, "--proxy: Add the proxy's port"},
        {{QStringLiteral("--proxy")}, "--proxy needs a value"},
        {{QStringLiteral("--proxy"), QStringLiteral("http://p:1"), QStringLiteral("--no-proxy")}, "exclude each other"},
        {{QStringLiteral("--ca-file"), notPem.fileName()}, "The file holds no PEM certificate"},
    };
    for (const Case &c : cases) {
        const ProxyCliRun r = runProxyCli(QStringList{QStringLiteral("models")} + c.args);
        EXPECT_EQ(r.exitCode, 2) << c.reason;
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.reason))) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral("Cli-Secret-8"))) << r.err.toStdString();
    }
    const ProxyCliRun listed = runProxyCli({QStringLiteral("--no-proxy"), QStringLiteral("models")});
    EXPECT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    EXPECT_TRUE(listed.out.contains(QStringLiteral("GPT-5 Mini")));
}
