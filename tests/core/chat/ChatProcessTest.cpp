// Conversation sessions against the stand-in providers over loopback HTTP and a real
// notebook file: what the list holds, what is stored, what the workspace is told.
#include "LogCapture.h"
#include "RestoreGuard.h"
#include "StandinServer.h"
#include "StandinService.h"
#include "TestProfile.h"

#include "core/account/AuthService.h"
#include "core/chat/ChatProcess.h"
#include "core/i18n/TranslationController.h"
#include "core/platform/Clock.h"
#include "core/platform/LocalTime.h"
#include "core/providers/net/HttpPolicy.h"
#include "core/settings/AppSetting.h"
#include "core/store/DatabaseService.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

using Json = nlohmann::ordered_json;
using Outcome = ProviderScript::Outcome;

namespace {

// Name of the notebook all these tests use; SetUp creates it, and newChat adds chats to it.
const QString kBook = QStringLiteral("Book");

// One call of a session's update callback as open() records it, in order of arrival: the chat
// concerned, whether the call marks the end of processing, and the model id it reports.
struct Update
{
    QString chatId;
    bool finished;
    QString modelId;
};

QString text(const Json &value)
{
    // get<std::string> throws a type_error when the value is not a string, so callers pass only
    // fields the session keeps as strings.
    return QString::fromStdString(value.get<std::string>());
}

std::vector<std::string> keysOf(const Json &object)
{
    std::vector<std::string> keys;
    // With ordered_json the iteration follows insertion order, which lets tests compare the key
    // order of stored messages.
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

// "role:content" of every message, the quickest way to compare lists.
QStringList summary(const QList<ChatProcess::Message> &messages)
{
    QStringList out;
    for (const auto &m : messages)
        out << text(m["role"]) + QLatin1Char(':') + text(m["content"]);
    return out;
}

// A reply of numbered pieces "p0 ", "p1 " and so on, with delayMs of 100 between them; twenty
// pieces keep a reply streaming long enough to send, stop or delete in the middle of it.
ProviderScript slowScript(int pieces = 20)
{
    ProviderScript script;
    // Clearing drops the script's default pieces, so the reply text is made of the numbered pieces
    // alone.
    script.pieces.clear();
    for (int i = 0; i < pieces; ++i)
        script.pieces.push_back("p" + std::to_string(i) + " ");
    script.delayMs = 100;
    return script;
}

} // namespace

class ChatProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The scripts are installed in the server before it starts; requests made later in the
        // test are answered from them.
        m_service.install(m_server);
        ASSERT_TRUE(m_server.start());
        m_db.initialize();
        m_db.createLocalNotebook(kBook);
        // A failed reply's cause is told in the interface language.
        AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("en_US"));
        // Loaded after the language is set to en_US, so the failure causes compared below are in
        // English.
        m_translations.initTranslations();
        // Registered as the shared instance so the session finds it when it words an error;
        // TearDown unregisters it before the member is destroyed.
        TranslationController::registerInstance(&m_translations);
    }

    void TearDown() override
    {
        // Tests replace the device identifier source with ones that throw or cancel; resetting it
        // keeps that from reaching the next test.
        AuthService::instance().setDeviceIdSourceForTesting({});
        TranslationController::registerInstance(nullptr);
    }

    QString url(const std::string &path) const { return QString::fromStdString(m_server.baseUrl() + path); }

    // id "Mine" is what tests expect as model_id, "model" and the updates' model id; productName
    // "My GPT" appears as modelName and in the error log.
    AIModel openai() const
    {
        return AIModel({.id = QStringLiteral("Mine"),
                        .productName = QStringLiteral("My GPT"),
                        .modelId = QStringLiteral("gpt-x"),
                        .baseUrl = url("/openai"),
                        .apiKey = QStringLiteral("test-key"),
                        .type = ModelType::openai});
    }

    // A top-level chat note; it has no conversation row until a session or the test saves one.
    QString newChat(const QString &title = QStringLiteral("Chat"))
    {
        Note note;
        note.title = title;
        note.content = QString();
        note.parentId = QStringLiteral("0");
        note.isFolder = 0;
        note.createdAt = LocalTime::now();
        note.updatedAt = note.createdAt;
        return m_db.insertNote(kBook, note);
    }

    // A session whose stored conversation has loaded.
    std::unique_ptr<ChatProcess> open(const QString &chatId)
    {
        auto session = std::make_unique<ChatProcess>(
            chatId, kBook,
            [this](const QString &id, bool finished, const QString &model) {
                // Every callback call is recorded, including the one the load makes, so tests that
                // count only later updates clear m_updates first.
                m_updates.push_back({id, finished, model});
            },
            &m_network, &m_db);
        // An EXPECT rather than an ASSERT: a load that times out still hands back the session, and
        // the test's later checks fail instead.
        EXPECT_TRUE(QTest::qWaitFor([&] { return session->isLoaded(); }, 5000));
        return session;
    }

    std::optional<RowMap> row(const QString &chatId) { return m_db.getConversation(kBook, chatId); }
    QString stored(const QString &chatId)
    {
        const auto r = row(chatId);
        // "<no row>" is returned rather than an empty string, so an absent row and a stored empty
        // array can be told apart.
        return r ? r->value(QStringLiteral("messages")).toString() : QStringLiteral("<no row>");
    }
    // Throws a parse_error when the row is missing, because "<no row>" is not JSON.
    Json storedJson(const QString &chatId) { return Json::parse(stored(chatId).toStdString()); }

    // Sends and waits (serving the event loop) until the reply has ended one way or another.
    void sendAndWait(ChatProcess &session, const QString &message, const AIModel &model)
    {
        session.sendMessage(message, model);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !session.isProcessing(); }, 15000));
    }

    bool waitForFirstPiece(ChatProcess &session)
    {
        return QTest::qWaitFor(
            [&] {
                // sendMessage appends the empty reply at once, as the binding failure case shows,
                // so this waits for the reply's own first piece rather than an older message's
                // text.
                return !session.messages().isEmpty() &&
                       !session.messages().last()["content"].get<std::string>().empty();
            },
            15000);
    }

    int finishedCount() const
    {
        // Counts the callback calls that marked the end of processing.
        int n = 0;
        for (const Update &u : m_updates)
            n += u.finished ? 1 : 0;
        return n;
    }

    // Declared first, so it is built before and destroyed after every other member.
    TestProfile m_profile;
    // The service outlives the server: the server's threads stop before the scripts they read go.
    StandinService m_service;
    StandinServer m_server;
    QNetworkAccessManager m_network;
    DatabaseService m_db;
    std::vector<Update> m_updates;
    // Collects log lines for the tests that look for the session's log messages; tests clear it
    // before the step they check.
    LogCapture m_log;
    TranslationController m_translations;
};

TEST_F(ChatProcessTest, TheLoadReportsOnlyAfterTheCallerHasStoredTheSession)
{
    // The callback here counts reports and checks whether the unique_ptr already holds the session
    // at the moment of each report.
    const QString chat = newChat();
    std::unique_ptr<ChatProcess> session;
    int reports = 0;
    bool storedWhenReported = false;
    session = std::make_unique<ChatProcess>(
        chat, kBook,
        [&](const QString &, bool, const QString &) {
            ++reports;
            // True only when the report arrives after make_unique has returned and the pointer has
            // been assigned.
            storedWhenReported = session != nullptr;
        },
        &m_network, &m_db);
    // Nothing is reported from inside the constructor; the load runs later, from the event loop.
    EXPECT_EQ(reports, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->isLoaded(); }, 5000));
    EXPECT_EQ(reports, 1);
    EXPECT_TRUE(storedWhenReported);
}

// A send made before the load has run must still keep the stored history ahead of the new
// exchange.
TEST_F(ChatProcessTest, ASendBeforeTheDeferredLoadKeepsTheStoredMessages)
{
    const QString chat = newChat();
    m_db.saveConversation(
        kBook, chat, QStringLiteral("Mine"),
        QStringLiteral(R"([{"role":"user","content":"old q"},{"role":"assistant","content":"old a"}])"));
    // No wait for isLoaded: sendAndWait starts the send right after construction.
    ChatProcess session(chat, kBook, {}, &m_network, &m_db);
    sendAndWait(session, QStringLiteral("new q"), openai());
    EXPECT_EQ(summary(session.messages()),
              (QStringList{"user:old q", "assistant:old a", "user:new q", "assistant:Hello, world"}));
    // The row holds exactly what encodeMessages makes of the list in memory, so the send saved the
    // merged list.
    EXPECT_EQ(ChatProcess::encodeMessages(session.messages()), stored(chat));
}

