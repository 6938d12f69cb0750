// Black-box tests of `velmora-cli ask`: the built binary against the stand-in service.
#include "StandinServer.h"
#include "StandinService.h"

#include "core/platform/LocalTime.h"
#include "core/settings/AppSetting.h"
#include "core/store/DatabaseService.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// One finished run of the command line tool: its exit code and both output streams decoded as
// UTF-8. The exit code stays -1 until a run fills it in.
struct CliRun
{
    int exitCode = -1;
    QString out, err;
};

} // namespace

class AskCommandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The routes are installed before the server starts, so the first request already finds
        // them.
        m_service.install(m_server);
        ASSERT_TRUE(m_server.start());
        // The child reads the same profile: relay choice pointed at the stand-in.
        AppSetting::setUserStringConfig(QStringLiteral("proxy_urls"), base() + QStringLiteral("/relay"));
        AppSetting::setUserIntConfig(QStringLiteral("proxyurl_index"), 0);
        // The catalogue test expects this prompt as the first message of its request.
        AppSetting::setUserStringConfig(QStringLiteral("ai_system_prompts"), QStringLiteral("Be brief."));
        // Causes of failures are told in the interface language.
        AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("en_US"));
    }

    QString base() const { return QString::fromStdString(m_server.baseUrl()); }

    // Runs `velmora-cli ask` with the given arguments. Any VELMORA_API_KEY inherited from the
    // test's own environment is removed first, so the "no key" cases really have none. A key is
    // set only when one is passed.
    CliRun run(const QStringList &args, const QString &apiKey = QString())
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("VELMORA_API_KEY"));
        if (!apiKey.isEmpty())
            env.insert(QStringLiteral("VELMORA_API_KEY"), apiKey);
        process.setProcessEnvironment(env);
        // The binary is found relative to the test executable's directory, in the sibling bin
        // directory.
        process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/velmora-cli"),
                      QStringList{QStringLiteral("ask")} + args);
        // The child talks to the in-process server, so wait while serving, not blocking.
        EXPECT_TRUE(process.waitForStarted(10000));
        // EXPECT rather than ASSERT, so a timeout still returns whatever the child wrote.
        EXPECT_TRUE(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000));
        // Both streams are read in full only after the child has stopped.
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    // The service outlives the server: the server's threads stop before the scripts they read go.
    StandinService m_service;
    // Members are destroyed in reverse order, so declaring the server after the service is what
    // makes it stop first.
    StandinServer m_server;
};

