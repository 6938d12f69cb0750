// Every provider client against servers that misbehave: redirects to another origin,
// huge error bodies, lines that never end, silence and unreachable hosts.
#include "FloodServer.h"
#include "StandinFixture.h"

#include "core/i18n/TranslationController.h"
#include "core/providers/AnthropicClient.h"
#include "core/providers/GeminiClient.h"
#include "core/providers/OpenAIClient.h"
#include "core/providers/QwenService.h"
#include "core/providers/TextChatModel.h"
#include "core/providers/net/HttpPolicy.h"
#include "core/settings/AppSetting.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>

namespace {

// A started reply and the client it needs alive while it streams.
struct Call
{
    // Type-erased owner of the client, so one Call can hold any of the five client types; the
    // stream is read while this keeps the client alive.
    std::shared_ptr<void> client;
    ReplyStream *stream;
};

struct Kind
{
    // Printed after every failed expectation so the failing provider is named.
    const char *name;
    // Plain function pointer: the lambdas below capture nothing, so they convert to it.
    void (*setScript)(StandinService &service, const ProviderScript &script);
    std::function<Call(const QString &base, QNetworkAccessManager *network)> start;
};

// Built once on first use and shared by every test. Order matters: the last test takes front() as
// the OpenAI kind.
const std::vector<Kind> &kinds()
{
    static const std::vector<Kind> all{
        {"OpenAI", [](StandinService &s, const ProviderScript &p) { s.openai.setScript(p); },
         [](const QString &base, QNetworkAccessManager *network) {
             auto client = std::make_shared<OpenAIClient>(QStringLiteral("test-key"), base + "/openai/v1",
                                                          OpenAIClient::Headers{}, network);
             return Call{client, client->createChatCompletionStream("{}")};
         }},
        {"Anthropic", [](StandinService &s, const ProviderScript &p) { s.anthropic.setScript(p); },
         [](const QString &base, QNetworkAccessManager *network) {
             auto client = std::make_shared<AnthropicClient>(QStringLiteral("test-key"), base + "/anthropic", network);
             return Call{client, client->createMessageStream("{}")};
         }},
        {"Gemini", [](StandinService &s, const ProviderScript &p) { s.gemini.setScript(p); },
         [](const QString &base, QNetworkAccessManager *network) {
             auto client = std::make_shared<GeminiClient>(QStringLiteral("test-key"), base + "/gemini", network);
             // The model name is passed separately here, not in the body.
             return Call{client, client->streamGenerateContent(QStringLiteral("gemini-2.5-flash"), "{}")};
         }},
        {"DashScope", [](StandinService &s, const ProviderScript &p) { s.dashscope.setScript(p); },
         [](const QString &base, QNetworkAccessManager *network) {
             // The chat path is passed apart from the base, unlike the other clients.
             auto client = std::make_shared<QwenService>(QStringLiteral("test-key"), base + "/dashscope",
                                                         QStringLiteral("/compatible-mode/v1/chat/completions"),
                                                         QStringLiteral("qwen-plus"), network);
             return Call{client, client->chatStream(QStringLiteral("hi"), {})};
         }},
        {"Workers AI", [](StandinService &s, const ProviderScript &p) { s.workers.setScript(p); },
         [](const QString &base, QNetworkAccessManager *network) {
             auto client =
                 std::make_shared<TextChatModel>(QStringLiteral("acc"), QStringLiteral("test-key"),
                                                 base + "/cloudflare", 100, QStringLiteral("@cf/m"), 0.7, network);
             return Call{client, client->chatStream(QStringLiteral("hi"))};
         }},
    };
    return all;
}

// A client may put its own prefix before a transport error ("Qwen API error: ").
void expectOneErrorEndingWith(const StreamCollector &c, const QString &error, const Kind &kind)
{
    // ASSERT leaves the helper early, so error() is read only when exactly one error was reported.
    ASSERT_EQ(c.errors.size(), 1) << kind.name;
    // endsWith rather than equality, so a client's own prefix on the transport error still passes.
    EXPECT_TRUE(c.error().endsWith(error)) << kind.name << ": " << c.error().toStdString();
}

class MisbehavingServers : public StandinFixture
{
protected:
    void SetUp() override
    {
        StandinFixture::SetUp();
        // Causes are compared as English text, so the language is set before translations load.
        AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("en_US"));
        m_translations.initTranslations();
        TranslationController::registerInstance(&m_translations);
    }
    void TearDown() override
    {
        // The timeout override is process-wide; without this reset a test's short limits would
        // carry into later tests.
        HttpPolicy::setTimeoutsForTesting(std::nullopt);
        // Unregistered before m_translations, which it points at, is destroyed.
        TranslationController::registerInstance(nullptr);
    }

    TranslationController m_translations;

