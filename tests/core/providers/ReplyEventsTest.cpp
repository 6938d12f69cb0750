// Each protocol's reader turns its stream into the same typed events: answer and thinking
// in every shape they come in, tool-call pieces, usage (nonsense ignored) and the finish
// reason. Bodies are served over loopback, whole and cut at random offsets.
#include "CannedReplyServer.h"
#include "EventCollector.h"

#include "core/providers/AnthropicClient.h"
#include "core/providers/GeminiClient.h"
#include "core/providers/OpenAIClient.h"
#include "core/providers/QwenService.h"
#include "core/providers/RequestBodies.h"
#include "core/providers/TextChatModel.h"
#include "core/providers/ThinkTagReader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Builds a server-sent-events body: each JSON text becomes one "data: <json>" event ended by a
// blank line, and when done is true the "[DONE]" event that ends an OpenAI-compatible stream is
// appended. For example, sse({"{}"}) gives "data: {}\n\ndata: [DONE]\n\n".
QByteArray sse(std::initializer_list<const char *> datas, bool done = true)
{
    QByteArray body;
    for (const char *data : datas)
        body += QByteArray("data: ") + data + "\n\n";
    if (done)
        body += "data: [DONE]\n\n";
    return body;
}

// Wraps one delta object in a chunk with a single choice at index 0, so
// openaiDelta(R"({"content":"x"})") gives {"choices":[{"index":0,"delta":{"content":"x"}}]}; the
// closing "}]}" ends the choice, the array and the chunk.
QByteArray openaiDelta(const QByteArray &delta)
{
    return R"({"choices":[{"index":0,"delta":)" + delta + "}]}";
}

// One reply body with the answer, thinking and usage the reader must produce from it; usage is
// value-initialized when a case leaves it out, so such a case expects the same usage as a reply
// that reports none.
struct ShapeCase
{
    const char *name;
    QByteArray body;
    QString answer;
    QString thinking;
    ReplyUsage usage{};
};

using StreamMaker = std::function<ReplyStream *(const QString &base, QNetworkAccessManager *)>;

// Serves each case twice, once whole (seed 0) and once cut at offsets drawn from seed 42, each
// time from a new server, through the stream that make builds against that server's address. Only
// errors, answer, thinking and usage are compared; finish reasons and end counts are not checked
// here.
void runShapes(const std::vector<ShapeCase> &cases, const StreamMaker &make, const QByteArray &contentType)
{
    QNetworkAccessManager network;
    for (const ShapeCase &t : cases) {
        for (const quint32 seed : {0u, 42u}) {
            SCOPED_TRACE(std::string(t.name) + (seed ? " (cut)" : ""));
            // The server entry is status, content type, body and the cutting seed.
            CannedReplyServer server({{200, contentType, t.body, seed}});
            EventCollector c(make(server.url(), &network));
            // A failed ASSERT returns from runShapes, so a stream that never finishes also skips
            // the remaining cases of the list.
            ASSERT_TRUE(c.wait());
            EXPECT_EQ(c.errors, QStringList());
            EXPECT_EQ(c.answer, t.answer);
            EXPECT_EQ(c.thinking, t.thinking);
            EXPECT_EQ(c.usage, t.usage);
        }
    }
}

// Shorthand for a ReplyUsage in the order input, output, thinking, cached, cache write; trailing
// counts left out stay empty, as in counts(3, 9).
ReplyUsage counts(std::optional<qint64> in, std::optional<qint64> out, std::optional<qint64> thinking = {},
                  std::optional<qint64> cached = {}, std::optional<qint64> cacheWrite = {})
{
    return ReplyUsage{in, out, thinking, cached, cacheWrite};
}

} // namespace

// ---------------------------------------------------------------- inline thinking tags