// A catalogue model is named by its display name and routed through the relay. The system prompt
// from SetUp comes first, and the words "Say" and "hi" are joined with one space into one user
// message.
TEST_F(AskCommandTest, StreamsACatalogueModelThroughTheRelay)
{
    ProviderScript script;
    script.pieces = {"Grüße", " 你好", "\n😀"};
    m_service.openai.setScript(script);
    const CliRun r =
        run({QStringLiteral("--model"), QStringLiteral("GPT-5 Mini"), QStringLiteral("Say"), QStringLiteral("hi")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The UTF-8 pieces arrive concatenated and unchanged, with no newline added at the end.
    EXPECT_EQ(r.out, QString::fromUtf8("Grüße 你好\n😀"));
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // rfind with start 0 is a starts-with check on the path.
    EXPECT_EQ(requests[0].path.rfind("/relay/openrouter.ai/0/", 0), 0u) << requests[0].path;
    EXPECT_NE(requests[0].body.find(
                  R"("messages":[{"role":"system","content":"Be brief."},{"role":"user","content":"Say hi"}])"),
              std::string::npos)
        << requests[0].body;
}

// Each case names a model by kind, base URL and id. Exit code 0 is a reply, 1 is a failure from
// the service, and 2 is a refused command line.
TEST_F(AskCommandTest, AdHocModelsTakeTheirKeyFromTheEnvironment)
{
    struct Case
    {
        const char *name;
        QStringList args;
        QString key;
        int exitCode;
        QString out;
        QString errStart;
    };
    const QString anthropic = base() + QStringLiteral("/anthropic");
    const QStringList claude{"--type", "claude", "--base-url", anthropic, "--model-id", "claude-x", "hello"};
    // The "key on the command line" case has the right key in the environment too, so only the
    // --api-key flag causes the exit code 2.
    const std::vector<Case> cases{
        {"right key", claude, "test-key", 0, "Hello, world", ""},
        {"wrong key", claude, "wrong", 1, "",
         "Error in claude-x chat: Error communicating with Claude: HTTP error 401: "},
        {"no key", claude, "", 2, "", "velmora-cli ask: set the API key"},
        {"key on the command line is refused", claude + QStringList{"--api-key", "test-key"}, "test-key", 2, "",
         "velmora-cli ask: bad argument: --api-key"},
        {"unknown kind",
         {"--type", "bard", "--base-url", anthropic, "--model-id", "x", "hi"},
         "test-key",
         2,
         "",
         "velmora-cli ask: --type must be"},
        {"unknown catalogue model", {"--model", "Nope", "hi"}, "", 2, "", "velmora-cli ask: no model with id: Nope"},
        {"Workers AI history-free ask",
         {"--type", "cloudflare", "--base-url", base() + "/cloudflare", "--model-id", "@cf/m", "hi"},
         "test-key",
         0,
         "Hello, world",
         ""},
    };
    // Every case is a fresh process against the same server and scripts.
    for (const Case &t : cases) {
        const CliRun r = run(t.args, t.key);
        EXPECT_EQ(r.exitCode, t.exitCode) << t.name << ": " << r.err.toStdString();
        EXPECT_EQ(r.out, t.out) << t.name;
        // An empty expected start means standard error must be empty.
        EXPECT_TRUE(t.errStart.isEmpty() ? r.err.isEmpty() : r.err.startsWith(t.errStart))
            << t.name << ": " << r.err.toStdString();
        // In no case, failing or not, may the key appear on standard error.
        EXPECT_FALSE(r.err.contains(QStringLiteral("test-key"))) << t.name;
    }
}

TEST_F(AskCommandTest, AKeyEchoedByTheServerNeverReachesTheTerminalOrTheLog)
{
    // The key text only has to look real and be unique enough to search for.
    const QString key = QStringLiteral("sk-live-echoed-0123456789abcdef");
    ProviderScript script;
    script.expectedKey.clear();
    script.outcome = ProviderScript::Outcome::PreStreamError;
    script.errorStatus = 401;
    // The error body quotes the key twice, once after "Bearer" and once alone, so both forms must
    // be masked.
    script.errorBody =
        "{\"error\":{\"message\":\"bad key: Bearer " + key.toStdString() + " (" + key.toStdString() + ")\"}}";
    m_service.openai.setScript(script);
    const QStringList ask{"--type", "openai", "--base-url", base() + "/openai/v1", "--model-id", "gpt-x", "hi"};
    // Both the plain run and the --verbose run must mask it.
    for (const QStringList &args : {ask, ask + QStringList{QStringLiteral("--verbose")}}) {
        const CliRun r = run(args, key);
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("401"))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("[redacted]"))) << r.err.toStdString();
        // A middle fragment is searched, so a key that is only partly masked still fails.
        EXPECT_FALSE(r.err.contains(QStringLiteral("echoed-0123"))) << r.err.toStdString();
        EXPECT_FALSE(r.out.contains(QStringLiteral("echoed-0123")));
    }
}

// A 429 with Retry-After 20 must print the raw error ending in the body's closing brace. A
// plain-words line follows, with the wait in seconds and the server's own message.
TEST_F(AskCommandTest, AFailureIsFollowedByItsCauseInPlainWords)
{
    ProviderScript script;
    script.outcome = ProviderScript::Outcome::PreStreamError;
    script.errorStatus = 429;
    script.retryAfter = "20";
    m_service.openai.setScript(script);
    const CliRun r =
        run({"--type", "openai", "--base-url", base() + "/openai/v1", "--model-id", "gpt-x", "hi"}, "test-key");
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("Error in gpt-x chat: Error communicating: HTTP error 429: ")))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.endsWith(QStringLiteral("}\nThe server is limiting requests (HTTP 429). Try again in 20 s. The "
                                              "server said: Rate limit reached for requests\n")))
        << r.err.toStdString();
}

