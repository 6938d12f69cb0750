// The dispatcher against the stand-in relay and providers: the URL, key and body each
// kind of model is sent with, and the error texts each failure reaches the session as.
#include "StandinFixture.h"

#include "BuildSettings.h"
#include "LogCapture.h"
#include "RestoreGuard.h"
#include "core/account/AuthService.h"
#include "core/platform/Clock.h"
#include "core/platform/CommonUtil.h"
#include "core/providers/AllAIService.h"
#include "core/settings/AppSetting.h"

#include <QCoro/QCoroTask>
#include <QTimeZone>

using Outcome = ProviderScript::Outcome;

namespace {

// The device id, platform and version appear as path segments in every relay URL below.
const QString kDevice = QStringLiteral("dev123");
const QString kPlatform = QStringLiteral("Windows");
const QString kVersion = QStringLiteral("1.2.3");
// A tenth of a second before the token changes: the relay tests must not depend on the hour they run at.
const QDateTime kJustBeforeMidnight(QDate(2026, 12, 16), QTime(23, 59, 59, 900), QTimeZone::utc());

// Temperature 0.5 and maxTokens 1000 appear in the expected request bodies. productName gives the
// "Error in Product chat" prefix of every error.
AIModel model(ModelType type, const QString &baseUrl, const QString &apiKey,
              const QString &modelId = QStringLiteral("m-1"), const QString &productName = QStringLiteral("Product"))
{
    return AIModel({.id = productName,
                    .productName = productName,
                    .modelId = modelId,
                    .baseUrl = baseUrl,
                    .publisher = QStringLiteral("P"),
                    .apiKey = apiKey,
                    .temperature = 0.5,
                    .maxTokens = 1000,
                    .type = type});
}

// The history holds a system entry, an empty role and an empty content so the tests can show how
// each model type maps them. The openrouter and claude bodies turn system and empty roles into
// assistant. The gemini body turns system into model and drops the empty-role and empty-content
// entries. The qwen body passes every role through unchanged.
const QList<QVariantMap> kHistory{{{"role", "user"}, {"content", "hi"}},
                                  {{"role", "assistant"}, {"content", "hello"}},
                                  {{"role", "system"}, {"content", "error notice"}},
                                  {{"role", ""}, {"content", "orphan"}},
                                  {{"role", "user"}, {"content", ""}}};

// The failure text of a task, "" when it succeeds (waitFor cannot carry exceptions).
template <typename T> QString failureOf(QCoro::Task<T> task)
{
    // waitFor does not rethrow here, so the coroutine catches the exception and returns its text,
    // and an empty string means success.
    auto run = [](QCoro::Task<T> t) -> QCoro::Task<QString> {
        try {
            co_await std::move(t);
        } catch (const std::exception &e) {
            co_return QString::fromUtf8(e.what());
        }
        co_return QString();
    };
    return QCoro::waitFor(run(std::move(task)));
}

} // namespace

class AllAIServiceTest : public StandinFixture
{
protected:
    void SetUp() override
    {
        StandinFixture::SetUp();
        // A fixed device id and a shared manual clock make every relay token predictable. The
        // relay reads the same clock as AuthService.
        AuthService::instance().setDeviceIdSourceForTesting([] { return kDevice; });
        AuthService::instance().setClock(m_clock);
        m_service.relay.setClock(m_clock);
        // Relayed requests go to the local server under /relay. acct42 shows up as the account
        // segment of the workers path.
        AppSetting::setUserStringConfig(QStringLiteral("proxy_urls"), url("/relay"));
        AppSetting::setUserIntConfig(QStringLiteral("proxyurl_index"), 0);
        AppSetting::setUserStringConfig(QStringLiteral("cloudflarePathID"), QStringLiteral("acct42"));
    }
    void TearDown() override
    {
        // AuthService is a single shared instance, so the hooks set in SetUp are cleared for later
        // tests.
        AuthService::instance().setDeviceIdSourceForTesting({});
        AuthService::instance().setClock(nullptr);
    }

    void bind(const AIModel &m, const QString &systemPrompt = QString())
    {
        QCoro::waitFor(m_ai.setAIModel(m, systemPrompt, kPlatform, kVersion));
    }

