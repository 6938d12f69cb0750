// Model lists and local servers: each kind's list request against the stand-in (path,
// headers, where the key goes) and its parsing, Ollama's fallback, and servers of the
// test's own that answer with junk, too much, a redirect elsewhere or nothing at all.
#include "StandinFixture.h"

#include "ModelLists.h"
#include "core/account/AuthService.h"
#include "core/catalogue/ModelForm.h"
#include "core/i18n/TranslationController.h"
#include "core/providers/ConnectionTest.h"
#include "core/providers/ModelDiscovery.h"
#include "core/providers/OpenAIClient.h"
#include "core/settings/AppSetting.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <nlohmann/json.hpp>

#include <atomic>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Ids in the order the list returned them, so comparisons also check order.
QStringList idsOf(const QList<ModelDiscovery::Model> &models)
{
    QStringList ids;
    for (const ModelDiscovery::Model &model : models)
        ids << model.id;
    return ids;
}

// A loopback port nothing listens on.
int closedPort()
{
    // Bound to port 0 so the kernel picks a free loopback port; it is read back and the socket
    // closed, leaving the port with no listener.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

// A listener whose accept queue is full: a connect neither succeeds nor fails.
struct StuckPort
{
    // The listening socket, whose queue is filled by the sockets in fillers.
    int listener = -1;
    std::vector<int> fillers;
    // The port the kernel picked, read back with getsockname.
    int port = 0;
    StuckPort()
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(listener, 0);
        socklen_t length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
        port = ntohs(address.sin_port);
        // Four non-blocking connects fill the queue opened with backlog 0.
        for (int i = 0; i < 4; ++i) {
            const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
            ::fcntl(filler, F_SETFL, O_NONBLOCK);
            ::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address);
            fillers.push_back(filler);
        }
    }
    // The listener is closed after the fillers.
    ~StuckPort()
    {
        for (const int filler : fillers)
            ::close(filler);
        ::close(listener);
    }
};

class ModelDiscoveryTest : public StandinFixture
{
protected:
    void SetUp() override
    {
        StandinFixture::SetUp();
        // Causes are compared as English text, so the language is set before translations load.
        AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("en_US"));
        m_translations.initTranslations();
        TranslationController::registerInstance(&m_translations);
        // A handler blocked in waitForRelease would hold the server's stop, so stopping releases
        // it first.
        m_hostile.addStopHook([] { Scripted::releaseSilence(); });
    }
    void TearDown() override
    {
        // Kept-alive connections would hold the servers' stop for seconds.
        m_network.clearConnectionCache();
        // Stopped here, while the handlers it runs still have what they use.
        m_hostile.stop();
        TranslationController::registerInstance(nullptr);
    }

    ModelDiscovery::Result list(ModelType type, const QString &base, const QString &key = QStringLiteral("test-key"))
    {
        return QCoro::waitFor(m_discovery.listModels(type, base, key));
    }
    QString hostile(const std::string &path) const { return QString::fromStdString(m_hostile.baseUrl() + path); }
    // ASSERT in a helper leaves only the helper; the calling test goes on.
    void startHostile() { ASSERT_TRUE(m_hostile.start()); }

    TranslationController m_translations;
    // Shares the fixture's network manager, whose connection cache TearDown clears.
    ModelDiscovery m_discovery{&m_network};
    // Stopped before the fixture's stand-in, so no handler outlives what it uses.
    StandinServer m_hostile;
};

} // namespace