TEST_F(AskCommandTest, AskingInAChatSendsItsHistoryAndStoresTheExchangeAsTheAppDoes)
{
    // The test process opens the same profile's database that the child uses, so it can set up the
    // chat and read back what the child stored.
    DatabaseService db;
    db.initialize();
    const QString book = QStringLiteral("Cli Book");
    db.createLocalNotebook(book);
    Note note;
    note.title = QStringLiteral("Chat");
    note.content = QString();
    note.parentId = QStringLiteral("0");
    note.isFolder = 0;
    note.createdAt = LocalTime::now();
    note.updatedAt = note.createdAt;
    // The returned note id is what --chat takes.
    const QString chat = db.insertNote(book, note);
    // The stored history carries extra keys (timestamp, model) that must not be sent.
    db.saveConversation(
        book, chat, QStringLiteral("Old"),
        QStringLiteral(
            R"([{"role":"user","content":"q1","timestamp":1},{"role":"assistant","content":"a1","model":"Old"}])"));

    ProviderScript script;
    script.pieces = {"Grüße", " 你好"};
    m_service.anthropic.setScript(script);
    const QStringList claude{"--type", "claude", "--base-url", base() + "/anthropic", "--model-id", "claude-x"};
    const CliRun r = run(claude + QStringList{"--notebook", book, "--chat", chat, "q2"}, QStringLiteral("test-key"));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QString::fromUtf8("Grüße 你好"));
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The request holds exactly the old pair and the new question, with only role and content.
    EXPECT_NE(
        requests[0].body.find(
            R"("messages":[{"role":"user","content":"q1"},{"role":"assistant","content":"a1"},{"role":"user","content":"q2"}])"),
        std::string::npos)
        << requests[0].body;

    // The reloaded history keeps only role and content; the new pair has every key in order.
    const auto row = db.getConversation(book, chat);
    ASSERT_TRUE(row.has_value());
    const QString stored = row->value(QStringLiteral("messages")).toString();
    // The match is anchored at both ends, so no extra messages or keys are allowed. The usage
    // object must start with 25 in and 15 out, and any other usage fields must be flat, with no
    // nested objects.
    static const QRegularExpression form(QString::fromUtf8(
        R"(^\[\{"role":"user","content":"q1"\},\{"role":"assistant","content":"a1"\},)"
        R"(\{"role":"user","content":"q2","timestamp":\d+\},)"
        R"(\{"role":"assistant","content":"Grüße 你好","timestamp":\d+,"model":"claude-x","modelName":"claude-x",)"
        R"("usage":\{"input_tokens":25,"output_tokens":15,[^{}]*\}\}\]$)"));
    EXPECT_TRUE(form.match(stored).hasMatch()) << stored.toStdString();
    // The conversation row's model id becomes the model just used.
    EXPECT_EQ(row->value(QStringLiteral("model_id")).toString(), QStringLiteral("claude-x"));

    // A failing reply is stored as the error text and reported; wrong places are refused.
    script.outcome = ProviderScript::Outcome::PreStreamError;
    // Only the outcome changes. The error status is left unset, and the text expected below shows
    // HTTP 500 in its place.
    m_service.anthropic.setScript(script);
    CliRun failed = run(claude + QStringList{"--notebook", book, "--chat", chat, "q3"}, QStringLiteral("test-key"));
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_TRUE(
        failed.err.contains(QStringLiteral("\nError: Failed to get response from AI service. Please try again later.\n"
                                           "The server answered HTTP 500. The server said: Internal server error\n")))
        << failed.err.toStdString();
    // The failed reply is stored as an assistant message flagged with "error":true, after the
    // user's q3.
    const QString afterFailure = db.getConversation(book, chat)->value(QStringLiteral("messages")).toString();
    EXPECT_TRUE(afterFailure.endsWith(QStringLiteral(R"(,"model":"claude-x","error":true}])")))
        << afterFailure.toStdString();
    EXPECT_TRUE(afterFailure.contains(QStringLiteral(R"({"role":"user","content":"q3","timestamp":)")));

    struct Case
    {
        const char *name;
        QStringList args;
        int exitCode;
        QString errStart;
    };
    // An unknown notebook or chat exits 1, while --notebook without --chat is a usage error that
    // exits 2.
    for (const Case &c :
         {Case{"unknown notebook",
               {"--notebook", "Nope", "--chat", chat, "hi"},
               1,
               "velmora-cli: no such notebook: Nope"},
          Case{"unknown chat", {"--notebook", book, "--chat", "nope", "hi"}, 1, "velmora-cli: Note not found"},
          Case{"notebook without chat", {"--notebook", book, "hi"}, 2, "Usage: velmora-cli ask"}}) {
        const CliRun refused = run(claude + c.args, QStringLiteral("test-key"));
        EXPECT_EQ(refused.exitCode, c.exitCode) << c.name << ": " << refused.err.toStdString();
        EXPECT_TRUE(refused.err.contains(c.errStart)) << c.name << ": " << refused.err.toStdString();
    }
    // None of the refused runs may touch the stored messages.
    EXPECT_EQ(db.getConversation(book, chat)->value(QStringLiteral("messages")).toString(), afterFailure);
}

