// Every client against the stand-in providers over loopback HTTP: the request as it
// arrives, and the pieces and errors as they are delivered.
#include "StandinFixture.h"

#include "core/providers/AnthropicClient.h"
#include "core/providers/GeminiClient.h"
#include "core/providers/OpenAIClient.h"
#include "core/providers/QwenService.h"
#include "core/providers/TextChatModel.h"

#include <QRegularExpression>

using Outcome = ProviderScript::Outcome;

namespace {

// One scripted reply and what the client must make of it.
struct StreamCase
{
    // Printed after each failed expectation inside a loop, so the message names the case that
    // broke.
    const char *name;
    // Edits a default ProviderScript before it is handed to the server. An empty lambda keeps the
    // default reply, which every "plain" case expects to be kHello with no error.
    std::function<void(ProviderScript &)> script;
    QString text;              // all pieces joined
    QString error;             // "" for none; a trailing "*" matches any rest
    bool textIsPrefix = false; // the body was cut somewhere: some leading part of `text`
};

// Checks the delivery rules that every client shares: exactly one end signal, no piece after it,
// then the text and the error. With textIsPrefix set, the collected text only has to be a leading
// part of t.text, so "" or "Hel" both pass against "Hello, world".
void expectOutcome(const StreamCollector &c, const StreamCase &t)
{
    EXPECT_EQ(c.ends, 1) << t.name;
    EXPECT_FALSE(c.pieceAfterEnd) << t.name;
    if (t.textIsPrefix)
        EXPECT_TRUE(t.text.startsWith(c.text())) << t.name << ": " << c.text().toStdString();
    else
        EXPECT_EQ(c.text(), t.text) << t.name;
    // A trailing '*' turns the expected error into a prefix. "Qwen API error: *" is chopped to
    // "Qwen API error: ", and any message after it passes. A bare "*" chops to "" and accepts any
    // text, but exactly one error must still have arrived.
    if (QString(t.error).endsWith(QLatin1Char('*'))) {
        ASSERT_EQ(c.errors.size(), 1) << t.name;
        EXPECT_TRUE(c.error().startsWith(QString(t.error).chopped(1))) << t.name << ": " << c.error().toStdString();
    } else {
        // Without the wildcard the error must match exactly, and "" means no error at all. In this
        // branch zero or one error is allowed.
        EXPECT_EQ(c.error(), t.error) << t.name;
        EXPECT_LE(c.errors.size(), 1) << t.name;
    }
}

const QString kHello = QStringLiteral("Hello, world");
// Mixes characters of two, three and four UTF-8 bytes, so writes cut at one to three bytes split
// characters. The cases that script multiBytePieces() expect this string back whole.
const QString kMulti = QString::fromUtf8("Grüße, 你好 😀 done");

} // namespace

// ---------------------------------------------------------------- DashScope (Qwen)

using QwenServiceTest = StandinFixture;

// Checks the whole Qwen request: method, joined path, four headers and the byte-exact JSON body.
TEST_F(QwenServiceTest, SendsTheExactRequest)
{
    // Base URL and path are joined as given: "/dashscope/compatible-mode/v1" plus
    // "/chat/completions".
    QwenService service(QStringLiteral("test-key"), url("/dashscope/compatible-mode/v1"),
                        QStringLiteral("/chat/completions"), QStringLiteral("qwen-plus"), &m_network);
    // Each history entry keeps its role as it stands. A missing role is sent as "user", an empty
    // role stays "", and "system" is kept. The body shows the new question appended last as a user
    // message.
    const QList<QVariantMap> history{{{"role", "user"}, {"content", "hi"}},
                                     {{"role", "system"}, {"content", "notice"}},
                                     {{"content", "no role"}},
                                     {{"role", ""}, {"content", ""}}};
    StreamCollector c(service.chatStream(QStringLiteral("new"), history));
    ASSERT_TRUE(c.wait());
    const auto r = onlyRequest();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/dashscope/compatible-mode/v1/chat/completions");
    EXPECT_EQ(header(r, "Authorization"), "Bearer test-key");
    EXPECT_EQ(header(r, "Content-Type"), "application/json");
    EXPECT_EQ(header(r, "Accept"), "text/event-stream");
    EXPECT_EQ(header(r, "Cache-Control"), "no-cache");
    // Compared as raw bytes, so key order (model, messages, stream, stream_options) and the
    // absence of whitespace are both checked.
    EXPECT_EQ(r.body,
              R"({"model":"qwen-plus","messages":[{"role":"user","content":"hi"},{"role":"system","content":"notice"},)"
              R"({"role":"user","content":"no role"},{"role":"","content":""},{"role":"user","content":"new"}],)"
              R"("stream":true,"stream_options":{"include_usage":true}})");
    EXPECT_EQ(c.text(), kHello);
}