    StreamCollector send(const QString &text = QStringLiteral("new"), const QList<QVariantMap> &history = {})
    {
        // EXPECT rather than ASSERT, so the collector is returned even when the stream does not
        // finish, and the caller's checks then report the failure.
        StreamCollector c(m_ai.chatStream(text, history));
        EXPECT_TRUE(c.wait());
        return c;
    }

    std::string todayToken() const
    {
        // The token uses the clock's current UTC date. After the clock moves past midnight this
        // gives the new day's token, not the token of the binding.
        return AuthService::tokenFor(QStringLiteral("0"), kDevice, m_clock->utcNow().date()).toStdString();
    }

    // Starts a tenth of a second before a UTC day boundary.
    std::shared_ptr<ManualClock> m_clock = std::make_shared<ManualClock>(kJustBeforeMidnight);
    AllAIService m_ai{&m_network};
};

TEST(MadeUrlFromTwoPath, JoinsWithExactlyOneSlash)
{
    struct Case
    {
        const char *base, *path, *expected;
    };
    for (const Case &c : {Case{"https://a.b/", "/v1", "https://a.b/v1"}, Case{"https://a.b", "v1", "https://a.b/v1"},
                          Case{"https://a.b/x", "", "https://a.b/x"}, Case{"https://a.b/x/", "/", "https://a.b/x"},
                          Case{"https://a.b//", "//v1", "https://a.b///v1"}}) {
        EXPECT_EQ(AllAIService::madeUrlFromTwoPath(c.base, c.path), QString::fromLatin1(c.expected))
            << c.base << " + " << c.path;
    }
}

TEST_F(AllAIServiceTest, BuiltInOpenRouterModelGoesThroughTheRelayWithTheDeviceIdAsKey)
{
    bind(model(ModelType::openrouter, QStringLiteral("https://openrouter.ai/api/v1"), QStringLiteral("key"),
               QStringLiteral("anthropic/claude-sonnet-5")),
         QStringLiteral("Be brief."));
    const StreamCollector c = send(QStringLiteral("new"), kHistory);
    EXPECT_EQ(c.text(), QStringLiteral("Hello, world"));
    EXPECT_TRUE(c.errors.isEmpty());
    const auto r = onlyRequest();
    // Relay path layout: the provider host, user id "0", device id, day token, platform and
    // version, then the provider's own API path.
    EXPECT_EQ(r.path, "/relay/openrouter.ai/0/dev123/" + todayToken() + "/Windows/1.2.3/api/v1/chat/completions");
    // The relay receives the device id as the bearer credential instead of the model's key.
    EXPECT_EQ(header(r, "Authorization"), "Bearer dev123");
    EXPECT_EQ(header(r, "HTTP-Referer"), BuildSettings::kHomepageUrl);
    EXPECT_EQ(header(r, "X-Title"), "Velmora");
    // The system prompt comes first, then the history, then the new text. Temperature is sent but
    // max_tokens is not, and usage is requested in the stream.
    EXPECT_EQ(
        r.body,
        R"({"model":"anthropic/claude-sonnet-5","messages":[{"role":"system","content":"Be brief."},)"
        R"({"role":"user","content":"hi"},{"role":"assistant","content":"hello"},{"role":"assistant","content":"error notice"},)"
        R"({"role":"assistant","content":"orphan"},{"role":"user","content":""},{"role":"user","content":"new"}],)"
        R"("temperature":0.5,"stream":true,"stream_options":{"include_usage":true}})");
}