TEST_F(ModelDiscoveryTest, EachKindAsksItsOwnPathWithTheKeyInItsOwnPlace)
{
    ProviderScript keyed;
    keyed.expectedKey = "test-key";
    m_service.openai.setScript(keyed);
    m_service.anthropic.setScript(keyed);
    m_service.gemini.setScript(keyed);
    m_service.dashscope.setScript(keyed);
    // Three models for Gemini's paged list, one of them for embeddings only.
    m_service.gemini.setModels({"models/gemini-embedding-001", "models/gemini-2.5-flash", "models/gemini-2.5-pro"});

    struct Case
    {
        ModelType type;
        std::string base;
        std::string path;
        std::string keyHeader;
        std::string keyValue;
        QStringList ids;
        QString firstLabel;
    };
    const QStringList openAIIds{"gpt-4o-mini", "gpt-4o", "o3-mini"};
    const QStringList qwenIds{"qwen-plus", "qwen-max", "qwen-turbo"};
    // Paths show how each base becomes a list path: DeepSeek adds "/models" directly, OpenRouter's
    // trailing slash is not doubled, Anthropic and Gemini add their version segment, and a full
    // Qwen chat path is swapped for its models path.
    const std::vector<Case> cases{
        {ModelType::openai, "/openai/v1", "/openai/v1/models", "Authorization", "Bearer test-key", openAIIds, ""},
        {ModelType::deepseek, "/openai", "/openai/models", "Authorization", "Bearer test-key", openAIIds, ""},
        {ModelType::openrouter, "/openai/api/v1/", "/openai/api/v1/models", "Authorization", "Bearer test-key",
         openAIIds, ""},
        {ModelType::claude,
         "/anthropic",
         "/anthropic/v1/models",
         "x-api-key",
         "test-key",
         {"claude-sonnet-4", "claude-opus-4", "claude-3-5-haiku-latest"},
         "Claude Sonnet 4"},
        // Two pages of two; the embedding model cannot chat and is left out.
        {ModelType::gemini,
         "/gemini",
         "/gemini/v1beta/models",
         "x-goog-api-key",
         "test-key",
         {"gemini-2.5-flash", "gemini-2.5-pro"},
         ""},
        {ModelType::qwen, "/dashscope", "/dashscope/compatible-mode/v1/models", "Authorization", "Bearer test-key",
         qwenIds, ""},
        {ModelType::qwen, "/dashscope/compatible-mode/v1/chat/completions", "/dashscope/compatible-mode/v1/models",
         "Authorization", "Bearer test-key", qwenIds, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.base);
        // Cleared per case, so only this case's requests are checked.
        m_server.clearRequests();
        const ModelDiscovery::Result result = list(c.type, url(c.base));
        ASSERT_TRUE(result.ok()) << result.error.toStdString();
        EXPECT_EQ(idsOf(result.models), c.ids);
        if (!c.firstLabel.isEmpty()) {
            EXPECT_EQ(result.models.first().displayName, c.firstLabel);
        }
        const auto requests = m_server.requests();
        ASSERT_FALSE(requests.empty());
        for (const auto &request : requests) {
            EXPECT_EQ(request.method, "GET");
            EXPECT_EQ(request.path, c.path);
            EXPECT_EQ(header(request, c.keyHeader), c.keyValue);
            // The key travels in its header only: never in the address, never twice.
            EXPECT_EQ(request.query.find("test-key"), std::string::npos);
            // Exactly one of the three key headers is present in each request.
            const int keyed = int(request.headers.count("Authorization") + request.headers.count("x-api-key") +
                                  request.headers.count("x-goog-api-key"));
            EXPECT_EQ(keyed, 1);
        }
        if (c.type == ModelType::claude) {
            // Anthropic's list request also carries its API version header.
            EXPECT_EQ(header(requests.front(), "anthropic-version"), "2023-06-01");
        }
        if (c.type == ModelType::gemini) {
            // Gemini's list comes in two pages; the second request asks for it by the page token.
            EXPECT_EQ(requests.size(), 2u);
            EXPECT_EQ(requests.back().query, "pageToken=page2");
        }
    }
}