TEST_F(ChatProcessTest, FullExchangeIsStoredCompactWithKeysInOrder)
{
    ProviderScript script;
    // Non-ASCII letters, an emoji, quotes, a backslash and a newline, to check how the stored JSON
    // escapes them.
    script.pieces = {"Grüße", " 你好", "\n😀 \"q\"\\"};
    m_service.openai.setScript(script);
    const QString chat = newChat();
    auto session = open(chat);
    ASSERT_EQ(m_updates.size(), 1u); // the load
    // A ManualClock fixes the time, so the timestamps and updatedAt can be compared with the
    // clock's values exactly.
    const auto clock = std::make_shared<ManualClock>(QDateTime(QDate(2026, 12, 16), QTime(23, 59, 59, 900)));
    session->setClock(clock);
    sendAndWait(*session, QStringLiteral("héllo"), openai());

    const QString raw = stored(chat);
    EXPECT_TRUE(raw.startsWith(QStringLiteral(R"([{"role":"user","content":"héllo","timestamp":)")))
        << raw.toStdString();
    EXPECT_TRUE(raw.contains(QString::fromUtf8(R"(,"model":"Mine","modelName":"My GPT","usage":{)")))
        << raw.toStdString();
    // In the stored text the quote, backslash and newline are escaped while the non-ASCII
    // characters stay as UTF-8.
    EXPECT_TRUE(raw.contains(QString::fromUtf8(R"("content":"Grüße 你好\n😀 \"q\"\\",)"))) << raw.toStdString();
    // The stored form is compact: no space after a colon or comma and no newline anywhere.
    EXPECT_FALSE(raw.contains(QStringLiteral("\": ")) || raw.contains(QStringLiteral(", \"")) ||
                 raw.contains(QLatin1Char('\n')))
        << "no white space between tokens";

    const Json list = storedJson(chat);
    ASSERT_EQ(list.size(), 2u);
    // The question keeps role, content and timestamp in that order; the reply adds model,
    // modelName and usage after them.
    EXPECT_EQ(keysOf(list[0]), (std::vector<std::string>{"role", "content", "timestamp"}));
    EXPECT_EQ(keysOf(list[1]),
              (std::vector<std::string>{"role", "content", "timestamp", "model", "modelName", "usage"}));
    for (const Json &m : list)
        EXPECT_EQ(m["timestamp"].get<qint64>(), clock->nowMs());
    EXPECT_EQ(row(chat)->value(QStringLiteral("model_id")).toString(), QStringLiteral("Mine"));
    // Memory and row agree exactly after the send.
    EXPECT_EQ(ChatProcess::encodeMessages(session->messages()), raw);

    // The workspace hears every piece, then exactly one end, all with the model asked.
    ASSERT_GE(m_updates.size(), 5u);
    EXPECT_EQ(finishedCount(), 1);
    EXPECT_TRUE(m_updates.back().finished);
    // Starts at 1 to skip the load's update and checks every later update for the same chat and
    // model id.
    for (size_t i = 1; i < m_updates.size(); ++i) {
        EXPECT_EQ(m_updates[i].modelId, QStringLiteral("Mine"));
        EXPECT_EQ(m_updates[i].chatId, chat);
    }
    // The session's updatedAt takes the clock's local time, not the system time.
    EXPECT_EQ(session->updatedAt(), clock->localNow());
    // The log messages are compared word for word, so any change to their wording breaks these
    // checks.
    EXPECT_TRUE(m_log.contains(QStringLiteral("ChatProcess: 流式响应完成")));
    EXPECT_TRUE(m_log.contains(QStringLiteral("ChatProcess: 保存消息成功，聊天ID: ") + chat));
}

// A reopened list keeps only role and content in memory and in the next save; extra fields such as
// error or model are dropped.
TEST_F(ChatProcessTest, ReopeningKeepsOnlyRoleAndContentAndSendsTheWholeHistory)
{
    const QString chat = newChat();
    m_db.saveConversation(
        kBook, chat, QStringLiteral("Old"),
        QStringLiteral(
            R"([{"role":"user","content":"q1","timestamp":1},)"
            R"({"role":"assistant","content":"a1","timestamp":2,"model":"Old","modelName":"O","error":true},)"
            R"({"role":"system","content":"Error: boom","timestamp":3,"error":true}])"));
    auto session = open(chat);
    ASSERT_EQ(session->messages().size(), 3);
    for (const auto &m : session->messages())
        EXPECT_EQ(keysOf(m), (std::vector<std::string>{"role", "content"}));
    // With no preference forcing another value, the model id comes from the row's model_id, and
    // the load's update reports it.
    EXPECT_EQ(session->modelId(), QStringLiteral("Old"));
    ASSERT_EQ(m_updates.size(), 1u);
    EXPECT_EQ(m_updates[0].modelId, QStringLiteral("Old"));
    // The load's update is not an end.
    EXPECT_FALSE(m_updates[0].finished);

    sendAndWait(*session, QStringLiteral("q2"), openai());
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // In the request the stored system notice goes out with role assistant, right after the
    // earlier reply and before the new question.
    EXPECT_NE(requests[0].body.find(R"({"role":"user","content":"q1"},{"role":"assistant","content":"a1"},)"
                                    R"({"role":"assistant","content":"Error: boom"},{"role":"user","content":"q2"}])"),
              std::string::npos)
        << requests[0].body;
    // The row keeps role system for the notice and loses the old timestamps; only the new question
    // carries one.
    EXPECT_TRUE(stored(chat).startsWith(
        QStringLiteral(R"([{"role":"user","content":"q1"},{"role":"assistant","content":"a1"},)"
                       R"({"role":"system","content":"Error: boom"},{"role":"user","content":"q2","timestamp":)")))
        << stored(chat).toStdString();
}

// A table of stored rows, each opened in a new chat, checking what the list, the model id,
// updatedAt and the failure log become.
TEST_F(ChatProcessTest, StoredRowsLoadLenientlyAndTheModelIdComesFromPreferencesFirst)
{
    struct Case
    {
        const char *name;
        QVariant messages; // invalid: no row at all
        QVariant modelId;
        QVariant updatedAt; // invalid: as saved
        QStringList expected;
        QString expectedModel;
        QDateTime expectedUpdatedAt; // invalid: not checked
        bool logsFailure;
    };
    // Set for the whole table; it shows only in the case without a row, because the other rows
    // carry their own model id.
    AppSetting::setUserStringConfig(QStringLiteral("defaultModelId"), QStringLiteral("DefM"));
    const qint64 ms = 1700000000123;
    // Text that is not a JSON array empties the list and logs; non-object elements become messages
    // with empty role and content, and a numeric role 7 becomes the text "7"; integer and ISO
    // updated_at values are read; an unreadable one is logged while the messages still load.
    const std::vector<Case> cases{
        {"not JSON", QStringLiteral("{oops"), QStringLiteral("Row"), {}, {}, QStringLiteral("Row"), {}, true},
        {"not an array",
         QStringLiteral(R"({"role":"user"})"),
         QStringLiteral("Row"),
         {},
         {},
         QStringLiteral("Row"),
         {},
         true},
        {"elements that are not objects or hold other types",
         QStringLiteral(R"([5,"x",null,{"role":"user","content":"hi","timestamp":3},{"role":7},{}])"),
         QStringLiteral("Row"),
         {},
         {":", ":", ":", "user:hi", "7:", ":"},
         QStringLiteral("Row"),
         {},
         false},
        {"integer updated_at",
         QStringLiteral(R"([])"),
         QStringLiteral("Row"),
         QVariant::fromValue<qint64>(ms),
         {},
         QStringLiteral("Row"),
         QDateTime::fromMSecsSinceEpoch(ms),
         false},
        {"ISO updated_at",
         QStringLiteral(R"([])"),
         QStringLiteral("Row"),
         QStringLiteral("2024-03-05T06:07:08.123"),
         {},
         QStringLiteral("Row"),
         QDateTime(QDate(2024, 3, 5), QTime(6, 7, 8, 123)),
         false},
        {"unreadable updated_at still loads the messages",
         QStringLiteral(R"([{"role":"user","content":"kept"}])"),
         QStringLiteral("Row"),
         QStringLiteral("yesterday"),
         {"user:kept"},
         QStringLiteral("Row"),
         {},
         true},
        {"no row", QVariant(), QVariant(), {}, {}, QStringLiteral("DefM"), {}, false},
    };
    for (const Case &c : cases) {
        const QString chat = newChat();
        // An invalid messages variant stands for the case without any row, so nothing is saved.
        if (c.messages.isValid()) {
            m_db.saveConversation(kBook, chat, c.modelId.toString(), c.messages.toString());
            // saveConversation sets model_id and updated_at itself, so this UPDATE writes the
            // case's values directly; coalesce keeps the saved updated_at when the case gives
            // none.
            m_db._switchDatabase(kBook)
                .prepare(QStringLiteral("UPDATE conversations SET model_id = ?, updated_at = coalesce(?, updated_at) "
                                        "WHERE titleitem_id = ?"))
                .bindAll(c.modelId, c.updatedAt, chat)
                .run();
        }
        // Cleared so that only this session's load update and log lines are checked.
        m_updates.clear();
        m_log.clear();
        auto session = open(chat);
        EXPECT_EQ(summary(session->messages()), c.expected) << c.name;
        EXPECT_EQ(session->modelId(), c.expectedModel) << c.name;
        ASSERT_EQ(m_updates.size(), 1u) << c.name;
        EXPECT_EQ(m_updates[0].modelId, c.expectedModel) << c.name;
        if (c.expectedUpdatedAt.isValid()) {
            EXPECT_EQ(session->updatedAt(), c.expectedUpdatedAt) << c.name;
        }
        // The load failure is logged only for the cases that mark logsFailure.
        EXPECT_EQ(m_log.contains(QStringLiteral("ChatProcess: 加载消息时出错: ")), c.logsFailure) << c.name;
    }

    // The chain of defaults for a chat without a stored conversation.
    const QString chat = newChat();
    // With no row, the modelId preference wins over defaultModelId, which is still set from the
    // table above.
    AppSetting::setUserStringConfig(QStringLiteral("modelId"), QStringLiteral("Chosen"));
    EXPECT_EQ(open(chat)->modelId(), QStringLiteral("Chosen"));
    // After the reset neither preference remains, and the session falls back to its built-in
    // default id.
    m_profile.resetPreferences();
    EXPECT_EQ(open(chat)->modelId(), QStringLiteral("Gemini-2.0-exp"));
}

TEST_F(ChatProcessTest, SendingWhileBusyChangesNothing)
{
    m_service.openai.setScript(slowScript());
    const QString chat = newChat();
    auto session = open(chat);
    session->sendMessage(QStringLiteral("first"), openai());
    // Waiting for the first piece puts the session in the middle of streaming before the second
    // send.
    ASSERT_TRUE(waitForFirstPiece(*session));
    const QStringList during = summary(session->messages());
    const size_t updates = m_updates.size();

    // The second send is turned away: the list and the update count stay as they were, a log line
    // says why, and the first reply keeps streaming.
    session->sendMessage(QStringLiteral("second"), openai());
    EXPECT_EQ(summary(session->messages()), during);
    EXPECT_EQ(m_updates.size(), updates);
    EXPECT_TRUE(m_log.contains(QStringLiteral("ChatProcess: 正在处理中，无法发送新消息")));
    EXPECT_TRUE(session->isProcessing());

    ASSERT_TRUE(QTest::qWaitFor([&] { return !session->isProcessing(); }, 15000));
    // Only the first send reached the server, and the row holds only its exchange.
    EXPECT_EQ(m_server.requests().size(), 1u);
    const Json list = storedJson(chat);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(text(list[0]["content"]), QStringLiteral("first"));
}

TEST_F(ChatProcessTest, FailedRepliesAreStoredAsTheErrorTextAndFailuresBeforeStreamingAreNotStored)
{
    // The first line of every failed reply; the second line, after a newline, carries the cause.
    const QString generic = QStringLiteral("Error: Failed to get response from AI service. Please try again later.");
    struct Case
    {
        const char *name;
        Outcome outcome;
        std::vector<std::string> keys;
        QString cause;
    };
    // A reply that fails after text keeps modelName, one that fails before any text lacks it; both
    // end with the error flag.
    for (const Case &c : {Case{"fails after some text",
                               Outcome::MidStreamError,
                               {"role", "content", "timestamp", "model", "modelName", "error"},
                               "The server broke off the reply with an error. The server said: Provider disconnected "
                               "unexpectedly"},
                          Case{"fails before any text",
                               Outcome::PreStreamError,
                               {"role", "content", "timestamp", "model", "error"},
                               "The server answered HTTP 500. The server said: The server had an error while "
                               "processing your request. Sorry about that!"}}) {
        ProviderScript script;
        script.outcome = c.outcome;
        m_service.openai.setScript(script);
        const QString chat = newChat();
        auto session = open(chat);
        // Cleared after the load so the end checks below see only this send's updates and log
        // lines.
        m_updates.clear();
        m_log.clear();
        sendAndWait(*session, QStringLiteral("q"), openai());
        const Json list = storedJson(chat);
        ASSERT_EQ(list.size(), 2u) << c.name;
        EXPECT_EQ(keysOf(list[1]), c.keys) << c.name;
        // Stored content is the generic line, a newline and the cause, as the second test below
        // checks for many causes.
        EXPECT_EQ(text(list[1]["content"]), generic + QLatin1Char('\n') + c.cause) << c.name;
        EXPECT_EQ(list[1]["error"], true) << c.name;
        EXPECT_EQ(ChatProcess::encodeMessages(session->messages()), stored(chat)) << c.name;
        EXPECT_TRUE(m_log.contains(QStringLiteral("ChatProcess: 发送消息时出错: Error in My GPT chat: "))) << c.name;
        // At least one update marks an end, and the last update is one.
        EXPECT_GE(finishedCount(), 1) << c.name;
        EXPECT_TRUE(m_updates.back().finished) << c.name;
    }

    // Binding fails (the relay token cannot be made): an error notice after the empty
    // placeholder, nothing stored, the session idle again.
    AuthService::instance().setDeviceIdSourceForTesting([]() -> QString { throw std::runtime_error("no machine id"); });
    const QString chat = newChat();
    auto session = open(chat);
    m_updates.clear();
    AIModel relayed({.id = QStringLiteral("Built"),
                     .productName = QStringLiteral("Built"),
                     .modelId = QStringLiteral("b"),
                     .baseUrl = QStringLiteral("https://api.openai.com/v1"),
                     .apiKey = QStringLiteral("key"),
                     .type = ModelType::openai});
    session->sendMessage(QStringLiteral("q"), relayed);
    // The failure is already handled when sendMessage returns: the session is idle again.
    EXPECT_FALSE(session->isProcessing());
    EXPECT_EQ(summary(session->messages()),
              (QStringList{"user:q", "assistant:", "system:Error: Exception: no machine id"}));
    EXPECT_EQ(keysOf(session->messages().last()), (std::vector<std::string>{"role", "content", "timestamp", "error"}));
    // Nothing was saved, so the chat still has no row.
    EXPECT_EQ(stored(chat), QStringLiteral("<no row>"));
    // After the send, the end comes first, then a non-end update reporting the relayed model's id.
    ASSERT_EQ(m_updates.size(), 2u);
    EXPECT_TRUE(m_updates[0].finished);
    EXPECT_FALSE(m_updates[1].finished);
    EXPECT_EQ(m_updates[1].modelId, QStringLiteral("Built"));
    EXPECT_TRUE(m_log.contains(QStringLiteral("ChatProcess: 发送消息时出错: Exception: no machine id")));
    // The count covers only the two failed replies of the loop; the relayed send never reached the
    // local server.
    EXPECT_TRUE(m_server.requests().size() == 2u) << "only the two replies above reached a provider";
}

TEST_F(ChatProcessTest, AFailedReplySaysWhyOnItsSecondLine)
{
    const QString generic = QStringLiteral("Error: Failed to get response from AI service. Please try again later.");
    // The host and port the local server answers on, as they appear in the timeout cause.
    const QString here = QStringLiteral("127.0.0.1:%1").arg(m_server.port());
    // A port nobody listens on any more.
    const quint16 closedPort = [] {
        QTcpServer listener;
        listener.listen(QHostAddress::LocalHost);
        return listener.serverPort();
    }();
    // The key that the server's error body repeats, so the cause can be checked for redaction.
    const QString echoedKey = QStringLiteral("sk-echo-7f3a9c");
    auto model = [this](ModelType type, const QString &base, const QString &key) {
        return AIModel({.id = QStringLiteral("M"),
                        .productName = QStringLiteral("M"),
                        .modelId = QStringLiteral("m-1"),
                        .baseUrl = base,
                        .apiKey = key,
                        .type = type});
    };
    // A script that fails with the given status before streaming, with an optional body and
    // Retry-After value; with an empty body the expected causes show the server's own default
    // message.
    auto preStream = [](int status, std::string body = {}, std::string retryAfter = {}) {
        ProviderScript script;
        script.outcome = Outcome::PreStreamError;
        script.errorStatus = status;
        script.errorBody = std::move(body);
        script.retryAfter = std::move(retryAfter);
        return script;
    };
    struct Case
    {
        const char *name;
        AIModel model;
        std::function<void(StandinService &)> script;
        QString cause;
    };
    const AIModel openai = model(ModelType::openai, url("/openai"), QStringLiteral("test-key"));
    // Each case gives the model to send with, a step that sets up the server, and the expected
    // cause line.
    const std::vector<Case> cases{
        {"connection refused",
         model(ModelType::openai, QStringLiteral("http://127.0.0.1:%1/v1").arg(closedPort), "test-key"),
         [](StandinService &) {}, QStringLiteral("Could not connect to 127.0.0.1:%1.").arg(closedPort)},
        {"timed out", openai,
         [](StandinService &s) {
             // The cause quotes 300 ms, the second of the two timeouts, which is the one that
             // fires when nothing arrives.
             HttpPolicy::setTimeoutsForTesting(HttpPolicy::Timeouts{10000, 300});
             ProviderScript script;
             // The server stays silent before sending headers, so the session's wait for them runs
             // out.
             script.silence = ProviderScript::Silence::BeforeHeaders;
             s.openai.setScript(script);
         },
         QStringLiteral("Timed out: %1 sent nothing for 300 ms.").arg(here)},
        {"401", model(ModelType::openai, url("/openai"), QStringLiteral("sk-wrong-1")), [](StandinService &) {},
         "The server refused the API key (HTTP 401). The server said: Incorrect API key provided: sk-wr***ng."},
        {"403", openai,
         [&](StandinService &s) {
             // The cause repeats the message field of the JSON error body as given.
             s.openai.setScript(preStream(403, R"({"error":{"message":"Project has no access to m-1"}})"));
         },
         "The server refused the API key (HTTP 403). The server said: Project has no access to m-1"},
        {"404", openai, [&](StandinService &s) { s.openai.setScript(preStream(404)); },
         "The model was not found (HTTP 404); check the model name and the base URL. The server said: The model `x` "
         "does not exist or you do not have access to it."},
        {"429 with Retry-After", openai, [&](StandinService &s) { s.openai.setScript(preStream(429, {}, "20")); },
         "The server is limiting requests (HTTP 429). Try again in 20 s. The server said: Rate limit reached for "
         "requests"},
        {"500 echoing the key", model(ModelType::openai, url("/openai"), echoedKey),
         [&](StandinService &s) {
             // The body names the key twice with a newline and a tab in between; the expected
             // cause shows both copies as [redacted] and the white space as one space.
             ProviderScript script = preStream(
                 500, R"({"error":{"message":"Key sk-echo-7f3a9c is not allowed\n\there; Bearer sk-echo-7f3a9c"}})");
             // Clearing the expected key makes the server accept this key instead of refusing it
             // with 401 before the scripted 500.
             script.expectedKey.clear();
             s.openai.setScript(script);
         },
         "The server answered HTTP 500. The server said: Key [redacted] is not allowed here; Bearer [redacted]"},
        {"a body longer than 300 characters", openai,
         [&](StandinService &s) {
             // Forty times "overloaded " gives 440 characters; the cause keeps 300, which is 27
             // copies of 11 characters plus "ove", followed by an ellipsis.
             std::string body;
             for (int i = 0; i < 40; ++i)
                 body += "overloaded ";
             s.openai.setScript(preStream(503, body));
         },
         "The server answered HTTP 503. The server said: " + QStringLiteral("overloaded ").repeated(27) +
             QStringLiteral("ove") + QChar(0x2026)},
        {"Anthropic overloaded", model(ModelType::claude, url("/anthropic"), QStringLiteral("test-key")),
         [&](StandinService &s) { s.anthropic.setScript(preStream(529)); },
         "The server answered HTTP 529. The server said: Overloaded"},
        {"Qwen refuses the key", model(ModelType::qwen, url("/dashscope"), QStringLiteral("sk-wrong-2")),
         [](StandinService &) {},
         "The server refused the API key (HTTP 401). The server said: Incorrect API key provided."},
        {"Gemini refuses the key with a 400", model(ModelType::gemini, url("/gemini"), QStringLiteral("wrong-gemini")),
         [](StandinService &) {},
         "The server refused the API key (HTTP 400). The server said: API key not valid. Please pass a valid API key."},
        {"Workers AI refuses the key with a 403",
         model(ModelType::cloudflare, url("/cloudflare"), QStringLiteral("wrong-workers")), [](StandinService &) {},
         "The server refused the API key (HTTP 403). The server said: Authentication error"},
    };
    // Restores the default timeouts even when an ASSERT leaves the loop early.
    const RestoreGuard timeouts([] { HttpPolicy::setTimeoutsForTesting(std::nullopt); });
    for (const Case &c : cases) {
        // Only the openai script is reset between cases; the other providers' scripts are set only
        // by the cases that use them.
        m_service.openai.setScript(ProviderScript{});
        c.script(m_service);
        const QString chat = newChat();
        auto session = open(chat);
        sendAndWait(*session, QStringLiteral("q"), c.model);
        // Releases a reply held back by a Silence script, so the timeout case leaves nothing
        // pending for the next one.
        Scripted::releaseSilence();
        // The short timeouts apply only to the case that set them.
        HttpPolicy::setTimeoutsForTesting(std::nullopt);
        const QString expected = generic + QLatin1Char('\n') + c.cause;
        ASSERT_EQ(session->messages().size(), 2) << c.name;
        EXPECT_EQ(text(session->messages().last()["content"]), expected) << c.name;
        const Json list = storedJson(chat);
        ASSERT_EQ(list.size(), 2u) << c.name;
        EXPECT_EQ(text(list[1]["content"]), expected) << c.name;
        // The key never appears in the stored row, including the case where the server echoed it.
        EXPECT_FALSE(stored(chat).contains(c.model.apiKey())) << c.name;
    }
}

TEST_F(ChatProcessTest, StopRemovesThePairAndStoresTheShortenedList)
{
    const QString chat = newChat();
    m_service.openai.setScript(ProviderScript{});
    auto session = open(chat);
    // The first exchange completes and is stored; the row's text is kept to compare after the
    // stop.
    sendAndWait(*session, QStringLiteral("kept"), openai());
    const QString before = stored(chat);

    m_service.openai.setScript(slowScript());
    session->sendMessage(QStringLiteral("stopped"), openai());
    ASSERT_TRUE(waitForFirstPiece(*session));
    // Cleared after the first piece so only the stop's updates are counted.
    m_updates.clear();
    // cancel works at once: it takes the question and the partial reply out of the list, and the
    // row stays as before the send.
    session->cancel();
    EXPECT_FALSE(session->isProcessing());
    EXPECT_EQ(summary(session->messages()), (QStringList{"user:kept", "assistant:Hello, world"}));
    EXPECT_EQ(stored(chat), before);
    ASSERT_EQ(m_updates.size(), 2u);
    EXPECT_FALSE(m_updates[0].finished); // the delete
    EXPECT_TRUE(m_updates[1].finished);
    EXPECT_TRUE(m_log.contains(QStringLiteral("ChatProcess: 取消处理")));

    // A stop while idle deletes nothing; the session sends again normally.
    session->cancel();
    // The list still holds the completed pair.
    EXPECT_EQ(session->messages().size(), 2);
    m_service.openai.setScript(ProviderScript{});
    sendAndWait(*session, QStringLiteral("again"), openai());
    EXPECT_EQ(summary(session->messages()),
              (QStringList{"user:kept", "assistant:Hello, world", "user:again", "assistant:Hello, world"}));
    // The row holds both exchanges, so the earlier stop left nothing behind.
    EXPECT_EQ(storedJson(chat).size(), 4u);
}

TEST_F(ChatProcessTest, AStreamOpenedAfterACancelDuringBindingIsDiscarded)
{
    const QString chat = newChat();
    m_db.saveConversation(kBook, chat, QStringLiteral("Mine"),
                          QStringLiteral(R"([{"role":"user","content":"a"},{"role":"assistant","content":"b"}])"));
    auto session = open(chat);
    // A plain pointer for the source to call cancel through.
    ChatProcess *raw = session.get();
    // The binding reads the device identifier: the user stops right then.
    const RestoreGuard restore([] { AuthService::instance().setDeviceIdSourceForTesting({}); });
    // The source cancels the send from inside the binding and then returns a valid id, so the
    // binding finishes after the cancel.
    AuthService::instance().setDeviceIdSourceForTesting([raw] {
        raw->cancel();
        return QStringLiteral("dev");
    });
    session->sendMessage(QStringLiteral("late"), openai());
    // After the cancel during binding, the session is idle and the list and row hold the stored
    // pair alone.
    EXPECT_FALSE(session->isProcessing());
    EXPECT_EQ(summary(session->messages()), (QStringList{"user:a", "assistant:b"}));
    EXPECT_EQ(stored(chat), QStringLiteral(R"([{"role":"user","content":"a"},{"role":"assistant","content":"b"}])"));

    // The next send owns the list alone: nothing of the abandoned one arrives.
    m_service.openai.setScript(ProviderScript{});
    sendAndWait(*session, QStringLiteral("next"), openai());
    EXPECT_EQ(summary(session->messages()),
              (QStringList{"user:a", "assistant:b", "user:next", "assistant:Hello, world"}));
    // Exactly one request reached the server, the one of the next send.
    EXPECT_EQ(m_server.requests().size(), 1u);
    EXPECT_EQ(storedJson(chat).size(), 4u);
}

// Views follow the session through its typed reports alone: replaying them on a copy of
// the list must give the session's own list at every step.
TEST_F(ChatProcessTest, TypedReportsKeepAViewsCopyOfTheListExact)
{
    const QString chat = newChat();
    m_db.saveConversation(
        kBook, chat, QStringLiteral("Mine"),
        QStringLiteral(R"([{"role":"user","content":"old q"},{"role":"assistant","content":"old a"}])"));
    // Built without waiting for the load, so the connections below are made before the load's
    // reset arrives.
    ChatProcess session(chat, kBook, {}, &m_network, &m_db);
    QList<MessageEntry> view;
    int resets = 0, appends = 0, changes = 0;
    // A view follows the three typed reports: a reset replaces the copy, an append extends it, a
    // change replaces one entry at an index that must already exist.
    QObject::connect(&session, &ChatProcess::messagesReset, [&](const QList<MessageEntry> &all) {
        view = all;
        ++resets;
    });
    QObject::connect(&session, &ChatProcess::messagesAppended, [&](const QList<MessageEntry> &more) {
        view += more;
        ++appends;
    });
    QObject::connect(&session, &ChatProcess::messageChanged, [&](int index, const MessageEntry &entry) {
        ASSERT_GE(index, 0);
        ASSERT_LT(index, view.size());
        view[index] = entry;
        ++changes;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.isLoaded(); }, 5000));
    // The load gives one reset carrying the stored list.
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(view, session.entries());

    // Five pieces 10 ms apart keep the exchange short while still giving several changes.
    ProviderScript script = slowScript(5);
    script.delayMs = 10;
    m_service.openai.setScript(script);
    sendAndWait(session, QStringLiteral("new q"), openai());
    EXPECT_EQ(resets, 1); // a send and its pieces never take the whole list again
    // The question and the empty reply arrive in one append.
    EXPECT_EQ(appends, 1);
    EXPECT_EQ(changes, 5 + 1); // one per piece, and the finished reply
    EXPECT_EQ(view, session.entries());
    ASSERT_EQ(view.size(), 4);
    // The reply at index 3 holds all five pieces, and the final change also sets modelName.
    EXPECT_EQ(view[3].content, QStringLiteral("p0 p1 p2 p3 p4 "));
    EXPECT_EQ(view[3].modelName, QStringLiteral("My GPT"));

    ProviderScript failing;
    failing.outcome = Outcome::MidStreamError;
    m_service.openai.setScript(failing);
    sendAndWait(session, QStringLiteral("failing q"), openai());
    EXPECT_EQ(view, session.entries());
    // A failed reply reaches the view with its error flag set through the same reports.
    EXPECT_TRUE(view.last().error);

    // Deleting the first question also takes its reply, and the session sends the shortened list
    // as a second reset.
    session.deleteMessage(0);
    EXPECT_EQ(resets, 2);
    EXPECT_EQ(view, session.entries());
}

TEST_F(ChatProcessTest, DeleteTakesThePartnerOnlyForAQuestionAndItsReply)
{
    // Indices: 0 A question, 1 A' reply, 2 E notice, 3 B question, 4 C question, 5 C' reply, 6 D'
    // reply.
    const QString list =
        QStringLiteral(R"([{"role":"user","content":"A"},{"role":"assistant","content":"A'"},)"
                       R"({"role":"system","content":"E"},{"role":"user","content":"B"},{"role":"user","content":"C"},)"
                       R"({"role":"assistant","content":"C'"},{"role":"assistant","content":"D'"}])");
    struct Case
    {
        int index;
        QStringList remaining; // empty: unchanged and not stored again
    };
    const QStringList all{"A", "A'", "E", "B", "C", "C'", "D'"};
    // Indices -1 and 7 are out of range, so nothing is removed, nothing is stored again and no
    // update is sent.
    const std::vector<Case> cases{
        {0, {"E", "B", "C", "C'", "D'"}},       // a question takes its reply
        {1, {"E", "B", "C", "C'", "D'"}},       // a reply takes its question
        {2, {"A", "A'", "B", "C", "C'", "D'"}}, // an error notice goes alone
        {3, {"A", "A'", "E", "C", "C'", "D'"}}, // a question followed by a question goes alone
        {4, {"A", "A'", "E", "B", "D'"}},
        {5, {"A", "A'", "E", "B", "D'"}},
        {6, {"A", "A'", "E", "B", "C", "C'"}}, // a reply after a reply goes alone
        {-1, {}},
        {7, {}},
    };
    for (const Case &c : cases) {
        const QString chat = newChat();
        m_db.saveConversation(kBook, chat, QStringLiteral("Mine"), list);
        auto session = open(chat);
        m_updates.clear();
        session->deleteMessage(c.index);
        QStringList contents;
        for (const auto &m : session->messages())
            contents << text(m["content"]);
        // An empty remaining list means the whole stored list is expected unchanged.
        const QStringList expected = c.remaining.isEmpty() ? all : c.remaining;
        EXPECT_EQ(contents, expected) << "index " << c.index;
        // A deletion saves the shortened list; a refused index leaves the row text exactly as
        // saved.
        EXPECT_EQ(stored(chat), c.remaining.isEmpty() ? list : ChatProcess::encodeMessages(session->messages()))
            << "index " << c.index;
        // One update per deletion, none for a refused index.
        EXPECT_EQ(m_updates.size(), c.remaining.isEmpty() ? 0u : 1u) << "index " << c.index;
    }
}

TEST_F(ChatProcessTest, ClearStoresAnEmptyArray)
{
    const QString chat = newChat();
    m_db.saveConversation(kBook, chat, QStringLiteral("Mine"), QStringLiteral(R"([{"role":"user","content":"a"}])"));
    auto session = open(chat);
    m_updates.clear();
    session->clearMessages();
    EXPECT_TRUE(session->messages().isEmpty());
    // Clearing stores an empty JSON array rather than removing the row, and sends one update that
    // is not an end.
    EXPECT_EQ(stored(chat), QStringLiteral("[]"));
    ASSERT_EQ(m_updates.size(), 1u);
    EXPECT_FALSE(m_updates[0].finished);
}

TEST_F(ChatProcessTest, ThreeChatsStreamAtOnceAndEachIsStoredWithItsOwnReply)
{
    ProviderScript a = slowScript(5), b = slowScript(6), c = slowScript(7);
    // Each provider's reply starts with its own piece, so a reply stored in the wrong chat would
    // show.
    b.pieces[0] = "claude ";
    c.pieces[0] = "gemini ";
    m_service.openai.setScript(a);
    m_service.anthropic.setScript(b);
    m_service.gemini.setScript(c);
    // The second model's base URL ends in a slash; its reply is still expected to be stored, so
    // the session joins that URL with its path without trouble.
    const std::vector<AIModel> models{
        openai(),
        AIModel({.id = QStringLiteral("Cl"),
                 .productName = QStringLiteral("Claude"),
                 .modelId = QStringLiteral("claude-x"),
                 .baseUrl = url("/anthropic/"),
                 .apiKey = QStringLiteral("test-key"),
                 .type = ModelType::claude}),
        AIModel({.id = QStringLiteral("Ge"),
                 .productName = QStringLiteral("Gemini"),
                 .modelId = QStringLiteral("gemini-x"),
                 .baseUrl = url("/gemini"),
                 .apiKey = QStringLiteral("test-key"),
                 .type = ModelType::gemini}),
    };
    std::vector<QString> chats;
    std::vector<std::unique_ptr<ChatProcess>> sessions;
    // Each chat is opened and sent before the next one; sendMessage returns while its reply is
    // still streaming.
    for (size_t i = 0; i < 3; ++i) {
        chats.push_back(newChat());
        sessions.push_back(open(chats[i]));
        sessions[i]->sendMessage(QStringLiteral("q%1").arg(i), models[i]);
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto &s : sessions) {
                if (s->isProcessing())
                    return false;
            }
            return true;
        },
        20000));
    // Every chat had received a piece before the first of them ended: they streamed at once.
    const auto firstEnd = std::find_if(m_updates.begin(), m_updates.end(), [](const Update &u) { return u.finished; });
    for (const QString &chat : chats) {
        const auto count =
            std::count_if(m_updates.begin(), firstEnd, [&](const Update &u) { return u.chatId == chat; });
        // At least three updates per chat before the first end: its load, the update made by the
        // send call, and at least one piece.
        EXPECT_GE(count, 3) << "load, end of the send call and at least one piece; first end at "
                            << (firstEnd - m_updates.begin()) << " of " << m_updates.size();
    }
    const std::vector<ProviderScript> scripts{a, b, c};
    for (size_t i = 0; i < 3; ++i) {
        std::string reply;
        for (const auto &p : scripts[i].pieces)
            reply += p;
        const Json list = storedJson(chats[i]);
        ASSERT_EQ(list.size(), 2u) << i;
        EXPECT_EQ(text(list[0]["content"]), QStringLiteral("q%1").arg(i));
        // The stored reply is the concatenation of that chat's own script pieces.
        EXPECT_EQ(list[1]["content"].get<std::string>(), reply) << i;
        EXPECT_EQ(text(list[1]["modelName"]), models[i].productName());
        // model_id and modelName follow the model each chat was sent with.
        EXPECT_EQ(row(chats[i])->value(QStringLiteral("model_id")).toString(), models[i].id());
    }
}