TEST_F(AllAIServiceTest, EveryKindReachesTheRelayAtItsProviderPath)
{
    const QString intl = QString::fromUtf8(BuildSettings::kDashScopeIntlUrl);
    struct Case
    {
        const char *name;
        AIModel model;
        std::string host, rest;
    };
    // A model whose key is exactly "key" is relayed whatever its type. The URL of the Gemini case
    // has a trailing slash, and the host segment still comes out without it.
    const std::vector<Case> cases{
        {"custom model whose key is \"key\"", model(ModelType::deepseek, "https://api.deepseek.com", "key"),
         "api.deepseek.com", "/chat/completions"},
        {"Anthropic", model(ModelType::claude, "https://api.anthropic.com", "key"), "api.anthropic.com",
         "/v1/messages"},
        {"Gemini", model(ModelType::gemini, "https://generativelanguage.googleapis.com/", "key", "gemini-2.5-flash"),
         "generativelanguage.googleapis.com", "/v1beta/models/gemini-2.5-flash:streamGenerateContent"},
        {"DashScope international URL gets the compatible-mode path once", model(ModelType::qwen, intl, "key"),
         "dashscope-intl.aliyuncs.com", "/compatible-mode/v1/chat/completions"},
        {"DashScope URL that differs by a trailing slash posts to its base", model(ModelType::qwen, intl + "/", "key"),
         "dashscope-intl.aliyuncs.com", "/compatible-mode/v1/"},
    };
    for (const Case &t : cases) {
        m_server.clearRequests();
        bind(t.model);
        const StreamCollector c = send();
        EXPECT_EQ(c.text(), QStringLiteral("Hello, world")) << t.name << ": " << c.error().toStdString();
        const auto r = onlyRequest();
        EXPECT_EQ(r.path, "/relay/" + t.host + "/0/dev123/" + todayToken() + "/Windows/1.2.3" + t.rest) << t.name;
    }
}

TEST_F(AllAIServiceTest, HostOnlyWorkersModelThroughTheRelayUsesTheRelayUrlAsItsBase)
{
    bind(model(ModelType::cloudflare, QStringLiteral("https://api.cloudflare.com"), QStringLiteral("key"),
               QStringLiteral("@cf/qwen/q3")));
    // For the cloudflare type with a host-only base, the bound base URL becomes the relay URL
    // itself, and the workers path with the configured account and model id is added when sending.
    const QString relay = url("/relay/api.cloudflare.com/0/dev123/") + QString::fromStdString(todayToken()) +
                          QStringLiteral("/Windows/1.2.3");
    EXPECT_EQ(m_ai.boundBaseUrl(), relay);
    const StreamCollector c = send();
    EXPECT_EQ(c.text(), QStringLiteral("Hello, world"));
    EXPECT_EQ(onlyRequest().path, "/relay/api.cloudflare.com/0/dev123/" + todayToken() +
                                      "/Windows/1.2.3/client/v4/accounts/acct42/ai/run/@cf/qwen/q3");
}

TEST_F(AllAIServiceTest, TheRelayRefusesAnotherDaysTokenAndTheModelKeepsTheTokenOfItsBinding)
{
    // Bound at 23:59:59.9 UTC, sent at 00:00:00.1: the binding's token is yesterday's.
    bind(model(ModelType::openrouter, QStringLiteral("https://openrouter.ai/api/v1"), QStringLiteral("key")));
    // At binding time the clock is still on the binding day, so the bound URL carries that day's
    // token.
    EXPECT_TRUE(m_ai.boundBaseUrl().contains(QString::fromStdString(todayToken())));
    // 200 ms later the clock is past midnight. The relay checks the token against the new day and
    // answers 403, which reaches the stream with two prefixes.
    m_clock->advanceMs(200);
    const StreamCollector c = send();
    EXPECT_TRUE(c.error().startsWith(QStringLiteral("Error in Product chat: Error communicating: HTTP error 403: ")))
        << c.error().toStdString();
}