TEST_F(ModelDiscoveryTest, ARefusedKeyAndAKindWithoutAListSayWhyInPlainWords)
{
    ProviderScript keyed;
    keyed.expectedKey = "right-key";
    m_service.openai.setScript(keyed);
    const ModelDiscovery::Result refused = list(ModelType::openai, url("/openai/v1"), QStringLiteral("wrong-key"));
    EXPECT_FALSE(refused.ok());
    EXPECT_TRUE(refused.models.isEmpty());
    EXPECT_TRUE(refused.cause.startsWith(QStringLiteral("The server refused the API key (HTTP 401).")))
        << refused.cause.toStdString();
    // The refused key is not echoed into the message shown to the user.
    EXPECT_FALSE(refused.cause.contains(QStringLiteral("wrong-key")));

    m_server.clearRequests();
    // Cloudflare has no list: canList says so, and listing makes no request at all.
    EXPECT_FALSE(ModelDiscovery::canList(ModelType::cloudflare));
    const ModelDiscovery::Result none = list(ModelType::cloudflare, url("/cloudflare"));
    EXPECT_EQ(none.cause, QStringLiteral("This provider offers no model list; type the model name."));
    EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(ModelDiscoveryTest, EmptyKeySendsNoKeyHeaderAtAll)
{
    for (const ModelType type : {ModelType::openai, ModelType::claude, ModelType::gemini}) {
        // Only the request is built; nothing is sent, so the port is never contacted. An empty key
        // must add no key header.
        const QNetworkRequest request = ModelDiscovery::listRequest(type, QStringLiteral("http://127.0.0.1:1"), {});
        EXPECT_FALSE(request.hasRawHeader("Authorization"));
        EXPECT_FALSE(request.hasRawHeader("x-api-key"));
        EXPECT_FALSE(request.hasRawHeader("x-goog-api-key"));
    }
}

TEST_F(ModelDiscoveryTest, ALocalServerWithoutTheCompatibleListFallsBackToOllamasTags)
{
    // The compatible list answers 404 and Ollama's tags answer at the host root; the fallback goes
    // there from the "/v1" base.
    m_hostile.http().Get("/v1/models", [](const httplib::Request &, httplib::Response &res) {
        Scripted::sendJson(res, 404, R"({"error":"404 page not found"})");
    });
    m_hostile.http().Get("/api/tags", [](const httplib::Request &, httplib::Response &res) {
        Scripted::sendJson(res, 200, ModelLists::ollamaTagsBody({"llama3.2:3b", "phi4:latest"}));
    });
    startHostile();
    // Empty key: a local server may need none.
    const ModelDiscovery::Result result = list(ModelType::openai, hostile("/v1"), QString());
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    EXPECT_TRUE(result.viaOllama);
    EXPECT_EQ(idsOf(result.models), QStringList({"llama3.2:3b", "phi4:latest"}));

    // Another kind is not Ollama: its failure stands.
    const ModelDiscovery::Result claude = list(ModelType::claude, hostile(""), QString());
    EXPECT_FALSE(claude.ok());
    EXPECT_FALSE(claude.viaOllama);
}

TEST_F(ModelDiscoveryTest, JunkBodiesAreNoListAndHugeOnesAreCutAtTheCap)
{
    // 50 MiB, far beyond the cap, held in a shared_ptr so every copy of the handler shares one
    // body.
    const auto huge = std::make_shared<std::string>(50 * 1024 * 1024, ' ');
    m_hostile.http().Get("/html/models", [](const httplib::Request &, httplib::Response &res) {
        res.set_content("<html><body>It works!</body></html>", "text/html");
    });
    m_hostile.http().Get("/shape/models", [](const httplib::Request &, httplib::Response &res) {
        // Valid JSON, but "data" is an object, not a list.
        Scripted::sendJson(res, 200, R"({"data":{"id":"x"}})");
    });
    // This body declares its full size up front.
    m_hostile.http().Get("/declared/models", [huge](const httplib::Request &, httplib::Response &res) {
        res.set_content(*huge, "application/json");
    });
    m_hostile.http().Get("/chunked/models", [](const httplib::Request &, httplib::Response &res) {
        // No length is declared: 256 KiB blocks, the first starting with '[', the rest spaces,
        // until 50 MiB (200 blocks); the cap must stop the reading as bytes arrive.
        res.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink &sink) {
            if (offset >= 50u * 1024 * 1024) {
                sink.done();
                return true;
            }
            const std::string block(256 * 1024, offset == 0 ? '[' : ' ');
            return sink.write(block.data(), block.size());
        });
    });
    startHostile();

    struct Case
    {
        const char *path;
        QString cause;
    };
    const QString notAList = QStringLiteral("The server's answer is not a model list.");
    const QString tooLarge = QStringLiteral("The server's reply was too large and was abandoned.");
    for (const Case &c :
         {Case{"/html", notAList}, Case{"/shape", notAList}, Case{"/declared", tooLarge}, Case{"/chunked", tooLarge}}) {
        SCOPED_TRACE(c.path);
        // DeepSeek asks base plus "/models", which the routes above serve.
        const ModelDiscovery::Result result = list(ModelType::deepseek, hostile(c.path));
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.cause, c.cause);
        EXPECT_TRUE(result.models.isEmpty());
    }
}