TEST_F(ChatProcessTest, AReplyThatNeverEndedLeavesTheStoredRowAsBeforeTheSend)
{
    // A stored row with a timestamp on the question and none on the reply, compared whole after
    // the stream is abandoned.
    const QString stored1 =
        QStringLiteral(R"([{"role":"user","content":"a","timestamp":5},{"role":"assistant","content":"b"}])");
    const QString withRow = newChat();
    m_db.saveConversation(kBook, withRow, QStringLiteral("Old"), stored1);
    const RowMap before = *row(withRow);
    const QString withoutRow = newChat();
    m_service.openai.setScript(slowScript());
    // One chat already has a row and one has none, to check both cases of a send that never
    // finished.
    for (const QString &chat : {withRow, withoutRow}) {
        auto session = open(chat);
        session->sendMessage(QStringLiteral("never answered"), openai());
        ASSERT_TRUE(waitForFirstPiece(*session));
        session.reset(); // the program closes mid-stream
    }
    // The whole row, updated_at included, is as it was before the send, and the chat without a row
    // still has none.
    EXPECT_EQ(*row(withRow), before);
    EXPECT_FALSE(row(withoutRow).has_value());
}

TEST_F(ChatProcessTest, AFailedSaveIsLoggedAndTheListInMemoryStays)
{
    const QString chat = newChat();
    const QString list = QStringLiteral(
        R"([{"role":"user","content":"a"},{"role":"assistant","content":"b"},{"role":"system","content":"e"}])");
    m_db.saveConversation(kBook, chat, QStringLiteral("Mine"), list);
    auto session = open(chat);
    // The trigger aborts every update of the conversations table, so any later save of this
    // existing row fails.
    m_db._switchDatabase(kBook).exec(QStringLiteral(
        "CREATE TRIGGER refuse BEFORE UPDATE ON conversations BEGIN SELECT RAISE(ABORT, 'disk refuses'); END"));
    // Index 2 is the notice, which goes alone: the list in memory shrinks to the pair while the
    // row keeps the notice.
    session->deleteMessage(2);
    EXPECT_EQ(summary(session->messages()), (QStringList{"user:a", "assistant:b"}));
    EXPECT_EQ(stored(chat), list);
    EXPECT_TRUE(m_log.contains(QStringLiteral("ChatProcess: 保存消息时出错: ")))
        << m_log.lines().join('\n').toStdString();
    // The failure log carries the database's own message from the trigger.
    EXPECT_TRUE(m_log.lines()
                    .filter(QStringLiteral("保存消息时出错"))
                    .join(QString())
                    .contains(QStringLiteral("disk refuses")));
    EXPECT_FALSE(m_log.contains(QStringLiteral("ChatProcess: 保存消息成功")));
}