// --regenerate asks the chat's last question again with the history before it and shows the
// new reply in the old one's place, the old one kept as its first version; a chat without a
// reply at its end is refused.
TEST_F(AskCommandTest, RegenerateKeepsTheChatsLastReplyAsAVersion)
{
    DatabaseService db;
    db.initialize();
    const QString book = QStringLiteral("Cli Book");
    db.createLocalNotebook(book);
    Note note;
    note.title = QStringLiteral("Chat");
    note.content = QString();
    note.parentId = QStringLiteral("0");
    note.isFolder = 0;
    note.createdAt = LocalTime::now();
    note.updatedAt = note.createdAt;
    const QString chat = db.insertNote(book, note);
    // Four plain messages with no timestamps or model keys.
    db.saveConversation(book, chat, QStringLiteral("Old"),
                        QStringLiteral(R"([{"role":"user","content":"q1"},{"role":"assistant","content":"a1"},)"
                                       R"({"role":"user","content":"q2"},{"role":"assistant","content":"a2"}])"));
    ProviderScript script;
    script.pieces = {"again"};
    m_service.anthropic.setScript(script);
    const QStringList claude{"--type", "claude", "--base-url", base() + "/anthropic", "--model-id", "claude-x"};
    // --regenerate takes no question text, since the question is the chat's last one.
    const CliRun r =
        run(claude + QStringList{"--regenerate", "--notebook", book, "--chat", chat}, QStringLiteral("test-key"));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("again"));
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The history goes up to q2, and the reply being replaced (a2) is not sent.
    EXPECT_NE(requests[0].body.find(R"("messages":[{"role":"user","content":"q1"},{"role":"assistant","content":"a1"},)"
                                    R"({"role":"user","content":"q2"}])"),
              std::string::npos)
        << requests[0].body;
    const QString stored = db.getConversation(book, chat)->value(QStringLiteral("messages")).toString();
    // The new reply keeps its place as the last message. Its versions field shows version 2, and
    // the old a2 is the single other version, as a one-message path. The keys follow the order
    // content, timestamp, model, versions, modelName, usage.
    static const QRegularExpression form(QStringLiteral(
        R"(^\[\{"role":"user","content":"q1"\},\{"role":"assistant","content":"a1"\},\{"role":"user","content":"q2"\},)"
        R"(\{"role":"assistant","content":"again","timestamp":\d+,"model":"claude-x",)"
        R"("versions":\{"shown":2,"others":\[\[\{"role":"assistant","content":"a2"\}\]\]\},"modelName":"claude-x",)"
        R"("usage":\{"input_tokens":25,"output_tokens":15,[^{}]*\}\}\]$)"));
    EXPECT_TRUE(form.match(stored).hasMatch()) << stored.toStdString();

    const QString lonely = db.insertNote(book, note);
    // A chat whose last message is a question, so it has no reply to regenerate.
    db.saveConversation(book, lonely, QString(), QStringLiteral(R"([{"role":"user","content":"q"}])"));
    struct Case
    {
        const char *name;
        QStringList args;
        int exitCode;
        QString errStart;
    };
    // A chat without a reply at its end exits 1. A question text with --regenerate, or
    // --regenerate without a chat, exits 2 with the usage text.
    for (const Case &c : {Case{"no reply at the end",
                               {"--regenerate", "--notebook", book, "--chat", lonely},
                               1,
                               "velmora-cli: the chat does not end with a reply to regenerate"},
                          Case{"with a text", {"--regenerate", "--notebook", book, "--chat", chat, "hi"}, 2, "Usage"},
                          Case{"without a chat", {"--regenerate"}, 2, "Usage"}}) {
        const CliRun refused = run(claude + c.args, QStringLiteral("test-key"));
        EXPECT_EQ(refused.exitCode, c.exitCode) << c.name << ": " << refused.err.toStdString();
        EXPECT_TRUE(refused.err.contains(c.errStart)) << c.name << ": " << refused.err.toStdString();
    }
    // All the refusals happen before any request reaches the server.
    EXPECT_EQ(m_server.requests().size(), 1u);
    // The regenerated conversation is unchanged by the refused runs.
    EXPECT_EQ(db.getConversation(book, chat)->value(QStringLiteral("messages")).toString(), stored);
}