TEST_F(QwenServiceTest, SystemPromptLeadsTheMessagesAndAnEmptyPathPostsToTheBaseUrl)
{
    // An empty path posts to the base URL itself, with nothing appended.
    QwenService service(QStringLiteral("test-key"), url("/dashscope/own"), QString(), QStringLiteral("qwen-max"),
                        &m_network);
    // The third argument is a system prompt. It goes first in messages, ahead of the empty history
    // and the question.
    StreamCollector c(service.chatStream(QStringLiteral("q"), {}, QStringLiteral("Be brief.")));
    ASSERT_TRUE(c.wait());
    const auto r = onlyRequest();
    EXPECT_EQ(r.path, "/dashscope/own");
    EXPECT_EQ(
        r.body,
        R"({"model":"qwen-max","messages":[{"role":"system","content":"Be brief."},{"role":"user","content":"q"}],)"
        R"("stream":true,"stream_options":{"include_usage":true}})");
}

TEST_F(QwenServiceTest, TurnsEveryScriptedReplyIntoPiecesOrOneError)
{
    // The service below is built once and reused for every case, while only the server's script
    // changes. Any state left over from one stream would therefore show up in the next case.
    const std::vector<StreamCase> cases{
        {"plain", [](ProviderScript &) {}, kHello, ""},
        {"split characters and lines, one byte per write",
         [](ProviderScript &s) {
             // One-byte writes 1 ms apart split both multi-byte characters and SSE lines across
             // separate reads.
             s.pieces = multiBytePieces();
             s.chunkSize = 1;
             s.delayMs = 1;
         },
         kMulti, ""},
        {"CRLF, comments and unknown events",
         [](ProviderScript &s) {
             // CRLF line ends, comment lines and unknown events must still yield kHello. In the
             // cases that follow, this client yields no text for "data:" without a space, drops
             // lines after [DONE], and treats a missing terminator as a normal end.
             s.crlf = true;
             s.commentLines = true;
         },
         kHello, ""},
        {"data: without the space is ignored", [](ProviderScript &s) { s.noSpaceAfterData = true; }, "", ""},
        {"lines after [DONE] in its chunk are not emitted", [](ProviderScript &s) { s.extraAfterDone = true; }, kHello,
         ""},
        {"no terminator ends the stream", [](ProviderScript &s) { s.outcome = Outcome::NoTerminator; }, kHello, ""},
        {"invalid key",
         [](ProviderScript &s) {
             // A 401 becomes a fixed key message that carries no body. The 429 below carries the
             // status and the response body instead, matched by prefix.
             s.outcome = Outcome::PreStreamError;
             s.errorStatus = 401;
         },
         "", "Invalid Qwen API key. Please check your credentials."},
        {"rate limit carries the body",
         [](ProviderScript &s) {
             s.outcome = Outcome::PreStreamError;
             s.errorStatus = 429;
         },
         "", "Qwen API error: HTTP status 429: {\"error\":{\"message\":\"Requests rate limit exceeded*"},
        {"error inside the stream", [](ProviderScript &s) { s.outcome = Outcome::MidStreamError; }, "Hello",
         "Qwen API error: Internal error mid-stream"},
        {"connection dropped", [](ProviderScript &s) { s.outcome = Outcome::DropConnection; }, kHello,
         "Qwen API error: *", true},
    };
    // Base "/dashscope" and a path starting with "/" give the same endpoint as the first test.
    QwenService service(QStringLiteral("test-key"), url("/dashscope"),
                        QStringLiteral("/compatible-mode/v1/chat/completions"), QStringLiteral("qwen-plus"),
                        &m_network);
    for (const StreamCase &t : cases) {
        ProviderScript script;
        t.script(script);
        // The script is set before chatStream, so the reply for this case is in place when the
        // request arrives.
        m_service.dashscope.setScript(script);
        StreamCollector c(service.chatStream(QStringLiteral("hi"), {}));
        // ASSERT abandons the remaining cases when one stream never finishes.
        ASSERT_TRUE(c.wait()) << t.name;
        expectOutcome(c, t);
    }
}