TEST_F(ChatProcessTest, DeletingAnEarlierPairWhileAReplyStreamsKeepsThePiecesOnTheReply)
{
    const QString chat = newChat();
    m_db.saveConversation(kBook, chat, QStringLiteral("Mine"),
                          QStringLiteral(R"([{"role":"user","content":"a"},{"role":"assistant","content":"b"}])"));
    auto session = open(chat);
    ProviderScript script = slowScript(4);
    m_service.openai.setScript(script);
    session->sendMessage(QStringLiteral("q"), openai());
    ASSERT_TRUE(waitForFirstPiece(*session));
    // Removing the earlier pair moves the streaming reply from index 3 to index 1, and later
    // pieces still land on it.
    session->deleteMessage(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session->isProcessing(); }, 15000));
    EXPECT_EQ(summary(session->messages()), (QStringList{"user:q", "assistant:p0 p1 p2 p3 "}));
    // The saved list is the shortened one with the completed reply.
    EXPECT_EQ(stored(chat), ChatProcess::encodeMessages(session->messages()));
}

TEST_F(ChatProcessTest, TwoSessionsWritingOneChatKeepEveryExchange)
{
    const QString chat = newChat();
    m_db.saveConversation(kBook, chat, QStringLiteral("Mine"),
                          QStringLiteral(R"([{"role":"user","content":"a"},{"role":"assistant","content":"b"}])"));
    // The app and the command-line tool: two connections on one file, both showing the chat.
    DatabaseService cli;
    // A second DatabaseService on the same profile, so both connections open the same notebook
    // file.
    cli.initialize();
    auto app = open(chat);
    // The tool's session has no update callback and writes through the second connection.
    auto tool = std::make_unique<ChatProcess>(chat, kBook, ChatProcess::UpdateCallback(), &m_network, &cli);
    const QString reply = QStringLiteral("assistant:Hello, world");

    sendAndWait(*app, QStringLiteral("from app"), openai());
    // The tool read the list before the app's exchange: it adds its own instead of overwriting.
    sendAndWait(*tool, QStringLiteral("from tool"), openai());
    const QStringList both{"user:a", "assistant:b", "user:from app", reply, "user:from tool", reply};
    const Json storedList = storedJson(chat);
    // The stored JSON array is turned into a message list so it can be summarised the same way as
    // the session's.
    EXPECT_EQ(summary(QList<ChatProcess::Message>(storedList.begin(), storedList.end())), both);
    // After its save the tool's list also holds the app's exchange, so the row was read again
    // before writing.
    EXPECT_EQ(summary(tool->messages()), both);

    sendAndWait(*app, QStringLiteral("again"), openai());
    QStringList all = both;
    all << "user:again" << reply;
    EXPECT_EQ(summary(app->messages()), all);
    EXPECT_EQ(stored(chat), ChatProcess::encodeMessages(app->messages()));

    // A clear by a session that has not seen the latest exchange loses nothing...
    QCoro::waitFor(tool->clearMessages());
    // The tool had not seen "again", so its first clear is refused; its list is refreshed to the
    // stored one and the row stays.
    EXPECT_EQ(summary(tool->messages()), all);
    EXPECT_EQ(stored(chat), ChatProcess::encodeMessages(app->messages()));
    // ...and works once it has.
    QCoro::waitFor(tool->clearMessages());
    EXPECT_EQ(stored(chat), QStringLiteral("[]"));
    EXPECT_TRUE(tool->messages().isEmpty());
}

