// Replies through real proxy servers on loopback (tinyproxy for HTTP, microsocks for
// SOCKS5), the hosts that bypass them, their failures in plain words, and a certificate
// authority of our own for a local TLS server.
#include "LocalProxy.h"
#include "LogCapture.h"
#include "StandinFixture.h"
#include "TestProfile.h"

#include "core/i18n/TranslationController.h"
#include "core/network/NetworkCheck.h"
#include "core/network/NetworkRoutes.h"
#include "core/providers/OpenAIClient.h"
#include "core/providers/net/FailureCause.h"
#include "core/providers/net/HttpPolicy.h"
#include "core/settings/AppSetting.h"

#include <QCoro/QCoroTask>
#include <QNetworkReply>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

namespace {

const QString kPassword = QStringLiteral("Pr0xy-Secret-Word");

class ProxyServersTest : public StandinFixture
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("tinyproxy")).isEmpty())
            << "tinyproxy is installed by scripts/install-deps";
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("microsocks")).isEmpty())
            << "microsocks is installed by scripts/install-deps";
        StandinFixture::SetUp();
        AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("en_US"));
        m_translations.initTranslations();
        TranslationController::registerInstance(&m_translations);
        NetworkRoutes &routes = NetworkRoutes::instance();
        routes.install();
        routes.resetForTesting();
        routes.setEnvironmentForTesting(QProcessEnvironment());
        routes.watch(&m_network);
    }
    void TearDown() override
    {
        NetworkRoutes::instance().resetForTesting();
        TranslationController::registerInstance(nullptr);
    }

    // The stand-in is on loopback, which always goes direct; these tests send it through the
    // proxy as if it were a remote server, unless they test the bypass.
    static void treatLoopbackAsRemote() { NetworkRoutes::instance().setLocalDirectForTesting(false); }
    static void useProxy(const QString &url)
    {
        NetworkRoutes::instance().setGlobal({.mode = NetworkRoutes::Mode::Manual, .manual = ProxyAddress::parse(url)});
    }

    // One streamed reply of the stand-in's OpenAI-compatible provider.
    std::unique_ptr<StreamCollector> ask()
    {
        m_client = std::make_unique<OpenAIClient>(QStringLiteral("test-key"), url("/openai/v1"),
                                                  OpenAIClient::Headers{}, &m_network);
        auto collector = std::make_unique<StreamCollector>(
            m_client->createChatCompletionStream(R"({"model":"m","messages":[{"role":"user","content":"hi"}]})"));
        EXPECT_TRUE(collector->wait(30000));
        return collector;
    }
    QByteArray standinPort() const { return QByteArray::number(QUrl(url("/")).port()); }

    TestProfile m_profile;
    TranslationController m_translations;
    std::unique_ptr<OpenAIClient> m_client;
};

} // namespace