TEST(ThinkTagReaderTest, ReadsThinkingOnlyFromALeadingTag)
{
    // The pieces are fed one by one to mimic streamed text; unclosed is expected only when a
    // thinking tag is never closed before finish.
    struct Case
    {
        const char *name;
        QStringList pieces;
        QString answer;
        QString thinking;
        bool unclosed = false;
    };
    // Thinking is taken only from a tag at the start of the reply, after optional white space; the
    // same tag later, inside code, or a lone closing tag stays answer text, and a closing tag of
    // the other name does not end the block.
    const std::vector<Case> cases{
        {"plain reply", {"Hello ", "world"}, "Hello world", ""},
        {"think tag", {"<think>\nplan\n</think>\n\nAnswer"}, "Answer", "plan"},
        {"thinking tag", {"<thinking>plan</thinking>Answer"}, "Answer", "plan"},
        {"white space before the tag", {"  \n", "<think>plan</think>A"}, "A", "plan"},
        {"no line end after the tags", {"<think>plan</think>A"}, "A", "plan"},
        {"tags split across pieces", {"<th", "ink>pl", "an</th", "ink>", "A"}, "A", "plan"},
        {"closing tag split one character at a time",
         {"<think>x", "<", "/", "t", "h", "i", "n", "k", ">", "y"},
         "y",
         "x"},
        {"a tag mid-reply is answer", {"Use <think>x</think> here"}, "Use <think>x</think> here", ""},
        {"a tag inside code is answer", {"```\n<think>x</think>\n```"}, "```\n<think>x</think>\n```", ""},
        {"a closing tag alone is answer", {"a</think>b"}, "a</think>b", ""},
        {"a reply that starts like a tag", {"<", "b>bold"}, "<b>bold", ""},
        {"lone start of a tag at the end", {"<thi"}, "<thi", ""},
        {"unclosed tag is all thinking", {"<think>still ", "going\n"}, "", "still going", true},
        {"mismatched closing tag stays thinking", {"<thinking>a</think>b"}, "", "a</think>b", true},
        {"markup in thinking stays text", {"<think><b>x</b> & y</think>ok"}, "ok", "<b>x</b> & y"},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        // The collector is attached to the stream before the reader feeds it, so it sees every
        // event emitted.
        auto *stream = new ReplyStream;
        EventCollector c(stream);
        ThinkTagReader reader;
        // finish runs after the last piece, so by then a held-back fragment such as "<thi" must
        // have come out as answer and an unclosed tag must be reported.
        for (const QString &piece : t.pieces)
            reader.feed(piece, stream);
        reader.finish(stream);
        EXPECT_EQ(c.answer, t.answer);
        EXPECT_EQ(c.thinking, t.thinking);
        EXPECT_EQ(c.unclosed, t.unclosed);
    }
}

// Feeds 5000 blocks of 1000 'x' after an opening tag, five million characters in all.
TEST(ThinkTagReaderTest, LongThinkingStreamsWithoutBeingHeldBack)
{
    auto *stream = new ReplyStream;
    EventCollector c(stream);
    ThinkTagReader reader;
    reader.feed(QStringLiteral("<think>"), stream);
    const QString block(1000, QLatin1Char('x'));
    // Since 'x' cannot begin a closing tag, after block i exactly (i + 1) * 1000 characters of
    // thinking must have been emitted, which fails if the reader buffers the thinking until the
    // tag closes.
    for (int i = 0; i < 5000; ++i) {
        reader.feed(block, stream);
        // Everything but a possible tag start has been passed on.
        ASSERT_EQ(c.thinking.size(), qsizetype(i + 1) * block.size());
    }
    // The closing tag still ends the block after that much thinking, leaving "done" as the answer.
    reader.feed(QStringLiteral("</think>done"), stream);
    EXPECT_EQ(c.answer, QStringLiteral("done"));
}

// ---------------------------------------------------------------- usage values

TEST(ReplyUsageTest, OnlyWholeNonNegativeNumbersAreCounts)
{
    // Only whole numbers of zero or more count: the string "12", -3, 1e300 (beyond the qint64
    // range), 2.5, null and true all give an empty optional.
    const std::vector<std::pair<QJsonValue, std::optional<qint64>>> cases{
        {QJsonValue(12), 12}, {QJsonValue(0), 0},      {QJsonValue(QStringLiteral("12")), {}},
        {QJsonValue(-3), {}}, {QJsonValue(1e300), {}}, {QJsonValue(2.5), {}},
        {QJsonValue(), {}},   {QJsonValue(true), {}},
    };
    // The value is wrapped in an array for the failure message because a QJsonDocument holds only
    // an object or an array, not a bare scalar.
    for (const auto &[value, expected] : cases)
        EXPECT_EQ(ReplyUsage::countOf(value), expected) << QJsonDocument(QJsonArray{value}).toJson().toStdString();
}

// ---------------------------------------------------------------- OpenAI-compatible