TEST_F(ChatProcessTest, ASaveIntoAReadOnlyNotebookFailsClearlyAndKeepsTheList)
{
    const QString chat = newChat();
    auto session = open(chat);
    // The database is closed before the file loses its write permission, so the send's save has to
    // open the file again and meets the read-only file.
    m_db.closeCurrentDatabase();
    const QString file = m_db.notebookFilePath(kBook);
    QFile::setPermissions(file, QFileDevice::ReadOwner);
    sendAndWait(*session, QStringLiteral("q"), openai());
    // Write permission comes back right after the send, so later steps open the file normally.
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(summary(session->messages()), (QStringList{"user:q", "assistant:Hello, world"}));
    // The logged cause is DatabaseService's own read-only message for a write-protected notebook.
    EXPECT_TRUE(
        m_log.contains(QStringLiteral("ChatProcess: 保存消息时出错: Exception: ") +
                       DatabaseService::readOnlyMessage(kBook, DatabaseService::ReadOnlyReason::WriteProtected)))
        << m_log.lines().join('\n').toStdString();
    // Closed again so the next read opens the file afresh and sees that no row was written.
    m_db.closeCurrentDatabase();
    EXPECT_EQ(stored(chat), QStringLiteral("<no row>"));
}

// A regenerate asks the last question again with the history before it and puts the new
// reply in the old one's place; a stop in the middle leaves the list and the row as before.
TEST_F(ChatProcessTest, RegenerateReplacesTheLastReplyAndAStopKeepsThePreviousOne)
{
    const QString chat = newChat();
    auto session = open(chat);
    EXPECT_FALSE(session->canRegenerate()); // nothing to ask again yet
    m_service.openai.setScript(ProviderScript{});
    // Two exchanges, so the regenerate has history before the last question.
    sendAndWait(*session, QStringLiteral("q1"), openai());
    sendAndWait(*session, QStringLiteral("q2"), openai());
    ASSERT_TRUE(session->canRegenerate());

    ProviderScript fresh;
    fresh.pieces = {"Fresh", " take"};
    m_service.openai.setScript(fresh);
    // Requests are counted from here, so exactly one more is expected for the regenerate.
    const size_t requestsBefore = m_server.requests().size();
    session->regenerate(openai());
    EXPECT_TRUE(session->isProcessing());
    // While the new reply streams, the session does not offer another regenerate.
    EXPECT_FALSE(session->canRegenerate());
    EXPECT_EQ(session->pendingQuestion(), QString()); // a stop must not hand the question back
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session->isProcessing(); }, 15000));
    EXPECT_EQ(summary(session->messages()),
              (QStringList{"user:q1", "assistant:Hello, world", "user:q2", "assistant:Fresh take"}));
    // The new reply is stored in place of the old one at index 3, with the model it was asked
    // with; the question at index 2 stays.
    const Json list = storedJson(chat);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(text(list[3]["content"]), QStringLiteral("Fresh take"));
    EXPECT_EQ(text(list[3]["model"]), QStringLiteral("Mine"));
    EXPECT_EQ(text(list[2]["content"]), QStringLiteral("q2"));
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), requestsBefore + 1);
    // The request ends with the last question and carries the earlier pair as history, without the
    // reply being replaced.
    EXPECT_NE(
        requests.back().body.find(R"({"role":"user","content":"q1"},{"role":"assistant","content":"Hello, world"},)"
                                  R"({"role":"user","content":"q2"}])"),
        std::string::npos)
        << requests.back().body;
    EXPECT_EQ(requests.back().body.find("Fresh"), std::string::npos) << "the replaced reply is not history";

    // Stopped while the new reply streams: the previous reply comes back, nothing is stored.
    const QString before = stored(chat);
    m_service.openai.setScript(slowScript());
    session->regenerate(openai());
    ASSERT_TRUE(waitForFirstPiece(*session));
    // The streaming reply takes the last place, where the replaced reply was.
    EXPECT_TRUE(QString::fromStdString(session->messages().last()["content"].get<std::string>()).startsWith("p0"));
    // Stopping puts "Fresh take" back and stores nothing.
    session->cancel();
    EXPECT_FALSE(session->isProcessing());
    EXPECT_EQ(summary(session->messages()),
              (QStringList{"user:q1", "assistant:Hello, world", "user:q2", "assistant:Fresh take"}));
    EXPECT_EQ(stored(chat), before);
    // The restored reply counts as stored: the next exchange appends after it exactly once.
    m_service.openai.setScript(ProviderScript{});
    sendAndWait(*session, QStringLiteral("q3"), openai());
    // Six messages in memory and in the row: the restored reply is saved once, followed by the new
    // exchange.
    EXPECT_EQ(summary(session->messages()).size(), 6);
    EXPECT_EQ(storedJson(chat).size(), 6u);
    EXPECT_EQ(text(storedJson(chat)[3]["content"]), QStringLiteral("Fresh take"));
}