// ---------------------------------------------------------------- Workers AI

using TextChatModelTest = StandinFixture;

TEST_F(TextChatModelTest, SendsTheExactRequestAndKeepsTheConversation)
{
    // Judged by the body, 512 and 0.6 become max_tokens and temperature; "acc123" goes into the
    // URL.
    TextChatModel model(QStringLiteral("acc123"), QStringLiteral("test-key"), url("/cloudflare"), 512,
                        QStringLiteral("@cf/meta/llama-3.1-8b-instruct"), 0.6, &m_network);
    // baseUrl() already holds the account segment. The model id is appended per request, as the
    // posted path below shows.
    EXPECT_EQ(model.baseUrl(), url("/cloudflare/client/v4/accounts/acc123/ai/run"));
    // The loaded "system" notice is sent as an "assistant" message, as the body shows.
    model.loadMessages({{{"role", "user"}, {"content", "hi"}}, {{"role", "system"}, {"content", "error notice"}}});
    StreamCollector c(model.chatStream(QStringLiteral("next")));
    ASSERT_TRUE(c.wait());
    const auto r = onlyRequest();
    EXPECT_EQ(r.path, "/cloudflare/client/v4/accounts/acc123/ai/run/@cf/meta/llama-3.1-8b-instruct");
    EXPECT_EQ(header(r, "Authorization"), "Bearer test-key");
    // Unlike the Qwen client, the content type here includes a charset.
    EXPECT_EQ(header(r, "Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(header(r, "Accept"), "text/event-stream");
    EXPECT_EQ(r.body, R"({"messages":[{"role":"user","content":"hi"},{"role":"assistant","content":"error notice"},)"
                      R"({"role":"user","content":"next"}],"max_tokens":512,"temperature":0.6,"stream":true})");
    EXPECT_EQ(c.text(), kHello);
    // After a full reply the conversation holds four messages: the two loaded ones, the question,
    // and the joined reply stored as an assistant message.
    ASSERT_EQ(model.messages().size(), 4);
    EXPECT_EQ(model.messages().last(), (ChatMessage{Role::assistant, kHello}));
}

TEST_F(TextChatModelTest, RefusesBlankAccountOrKeyAndInvalidRolesBeforeSending)
{
    struct Case
    {
        QString account, key;
        const char *error;
    };
    // Blank means empty after trimming, so " " and "\t" are refused. When both values are blank
    // only the account error is reported, so the account is checked first.
    for (const Case &t : {Case{" ", "k", "Account ID cannot be empty"}, Case{"a", "\t", "API Key cannot be empty"},
                          Case{"", "", "Account ID cannot be empty"}}) {
        try {
            TextChatModel model(t.account, t.key, url("/cloudflare"), 1, QStringLiteral("m"), 0.5, &m_network);
            // Reached only if the constructor returned without throwing.
            ADD_FAILURE() << "no failure for " << t.error;
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), t.error);
        }
    }
    TextChatModel model(QStringLiteral("a"), QStringLiteral("test-key"), url("/cloudflare"), 1, QStringLiteral("m"),
                        0.5, &m_network);
    // An empty role, a missing role and the role "tool" each make loadMessages throw.
    for (const QVariantMap &bad : {QVariantMap{{"role", ""}, {"content", "x"}}, QVariantMap{{"content", "x"}},
                                   QVariantMap{{"role", "tool"}, {"content", "x"}}}) {
        EXPECT_THROW(model.loadMessages({{{"role", "user"}, {"content", "ok"}}, bad}), std::runtime_error);
    }
    // The valid "user" entry before each bad one is not kept either, and no request reached the
    // server.
    EXPECT_TRUE(model.messages().isEmpty());
    EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(TextChatModelTest, TurnsEveryScriptedReplyIntoPiecesOrOneError)
{
    const std::vector<StreamCase> cases{
        {"native frames", [](ProviderScript &) {}, kHello, ""},
        {"OpenAI-style chunks", [](ProviderScript &s) { s.openAIShape = true; }, kHello, ""},
        {"split characters, three bytes per write",
         [](ProviderScript &s) {
             s.pieces = multiBytePieces();
             s.chunkSize = 3;
             s.delayMs = 1;
         },
         kMulti, ""},
        {"CRLF and keep-alive comments",
         [](ProviderScript &s) {
             s.crlf = true;
             s.commentLines = true;
         },
         kHello, ""},
        {"last line without a line feed is handled at the end",
         [](ProviderScript &s) {
             // A last line with no line feed is still parsed once the stream ends. The next case
             // expects text after [DONE] to be emitted too, giving kHello plus "AFTER-DONE",
             // unlike the Qwen client.
             s.outcome = Outcome::NoTerminator;
             s.usageChunk = false;
             s.noFinalNewline = true;
         },
         kHello, ""},
        {"lines after [DONE] are handled by the remainder step", [](ProviderScript &s) { s.extraAfterDone = true; },
         kHello + QStringLiteral("AFTER-DONE"), ""},
        {"error status carries the body",
         [](ProviderScript &s) {
             // errorBody replaces the default body, so the message ends in "nope". The next case
             // keeps the server's default JSON body and matches it by prefix.
             s.outcome = Outcome::PreStreamError;
             s.errorStatus = 401;
             s.errorBody = "nope";
         },
         "", "Error in chat stream: HTTP error 401: nope"},
        {"v4 envelope error",
         [](ProviderScript &s) {
             s.outcome = Outcome::PreStreamError;
             s.errorStatus = 429;
         },
         "", "Error in chat stream: HTTP error 429: {\"success\":false,\"errors\":[{\"code\":3036*"},
        {"error inside the stream", [](ProviderScript &s) { s.outcome = Outcome::MidStreamError; }, "Hello",
         "Error in chat stream: Stream error: Out of capacity"},
        {"connection dropped", [](ProviderScript &s) { s.outcome = Outcome::DropConnection; }, kHello,
         "Error in chat stream: *", true},
    };
    // A fresh model per case, because each stream adds to the conversation.
    for (const StreamCase &t : cases) {
        ProviderScript script;
        t.script(script);
        m_service.workers.setScript(script);
        TextChatModel model(QStringLiteral("acc"), QStringLiteral("test-key"), url("/cloudflare"), 100,
                            QStringLiteral("@cf/m"), 0.7, &m_network);
        StreamCollector c(model.chatStream(QStringLiteral("hi")));
        ASSERT_TRUE(c.wait()) << t.name;
        expectOutcome(c, t);
        // Success keeps the question and the reply, 2 messages. Any error, including a drop after
        // text arrived, keeps only the question, 1 message.
        EXPECT_EQ(model.messages().size(), t.error.isEmpty() ? 2 : 1) << t.name;
    }
}

TEST_F(TextChatModelTest, CancellingAbandonsTheRequestAndKeepsNoReply)
{
    ProviderScript script;
    // Fifty one-character pieces 20 ms apart keep the stream running for about a second, well past
    // the cancel.
    script.pieces = std::vector<std::string>(50, "x");
    script.delayMs = 20;
    m_service.workers.setScript(script);
    TextChatModel model(QStringLiteral("acc"), QStringLiteral("test-key"), url("/cloudflare"), 100,
                        QStringLiteral("@cf/m"), 0.7, &m_network);
    StreamCollector c(model.chatStream(QStringLiteral("hi")));
    // Cancels only once the first piece has arrived, so the request is already streaming.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !c.pieces.isEmpty(); }, 5000));
    c.stream->cancel();
    const int seen = c.pieces.size();
    QTest::qWait(100); // pieces keep coming from the server for this long if not abandoned
    EXPECT_EQ(c.pieces.size(), seen);
    // After cancel no end signal comes at all, whereas expectOutcome requires exactly one end even
    // for errors.
    EXPECT_EQ(c.ends, 0);
    // Only the question remains; the partial "x" text is not stored as a reply.
    EXPECT_EQ(model.messages().size(), 1);
}

// ---------------------------------------------------------------- OpenAI-compatible

using OpenAIClientTest = StandinFixture;

TEST_F(OpenAIClientTest, PostsToChatCompletionsWithItsHeaders)
{
    // The trailing slash is not doubled: "/openai/api/v1/" gives
    // "/openai/api/v1/chat/completions". The extra header pairs are sent as given.
    OpenAIClient client(QStringLiteral("test-key"), url("/openai/api/v1/"),
                        {{"HTTP-Referer", "https://velmora.app"}, {"X-Title", "Velmora"}}, &m_network);
    StreamCollector c(client.createChatCompletionStream(R"({"model":"m","stream":true})"));
    ASSERT_TRUE(c.wait());
    const auto r = onlyRequest();
    EXPECT_EQ(r.path, "/openai/api/v1/chat/completions");
    EXPECT_EQ(header(r, "Authorization"), "Bearer test-key");
    EXPECT_EQ(header(r, "Accept"), "text/event-stream");
    EXPECT_EQ(header(r, "Content-Type"), "application/json");
    EXPECT_EQ(header(r, "HTTP-Referer"), "https://velmora.app");
    EXPECT_EQ(header(r, "X-Title"), "Velmora");
    // A 36-character run of lowercase hex digits and dashes, the length of a textual UUID. A new
    // value per request is not checked here.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f-]{36}$"))
                    .match(QString::fromStdString(header(r, "X-Request-ID")))
                    .hasMatch());
    // The JSON is posted verbatim; this client does not build or change the body.
    EXPECT_EQ(r.body, R"({"model":"m","stream":true})");
    EXPECT_EQ(c.text(), kHello);
}