TEST(OpenAIEventsTest, ReadsEveryShapeOfThinkingAndUsage)
{
    // Covers the thinking fields the OpenAI-compatible reader accepts: reasoning_content,
    // reasoning, and reasoning_details, where text and summary entries count but the encrypted
    // entry does not, giving "ab". When reasoning and its details carry the same text it must
    // appear once, not as "onceonce".
    const std::vector<ShapeCase> cases{
        {"reasoning_content then content",
         sse({openaiDelta(R"({"reasoning_content":"Let me ","content":null})"),
              openaiDelta(R"({"reasoning_content":"see.","content":null})"), openaiDelta(R"({"content":"Yes."})")}),
         "Yes.", "Let me see."},
        {"reasoning (OpenRouter, Ollama)",
         sse({openaiDelta(R"({"reasoning":"hmm","content":""})"), openaiDelta(R"({"content":"ok"})")}), "ok", "hmm"},
        {"reasoning_details alone",
         sse({openaiDelta(R"({"reasoning_details":[{"type":"reasoning.text","text":"a"},)"
                          R"({"type":"reasoning.encrypted","data":"zz"},{"type":"reasoning.summary","summary":"b"}]})"),
              openaiDelta(R"({"content":"c"})")}),
         "c", "ab"},
        {"reasoning and its details are one text",
         sse({openaiDelta(R"({"reasoning":"once","reasoning_details":[{"type":"reasoning.text","text":"once"}]})"),
              openaiDelta(R"({"content":"x"})")}),
         "x", "once"},
        {"think tags in the content, split",
         sse({openaiDelta(R"({"content":"<thi"})"), openaiDelta(R"({"content":"nk>\nplan</thi"})"),
              openaiDelta(R"({"content":"nk>\n\nDone"})")}),
         "Done", "plan"},
        {"usage with details",
         sse({openaiDelta(R"({"content":"x"})"),
              R"({"choices":[],"usage":{"prompt_tokens":1234,"completion_tokens":567,)"
              R"("completion_tokens_details":{"reasoning_tokens":120},"prompt_tokens_details":{"cached_tokens":1000}}})"}),
         "x", "", counts(1234, 567, 120, 1000)},
        {"nonsense usage is ignored",
         sse({openaiDelta(R"({"content":"x"})"),
              R"({"choices":[],"usage":{"prompt_tokens":"12","completion_tokens":-4,)"
              R"("completion_tokens_details":{"reasoning_tokens":1e300}}})"}),
         "x", ""},
    };
    // The request body "{}" does not matter, because the canned server answers the same body
    // whatever is posted.
    runShapes(
        cases,
        [](const QString &base, QNetworkAccessManager *network) {
            return OpenAIClient(QStringLiteral("k"), base, {}, network).createChatCompletionStream("{}");
        },
        "text/event-stream");
}

// The usage case maps prompt_tokens 1234 to input, completion_tokens 567 to output,
// reasoning_tokens 120 to thinking and cached_tokens 1000 to cached; in the nonsense case "12", -4
// and 1e300 are all dropped, leaving empty usage.
TEST(OpenAIEventsTest, ToolCallPiecesAndFinishReasonArriveInOrder)
{
    QNetworkAccessManager network;
    CannedReplyServer server({{200, "text/event-stream",
                               sse({openaiDelta(R"({"tool_calls":[{"index":0,"id":"call_1","type":"function",)"
                                                R"("function":{"name":"lookup","arguments":""}}]})"),
                                    openaiDelta(R"({"tool_calls":[{"index":0,"function":{"arguments":"{\"q\":"}}]})"),
                                    openaiDelta(R"({"tool_calls":[{"index":0,"function":{"arguments":"1}"}}]})"),
                                    R"({"choices":[{"index":0,"delta":{},"finish_reason":"tool_calls"}]})"})}});
    EventCollector c(OpenAIClient(QStringLiteral("k"), server.url(), {}, &network).createChatCompletionStream("{}"));
    ASSERT_TRUE(c.wait());
    // Each delta gives its own piece of index, id, name and argument fragment; pieces are not
    // joined, so the second and third carry only the "{\"q\":" and "1}" fragments with empty id
    // and name.
    const QList<ToolCallPiece> expected{{0, "call_1", "lookup", ""}, {0, "", "", "{\"q\":"}, {0, "", "", "1}"}};
    EXPECT_EQ(c.toolCalls, expected);
    // The finish reason comes from the last chunk, whose delta is empty.
    EXPECT_EQ(c.finishReasons, QStringList{"tool_calls"});
}