// Editing a question drops it and everything after it, stores that, and sends the new text;
// an edit that is not of a question, or while a reply streams, changes nothing.
TEST_F(ChatProcessTest, EditAndResendDropsTheFollowingMessagesAndSendsTheNewQuestion)
{
    struct Case
    {
        const char *name;
        int index;
        int after;
        QStringList expected;
    };
    // Two exchanges give four messages: editing index 0 drops the three after it, editing index 2
    // drops the one after it.
    const Case cases[] = {
        {"first question", 0, 3, {"user:edited", "assistant:Hello, world"}},
        {"last question", 2, 1, {"user:q1", "assistant:Hello, world", "user:edited", "assistant:Hello, world"}},
    };
    m_service.openai.setScript(ProviderScript{});
    for (const Case &c : cases) {
        const QString chat = newChat();
        auto session = open(chat);
        sendAndWait(*session, QStringLiteral("q1"), openai());
        sendAndWait(*session, QStringLiteral("q2"), openai());
        // messagesAfter gives the number of messages an edit of that index would drop.
        EXPECT_EQ(session->messagesAfter(c.index), c.after) << c.name;
        session->editAndResend(c.index, QStringLiteral("edited"), openai());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !session->isProcessing(); }, 15000)) << c.name;
        // The list in memory and the stored list both hold what comes before the edited question,
        // then the new question and its reply.
        EXPECT_EQ(summary(session->messages()), c.expected) << c.name;
        QStringList storedSummary;
        for (const Json &m : storedJson(chat))
            storedSummary << text(m["role"]) + QLatin1Char(':') + text(m["content"]);
        EXPECT_EQ(storedSummary, c.expected) << c.name;
    }

    const QString chat = newChat();
    auto session = open(chat);
    sendAndWait(*session, QStringLiteral("q1"), openai());
    const QString before = stored(chat);
    // Index 1 is a reply and "   " holds no text, so both edits are refused.
    session->editAndResend(1, QStringLiteral("not a question"), openai());
    session->editAndResend(0, QStringLiteral("   "), openai());
    m_service.openai.setScript(slowScript());
    session->sendMessage(QStringLiteral("q2"), openai());
    // An edit while the reply to q2 streams is refused too; the cancel then removes that
    // unfinished exchange.
    session->editAndResend(0, QStringLiteral("while busy"), openai());
    session->cancel();
    EXPECT_EQ(summary(session->messages()), (QStringList{"user:q1", "assistant:Hello, world"}));
    // None of the refused edits or the stopped send changed the row.
    EXPECT_EQ(stored(chat), before);
}