TEST_F(AllAIServiceTest, CustomModelsGoStraightToTheirProviderWithTheExactRequest)
{
    struct Case
    {
        const char *name;
        AIModel model;
        std::string path, credentialHeader, credential, body;
    };
    // A real key sends each model straight to the local server under its own base path, with the
    // provider's own credential header. The claude body puts the system prompt in "system" and
    // sends max_tokens. The gemini body uses systemInstruction and maxOutputTokens. The qwen body
    // for a base other than the international one is posted to the base unchanged, without
    // temperature.
    const std::vector<Case> cases{
        {"Anthropic", model(ModelType::claude, url("/anthropic/"), "test-key", "claude-x"), "/anthropic/v1/messages",
         "x-api-key", "test-key",
         R"({"model":"claude-x","system":"Sys","messages":[{"role":"user","content":"hi"},{"role":"assistant","content":"hello"},)"
         R"({"role":"assistant","content":"error notice"},{"role":"assistant","content":"orphan"},{"role":"user","content":""},)"
         R"({"role":"user","content":"new"}],"max_tokens":1000,"temperature":0.5,"stream":true})"},
        {"Gemini", model(ModelType::gemini, url("/gemini"), "test-key", "gemini-2.5-pro"),
         "/gemini/v1beta/models/gemini-2.5-pro:streamGenerateContent", "x-goog-api-key", "test-key",
         R"({"contents":[{"parts":[{"text":"hi"}],"role":"user"},{"parts":[{"text":"hello"}],"role":"model"},)"
         R"({"parts":[{"text":"error notice"}],"role":"model"},{"parts":[{"text":"new"}],"role":"user"}],)"
         R"("generationConfig":{"temperature":0.5,"maxOutputTokens":1000},"systemInstruction":{"parts":[{"text":"Sys"}]}})"},
        {"DashScope, base URL not the international one",
         model(ModelType::qwen, url("/dashscope/mine/"), "test-key", "qwen-plus"), "/dashscope/mine/", "Authorization",
         "Bearer test-key",
         R"({"model":"qwen-plus","messages":[{"role":"system","content":"Sys"},{"role":"user","content":"hi"},)"
         R"({"role":"assistant","content":"hello"},{"role":"system","content":"error notice"},{"role":"","content":"orphan"},)"
         R"({"role":"user","content":""},{"role":"user","content":"new"}],"stream":true,"stream_options":{"include_usage":true}})"},
        {"DeepSeek", model(ModelType::deepseek, url("/openai"), "test-key", "deepseek-chat"),
         "/openai/chat/completions", "Authorization", "Bearer test-key", ""},
    };
    for (const Case &t : cases) {
        m_server.clearRequests();
        bind(t.model, QStringLiteral("Sys"));
        const StreamCollector c = send(QStringLiteral("new"), kHistory);
        EXPECT_EQ(c.text(), QStringLiteral("Hello, world")) << t.name << ": " << c.error().toStdString();
        const auto r = onlyRequest();
        EXPECT_EQ(r.path, t.path) << t.name;
        EXPECT_EQ(header(r, t.credentialHeader), t.credential) << t.name;
        // An empty expected body, as in the deepseek case, skips the body check.
        if (!t.body.empty()) {
            EXPECT_EQ(r.body, t.body) << t.name;
        }
    }
}

TEST_F(AllAIServiceTest, EveryFailureReachesTheSessionWithItsPrefixes)
{
    struct Case
    {
        const char *name;
        AIModel model;
        std::function<void(StandinService &)> script;
        QString errorStart;
    };
    // Builds a script that answers with the given HTTP status before any stream data.
    auto preError = [](int status) {
        ProviderScript s;
        s.outcome = Outcome::PreStreamError;
        s.errorStatus = status;
        return s;
    };
    LogCapture log;
    const std::vector<Case> cases{
        {"relay 403", model(ModelType::openrouter, "https://openrouter.ai/api/v1", "key"),
         [&](StandinService &) {
             // This case points the relay setting at a path the server does not serve, so the
             // failure is a 404 despite its name.
             AppSetting::setUserStringConfig(QStringLiteral("proxy_urls"), url("/relay-missing"));
         },
         "Error in Product chat: Error communicating: HTTP error 404"},
        {"OpenAI 401", model(ModelType::openai, url("/openai/v1"), "test-key"),
         [&](StandinService &s) { s.openai.setScript(preError(401)); },
         "Error in Product chat: Error communicating: HTTP error 401: {\"error\":{\"message\":\"Incorrect API key"},
        {"Anthropic mid-stream", model(ModelType::claude, url("/anthropic"), "test-key"),
         [](StandinService &s) {
             ProviderScript p;
             p.outcome = Outcome::MidStreamError;
             s.anthropic.setScript(p);
         },
         "Error in Product chat: Error communicating with Claude: overloaded_error: Overloaded"},
        {"Gemini bad key", model(ModelType::gemini, url("/gemini"), "wrong-key"), [](StandinService &) {},
         "Error in Product chat: Error in Gemini-2.0-flash-thinking chat: HTTP error 400: "},
        {"Qwen 401", model(ModelType::qwen, url("/dashscope"), "test-key"),
         [&](StandinService &s) { s.dashscope.setScript(preError(401)); },
         "Error in Product chat: Error communicating with Qwen: Invalid Qwen API key. Please check your credentials."},
        {"Workers 401", model(ModelType::cloudflare, url("/cloudflare"), "test-key"),
         [&](StandinService &s) {
             ProviderScript p = preError(401);
             p.errorBody = "denied";
             s.workers.setScript(p);
         },
         "Error in Product chat: Error communicating with Cloudflare: Error in chat stream: HTTP error 401: denied"},
    };
    for (const Case &t : cases) {
        // Each case first installs its own failure on the shared service, then binds and sends
        // once, so the cases run in order.
        t.script(m_service);
        bind(t.model);
        const StreamCollector c = send();
        ASSERT_EQ(c.errors.size(), 1) << t.name;
        EXPECT_TRUE(c.error().startsWith(t.errorStart)) << t.name << ": " << c.error().toStdString();
    }
    // No log line written during the failures may contain the API key or the device id.
    for (const QString &line : log.lines()) {
        EXPECT_FALSE(line.contains(QStringLiteral("test-key")) || line.contains(kDevice)) << line.toStdString();
    }
}