TEST(OpenAIEventsTest, AServerRefusingTheUsageOptionIsAskedAgainOnceAndRemembered)
{
    // The memory of refusals is kept at class level and outlives a client, so it is cleared at the
    // start and end to keep other tests independent of this one.
    OpenAIClient::forgetRefusedUsageOptions();
    QNetworkAccessManager network;
    const QByteArray refusal = R"({"error":{"message":"Unrecognized request argument: stream_options"}})";
    // Replies are queued: a 400 whose message names stream_options, then a normal stream.
    CannedReplyServer server(
        {{400, "application/json", refusal}, {200, "text/event-stream", sse({openaiDelta(R"({"content":"hi"})")})}});
    const QByteArray body = R"({"model":"m","stream":true,"stream_options":{"include_usage":true}})";
    OpenAIClient client(QStringLiteral("k"), server.url(), {}, &network);
    {
        // The first call must end without an error and with the answer, so the refusal is absorbed
        // by one retry that drops the option.
        EventCollector c(client.createChatCompletionStream(body));
        ASSERT_TRUE(c.wait());
        EXPECT_EQ(c.errors, QStringList());
        EXPECT_EQ(c.answer, QStringLiteral("hi"));
    }
    {
        EventCollector c(client.createChatCompletionStream(body));
        ASSERT_TRUE(c.wait());
        EXPECT_EQ(c.answer, QStringLiteral("hi"));
    }
    // Three requests: the refused one with stream_options, its retry without, and the second call,
    // which leaves the option out from the start because the refusal is remembered for this
    // address.
    ASSERT_EQ(server.requestBodies().size(), 3);
    EXPECT_TRUE(server.requestBodies().at(0).contains("stream_options"));
    EXPECT_FALSE(server.requestBodies().at(1).contains("stream_options"));
    EXPECT_FALSE(server.requestBodies().at(2).contains("stream_options"));
    EXPECT_FALSE(OpenAIClient::takesUsageOption(server.url()));
    OpenAIClient::forgetRefusedUsageOptions();
}

// A 400 whose message does not name stream_options must surface as one error after a single
// request, and the address must still be taken to accept the usage option.
TEST(OpenAIEventsTest, AnotherBadRequestIsAFailureNotARetry)
{
    OpenAIClient::forgetRefusedUsageOptions();
    QNetworkAccessManager network;
    CannedReplyServer server({{400, "application/json", R"({"error":{"message":"bad model"}})"}});
    EventCollector c(OpenAIClient(QStringLiteral("k"), server.url(), {}, &network)
                         .createChatCompletionStream(R"({"stream_options":{"include_usage":true}})"));
    ASSERT_TRUE(c.wait());
    ASSERT_EQ(c.errors.size(), 1);
    EXPECT_EQ(server.requestBodies().size(), 1);
    EXPECT_TRUE(OpenAIClient::takesUsageOption(server.url()));
}

// ---------------------------------------------------------------- Anthropic

TEST(AnthropicEventsTest, ReadsThinkingSignaturesRedactedBlocksAndUsage)
{
    // One message with a thinking block, its signature, a redacted block, a text block and a
    // tool_use block with one input_json_delta, then a message_delta carrying the stop reason and
    // the final output count of 77.
    const QByteArray body =
        "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":50,"
        "\"cache_read_input_tokens\":40,\"cache_creation_input_tokens\":5,\"output_tokens\":1}}}\n\n"
        "data: "
        "{\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"thinking\",\"thinking\":\"\"}}\n\n"
        "data: "
        "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"thinking_delta\",\"thinking\":\"Think\"}}"
        "\n\n"
        "data: "
        "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"thinking_delta\",\"thinking\":\"ing.\"}}"
        "\n\n"
        "data: "
        "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"signature_delta\",\"signature\":\"SIG\"}}"
        "\n\n"
        "data: "
        "{\"type\":\"content_block_start\",\"index\":1,\"content_block\":{\"type\":\"redacted_thinking\",\"data\":"
        "\"XYZ\"}}\n\n"
        "data: {\"type\":\"content_block_start\",\"index\":2,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n"
        "data: "
        "{\"type\":\"content_block_delta\",\"index\":2,\"delta\":{\"type\":\"text_delta\",\"text\":\"Answer\"}}\n\n"
        "data: "
        "{\"type\":\"content_block_start\",\"index\":3,\"content_block\":{\"type\":\"tool_use\",\"id\":\"tu_1\","
        "\"name\":\"f\",\"input\":{}}}\n\n"
        "data: "
        "{\"type\":\"content_block_delta\",\"index\":3,\"delta\":{\"type\":\"input_json_delta\",\"partial_json\":\"{}"
        "\"}}\n\n"
        "data: "
        "{\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"tool_use\"},\"usage\":{\"output_tokens\":77}}\n\n"
        "data: {\"type\":\"message_stop\"}\n\n";
    QNetworkAccessManager network;
    // Seed 0 serves the body whole; seed 5 cuts it.
    for (const quint32 seed : {0u, 5u}) {
        CannedReplyServer server({{200, "text/event-stream", body, seed}});
        EventCollector c(AnthropicClient(QStringLiteral("k"), server.url(), &network).createMessageStream("{}"));
        ASSERT_TRUE(c.wait());
        EXPECT_EQ(c.thinking, QStringLiteral("Thinking."));
        EXPECT_EQ(c.answer, QStringLiteral("Answer"));
        EXPECT_EQ(c.signatures, QStringList{"SIG"});
        EXPECT_EQ(c.redacted, QStringList{"XYZ"});
        // Counts from message_start, the output completed by message_delta.
        EXPECT_EQ(c.usage, counts(50, 77, {}, 40, 5));
        // The tool call's index is its content block index, 3, not a count of tool calls.
        const QList<ToolCallPiece> calls{{3, "tu_1", "f", ""}, {3, "", "", "{}"}};
        EXPECT_EQ(c.toolCalls, calls);
        EXPECT_EQ(c.finishReasons, QStringList{"tool_use"});
    }
}