TEST_F(ChatProcessTest, AStoredChatNestedTooDeeplyOpensReadOnlyWithANoticeAndIsNeverRewritten)
{
    // Imported before reading checked the depth: copying the "images" value once crashed
    // every start of the app that remembered the chat.
    const QString chat = newChat();
    // A hundred thousand levels, far past the depth the notice names.
    const int levels = 100000;
    const QString nested = QString(levels, u'[') + QString(levels, u']');
    // The nesting sits in the first question's images and in the third message's content.
    const QString deep = QStringLiteral(R"([{"role":"user","content":"q","images":)") + nested +
                         QStringLiteral(R"(},{"role":"assistant","content":"a"},{"role":"user","content":)") + nested +
                         QStringLiteral("}]");
    m_db.saveConversation(kBook, chat, QStringLiteral("Mine"), deep);
    auto session = open(chat);
    ASSERT_TRUE(session->isReadOnly());
    const QStringList shown = summary(session->messages());
    ASSERT_EQ(shown.size(), 4);
    // The first two messages load, the deeply nested content becomes empty text, and a system
    // notice follows.
    EXPECT_EQ(shown.mid(0, 3), (QStringList{"user:q", "assistant:a", "user:"}));
    EXPECT_TRUE(shown.last().startsWith(QStringLiteral("system:This chat's stored messages nest deeper than 160")))
        << shown.last().toStdString();
    EXPECT_TRUE(session->entries().last().error);
    // The notice carries the error flag, and no regenerate is offered for a read-only chat.
    EXPECT_FALSE(session->canRegenerate());

    // Nothing the user does changes the stored list.
    session->sendMessage(QStringLiteral("more"), openai());
    // Send, delete, clear and edit are all tried on the read-only session; none reaches the list
    // or the row.
    session->deleteMessage(0);
    session->clearMessages();
    session->editAndResend(0, QStringLiteral("other"), openai());
    EXPECT_FALSE(session->isProcessing());
    EXPECT_EQ(summary(session->messages()), shown);
    // The row keeps the imported text exactly.
    EXPECT_EQ(stored(chat), deep);

    // One level less than the limit loads as usual and keeps its pictures list.
    const QString shallowChat = newChat();
    m_db.saveConversation(kBook, shallowChat, QStringLiteral("Mine"),
                          QStringLiteral(R"([{"role":"user","content":"q","images":)") + QString(158, u'[') +
                              QString(158, u']') + QStringLiteral("}]"));
    auto shallow = open(shallowChat);
    // This shallower list opens writable with its question, so the read-only state comes from the
    // nesting depth and not from an images field being present.
    EXPECT_FALSE(shallow->isReadOnly());
    EXPECT_EQ(summary(shallow->messages()), QStringList{"user:q"});
}