TEST_F(ProxyServersTest, AReplyStreamsThroughEachProxyAndTheProxysLogShowsIt)
{
    struct Case
    {
        const char *name;
        LocalProxy::Kind kind;
        bool fromEnvironment;
        QByteArray logged; // what the proxy's own log says it carried
    };
    const QByteArray target = "127.0.0.1:" + standinPort();
    const Case cases[] = {
        {"HTTP, set by hand", LocalProxy::Kind::Http, false, "POST http://" + target + "/openai/v1/chat/completions"},
        {"SOCKS5, set by hand", LocalProxy::Kind::Socks5, false, "connected to " + target},
        {"HTTP, from http_proxy in System mode", LocalProxy::Kind::Http, true,
         "POST http://" + target + "/openai/v1/chat/completions"},
    };
    treatLoopbackAsRemote();
    for (const Case &c : cases) {
        LocalProxy proxy;
        ASSERT_TRUE(proxy.start(c.kind)) << c.name;
        if (c.fromEnvironment) {
            QProcessEnvironment env;
            env.insert(QStringLiteral("http_proxy"), proxy.url());
            NetworkRoutes::instance().setEnvironmentForTesting(env);
            NetworkRoutes::instance().setGlobal({.mode = NetworkRoutes::Mode::System});
        } else {
            useProxy(proxy.url());
        }
        const auto reply = ask();
        EXPECT_EQ(reply->text(), QStringLiteral("Hello, world")) << c.name;
        EXPECT_EQ(reply->error(), QString()) << c.name;
        const QString expectedRoute =
            QStringLiteral("through the %1 proxy at 127.0.0.1:%2")
                .arg(c.kind == LocalProxy::Kind::Http ? QStringLiteral("HTTP") : QStringLiteral("SOCKS5"))
                .arg(proxy.port());
        EXPECT_EQ(NetworkRoutes::instance().describe(QUrl(url("/openai/v1"))), expectedRoute) << c.name;
        const NetworkCheck::Result check =
            QCoro::waitFor(NetworkCheck::run(&m_network, QUrl(url("/openai/v1/models"))));
        EXPECT_TRUE(check.reached) << c.name << ": " << check.text.toStdString();
        EXPECT_TRUE(check.text.contains(expectedRoute)) << check.text.toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return proxy.log().contains(c.logged); }, 5000)) << c.name << ":\n"
                                                                                           << proxy.log().toStdString();
    }
}

TEST_F(ProxyServersTest, AProxyThatAsksForCredentialsGetsThemAndNeverShowsThem)
{
    treatLoopbackAsRemote();
    for (const LocalProxy::Kind kind : {LocalProxy::Kind::Http, LocalProxy::Kind::Socks5}) {
        const char *name = kind == LocalProxy::Kind::Http ? "HTTP" : "SOCKS5";
        LocalProxy proxy;
        ASSERT_TRUE(proxy.start(kind, QStringLiteral("alice"), kPassword)) << name;
        LogCapture log;

        useProxy(proxy.url());
        const auto refused = ask();
        EXPECT_TRUE(refused->text().isEmpty()) << name;
        const QString asks = QStringLiteral("The proxy at 127.0.0.1:%1 asks for a user name and password, or "
                                            "refused the ones given (HTTP 407).")
                                 .arg(proxy.port());
        if (kind == LocalProxy::Kind::Http)
            EXPECT_EQ(refused->cause(), asks) << name;
        else // a SOCKS5 server that accepts no method without a password ends the handshake
            EXPECT_TRUE(refused->cause().startsWith(QStringLiteral("The proxy at 127.0.0.1:%1").arg(proxy.port())))
                << refused->cause().toStdString();

        useProxy(proxy.url(QStringLiteral("alice:wrong-") + kPassword));
        const auto wrong = ask();
        EXPECT_TRUE(wrong->text().isEmpty()) << name;
        if (kind == LocalProxy::Kind::Http) // tinyproxy answers a wrong password with its own 401 page, quoted
            EXPECT_TRUE(wrong->cause().contains(QStringLiteral("Generated by tinyproxy")))
                << wrong->cause().toStdString();
        else
            EXPECT_TRUE(wrong->cause().startsWith(QStringLiteral("The proxy at 127.0.0.1:%1").arg(proxy.port())))
                << name << ": " << wrong->cause().toStdString();

        useProxy(proxy.url(QStringLiteral("alice:") + kPassword));
        const auto accepted = ask();
        EXPECT_EQ(accepted->text(), QStringLiteral("Hello, world")) << name << ": " << accepted->cause().toStdString();

        for (const QString &text : {refused->error(), refused->cause(), wrong->error(), wrong->cause()})
            EXPECT_FALSE(text.contains(kPassword)) << name << ": " << text.toStdString();
        EXPECT_FALSE(log.lines().join(QLatin1Char('\n')).contains(kPassword)) << name;
    }
}

