// How a request leaves: proxy addresses as the form takes them, the hosts that always go
// direct, the order of the route decisions, and the stored settings.
#include "TestProfile.h"

#include "core/catalogue/AIModel.h"
#include "core/network/BypassRules.h"
#include "core/network/NetworkRoutes.h"
#include "core/network/NetworkSettings.h"
#include "core/network/ProxyAddress.h"
#include "core/platform/SecretStore.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

class RoutesTest : public ::testing::Test
{
protected:
    void SetUp() override { NetworkRoutes::instance().resetForTesting(); }
    void TearDown() override { NetworkRoutes::instance().resetForTesting(); }

    static QString routeOf(const char *url) { return describe(NetworkRoutes::instance().routeFor(QUrl(url))); }
    // "direct" or "http host:port" / "socks5 host:port" with credentials when set.
    static QString describe(const NetworkRoutes::Route &route)
    {
        if (route.direct())
            return QStringLiteral("direct");
        QString out =
            route.proxy.type() == QNetworkProxy::Socks5Proxy ? QStringLiteral("socks5 ") : QStringLiteral("http ");
        out += NetworkRoutes::address(route.proxy);
        if (!route.proxy.user().isEmpty())
            out += QStringLiteral(" as ") + route.proxy.user() + QLatin1Char(':') + route.proxy.password();
        return out;
    }
    static QProcessEnvironment environment(std::initializer_list<std::pair<const char *, const char *>> vars)
    {
        QProcessEnvironment env;
        for (const auto &[name, value] : vars)
            env.insert(QString::fromLatin1(name), QString::fromLatin1(value));
        return env;
    }
    static ProxyAddress proxy(const char *url) { return *ProxyAddress::parse(QString::fromLatin1(url)); }

    TestProfile profile;
};

} // namespace

TEST(ProxyAddressTest, TheFormTakesHttpAndSocks5WithAPortAndRefusesTheRest)
{
    struct Case
    {
        const char *text;
        const char *url; // "" when refused
        const char *user;
        const char *password;
        const char *error;
    };
    const Case cases[] = {
        {"http://proxy.corp:3128", "http://proxy.corp:3128", "", "", ""},
        {" socks5://10.1.2.3:1080 ", "socks5://10.1.2.3:1080", "", "", ""},
        {"http://al%40ice:p%3Ass@proxy:8080/", "http://proxy:8080", "al@ice", "p:ss", ""},
        {"socks5://[::1]:1080", "socks5://[::1]:1080", "", "", ""},
        {"", "", "", "", "settings.network.proxy_error.empty"},
        {"http://proxy corp:3128", "", "", "", "settings.network.proxy_error.spaces"},
        {"ftp://proxy:21", "", "", "", "settings.network.proxy_error.scheme"},
        {"proxy:3128", "", "", "", "settings.network.proxy_error.scheme"},
        {"https://proxy:3128", "", "", "", "settings.network.proxy_error.scheme"},
        {"http://proxy", "", "", "", "settings.network.proxy_error.port"},
        {"http://:3128", "", "", "", "settings.network.proxy_error.host"},
        {"http://proxy:3128/path", "", "", "", "settings.network.proxy_error.path"},
    };
    for (const Case &c : cases) {
        QString error;
        const std::optional<ProxyAddress> parsed = ProxyAddress::parse(QString::fromUtf8(c.text), &error);
        if (*c.url) {
            ASSERT_TRUE(parsed) << c.text << " " << error.toStdString();
            EXPECT_EQ(parsed->url(), QString::fromUtf8(c.url)) << c.text;
            EXPECT_EQ(parsed->user, QString::fromUtf8(c.user)) << c.text;
            EXPECT_EQ(parsed->password, QString::fromUtf8(c.password)) << c.text;
        } else {
            EXPECT_FALSE(parsed) << c.text;
            EXPECT_EQ(error, QString::fromUtf8(c.error)) << c.text;
        }
    }
}

TEST(BypassRulesTest, LocalHostsAreKnownByTheirNameAlone)
{
    const std::pair<const char *, bool> cases[] = {
        {"127.0.0.1", true},
        {"127.8.9.10", true},
        {"::1", true},
        {"[::1]", true},
        {"localhost", true},
        {"LOCALHOST.", true},
        {"api.localhost", true},
        {"10.20.30.40", true},
        {"172.16.0.1", true},
        {"172.31.255.255", true},
        {"172.32.0.1", false},
        {"192.168.1.5", true},
        {"169.254.10.1", true},
        {"fe80::1", true},
        {"fd12::5", true},
        {"::ffff:192.168.0.1", true},
        {"printer.local", true},
        {"8.8.8.8", false},
        {"api.openai.com", false},
        {"localhost.evil.com", false},
        {"2001:db8::1", false},
        {"", false},
    };
    for (const auto &[host, local] : cases)
        EXPECT_EQ(BypassRules::isLocal(QString::fromLatin1(host)), local) << host;
}