TEST_F(ModelDiscoveryTest, TenThousandModelsWithMarkupAndControlCharactersComeBackWhole)
{
    std::vector<std::string> ids;
    for (int i = 0; i < 10000; ++i)
        ids.push_back("model-" + std::to_string(i));
    // Markup, an ANSI escape and a right-to-left override in one id.
    ids[42] = "<b>bold</b>\x1b[31mred\u202Eevil";
    m_service.openai.models().set(ids);
    const ModelDiscovery::Result result = list(ModelType::openai, url("/openai/v1"));
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    ASSERT_EQ(result.models.size(), 10000);
    EXPECT_EQ(result.models.at(9999).id, QStringLiteral("model-9999"));
    // The id stays as the server names it (requests need it); what is shown loses the controls.
    EXPECT_EQ(result.models.at(42).id, QString::fromUtf8("<b>bold</b>\x1b[31mred\u202Eevil"));
    // shownName drops the escape and the override character but keeps the markup and the "[31m"
    // text.
    EXPECT_EQ(ModelDiscovery::shownName(result.models.at(42).id), QStringLiteral("<b>bold</b>[31mredevil"));
}

TEST_F(ModelDiscoveryTest, AListThatNeverEndsIsCutAtTheModelCapAndPagingStops)
{
    // Gemini's paging, 7,000 models a page, and always another page.
    const auto pages = std::make_shared<std::atomic_int>(0);
    m_hostile.http().Get("/endless/v1beta/models", [pages](const httplib::Request &, httplib::Response &res) {
        // Pages are numbered from 1, so the first id is "m-1-0".
        const int page = ++*pages;
        std::string body = R"({"models":[)";
        for (int i = 0; i < 7000; ++i) {
            body += (i ? "," : "") + std::string(R"({"name":"models/m-)") + std::to_string(page) + "-" +
                    std::to_string(i) + R"(","supportedGenerationMethods":["generateContent"]})";
        }
        // Every page names another, so only the model cap can end the paging.
        body += R"(],"nextPageToken":"p)" + std::to_string(page) + R"("})";
        Scripted::sendJson(res, 200, body);
    });
    startHostile();
    const ModelDiscovery::Result result = list(ModelType::gemini, hostile("/endless"));
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    EXPECT_EQ(result.models.size(), ModelDiscovery::kMaxModels);
    EXPECT_EQ(result.models.first().id, QStringLiteral("m-1-0"));
    // The count of pages fetched pins where paging stops once the cap is reached.
    EXPECT_EQ(pages->load(), 3);
}

TEST_F(ModelDiscoveryTest, ARedirectToAnotherHostIsRefusedAndTheKeyNeverLeaves)
{
    StandinServer elsewhere;
    elsewhere.http().Get(".*", [](const httplib::Request &, httplib::Response &res) {
        Scripted::sendJson(res, 200, ModelLists::openAIBody({"stolen"}));
    });
    ASSERT_TRUE(elsewhere.start());
    // A 307 pointing at another origin's list.
    const std::string target = elsewhere.baseUrl() + "/v1/models";
    m_hostile.http().Get("/away/models",
                         [target](const httplib::Request &, httplib::Response &res) { res.set_redirect(target, 307); });
    // Within the origin a redirect is followed, with the key.
    m_hostile.http().Get("/moved/models", [](const httplib::Request &, httplib::Response &res) {
        // A relative 308 stays within the origin.
        res.set_redirect("/here/models", 308);
    });
    m_hostile.http().Get("/here/models", [](const httplib::Request &req, httplib::Response &res) {
        Scripted::sendJson(
            res, 200,
            ModelLists::openAIBody({req.get_header_value("Authorization") == "Bearer test-key" ? "keyed" : "unkeyed"}));
    });
    startHostile();

    const ModelDiscovery::Result away = list(ModelType::openai, hostile("/away"));
    EXPECT_FALSE(away.ok());
    EXPECT_EQ(away.cause, QStringLiteral("The server redirected the request to another address; a request that "
                                         "carries an API key does not follow it."));
    // The other origin received nothing, so the key never left.
    EXPECT_TRUE(elsewhere.requests().empty());

    const ModelDiscovery::Result moved = list(ModelType::openai, hostile("/moved"));
    ASSERT_TRUE(moved.ok()) << moved.error.toStdString();
    EXPECT_EQ(idsOf(moved.models), QStringList({"keyed"}));
}

TEST_F(ModelDiscoveryTest, AServerThatAcceptsAndNeverAnswersTimesOut)
{
    m_hostile.http().Get("/silent/models", [](const httplib::Request &, httplib::Response &res) {
        // Holds the request open until released; TearDown's stop hook also releases it.
        Scripted::waitForRelease();
        res.status = 503;
    });
    startHostile();
    // timeoutMs sets the answer limit named in the cause; the probe limits are lowered alongside
    // it.
    m_discovery.setLimits({.timeoutMs = 400, .probeConnectMs = 300, .probeAnswerMs = 400});
    const ModelDiscovery::Result result = list(ModelType::openai, hostile("/silent"));
    // Released after the result, so the handler can return before the server stops.
    Scripted::releaseSilence();
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.cause,
              QStringLiteral("Timed out: 127.0.0.1:%1 did not answer within 400 ms.").arg(m_hostile.port()));
}