TEST_F(OpenAIClientTest, TurnsEveryScriptedReplyIntoPiecesOrOneError)
{
    const std::vector<StreamCase> cases{
        {"plain with usage chunk", [](ProviderScript &) {}, kHello, ""},
        {"split characters, one byte per write",
         [](ProviderScript &s) {
             s.pieces = multiBytePieces();
             s.chunkSize = 1;
             s.delayMs = 1;
         },
         kMulti, ""},
        {"CRLF, processing comments, no space after data:",
         [](ProviderScript &s) {
             // Here "data:" without a space still yields text, where the Qwen client yields none
             // for it.
             s.crlf = true;
             s.commentLines = true;
             s.noSpaceAfterData = true;
         },
         kHello, ""},
        {"nothing after [DONE]", [](ProviderScript &s) { s.extraAfterDone = true; }, kHello, ""},
        {"no terminator ends the stream", [](ProviderScript &s) { s.outcome = Outcome::NoTerminator; }, kHello, ""},
        {"401 carries the body",
         [](ProviderScript &s) {
             // Errors read "HTTP error <status>: " followed by the response body, with no provider
             // prefix.
             s.outcome = Outcome::PreStreamError;
             s.errorStatus = 401;
         },
         "", "HTTP error 401: {\"error\":{\"message\":\"Incorrect API key provided*"},
        {"429",
         [](ProviderScript &s) {
             s.outcome = Outcome::PreStreamError;
             s.errorStatus = 429;
         },
         "", "HTTP error 429: *"},
        {"500",
         [](ProviderScript &s) {
             s.outcome = Outcome::PreStreamError;
             s.errorStatus = 500;
         },
         "", "HTTP error 500: *"},
        {"error chunk mid-stream", [](ProviderScript &s) { s.outcome = Outcome::MidStreamError; }, "Hello",
         "Stream error: Provider disconnected unexpectedly"},
        {"connection dropped", [](ProviderScript &s) { s.outcome = Outcome::DropConnection; }, kHello, "*", true},
    };
    // No extra headers, and a base without a trailing slash.
    OpenAIClient client(QStringLiteral("test-key"), url("/openai/v1"), {}, &m_network);
    for (const StreamCase &t : cases) {
        ProviderScript script;
        t.script(script);
        m_service.openai.setScript(script);
        StreamCollector c(client.createChatCompletionStream("{}"));
        ASSERT_TRUE(c.wait()) << t.name;
        expectOutcome(c, t);
    }
}