// ---------------------------------------------------------------- Gemini

TEST(GeminiEventsTest, ThoughtPartsAreThinkingAndTheLastUsageWins)
{
    // The first chunk carries only a part marked as thought; the second carries two answer parts,
    // the finish reason and a cachedContentTokenCount that is not a number.
    const QByteArray first =
        R"({"candidates":[{"content":{"parts":[{"text":"Plan it.","thought":true}],"role":"model"}}],)"
        R"("usageMetadata":{"promptTokenCount":10,"candidatesTokenCount":1,"thoughtsTokenCount":30}})";
    const QByteArray second =
        R"({"candidates":[{"content":{"parts":[{"text":"Ans"},{"text":"wer"}],"role":"model"},"finishReason":"STOP"}],)"
        R"("usageMetadata":{"promptTokenCount":10,"candidatesTokenCount":4,"thoughtsTokenCount":30,"cachedContentTokenCount":"x"}})";
    // In the array form chunks are separated by ",\r\n". Output 34 is candidatesTokenCount 4 plus
    // thoughtsTokenCount 30 from the last chunk, thinking is 30 and cached stays empty because "x"
    // is not a count. A usage block holding only -1 gives empty usage.
    const std::vector<ShapeCase> arrays{
        {"JSON array", "[" + first + ",\r\n" + second + "]", "Answer", "Plan it.", counts(10, 34, 30)},
        {"usage with nonsense only",
         R"([{"candidates":[{"content":{"parts":[{"text":"a"}]}}],"usageMetadata":{"promptTokenCount":-1}}])",
         "a",
         "",
         {}},
    };
    const StreamMaker gemini = [](const QString &base, QNetworkAccessManager *network) {
        return GeminiClient(QStringLiteral("k"), base, network).streamGenerateContent(QStringLiteral("g"), "{}");
    };
    runShapes(arrays, gemini, "application/json");
    // The same two chunks as server-sent events with CRLF line ends must give the same answer,
    // thinking and usage.
    runShapes({{"server-sent events", "data: " + first + "\r\n\r\ndata: " + second + "\r\n\r\n", "Answer", "Plan it.",
                counts(10, 34, 30)}},
              gemini, "text/event-stream");
}

// ---------------------------------------------------------------- DashScope and Workers AI

TEST(DashScopeEventsTest, ReadsReasoningTagsAndUsage)
{
    // The DashScope reader must accept both reasoning_content and think tags inside the content,
    // plus usage in a final chunk with no choices.
    const std::vector<ShapeCase> cases{
        {"reasoning_content and usage",
         sse({openaiDelta(R"({"reasoning_content":"hm","content":""})"), openaiDelta(R"({"content":"ok"})"),
              R"({"choices":[],"usage":{"prompt_tokens":3,"completion_tokens":9}})"}),
         "ok", "hm", counts(3, 9)},
        {"think tags", sse({openaiDelta(R"({"content":"<think>q</think>a"})")}), "a", "q"},
    };
    runShapes(
        cases,
        [](const QString &base, QNetworkAccessManager *network) {
            return QwenService(QStringLiteral("k"), base, QString(), QStringLiteral("qwen"), network)
                .chatStream(QStringLiteral("hi"), {});
        },
        "text/event-stream");
}