TEST(BypassRulesTest, NoProxyEntriesMatchDomainsAddressesRangesAndPorts)
{
    const BypassRules rules(
        QStringLiteral("example.com, .corp.net  203.0.113.7,198.51.100.0/24 api.test:8443 [2001:db8::1]"));
    struct Case
    {
        const char *host;
        int port;
        bool bypassed;
    };
    const Case cases[] = {
        {"example.com", 443, true},  {"api.example.com", 443, true}, {"notexample.com", 443, false},
        {"corp.net", 80, true},      {"git.corp.net", 80, true},     {"203.0.113.7", 443, true},
        {"203.0.113.8", 443, false}, {"198.51.100.200", 80, true},   {"198.51.101.1", 80, false},
        {"api.test", 8443, true},    {"api.test", 443, false},       {"2001:db8::1", 443, true},
        {"EXAMPLE.COM.", 443, true}, {"openai.com", 443, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rules.matches(QString::fromLatin1(c.host), c.port), c.bypassed) << c.host << ":" << c.port;
    EXPECT_TRUE(BypassRules(QStringLiteral("*")).matches(QStringLiteral("anything.org"), 443));
    EXPECT_FALSE(BypassRules(QString()).matches(QStringLiteral("anything.org"), 443));
}

TEST_F(RoutesTest, SystemModeReadsTheEnvironmentInEitherCaseAndLowerCaseWins)
{
    struct Case
    {
        const char *name;
        QProcessEnvironment env;
        const char *url;
        const char *route;
    };
    const Case cases[] = {
        {"nothing set", environment({}), "https://api.openai.com/v1", "direct"},
        {"HTTPS_PROXY", environment({{"HTTPS_PROXY", "http://proxy.corp:3128"}}), "https://api.openai.com/v1",
         "http proxy.corp:3128"},
        {"lower case first", environment({{"https_proxy", "http://lower:1"}, {"HTTPS_PROXY", "http://upper:2"}}),
         "https://api.openai.com/v1", "http lower:1"},
        {"http_proxy for http only", environment({{"http_proxy", "http://plain:3128"}}), "https://api.openai.com/v1",
         "direct"},
        {"http_proxy", environment({{"http_proxy", "http://plain:3128"}}), "http://api.example.org/v1",
         "http plain:3128"},
        {"ALL_PROXY as the fallback, SOCKS5 with credentials",
         environment({{"ALL_PROXY", "socks5://u:p@socks.corp:1080"}}), "https://api.openai.com/v1",
         "socks5 socks.corp:1080 as u:p"},
        {"host:port means HTTP", environment({{"HTTPS_PROXY", "proxy.corp:8080"}}), "https://a.org",
         "http proxy.corp:8080"},
        {"NO_PROXY", environment({{"HTTPS_PROXY", "http://proxy:1"}, {"NO_PROXY", "openai.com"}}),
         "https://api.openai.com/v1", "direct"},
        {"no_proxy misses", environment({{"HTTPS_PROXY", "http://proxy:1"}, {"no_proxy", "example.org"}}),
         "https://api.openai.com/v1", "http proxy:1"},
        {"a local server stays direct",
         environment({{"HTTPS_PROXY", "http://proxy:1"}, {"HTTP_PROXY", "http://proxy:1"}}),
         "http://127.0.0.1:11434/v1", "direct"},
        {"an unreadable variable is no proxy", environment({{"HTTPS_PROXY", "http://bad host:1"}}), "https://a.org",
         "direct"},
    };
    for (const Case &c : cases) {
        NetworkRoutes::instance().setEnvironmentForTesting(c.env);
        EXPECT_EQ(routeOf(c.url), QString::fromLatin1(c.route)) << c.name;
    }
}

// Local hosts, then the no-proxy list, then the command line's choice, then the model's
// own route, then the global mode.
TEST_F(RoutesTest, DecisionsGoLocalThenNoProxyThenOneCallThenModelThenGlobal)
{
    NetworkRoutes &routes = NetworkRoutes::instance();
    routes.setEnvironmentForTesting(environment({{"NO_PROXY", "bypassed.org"}}));
    routes.setGlobal(
        {.mode = NetworkRoutes::Mode::Manual, .manual = proxy("http://global:3128"), .bypass = "settings.org"});
    routes.setModelRules({
        {NetworkRoutes::originOf(QUrl("https://direct.org/v1")), {.route = NetworkRoutes::ModelRoute::Direct}},
        {NetworkRoutes::originOf(QUrl("https://own.org/v1")),
         {.route = NetworkRoutes::ModelRoute::Manual, .proxy = proxy("socks5://own:1080")}},
        {NetworkRoutes::originOf(QUrl("http://127.0.0.1:8080")),
         {.route = NetworkRoutes::ModelRoute::Manual, .proxy = proxy("socks5://own:1080")}},
    });
    EXPECT_EQ(routeOf("https://other.org/v1"), "http global:3128");
    EXPECT_EQ(routeOf("https://direct.org/v1/chat"), "direct");
    EXPECT_EQ(routeOf("https://direct.org:8443/v1"), "http global:3128") << "another port is another server";
    EXPECT_EQ(routeOf("https://own.org/v1"), "socks5 own:1080");
    EXPECT_EQ(routeOf("https://api.bypassed.org/"), "direct");
    EXPECT_EQ(routeOf("https://settings.org/"), "direct");
    EXPECT_EQ(routeOf("http://127.0.0.1:8080/v1"), "direct") << "a local server never goes through a proxy";

    routes.setOneCall(proxy("http://once:8080"), false);
    EXPECT_EQ(routeOf("https://own.org/v1"), "http once:8080");
    EXPECT_EQ(routeOf("https://bypassed.org/"), "direct");
    routes.setOneCall(std::nullopt, true);
    EXPECT_EQ(routeOf("https://other.org/v1"), "direct");
    routes.setOneCall(std::nullopt, false);

    routes.setGlobal({.mode = NetworkRoutes::Mode::None, .manual = proxy("http://global:3128")});
    EXPECT_EQ(routeOf("https://other.org/v1"), "direct");
    EXPECT_EQ(routeOf("https://own.org/v1"), "socks5 own:1080") << "a model's own proxy wins over None";
}

// Credentials go to the secret store only; a reload gives the same routes, per model too.
TEST_F(RoutesTest, StoredSettingsComeBackAndTheirPasswordsStayOutOfThePreferenceFile)
{
    ProxyAddress global = proxy("http://alice:Secret-Global-1@proxy.corp:3128");
    ASSERT_TRUE(NetworkSettings::save({.mode = NetworkRoutes::Mode::Manual, .manual = global, .bypass = "corp.net"}));
    const AIModel model({.id = QStringLiteral("custom_1"),
                         .productName = QStringLiteral("Mine"),
                         .modelId = QStringLiteral("m"),
                         .baseUrl = QStringLiteral("https://own.example/v1"),
                         .apiKey = QStringLiteral("sk-test"),
                         .type = ModelType::openai});
    ASSERT_TRUE(AIModel::saveCustomModels({model}));
    ASSERT_TRUE(NetworkSettings::saveModel(model.id(), {.route = NetworkRoutes::ModelRoute::Manual,
                                                        .proxy = proxy("socks5://bob:Secret-Model-2@socks:1080")}));

    NetworkRoutes::instance().reloadFromSettings();
    EXPECT_EQ(routeOf("https://api.openai.com/v1"), "http proxy.corp:3128 as alice:Secret-Global-1");
    EXPECT_EQ(routeOf("https://own.example/v1/chat/completions"), "socks5 socks:1080 as bob:Secret-Model-2");
    EXPECT_EQ(routeOf("https://git.corp.net/"), "direct");

    QFile prefs(profile.configDir() + QStringLiteral("/preferences.json"));
    ASSERT_TRUE(prefs.open(QIODevice::ReadOnly));
    const QByteArray stored = prefs.readAll();
    EXPECT_TRUE(stored.contains("proxy.corp:3128"));
    EXPECT_FALSE(stored.contains("Secret-Global-1"));
    EXPECT_FALSE(stored.contains("Secret-Model-2"));
    EXPECT_FALSE(stored.contains("alice"));

    // Back to Inherit: the model's keys and secrets go.
    ASSERT_TRUE(NetworkSettings::saveModel(model.id(), {}));
    NetworkRoutes::instance().reloadFromSettings();
    EXPECT_EQ(routeOf("https://own.example/v1"), "http proxy.corp:3128 as alice:Secret-Global-1");
    EXPECT_FALSE(SecretStore::instance().contains(QStringLiteral("network.proxy.password.custom_1")));
}