TEST_F(ChatProcessTest, ThinkingAndUsageAreStoredApartAndNeverSentBack)
{
    ProviderScript script;
    script.pieces = {"Four", "."};
    // The thinking pieces come before the answer pieces in the scripted reply.
    script.thinkingPieces = {"Two and ", "two."};
    m_service.openai.setScript(script);
    const QString chat = newChat();
    auto session = open(chat);
    QList<MessageEntry> seen;
    // Every change of an entry is kept, to see how the thinking and the answer grow.
    QObject::connect(session.get(), &ChatProcess::messageChanged,
                     [&](int, const MessageEntry &entry) { seen << entry; });
    sendAndWait(*session, QStringLiteral("2+2?"), openai());

    // The views saw the thinking grow before the answer started.
    ASSERT_FALSE(seen.isEmpty());
    // The first change carries the first thinking piece while the answer is still empty.
    EXPECT_EQ(seen.first().reasoning, QStringLiteral("Two and "));
    EXPECT_EQ(seen.first().content, QString());
    const MessageEntry last = seen.last();
    EXPECT_EQ(last.content, QStringLiteral("Four."));
    EXPECT_EQ(last.reasoning, QStringLiteral("Two and two."));
    // The token counts are those the server's scripted reply reports, collected on the finished
    // entry.
    EXPECT_EQ(last.stats.usage.inputTokens, 9);
    EXPECT_EQ(last.stats.usage.outputTokens, 5);
    EXPECT_EQ(last.stats.usage.reasoningTokens, 2);
    // All three timings are present, and the time to first token does not exceed the total.
    ASSERT_TRUE(last.stats.totalS && last.stats.firstTokenS && last.stats.thinkingS);
    EXPECT_LE(*last.stats.firstTokenS, *last.stats.totalS);

    const Json reply = storedJson(chat)[1];
    EXPECT_EQ(text(reply["content"]), QStringLiteral("Four."));
    EXPECT_EQ(text(reply["reasoning"]), QStringLiteral("Two and two."));
    // The reply is stored with reasoning beside content and the usage under snake_case keys.
    EXPECT_EQ(reply["usage"]["input_tokens"], 9);
    EXPECT_EQ(reply["usage"]["reasoning_tokens"], 2);

    // Reopened, the fields are read back; the next request carries the answer only.
    session.reset();
    auto reopened = open(chat);
    // A reopened session reads reasoning and usage back from the row.
    EXPECT_EQ(reopened->entryAt(1).reasoning, QStringLiteral("Two and two."));
    EXPECT_EQ(reopened->entryAt(1).stats.usage.outputTokens, 5);
    sendAndWait(*reopened, QStringLiteral("And 3+3?"), openai());
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The next request sends the earlier reply as role and content alone, without its reasoning.
    EXPECT_EQ(requests[1].body.find("Two and two"), std::string::npos) << requests[1].body;
    EXPECT_NE(requests[1].body.find(R"({"role":"assistant","content":"Four."})"), std::string::npos);
}

TEST_F(ChatProcessTest, StoredThinkingAndUsageFieldsAreOptionalAndNonsenseIsDropped)
{
    const QString chat = newChat();
    // The first reply has neither field; the second has reasoning and a usage object with a
    // string, a negative count, an oversized time and one valid time.
    m_db.saveConversation(
        kBook, chat, QStringLiteral("Old"),
        QStringLiteral(R"([{"role":"user","content":"q"},{"role":"assistant","content":"a"},)"
                       R"({"role":"user","content":"q2"},{"role":"assistant","content":"b","reasoning":"r",)"
                       R"("usage":{"input_tokens":"12","output_tokens":-1,"total_s":1e300,"first_token_s":0.5}}])"));
    auto session = open(chat);
    // A reply without the fields has empty reasoning and empty stats.
    EXPECT_EQ(session->entryAt(1).reasoning, QString());
    EXPECT_TRUE(session->entryAt(1).stats.isEmpty());
    const MessageEntry odd = session->entryAt(3);
    EXPECT_EQ(odd.reasoning, QStringLiteral("r"));
    // A count given as a string or a negative number is dropped, and so is the oversized total
    // time.
    EXPECT_FALSE(odd.stats.usage.inputTokens);
    EXPECT_FALSE(odd.stats.usage.outputTokens);
    EXPECT_FALSE(odd.stats.totalS);
    EXPECT_EQ(odd.stats.firstTokenS, 0.5);
    // Only the valid time is kept, and line() formats it with two decimals, leaving out the fields
    // that were dropped.
    EXPECT_EQ(odd.stats.line(), QStringLiteral("0.50 s to first token"));
}
