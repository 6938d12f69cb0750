// Tool servers over HTTP that misbehave: a redirect to another origin must not carry the
// custom headers along, and an endless event must be cut while the bytes arrive.
#include "FloodServer.h"
#include "StandinServer.h"
#include "ToolServerFixture.h"

#include <atomic>

namespace {

class HttpToolServerTest : public ToolServerFixture
{
};

// The first server answers every POST with a 307 pointing at a second server on another port; the
// client must fail to start, the second server must never be reached, and the error text must not
// leak the configured Authorization value.
TEST_F(HttpToolServerTest, ARedirectToAnotherOriginCarriesNoHeaders)
{
    StandinServer elsewhere;
    std::atomic<int> reached{0};
    elsewhere.http().Post(".*", [&](const httplib::Request &, httplib::Response &res) {
        ++reached;
        res.status = 200;
    });
    ASSERT_TRUE(elsewhere.start());
    StandinServer server;
    server.http().Post(".*", [&](const httplib::Request &, httplib::Response &res) {
        res.status = 307;
        res.set_header("Location", elsewhere.baseUrl() + "/mcp");
    });
    ASSERT_TRUE(server.start());

    ToolServerConfig config;
    config.name = QStringLiteral("redirecting");
    config.transport = ToolServerConfig::Transport::StreamableHttp;
    config.url = QString::fromStdString(server.baseUrl()) + QStringLiteral("/mcp");
    config.headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer sekrit-token-123"));
    config.timeoutSeconds = 5;
    ToolServerClient *client = makeClient(config);
    EXPECT_FALSE(startClient(client));
    EXPECT_EQ(client->state(), ToolServerClient::State::Failed);
    // reached staying at 0 shows the redirect was not followed at all.
    EXPECT_EQ(reached.load(), 0);
    EXPECT_FALSE(client->lastError().contains(QStringLiteral("sekrit")));
}

// The flood server sends one event of 64 KB pieces after a "data: " prefix, up to 512 MB in all,
// and never ends it.
TEST_F(HttpToolServerTest, AnEndlessEventIsCutAtTheCapWhileItArrives)
{
    const std::string piece(64 * 1024, 'x');
    FloodServer flood("text/event-stream", "data: ", piece, 512LL * 1024 * 1024);
    ToolServerConfig config;
    config.name = QStringLiteral("flood");
    config.transport = ToolServerConfig::Transport::StreamableHttp;
    config.url = flood.url(QStringLiteral("/mcp"));
    ToolServerClient *client = makeClient(config);
    EXPECT_FALSE(startClient(client));
    // The error must name the 16 MB cap, and the server having sent less than 64 MB shows the read
    // was cut while the bytes arrived.
    EXPECT_TRUE(client->lastError().startsWith(QStringLiteral("the server sent a message larger than 16 MB")))
        << client->lastError().toStdString();
    // Stopped near the cap, not after the server's 512 MB.
    EXPECT_LT(flood.bytesSent(), 64LL * 1024 * 1024);
}

} // namespace