TEST_F(AskCommandTest, ASecondWriterOfTheSameChatIsRefusedWhileAnExchangeRuns)
{
    DatabaseService db;
    db.initialize();
    const QString book = QStringLiteral("Cli Book");
    db.createLocalNotebook(book);
    Note note;
    note.title = QStringLiteral("Chat");
    note.content = QString();
    note.parentId = QStringLiteral("0");
    note.isFolder = 0;
    note.createdAt = LocalTime::now();
    note.updatedAt = note.createdAt;
    const QString chat = db.insertNote(book, note);
    // A second chat with no conversation, used to show that the lock covers one chat only.
    const QString other = db.insertNote(book, note);
    db.saveConversation(book, chat, QStringLiteral("Old"),
                        QStringLiteral(R"([{"role":"user","content":"q1"},{"role":"assistant","content":"a1"}])"));
    // Long enough for the refused runs below to start and end while it streams.
    ProviderScript slow;
    slow.pieces = {"one", " two", " three", " four", " five", " six", " seven", " eight"};
    slow.delayMs = 1000;
    m_service.anthropic.setScript(slow);
    const QStringList claude{"--type", "claude", "--base-url", base() + "/anthropic", "--model-id", "claude-x"};

    // Started directly rather than through run(), so the test goes on while the child streams.
    QProcess first;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELMORA_API_KEY"), QStringLiteral("test-key"));
    first.setProcessEnvironment(env);
    first.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/velmora-cli"),
                QStringList{QStringLiteral("ask")} + claude + QStringList{"--notebook", book, "--chat", chat, "q2"});
    // Once its request has reached the server, the first run is mid-exchange and holds the chat.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_server.requests().size() == 1; }, 20000));

    // While it streams: a regenerate and an ask on that chat are refused; another chat is free.
    for (const QStringList &args : {QStringList{"--regenerate", "--notebook", book, "--chat", chat},
                                    QStringList{"--notebook", book, "--chat", chat, "q3"}}) {
        // Both a regenerate and a new question on the busy chat exit 1 with the "another
        // velmora-cli" message.
        const CliRun refused = run(claude + args, QStringLiteral("test-key"));
        EXPECT_EQ(refused.exitCode, 1) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(refused.err.contains(QStringLiteral("another velmora-cli is writing to this chat")))
            << refused.err.toStdString();
    }
    const QStringList openai{"--type", "openai", "--base-url", base() + "/openai/v1", "--model-id", "gpt-x"};
    EXPECT_EQ(run(openai + QStringList{"--notebook", book, "--chat", other, "elsewhere"}, QStringLiteral("test-key"))
                  .exitCode,
              0);
    // If the first run had already ended, the refusals above would prove nothing about overlap.
    EXPECT_NE(first.state(), QProcess::NotRunning) << "the first exchange ended too soon to show anything";

    ASSERT_TRUE(QTest::qWaitFor([&] { return first.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    const QString stored = db.getConversation(book, chat)->value(QStringLiteral("messages")).toString();
    // Two replies, the old a1 and the streamed one, show that the refused runs added nothing.
    EXPECT_EQ(stored.count(QStringLiteral("\"role\":\"assistant\"")), 2) << stored.toStdString();
    // The eight slow pieces are stored joined into one reply.
    EXPECT_TRUE(stored.contains(QStringLiteral("one two three four five six seven eight"))) << stored.toStdString();
    // Once it is done, the chat takes the next writer.
    EXPECT_EQ(run(openai + QStringList{"--regenerate", "--notebook", book, "--chat", chat}, QStringLiteral("test-key"))
                  .exitCode,
              0);
}

TEST_F(AskCommandTest, ShowThinkingAndUsageGoToStandardErrorApartFromTheAnswer)
{
    ProviderScript script;
    script.pieces = {"The answer", "."};
    script.thinkingPieces = {"Some ", "thinking."};
    m_service.openai.setScript(script);
    const QStringList model{QStringLiteral("--type"),     QStringLiteral("deepseek"),
                            QStringLiteral("--base-url"), base() + QStringLiteral("/openai/v1"),
                            QStringLiteral("--model-id"), QStringLiteral("reasoner")};
    // Without the flags, the thinking appears nowhere and standard error stays empty.
    const CliRun plain = run(model + QStringList{QStringLiteral("Why?")}, QStringLiteral("test-key"));
    EXPECT_EQ(plain.exitCode, 0) << plain.err.toStdString();
    EXPECT_EQ(plain.out, QStringLiteral("The answer."));
    EXPECT_EQ(plain.err, QString());

    const CliRun r =
        run(model + QStringList{QStringLiteral("--show-thinking"), QStringLiteral("--usage"), QStringLiteral("Why?")},
            QStringLiteral("test-key"));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("The answer."));
    // Not a terminal: the thinking comes undimmed, on its own line, then the usage line.
    const QStringList lines = r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Exactly two non-empty lines: the joined thinking, then the usage.
    ASSERT_EQ(lines.size(), 2) << r.err.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Some thinking."));
    // The usage line must parse as one JSON object.
    const QJsonObject usage = QJsonDocument::fromJson(lines[1].toUtf8()).object();
    // The stand-in reports 9 in and 3 answer tokens plus one per thinking piece; no cache count.
    EXPECT_EQ(usage.value(QStringLiteral("input_tokens")).toInt(), 9);
    // 3 answer tokens plus one for each of the two thinking pieces gives 5, and the two pieces are
    // also the reasoning count.
    EXPECT_EQ(usage.value(QStringLiteral("output_tokens")).toInt(), 5);
    EXPECT_EQ(usage.value(QStringLiteral("reasoning_tokens")).toInt(), 2);
    EXPECT_FALSE(usage.contains(QStringLiteral("cached_tokens")));
    // The default of -1 makes a missing key fail the check.
    EXPECT_GE(usage.value(QStringLiteral("total_s")).toDouble(-1), 0.0);
    EXPECT_GE(usage.value(QStringLiteral("first_token_s")).toDouble(-1), 0.0);
    // Any key outside this list fails, for example thinking_s, answer_s or cache_write_tokens,
    // which the stored form tested in ReplyStatsTest can carry.
    const QStringList allowed{"input_tokens",  "output_tokens", "reasoning_tokens", "cached_tokens",
                              "first_token_s", "total_s",       "tokens_per_s"};
    for (const QString &key : usage.keys())
        EXPECT_TRUE(allowed.contains(key)) << key.toStdString();
}
