// The session with a tool server, against a fake server of our own that behaves, then
// misbehaves in every way the client must survive.
#include "ToolServerFixture.h"

#include "core/tools/ElicitationForm.h"

#include <QJsonDocument>
#include <QSignalSpy>

namespace {

using Kind = ToolCallResult::Item::Kind;

QStringList toolNames(const ToolServerClient *client)
{
    QStringList names;
    for (const ToolInfo &tool : client->tools())
        names << tool.name;
    return names;
}

class ToolServerClientTest : public ToolServerFixture
{
};

TEST_F(ToolServerClientTest, NegotiatesListsAcrossPagesAndReadsEveryContentType)
{
    ToolServerClient *client = makeClient(fakeServer(QStringLiteral("normal")));
    ASSERT_TRUE(startClient(client)) << client->lastError().toStdString();
    EXPECT_EQ(client->protocolVersion(), QStringLiteral("2025-06-18")); // the server's older revision
    EXPECT_EQ(toolNames(client), (QStringList{"add", "media", "wait", "fail", "ask"}));

    const ToolCallResult sum = call(client, QStringLiteral("add"), {{"a", 2}, {"b", 3}});
    EXPECT_EQ(sum.text(), QStringLiteral("5"));
    EXPECT_TRUE(sum.hasStructuredContent);
    EXPECT_EQ(sum.structuredContent.value("sum").toInt(), 5);

    const ToolCallResult media = call(client, QStringLiteral("media"), {});
    ASSERT_EQ(media.content.size(), 6);
    const QList<Kind> kinds{Kind::Text,     Kind::Image,        Kind::Audio,
                            Kind::Resource, Kind::ResourceLink, Kind::Unsupported};
    for (int i = 0; i < kinds.size(); ++i)
        EXPECT_EQ(media.content.at(i).kind, kinds.at(i)) << "item " << i;
    EXPECT_TRUE(media.content.at(1).data.startsWith("\x89PNG"));
    EXPECT_EQ(media.content.at(1).mimeType, QStringLiteral("image/png"));
    EXPECT_TRUE(media.content.at(2).data.startsWith("RIFF"));
    EXPECT_EQ(media.content.at(3).text, QStringLiteral("embedded"));
    EXPECT_EQ(media.content.at(4).uri, QStringLiteral("file:///big.bin"));
    EXPECT_FALSE(media.isError);

    const ToolCallResult failed = call(client, QStringLiteral("fail"), {});
    EXPECT_TRUE(failed.isError);
    EXPECT_EQ(failed.text(), QStringLiteral("no such city"));

    QString error;
    call(client, QStringLiteral("nope"), {}, &error);
    EXPECT_EQ(error, QStringLiteral("Unknown tool: nope"));
}

TEST_F(ToolServerClientTest, ReportsProgressAndCancelsTheServersWork)
{
    ToolServerClient *client = makeClient(fakeServer(QStringLiteral("normal")));
    ASSERT_TRUE(startClient(client));
    ToolRequest *waiting = client->callTool(QStringLiteral("wait"), {});
    const qint64 id = waiting->id();
    QStringList messages;
    QObject::connect(waiting, &ToolRequest::progress, [&](double, double total, const QString &message) {
        EXPECT_EQ(total, 100);
        messages << message;
    });
    QSignalSpy finished(waiting, &ToolRequest::finished);
    QTRY_VERIFY(messages.size() >= 2);
    EXPECT_EQ(messages.first(), QStringLiteral("step 1"));
    client->cancel(waiting, QStringLiteral("user stop"));
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(waiting->error(), QStringLiteral("cancelled"));
    // The server heard it (its stderr reaches the log) and stays usable.
    QTRY_VERIFY(client->log().contains(QStringLiteral("cancelled request %1").arg(id)));
    EXPECT_EQ(call(client, QStringLiteral("add"), {{"a", 1}, {"b", 1}}).text(), QStringLiteral("2"));
}

TEST_F(ToolServerClientTest, FormsAreDeclinedUnlessAnsweredAndAcceptedWithTheirDefaults)
{
    ToolServerClient *client = makeClient(fakeServer(QStringLiteral("normal")));
    ASSERT_TRUE(startClient(client));
    EXPECT_EQ(call(client, QStringLiteral("ask"), {}).text(), QStringLiteral("{\"action\":\"decline\"}"));

    QString askedMessage;
    client->setElicitationHandler([&](QString message, QJsonObject schema) -> QCoro::Task<QJsonObject> {
        askedMessage = message;
        co_return ElicitationForm::accept(ElicitationForm::fromSchema(message, schema).defaults());
    });
    const QJsonObject answer =
        QJsonDocument::fromJson(call(client, QStringLiteral("ask"), {}).text().toUtf8()).object();
    EXPECT_EQ(askedMessage, QStringLiteral("Who are you?"));
    EXPECT_EQ(answer.value("action").toString(), QStringLiteral("accept"));
    // Defaults where the schema has them; "ok" has none and stays out.
    EXPECT_EQ(answer.value("content").toObject(), (QJsonObject{{"name", "Ada"}, {"age", 36}}));
}

TEST_F(ToolServerClientTest, HostileServersEndInAClearState)
{
    struct Case
    {
        const char *name;
        ToolServerConfig config;
        ToolServerClient::State state;
        QString error; // part of lastError(), or of the log when the server ends ready
    };
    ToolServerConfig missing = fakeServer(QStringLiteral("normal"));
    missing.command = QStringLiteral("velmora-no-such-program");
    ToolServerConfig notExecutable = fakeServer(QStringLiteral("normal"));
    notExecutable.command = fakeServerScript();
    const QList<Case> cases{
        {"garbage on stdout", fakeServer(QStringLiteral("garbage")), ToolServerClient::State::Ready,
         QStringLiteral("ignored output that is not a JSON-RPC message: {not json at all")},
        {"never answers", fakeServer(QStringLiteral("silent"), 1), ToolServerClient::State::Failed,
         QStringLiteral("the server did not answer \"initialize\" within 1 s")},
        {"wrong id", fakeServer(QStringLiteral("wrong-id"), 1), ToolServerClient::State::Failed,
         QStringLiteral("the server did not answer \"initialize\" within 1 s")},
        {"100 MB line", fakeServer(QStringLiteral("huge-line")), ToolServerClient::State::Failed,
         QStringLiteral("the server sent a message larger than 16 MB")},
        {"missing program", missing, ToolServerClient::State::Failed,
         QStringLiteral("could not start: \"velmora-no-such-program\" was not found on the PATH")},
        {"not executable", notExecutable, ToolServerClient::State::Failed,
         QStringLiteral("is not an executable program")},
    };
    for (const Case &c : cases) {
        ToolServerClient *client = makeClient(c.config);
        startClient(client);
        EXPECT_EQ(client->state(), c.state) << c.name << ": " << client->lastError().toStdString();
        const QString seen = c.state == ToolServerClient::State::Ready ? client->log().join('\n') : client->lastError();
        EXPECT_TRUE(seen.contains(c.error)) << c.name << ": " << seen.toStdString();
    }
}

TEST_F(ToolServerClientTest, TenThousandToolsWithMarkupAndControlsAreCutAndCleaned)
{
    ToolServerClient *client = makeClient(fakeServer(QStringLiteral("many-tools")));
    ASSERT_TRUE(startClient(client)) << client->lastError().toStdString();
    ASSERT_EQ(client->tools().size(), ToolServerClient::kMaxTools);
    EXPECT_TRUE(client->toolsNotice().contains(QStringLiteral("more than 1000 tools")));
    const QList<ToolInfo> tools = client->tools();
    const ToolInfo &first = tools.first();
    EXPECT_EQ(first.name, QStringLiteral("<b>tool</b>[31m0")); // BEL and ESC gone; markup is shown as text
}

TEST_F(ToolServerClientTest, AResultPastTheCapFailsTheCallAndTheServer)
{
    ToolServerClient *client = makeClient(fakeServer(QStringLiteral("big-result")));
    ASSERT_TRUE(startClient(client));
    QString error;
    call(client, QStringLiteral("add"), {{"a", 1}, {"b", 2}}, &error);
    EXPECT_EQ(error, QStringLiteral("the server sent a message larger than 16 MB"));
    EXPECT_EQ(client->state(), ToolServerClient::State::Failed);
}

TEST_F(ToolServerClientTest, AServerThatDiesMidCallFailsItShowsWhyAndComesBack)
{
    ToolServerClient::setRestartPausesForTesting({50});
    ToolServerClient *client = makeClient(fakeServer(QStringLiteral("exit-mid-call")));
    ASSERT_TRUE(startClient(client));
    QSignalSpy states(client, &ToolServerClient::stateChanged);
    QString error;
    call(client, QStringLiteral("add"), {{"a", 1}, {"b", 2}}, &error);
    EXPECT_EQ(error, QStringLiteral("the server exited with code 3"));
    EXPECT_TRUE(client->lastError().contains(QStringLiteral("fatal: out of cheese")))
        << client->lastError().toStdString();
    // Restarted on its own after the pause: failed, starting, ready.
    QTRY_COMPARE_WITH_TIMEOUT(client->state(), ToolServerClient::State::Ready, 20000);
    ASSERT_GE(states.size(), 3);
    EXPECT_EQ(states.at(0).at(0).value<ToolServerClient::State>(), ToolServerClient::State::Failed);
    ToolServerClient::setRestartPausesForTesting({});
}

TEST_F(ToolServerClientTest, ANotificationFloodKeepsTheLogBoundedAndTheCallAnswered)
{
    ToolServerClient *client = makeClient(fakeServer(QStringLiteral("flood")));
    ASSERT_TRUE(startClient(client));
    EXPECT_EQ(call(client, QStringLiteral("add"), {{"a", 20}, {"b", 22}}).text(), QStringLiteral("42"));
    EXPECT_EQ(client->log().size(), ToolServerClient::kMaxLogLines);
    EXPECT_EQ(client->log().last(), QStringLiteral("[info] flood 19999"));
}

TEST(ElicitationFormTest, ValidatesAnswersAgainstTheSchema)
{
    const QJsonObject schema = QJsonDocument::fromJson(R"({"type":"object","properties":{
        "name":{"type":"string"},"age":{"type":"integer","default":3},
        "tier":{"type":"string","enum":["a","b"]},"ok":{"type":"boolean"}},"required":["name"]})")
                                   .object();
    const ElicitationForm form = ElicitationForm::fromSchema(QStringLiteral("?"), schema);
    ASSERT_TRUE(form.problem().isEmpty());
    struct Case
    {
        const char *values;
        bool valid;
    };
    const Case cases[] = {
        {R"({"name":"x"})", true},
        {R"({"name":"x","age":4,"tier":"b","ok":false})", true},
        {R"({})", false},                      // required name missing
        {R"({"name":"x","age":4.5})", false},  // not an integer
        {R"({"name":"x","tier":"c"})", false}, // not a choice
        {R"({"name":"x","ok":"yes"})", false}, // not a boolean
    };
    for (const Case &c : cases)
        EXPECT_EQ(form.validate(QJsonDocument::fromJson(c.values).object()).isEmpty(), c.valid) << c.values;
    EXPECT_FALSE(ElicitationForm::fromSchema(
                     QStringLiteral("?"), QJsonDocument::fromJson(R"({"properties":{"a":{"type":"object"}}})").object())
                     .problem()
                     .isEmpty());
}

} // namespace