// ---------------------------------------------------------------- Anthropic

using AnthropicClientTest = StandinFixture;

TEST_F(AnthropicClientTest, PostsToMessagesWithKeyAndVersionHeaders)
{
    // "/anthropic/" plus "v1/messages" gives a single separator.
    AnthropicClient client(QStringLiteral("test-key"), url("/anthropic/"), &m_network);
    StreamCollector c(client.createMessageStream(R"({"model":"c"})"));
    ASSERT_TRUE(c.wait());
    const auto r = onlyRequest();
    EXPECT_EQ(r.path, "/anthropic/v1/messages");
    // The key travels in x-api-key. The "<missing>" expected below means no Authorization header
    // was sent.
    EXPECT_EQ(header(r, "x-api-key"), "test-key");
    EXPECT_EQ(header(r, "anthropic-version"), "2023-06-01");
    EXPECT_EQ(header(r, "content-type"), "application/json");
    EXPECT_EQ(header(r, "Authorization"), "<missing>");
    EXPECT_EQ(c.text(), kHello);
}

TEST_F(AnthropicClientTest, TurnsEveryScriptedReplyIntoPiecesOrOneError)
{
    const std::vector<StreamCase> cases{
        {"plain", [](ProviderScript &) {}, kHello, ""},
        {"thinking block, pings, unknown events and comments are not text",
         [](ProviderScript &s) {
             // Thinking deltas, pings, unknown event types and comments must add nothing to the
             // text.
             s.thinking = true;
             s.commentLines = true;
         },
         kHello, ""},
        {"split characters, CRLF, two bytes per write",
         [](ProviderScript &s) {
             // Two-byte writes with CRLF split both characters and line ends.
             s.pieces = multiBytePieces();
             s.crlf = true;
             s.chunkSize = 2;
             s.delayMs = 1;
         },
         kMulti, ""},
        {"no message_stop ends the stream", [](ProviderScript &s) { s.outcome = Outcome::NoTerminator; }, kHello, ""},
        {"401",
         [](ProviderScript &s) {
             // HTTP errors carry the status and the body, while a mid-stream error event is
             // reported as "<type>: <message>" with no HTTP prefix.
             s.outcome = Outcome::PreStreamError;
             s.errorStatus = 401;
         },
         "",
         "HTTP error 401: {\"type\":\"error\",\"error\":{\"type\":\"authentication_error\",\"message\":\"invalid "
         "x-api-key\"}*"},
        {"529 overloaded",
         [](ProviderScript &s) {
             s.outcome = Outcome::PreStreamError;
             s.errorStatus = 529;
         },
         "", "HTTP error 529: *"},
        {"error event mid-stream", [](ProviderScript &s) { s.outcome = Outcome::MidStreamError; }, "Hello",
         "overloaded_error: Overloaded"},
        {"connection dropped", [](ProviderScript &s) { s.outcome = Outcome::DropConnection; }, kHello, "*", true},
    };
    // No trailing slash this time; the posted path is still /anthropic/v1/messages.
    AnthropicClient client(QStringLiteral("test-key"), url("/anthropic"), &m_network);
    for (const StreamCase &t : cases) {
        ProviderScript script;
        t.script(script);
        m_service.anthropic.setScript(script);
        StreamCollector c(client.createMessageStream("{}"));
        ASSERT_TRUE(c.wait()) << t.name;
        expectOutcome(c, t);
    }
}