    // Runs one call of `kind` against a server playing `script`; the collector has ended.
    std::unique_ptr<StreamCollector> run(const Kind &kind, const ProviderScript &script,
                                         const QString &base = QString())
    {
        // The script is set before the call starts, so the first request already sees it.
        kind.setScript(m_service, script);
        Call call = kind.start(base.isEmpty() ? url("") : base, &m_network);
        auto collector = std::make_unique<StreamCollector>(call.stream);
        // EXPECT rather than ASSERT, so the collector is still returned and the caller's checks
        // add detail.
        EXPECT_TRUE(collector->wait(15000)) << kind.name;
        // Exactly one end: a stream that errors must still finish once, not twice and not never.
        EXPECT_EQ(collector->ends, 1) << kind.name;
        return collector;
    }
};

} // namespace

TEST_F(MisbehavingServers, KeyedRequestsFollowNoRedirectToAnotherOrigin)
{
    StandinServer elsewhere;
    elsewhere.http().Post(".*", [](const httplib::Request &, httplib::Response &res) { res.status = 200; });
    ASSERT_TRUE(elsewhere.start());
    ProviderScript script;
    script.redirectTo = elsewhere.baseUrl() + "/collect";
    for (const Kind &kind : kinds()) {
        const auto c = run(kind, script);
        EXPECT_TRUE(c->error().contains(QStringLiteral("redirected the request to ") +
                                        QString::fromStdString(elsewhere.baseUrl())))
            << kind.name << ": " << c->error().toStdString();
        EXPECT_TRUE(c->error().contains(QStringLiteral("another origin"))) << kind.name;
        EXPECT_EQ(c->cause(), QStringLiteral("The server redirected the request to another address; a request that "
                                             "carries an API key does not follow it."))
            << kind.name;
        EXPECT_TRUE(c->text().isEmpty()) << kind.name;
    }
    // No request reached the other origin, so the key was never sent there, for any of the five
    // kinds.
    EXPECT_EQ(elsewhere.requests().size(), 0u);
}

TEST_F(MisbehavingServers, AHugeErrorBodyIsCutToItsHead)
{
    ProviderScript script;
    script.outcome = ProviderScript::Outcome::PreStreamError;
    script.errorStatus = 500;
    // 16 MiB, far past the kept error size.
    script.hugeErrorBytes = 16 * 1024 * 1024;
    for (const Kind &kind : kinds()) {
        const auto c = run(kind, script);
        ASSERT_EQ(c->errors.size(), 1) << kind.name;
        EXPECT_TRUE(c->error().contains(QStringLiteral("500"))) << kind.name;
        // The error keeps at least 1000 characters of the body, yet stays within
        // kMaxErrorBodyBytes plus 200 characters for the status and wording.
        EXPECT_TRUE(c->error().contains(QString(1000, QLatin1Char('e')))) << kind.name;
        EXPECT_LE(c->error().size(), HttpPolicy::kMaxErrorBodyBytes + 200) << kind.name;
        // The cause shown to the user is shorter again: 300 characters of the body and an ellipsis
        // (U+2026).
        EXPECT_EQ(c->cause(), QStringLiteral("The server answered HTTP 500. The server said: ") +
                                  QString(300, QLatin1Char('e')) + QChar(0x2026))
            << kind.name;
    }
}

TEST_F(MisbehavingServers, ALineThatNeverEndsFailsTheStream)
{
    ProviderScript script;
    // 8 MiB in a single line, with no line end within the line cap.
    script.hugeLineBytes = 8 * 1024 * 1024;
    for (const Kind &kind : kinds()) {
        const auto c = run(kind, script);
        expectOneErrorEndingWith(*c, HttpPolicy::lineTooLongError(), kind);
        EXPECT_EQ(c->cause(), QStringLiteral("The server's reply was too large and was abandoned.")) << kind.name;
        EXPECT_FALSE(c->text().contains(QLatin1Char('x'))) << kind.name;
    }
}

TEST_F(MisbehavingServers, ASilentServerEndsTheStreamAfterTheIdleTimeout)
{
    // Connect limit 10000 ms, idle limit 300 ms, so only the idle timer can end these calls.
    HttpPolicy::setTimeoutsForTesting(HttpPolicy::Timeouts{10000, 300});
    // Silence before the headers and after the first write must both trip the same idle timer.
    for (const auto silence : {ProviderScript::Silence::BeforeHeaders, ProviderScript::Silence::AfterFirstWrite}) {
        ProviderScript script;
        script.silence = silence;
        for (const Kind &kind : kinds()) {
            const auto c = run(kind, script);
            expectOneErrorEndingWith(*c, HttpPolicy::idleTimeoutError(300), kind);
            EXPECT_EQ(c->cause(),
                      QStringLiteral("Timed out: 127.0.0.1:%1 sent nothing for 300 ms.").arg(m_server.port()))
                << kind.name;
            Scripted::releaseSilence();
        }
    }
}

TEST_F(MisbehavingServers, SlowPiecesWithinTheIdleTimeoutStillArrive)
{
    HttpPolicy::setTimeoutsForTesting(HttpPolicy::Timeouts{10000, 400});
    ProviderScript script;
    // Six pieces 150 ms apart take about 900 ms in all, more than two idle periods of 400 ms, yet
    // no single gap reaches 400 ms.
    script.pieces = {"a", "b", "c", "d", "e", "f"};
    script.delayMs = 150; // the whole reply takes longer than one idle period
    for (const Kind &kind : kinds()) {
        const auto c = run(kind, script);
        EXPECT_EQ(c->text(), QStringLiteral("abcdef")) << kind.name;
        EXPECT_TRUE(c->errors.isEmpty()) << kind.name << ": " << c->error().toStdString();
    }
}