TEST_F(AllAIServiceTest, RefusesToSendWithoutAModelOrWithAnInvalidWorkersHistory)
{
    StreamCollector unbound(m_ai.chatStream(QStringLiteral("x"), {}));
    ASSERT_TRUE(unbound.wait());
    // Without a binding, the stream reports a single error and does not send.
    EXPECT_EQ(unbound.errors, QStringList{QStringLiteral("AI Model not set. Please call setAIModel first.")});

    bind(model(ModelType::cloudflare, url("/cloudflare"), "test-key"));
    // The cloudflare type checks roles before sending: an empty role fails the stream and no
    // request reaches the server.
    const StreamCollector c = send(QStringLiteral("x"), {{{"role", ""}, {"content", "bad"}}});
    EXPECT_EQ(c.errors, QStringList{QStringLiteral(
                            "Error in Product chat: Error communicating with Cloudflare: Exception: Invalid role")});
    EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(AllAIServiceTest, AFailedWorkersBindingLeavesNoClientOfThePreviousModel)
{
    bind(model(ModelType::cloudflare, url("/cloudflare"), "test-key", "@cf/first"));
    const AIModel blank = model(ModelType::cloudflare, url("/cloudflare"), " ", "@cf/second", "Second");
    // A key of one space counts as empty, so the binding fails with that message.
    EXPECT_EQ(failureOf(m_ai.setAIModel(blank, QString(), kPlatform, kVersion)),
              QStringLiteral("API Key cannot be empty"));
    const StreamCollector c = send();
    // After the failed binding, sending reports an error and sends nothing, so the client of the
    // first model was discarded.
    EXPECT_EQ(c.errors.size(), 1);
    EXPECT_TRUE(m_server.requests().empty()) << "sent with the previous model's client";

    // Binding the first model again works: it is not skipped as unchanged.
    bind(model(ModelType::cloudflare, url("/cloudflare"), "test-key", "@cf/first"));
    const StreamCollector again = send();
    EXPECT_TRUE(again.errors.isEmpty()) << again.errors.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(m_server.requests().size(), 1u);
}

TEST_F(AllAIServiceTest, EachGeminiBindingUsesItsOwnKeyAndModel)
{
    ProviderScript anyKey;
    // Clearing the expected key makes the gemini service accept any key, so both requests succeed.
    anyKey.expectedKey.clear();
    m_service.gemini.setScript(anyKey);
    bind(model(ModelType::gemini, url("/gemini"), "key-one", "gemini-a"));
    send();
    // A second service on the same network object gets its own binding. Each request must carry
    // only the key and model of its own service.
    AllAIService second(&m_network);
    QCoro::waitFor(second.setAIModel(model(ModelType::gemini, url("/gemini"), "key-two", "gemini-b"), QString(),
                                     kPlatform, kVersion));
    StreamCollector c(second.chatStream(QStringLiteral("x"), {}));
    ASSERT_TRUE(c.wait());
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(header(requests[0], "x-goog-api-key"), "key-one");
    EXPECT_EQ(requests[0].path, "/gemini/v1beta/models/gemini-a:streamGenerateContent");
    EXPECT_EQ(header(requests[1], "x-goog-api-key"), "key-two");
    EXPECT_EQ(requests[1].path, "/gemini/v1beta/models/gemini-b:streamGenerateContent");
}

TEST_F(AllAIServiceTest, CancellingTheSessionStreamAbandonsTheProviderRequest)
{
    ProviderScript slow;
    // 100 pieces 20 ms apart take about two seconds, far longer than the wait after cancelling.
    slow.pieces = std::vector<std::string>(100, "x");
    slow.delayMs = 20;
    m_service.openai.setScript(slow);
    bind(model(ModelType::openai, url("/openai"), "test-key"));
    StreamCollector c(m_ai.chatStream(QStringLiteral("x"), {}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !c.pieces.isEmpty(); }, 5000));
    c.stream->cancel();
    const int seen = c.pieces.size();
    QTest::qWait(100); // pieces keep arriving for this long unless the request was abandoned
    EXPECT_EQ(c.pieces.size(), seen);
    // A cancelled stream never reports its end.
    EXPECT_EQ(c.ends, 0);
}