// ---------------------------------------------------------------- Gemini

using GeminiClientTest = StandinFixture;

TEST_F(GeminiClientTest, CallsTheModelItWasGivenWithTheKeyInAHeader)
{
    GeminiClient client(QStringLiteral("test-key"), url("/gemini"), &m_network);
    // The model id goes into the path, just before ":streamGenerateContent".
    StreamCollector c(client.streamGenerateContent(QStringLiteral("gemini-2.5-pro"), R"({"contents":[]})"));
    ASSERT_TRUE(c.wait());
    const auto r = onlyRequest();
    EXPECT_EQ(r.path, "/gemini/v1beta/models/gemini-2.5-pro:streamGenerateContent");
    // An empty query shows the key is not put in the URL, only in x-goog-api-key.
    EXPECT_EQ(r.query, "");
    EXPECT_EQ(header(r, "x-goog-api-key"), "test-key");
    EXPECT_EQ(header(r, "Content-Type"), "application/json");
    EXPECT_EQ(c.text(), kHello);
}

TEST_F(GeminiClientTest, WithoutAModelIdListsEveryPageOnceAndPicksALatestModel)
{
    GeminiClient client(QStringLiteral("test-key"), url("/gemini/"), &m_network);
    // Two rounds, yet four requests in total: the first round fetches both list pages, and the
    // second reuses the chosen model without listing again.
    for (int round = 0; round < 2; ++round) {
        StreamCollector c(client.streamGenerateContent(QString(), "{}"));
        ASSERT_TRUE(c.wait());
        EXPECT_EQ(c.text(), kHello);
    }
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 4u);
    // Page one has no query; page two carries pageToken=page2.
    EXPECT_EQ(requests[0].method + " " + requests[0].path + "?" + requests[0].query, "GET /gemini/v1beta/models?");
    EXPECT_EQ(requests[1].path + "?" + requests[1].query, "/gemini/v1beta/models?pageToken=page2");
    // The chosen model comes from the listed pages and ends in "-latest".
    EXPECT_EQ(requests[2].path, "/gemini/v1beta/models/gemini-2.0-flash-latest:streamGenerateContent");
    EXPECT_EQ(requests[3].path, "/gemini/v1beta/models/gemini-2.0-flash-latest:streamGenerateContent");

    // pickModel works on full "models/..." names. Between two flash names the "gemini" one wins,
    // and a flash name beats a non-flash one. With no flash name it returns
    // "models/gemini-1.5-flash" even though that name was not listed.
    EXPECT_EQ(GeminiClient::pickModel({"models/a-flash", "models/gemini-1.5-flash"}), "models/gemini-1.5-flash");
    EXPECT_EQ(GeminiClient::pickModel({"models/a-flash", "models/b"}), "models/a-flash");
    EXPECT_EQ(GeminiClient::pickModel({"models/embedding"}), "models/gemini-1.5-flash");
}