TEST_F(ProxyServersTest, ADeadProxySaysWhichProxyRefused)
{
    treatLoopbackAsRemote();
    const quint16 dead = LocalProxy::freePort();
    ASSERT_NE(dead, 0);
    for (const char *scheme : {"http", "socks5"}) {
        useProxy(QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(dead));
        const auto reply = ask();
        EXPECT_TRUE(reply->text().isEmpty()) << scheme;
        EXPECT_EQ(reply->cause(), QStringLiteral("The proxy at 127.0.0.1:%1 refused the connection.").arg(dead))
            << scheme;
        EXPECT_TRUE(m_server.requests().empty()) << scheme;
    }
}

// With a proxy that is not there, each of these still reaches the stand-in, so it went direct.
TEST_F(ProxyServersTest, LoopbackNoProxyAndADirectModelBypassTheProxy)
{
    const quint16 dead = LocalProxy::freePort();
    ASSERT_NE(dead, 0);
    struct Case
    {
        const char *name;
        std::function<void()> arrange;
    };
    const QString origin = NetworkRoutes::originOf(QUrl(url("/openai/v1")));
    const Case cases[] = {
        {"a loopback server", [] {}},
        {"NO_PROXY in the environment",
         [] {
             treatLoopbackAsRemote();
             QProcessEnvironment env;
             env.insert(QStringLiteral("NO_PROXY"), QStringLiteral("127.0.0.1"));
             NetworkRoutes::instance().setEnvironmentForTesting(env);
         }},
        {"the model's route is Direct",
         [origin] {
             treatLoopbackAsRemote();
             NetworkRoutes::instance().setModelRules({{origin, {.route = NetworkRoutes::ModelRoute::Direct}}});
         }},
        {"--no-proxy for this call",
         [] {
             treatLoopbackAsRemote();
             NetworkRoutes::instance().setOneCall(std::nullopt, true);
         }},
    };
    for (const Case &c : cases) {
        NetworkRoutes::instance().resetForTesting();
        NetworkRoutes::instance().setEnvironmentForTesting(QProcessEnvironment());
        useProxy(QStringLiteral("http://127.0.0.1:%1").arg(dead));
        c.arrange();
        m_server.clearRequests();
        const auto reply = ask();
        EXPECT_EQ(reply->text(), QStringLiteral("Hello, world")) << c.name << ": " << reply->cause().toStdString();
        EXPECT_EQ(m_server.requests().size(), 1u) << c.name;
        EXPECT_TRUE(NetworkRoutes::instance().describe(QUrl(url("/openai/v1"))).startsWith(QStringLiteral("directly")))
            << c.name;
    }
}

namespace {

// A CA and a certificate for 127.0.0.1 signed by it, made with the openssl tool.
struct TestAuthority
{
    QTemporaryDir dir;
    QString caFile() const { return dir.filePath(QStringLiteral("ca.pem")); }
    QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }

    bool make()
    {
        auto run = [&](const QStringList &args) {
            QProcess openssl;
            openssl.setWorkingDirectory(dir.path());
            openssl.setProcessChannelMode(QProcess::MergedChannels);
            openssl.start(QStringLiteral("openssl"), args);
            const bool ok = openssl.waitForFinished(30000) && openssl.exitCode() == 0;
            if (!ok)
                ADD_FAILURE() << openssl.readAll().toStdString();
            return ok;
        };
        QFile ext(path("ext.cnf"));
        if (!ext.open(QIODevice::WriteOnly))
            return false;
        ext.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
        ext.close();
        const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        return run(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                   QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                               QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                               QStringLiteral("-subj"), QStringLiteral("/CN=Velmora Test Authority"),
                               QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                               QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign")}) &&
               run(QStringList{QStringLiteral("req")} + ec +
                   QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                               QStringLiteral("server.csr"), QStringLiteral("-subj"),
                               QStringLiteral("/CN=127.0.0.1")}) &&
               run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
                    QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                    QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), QStringLiteral("server.pem"),
                    QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
                    QStringLiteral("ext.cnf")});
    }
};