TEST_F(ModelDiscoveryTest, LocalProbeOffersOnlyPortsThatAnswerWithAModelList)
{
    LocalModelServer ollama;
    // Port 0 lets the kernel pick a free port.
    ASSERT_TRUE(ollama.start(0));
    // Answers every path, but is no model server.
    m_hostile.http().Get(".*", [](const httplib::Request &, httplib::Response &res) {
        res.set_content("<html>router login</html>", "text/html");
    });
    startHostile();
    const int closed = closedPort();

    const QList<ModelDiscovery::LocalServer> servers =
        QCoro::waitFor(m_discovery.findLocalServers({closed, m_hostile.port(), ollama.port()}));
    ASSERT_EQ(servers.size(), 1);
    EXPECT_EQ(servers.first().port, ollama.port());
    // The offered base adds "/v1" to the port's address.
    EXPECT_EQ(servers.first().baseUrl, QStringLiteral("http://127.0.0.1:%1/v1").arg(ollama.port()));
    EXPECT_EQ(idsOf(servers.first().models), QStringList({"llama3.2:3b", "qwen2.5:7b", "mistral:latest"}));
    // Kept-alive connections to the local server would hold its stop.
    m_network.clearConnectionCache();
}

TEST_F(ModelDiscoveryTest, FourPortsAreProbedAtOnce)
{
    // All closed: refused at once.
    QElapsedTimer clock;
    clock.start();
    const auto none =
        QCoro::waitFor(m_discovery.findLocalServers({closedPort(), closedPort(), closedPort(), closedPort()}));
    EXPECT_TRUE(none.isEmpty());
    // Refused connects fail at once, so four probes take well under a second.
    EXPECT_LT(clock.elapsed(), 1000);

    // Four ports that never complete a connect each take the 300 ms connect limit; one
    // after the other they would take 1.2 s.
    StuckPort a, b, c, d;
    clock.restart();
    const auto stuck = QCoro::waitFor(m_discovery.findLocalServers({a.port, b.port, c.port, d.port}));
    EXPECT_TRUE(stuck.isEmpty());
    // The connect limit ended them (a little slack for the clock), all in the same 300 ms.
    EXPECT_GE(clock.elapsed(), 280);
    EXPECT_LT(clock.elapsed(), 1000);
}

TEST(ModelDiscoveryParse, ListsOfEachShape)
{
    QString error;
    QString next;
    // Only entries with generateContent or streamGenerateContent are kept, the "models/" prefix is
    // stripped, and the next page token is handed back through the pointer.
    const auto gemini = ModelDiscovery::parseList(
        ModelType::gemini,
        R"({"models":[{"name":"models/a","displayName":"A","supportedGenerationMethods":["generateContent"]},
                      {"name":"models/e","supportedGenerationMethods":["embedContent"]},
                      {"name":"models/s","supportedGenerationMethods":["streamGenerateContent"]},
                      {"name":"models/n"}],
            "nextPageToken":"t2"})",
        &error, &next);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(idsOf(gemini), QStringList({"a", "s"}));
    EXPECT_EQ(gemini.first().displayName, QStringLiteral("A"));
    EXPECT_EQ(next, QStringLiteral("t2"));

    // Entries without a usable id are skipped, the rest kept.
    const auto openai = ModelDiscovery::parseList(
        ModelType::openai, R"({"data":[{"id":"a"},{"id":7},{},"x",{"id":""},{"id":"b","name":"Bee"}]})", &error);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(idsOf(openai), QStringList({"a", "b"}));
    EXPECT_EQ(openai.last().displayName, QStringLiteral("Bee"));

    // Empty input, null, a bare array, "data" that is not a list, and truncated JSON are each an
    // error for both parsers.
    for (const QByteArray &junk : {QByteArray(""), QByteArray("null"), QByteArray("[]"), QByteArray("{\"data\":3}"),
                                   QByteArray("{\"data\":[")}) {
        ModelDiscovery::parseList(ModelType::openai, junk, &error);
        EXPECT_FALSE(error.isEmpty()) << junk.toStdString();
        ModelDiscovery::parseOllamaTags(junk, &error);
        EXPECT_FALSE(error.isEmpty()) << junk.toStdString();
    }
}