TEST_F(GeminiClientTest, TurnsEveryScriptedReplyIntoPiecesOrOneError)
{
    const std::vector<StreamCase> cases{
        {"JSON array", [](ProviderScript &) {}, kHello, ""},
        {"array cut at every byte, inside strings and characters",
         [](ProviderScript &s) {
             // The reply is one JSON array, so one-byte writes cut it inside strings and inside
             // multi-byte characters.
             s.pieces = multiBytePieces();
             s.chunkSize = 1;
         },
         kMulti, ""},
        {"a chunk without candidates", [](ProviderScript &s) { s.commentLines = true; }, kHello, ""},
        {"bad key is a 400", [](ProviderScript &s) { s.expectedKey = "other"; }, "",
         "HTTP error 400: {\n  \"error\": {\n    \"code\": 400,\n    \"message\": \"API key not valid.*"},
        {"503",
         [](ProviderScript &s) {
             // In the bad-key case above, the server expects "other", so "test-key" gets a 400
             // whose body is indented JSON with newlines, matched by prefix.
             s.outcome = Outcome::PreStreamError;
             s.errorStatus = 503;
         },
         "", "HTTP error 503: *"},
        {"error element mid-stream", [](ProviderScript &s) { s.outcome = Outcome::MidStreamError; }, "Hello",
         "UNAVAILABLE: The model is overloaded. Please try again later."},
        {"array never closed", [](ProviderScript &s) { s.outcome = Outcome::NoTerminator; }, kHello, ""},
        {"connection dropped", [](ProviderScript &s) { s.outcome = Outcome::DropConnection; }, kHello, "*", true},
    };
    GeminiClient client(QStringLiteral("test-key"), url("/gemini"), &m_network);
    for (const StreamCase &t : cases) {
        ProviderScript script;
        t.script(script);
        // A mid-stream error element is reported as its status and message joined by ": ".
        m_service.gemini.setScript(script);
        // A fixed model id is given, so no model listing happens in this loop.
        StreamCollector c(client.streamGenerateContent(QStringLiteral("gemini-2.5-flash"), "{}"));
        ASSERT_TRUE(c.wait(20000)) << t.name;
        expectOutcome(c, t);
    }
}