TEST_F(MisbehavingServers, AnUnreachableServerFailsAfterTheConnectTimeout)
{
    // A listener whose accept queue is full: the kernel drops further connection attempts,
    // so a client's connect neither succeeds nor fails.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The listener is bound to port 0 on loopback, so the kernel picks the port; getsockname reads
    // it back.
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // Backlog 0 keeps the accept queue as small as the kernel allows.
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
    std::vector<int> fillers;
    // Four non-blocking connects fill the queue without blocking the test; their results are not
    // needed.
    for (int i = 0; i < 4; ++i) {
        const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
        ::fcntl(filler, F_SETFL, O_NONBLOCK);
        ::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address);
        fillers.push_back(filler);
    }
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(ntohs(address.sin_port));

    // Connect limit 300 ms, idle limit 60000 ms, so only the connect limit can fire.
    HttpPolicy::setTimeoutsForTesting(HttpPolicy::Timeouts{300, 60000});
    for (const Kind &kind : kinds()) {
        const auto c = run(kind, ProviderScript{}, base);
        expectOneErrorEndingWith(*c, HttpPolicy::connectTimeoutError(QUrl(base), 300), kind);
        EXPECT_EQ(c->cause(),
                  QStringLiteral("Timed out: 127.0.0.1:%1 did not answer within 300 ms.").arg(ntohs(address.sin_port)))
            << kind.name;
    }
    // Closed only after every kind has run, so the port stays stuck throughout.
    for (const int filler : fillers)
        ::close(filler);
    ::close(listener);
}

// A fast server sending a chunked body: the caps are checked as the bytes arrive, and an
// endless valid stream ends at the reply's total cap with a clear error. Qt's network
// thread reads no further ahead than the read buffer, so the server gets little more
// than the cap out (the kernel's socket buffers) before the abort.
constexpr long long kFloodLimit = 1024LL * 1024 * 1024;
// Upper bound on what a flood server may get out before the client aborts.
constexpr long long kMostAFloodGetsOut = 64LL * 1024 * 1024;

TEST_F(MisbehavingServers, AFastServersEndlessLineIsStoppedNearTheLineCap)
{
    for (const Kind &kind : kinds()) {
        // Opens one event-stream line with "data: " and feeds it 64 KiB blocks of 'x', up to
        // kFloodLimit; a new server per kind keeps each count of bytes sent separate.
        FloodServer server("text/event-stream", "data: ", std::string(64 * 1024, 'x'), kFloodLimit);
        const auto c = run(kind, ProviderScript{}, server.url());
        EXPECT_EQ(c->errors.size(), 1) << kind.name;
        EXPECT_FALSE(c->text().contains(QLatin1Char('x'))) << kind.name;
        EXPECT_LT(server.bytesSent(), kMostAFloodGetsOut) << kind.name;
        // Spaces replaced for the property name, for example "Workers AI" becomes
        // "bytesSent_Workers_AI".
        std::string key = std::string("bytesSent_") + kind.name;
        std::replace(key.begin(), key.end(), ' ', '_');
        // Recorded in the test report, so the bytes each kind let through can be followed across
        // runs.
        RecordProperty(key, std::to_string(server.bytesSent()));
    }
}

// The text streamed before the cap is shown: the reply is not read in one go. (Before the
// read buffer reached a POST's network thread, its first read here could hold 80 MB.)
TEST_F(MisbehavingServers, AnEndlessValidStreamEndsAtTheReplyCapWithAClearError)
{
    // At least 64 KiB of complete OpenAI-shaped events, each ended by a blank line. The events
    // carry their own "data: ", so the flood prefix is empty.
    std::string events;
    while (events.size() < 64 * 1024)
        events += R"(data: {"choices":[{"index":0,"delta":{"content":"lorem ipsum dolor sit amet, consectetur "}}]})"
                  "\n\n";
    FloodServer server("text/event-stream", "", events, kFloodLimit);
    // front() is OpenAI, the only kind whose event shape these events match.
    const Kind &openai = kinds().front();
    const auto c = run(openai, ProviderScript{}, server.url());
    expectOneErrorEndingWith(*c, HttpPolicy::replyTooLargeError(HttpPolicy::kMaxReplyBytes), openai);
    EXPECT_EQ(c->cause(), QStringLiteral("The server's reply was too large and was abandoned."));
    // Over 1 MiB of text arrived before the abort, so text was passed on while reading; it stays
    // under kMaxReplyBytes because only the content strings reach text.
    EXPECT_GT(c->text().size(), 1024 * 1024);
    EXPECT_LT(c->text().size(), HttpPolicy::kMaxReplyBytes);
    EXPECT_LT(server.bytesSent(), kMostAFloodGetsOut);
    RecordProperty("bytesSent", std::to_string(server.bytesSent()));
}