// A loopback HTTPS server answering "ok" to every request.
class TlsServer
{
public:
    bool start(const TestAuthority &authority)
    {
        QFile cert(authority.path("server.pem"));
        QFile key(authority.path("server.key"));
        if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
            return false;
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setLocalCertificate(QSslCertificate(cert.readAll(), QSsl::Pem));
        conf.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec, QSsl::Pem));
        m_server.setSslConfiguration(conf);
        QObject::connect(&m_server, &QTcpServer::pendingConnectionAvailable, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    if (socket->readAll().isEmpty())
                        return;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        m_server.setProxy(QNetworkProxy::NoProxy);
        return m_server.listen(QHostAddress::LocalHost, 0);
    }
    QUrl url() const { return QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(m_server.serverPort())); }

private:
    QSslServer m_server;
};

struct Fetched
{
    int status = 0;
    QString cause;
};

Fetched fetch(QNetworkAccessManager &network, const QNetworkRequest &request)
{
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    EXPECT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, 30000));
    Fetched out;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError)
        out.cause = FailureCause::ofReply(reply.get());
    return out;
}

} // namespace

TEST_F(ProxyServersTest, AnAuthorityOfOurOwnIsTrustedWhereItIsSetAndNowhereElse)
{
    TestAuthority authority;
    ASSERT_TRUE(authority.make());
    TlsServer server, other;
    ASSERT_TRUE(server.start(authority));
    ASSERT_TRUE(other.start(authority));
    const QUrl address = server.url();
    const QString untrusted = QStringLiteral("Could not connect securely to 127.0.0.1:%1: its certificate is signed by "
                                             "an authority this computer does not trust.")
                                  .arg(address.port());

    // The system's trust alone refuses it, and says where to add the authority.
    Fetched plain = fetch(m_network, HttpPolicy::keyedRequest(address));
    EXPECT_EQ(plain.status, 0);
    EXPECT_TRUE(plain.cause.startsWith(untrusted)) << plain.cause.toStdString();
    EXPECT_TRUE(plain.cause.contains(QStringLiteral("Settings → Network"))) << plain.cause.toStdString();

    // The model's own authority: for its server only (another port is another server).
    NetworkRoutes::instance().setModelRules(
        {{NetworkRoutes::originOf(address),
          {.route = NetworkRoutes::ModelRoute::Inherit, .caFile = authority.caFile()}}});
    const Fetched own = fetch(m_network, HttpPolicy::keyedRequest(address));
    EXPECT_EQ(own.status, 200) << own.cause.toStdString();
    EXPECT_TRUE(
        fetch(m_network, HttpPolicy::keyedRequest(other.url()))
            .cause.startsWith(
                QStringLiteral("Could not connect securely to 127.0.0.1:%1: its certificate is signed by an authority")
                    .arg(other.url().port())));
    NetworkRoutes::instance().setModelRules({});

    // The global authority: every request.
    NetworkRoutes::instance().setGlobal({.caFile = authority.caFile()});
    const Fetched global = fetch(m_network, QNetworkRequest(address));
    EXPECT_EQ(global.status, 200) << global.cause.toStdString();
    const NetworkCheck::Result check = QCoro::waitFor(NetworkCheck::run(&m_network, address));
    EXPECT_TRUE(check.reached) << check.text.toStdString();
    EXPECT_EQ(check.text, QStringLiteral("127.0.0.1:%1 answered (HTTP 200); the request went directly (a local "
                                         "address never goes through a proxy).")
                              .arg(address.port()));

    NetworkRoutes::instance().setGlobal({});
    EXPECT_TRUE(fetch(m_network, QNetworkRequest(address)).cause.startsWith(untrusted)) << "removed again";

    QString error;
    EXPECT_TRUE(NetworkRoutes::readCaFile(authority.path("ext.cnf"), &error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("settings.network.ca_error.not_pem"));
    EXPECT_TRUE(NetworkRoutes::readCaFile(authority.path("absent.pem"), &error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("settings.network.ca_error.missing"));
}