// ---------------------------------------------------------------- request identity

TEST(AuthServiceIdentity, TokenIsTheDigestOfUserDeviceAndUtcDate)
{
    AuthService &auth = AuthService::instance();
    // The guard clears the clock and device hooks even when an assertion returns early, because
    // the instance is shared with other tests.
    const RestoreGuard restore([&auth] {
        auth.setClock(nullptr);
        auth.setDeviceIdSourceForTesting({});
    });
    auth.setDeviceIdSourceForTesting([] { return QStringLiteral("dev123"); });
    // The user id, the first part of the token, is "0" here.
    EXPECT_EQ(QCoro::waitFor(auth.getUserId()), QStringLiteral("0"));

    const QString dec16 = AuthService::tokenFor("0", "dev123", QDate(2026, 12, 16));
    EXPECT_EQ(dec16, QStringLiteral("b2713c49c3aff45e53bb8b43714f2b69")); // md5("0dev12320261216")
    const QString dec17 = AuthService::tokenFor("0", "dev123", QDate(2026, 12, 17));
    const std::vector<std::pair<QDateTime, QString>> cases{
        {QDateTime(QDate(2026, 12, 16), QTime(0, 0, 0), QTimeZone::utc()), dec16},
        {QDateTime(QDate(2026, 12, 16), QTime(23, 59, 59, 900), QTimeZone::utc()), dec16},
        {QDateTime(QDate(2026, 12, 17), QTime(0, 0, 0), QTimeZone::utc()), dec17},
        // Half past midnight in Tokyo is still the previous day in UTC.
        {QDateTime(QDate(2026, 12, 17), QTime(0, 30), QTimeZone(9 * 3600)), dec16},
    };
    const auto clock = std::make_shared<ManualClock>();
    // The token is built from the clock's time converted to UTC, so the offset case gives the
    // previous UTC day's token.
    auth.setClock(clock);
    for (const auto &[at, expected] : cases) {
        clock->set(at);
        EXPECT_EQ(QCoro::waitFor(auth.generateToken()), expected) << at.toString(Qt::ISODate).toStdString();
    }
    // The year without leading zeros: md5("0d9990102").
    EXPECT_EQ(AuthService::tokenFor("0", "d", QDate(999, 1, 2)), QStringLiteral("15c02135aa462ef3a396368b56847c45"));
}

TEST(AuthServiceIdentity, DeviceIdFallsBackWithoutFailingButTheTokenFails)
{
    AuthService &auth = AuthService::instance();
    const RestoreGuard restore([&auth] {
        auth.setClock(nullptr);
        auth.setDeviceIdSourceForTesting({});
    });
    // The device id source throws to simulate a machine without an id.
    auth.setDeviceIdSourceForTesting([]() -> QString { throw std::runtime_error("no machine id"); });
    auth.setClock(std::make_shared<ManualClock>(1700000000000));
    LogCapture log;
    const QString id = QCoro::waitFor(auth.getDeviceId());
    // getDeviceId does not fail: it logs the error and derives an id from the clock's
    // milliseconds, 16 lowercase hex digits, and the next millisecond gives a different id.
    EXPECT_EQ(id, AuthService::fallbackDeviceId(1700000000000));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$")).match(id).hasMatch());
    EXPECT_TRUE(log.contains(QStringLiteral("Error getting device ID: no machine id")));
    EXPECT_NE(AuthService::fallbackDeviceId(1700000000001), id);
    // generateToken does not use the fallback: it fails with the text of the source's exception.
    EXPECT_EQ(failureOf(auth.generateToken()), QStringLiteral("no machine id"));
}