// Workers AI pieces arrive in a "response" field; the tags split over three pieces still give
// "why" as thinking, and usage comes in the last piece, whose response is empty. Chunks in the
// OpenAI shape must be read too.
TEST(WorkersAIEventsTest, ReadsThinkTagsInResponsesAndUsage)
{
    const std::vector<ShapeCase> cases{
        {"response pieces with tags",
         sse({R"({"response":"<think>"})", R"({"response":"why"})", R"({"response":"</think>\n"})",
              R"({"response":"because"})", R"({"response":"","usage":{"prompt_tokens":5,"completion_tokens":6}})"}),
         "because", "why", counts(5, 6)},
        {"OpenAI-shaped chunks", sse({openaiDelta(R"({"content":"hi"})")}), "hi", ""},
    };
    runShapes(
        cases,
        [](const QString &base, QNetworkAccessManager *network) {
            // The model is local to the lambda and ends when it returns; only the stream it
            // returned is used afterwards.
            TextChatModel model(QStringLiteral("a"), QStringLiteral("k"), base, 100, QStringLiteral("m"), 0.5, network);
            return model.chatStream(QStringLiteral("hi"));
        },
        "text/event-stream");
}

// ---------------------------------------------------------------- the request structure

TEST(RequestBodiesTest, TheThinkingSwitchAsksEachKindInItsOwnWords)
{
    ChatRequest request;
    request.modelId = QStringLiteral("m");
    request.temperature = 0.3;
    request.maxTokens = 20000;
    request.text = QStringLiteral("q");
    // A history entry with earlier reasoning, used below to check that it is not sent in the
    // Anthropic body.
    request.history = {{{"role", "assistant"}, {"content", "earlier answer"}, {"reasoning", "earlier thinking"}}};
    // With thinking and includeUsage off, no body asks for thinking and the OpenAI body carries no
    // stream_options.
    EXPECT_FALSE(RequestBodies::anthropic(request).contains("thinking"));
    EXPECT_FALSE(RequestBodies::gemini(request).contains("thinking"));
    EXPECT_FALSE(RequestBodies::openai(request).contains("stream_options"));

    request.options.thinking = true;
    request.options.includeUsage = true;
    struct Case
    {
        qint64 budget, maxTokens;
        QByteArray expected;
    };
    // The budget stays at least 1024 and below the reply's limit; temperature 1 with thinking.
    const std::vector<Case> claude{
        {0, 20000, R"("max_tokens":20000,"temperature":1,"thinking":{"type":"enabled","budget_tokens":8192})"},
        {4000, 20000, R"("max_tokens":20000,"temperature":1,"thinking":{"type":"enabled","budget_tokens":4000})"},
        {100, 20000, R"("max_tokens":20000,"temperature":1,"thinking":{"type":"enabled","budget_tokens":1024})"},
        {50000, 20000, R"("max_tokens":20000,"temperature":1,"thinking":{"type":"enabled","budget_tokens":10000})"},
        {0, 1000, R"("max_tokens":2048,"temperature":1,"thinking":{"type":"enabled","budget_tokens":1024})"},
    };
    for (const Case &t : claude) {
        request.options.thinkingBudget = t.budget;
        request.maxTokens = t.maxTokens;
        const QByteArray body = RequestBodies::anthropic(request);
        EXPECT_TRUE(body.contains(t.expected)) << body.toStdString();
        // Thinking is never sent back.
        EXPECT_FALSE(body.contains("earlier thinking"));
    }
    // For Gemini a budget of 0 asks only for thoughts to be included, while 2048 is passed on as
    // thinkingBudget.
    request.options.thinkingBudget = 0;
    EXPECT_TRUE(RequestBodies::gemini(request).contains(R"("thinkingConfig":{"includeThoughts":true})"));
    request.options.thinkingBudget = 2048;
    EXPECT_TRUE(
        RequestBodies::gemini(request).contains(R"("thinkingConfig":{"includeThoughts":true,"thinkingBudget":2048})"));
    // With includeUsage on, the OpenAI body ends with the stream flag followed by the usage
    // option.
    EXPECT_TRUE(RequestBodies::openai(request).endsWith(R"("stream":true,"stream_options":{"include_usage":true}})"));
}