TEST(ModelDiscoveryParse, LocalHostsAreLoopbackOnly)
{
    for (const char *local :
         {"http://127.0.0.1:11434/v1", "http://localhost:1234", "http://[::1]:8080", "http://127.3.0.1"})
        EXPECT_TRUE(ModelDiscovery::isLocalHost(QUrl(QString::fromLatin1(local)))) << local;
    for (const char *remote : {"https://api.openai.com/v1", "http://10.0.0.2:11434", "http://localhost.example.com",
                               "http://127.0.0.1.nip.io", ""})
        EXPECT_FALSE(ModelDiscovery::isLocalHost(QUrl(QString::fromLatin1(remote)))) << remote;
}

// A server on this computer may run without a key: the form lets the key be empty there
// (only there), and the client then sends no Authorization header at all.
TEST_F(ModelDiscoveryTest, ALocalServerTakesNoKey)
{
    // True when validation flags the API key; the form's key is left empty.
    auto keyError = [](const QString &base) {
        ModelForm form;
        form.displayName = QStringLiteral("Local");
        form.modelId = QStringLiteral("llama3.2:3b");
        form.baseUrl = base;
        for (const ModelForm::Error &error : form.validate()) {
            if (error.first == ModelForm::Field::apiKey)
                return true;
        }
        return false;
    };
    EXPECT_FALSE(keyError(QStringLiteral("http://127.0.0.1:11434/v1")));
    EXPECT_FALSE(keyError(QStringLiteral("http://localhost:1234/v1")));
    EXPECT_TRUE(keyError(QStringLiteral("https://api.openai.com/v1")));

    ProviderScript open;
    open.expectedKey.clear();
    m_service.openai.setScript(open);
    // An empty key: the client must send no Authorization header.
    OpenAIClient client(QString(), url("/openai/v1"), {}, &m_network);
    StreamCollector collector(client.createChatCompletionStream(R"({"stream":true})"));
    ASSERT_TRUE(collector.wait());
    EXPECT_EQ(collector.text(), QStringLiteral("Hello, world"));
    // header() returns "<missing>" when the request lacks the header.
    EXPECT_EQ(header(onlyRequest(), "Authorization"), "<missing>");
}

// The connection test goes through the model's own client, asks for one token where the
// protocol can, and tells the outcome in plain words.
TEST_F(ModelDiscoveryTest, ConnectionTestAsksForOneTokenAndSaysWhatHappened)
{
    // A fixed device id for the run; reset at the end so later tests get the real source.
    AuthService::instance().setDeviceIdSourceForTesting([] { return QStringLiteral("dev123"); });
    auto claude = [this](const QString &key) {
        return AIModel({.id = QStringLiteral("connection-test"),
                        .productName = QStringLiteral("Mine"),
                        .modelId = QStringLiteral("claude-sonnet-4"),
                        .baseUrl = url("/anthropic"),
                        .publisher = QStringLiteral("Custom"),
                        .apiKey = key,
                        .type = ModelType::claude});
    };
    const ConnectionTest::Result works = QCoro::waitFor(ConnectionTest::run(&m_network, claude("test-key")));
    EXPECT_TRUE(works.works) << works.error.toStdString();
    EXPECT_GE(works.firstTokenMs, 0);
    EXPECT_TRUE(ConnectionTest::describe(works).startsWith(QStringLiteral("It works: the first token came after ")));
    // The single request the test sent asked Claude for one token.
    const auto sent = nlohmann::json::parse(onlyRequest().body);
    EXPECT_EQ(sent.at("max_tokens"), 1);

    const ConnectionTest::Result refused = QCoro::waitFor(ConnectionTest::run(&m_network, claude("wrong-key")));
    EXPECT_FALSE(refused.works);
    EXPECT_EQ(ConnectionTest::describe(refused),
              QStringLiteral("It does not work. The server refused the API key (HTTP 401). The server said: invalid "
                             "x-api-key"));

    // No network manager at all: the test must fail with a cause rather than crash.
    const ConnectionTest::Result offline = QCoro::waitFor(ConnectionTest::run(nullptr, claude("test-key")));
    EXPECT_FALSE(offline.works);
    EXPECT_FALSE(offline.cause.isEmpty());
    AuthService::instance().setDeviceIdSourceForTesting({});
}
