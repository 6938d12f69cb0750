// Every recorded provider stream in tests/data/realstreams, replayed over loopback through
// the real client of its kind, whole and cut at random byte offsets: the answer and the
// thinking must come out exactly as the service meant them.
#include "CannedReplyServer.h"
#include "EventCollector.h"

#include "core/providers/AnthropicClient.h"
#include "core/providers/GeminiClient.h"
#include "core/providers/OpenAIClient.h"
#include "core/providers/QwenService.h"
#include "core/providers/TextChatModel.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

namespace {

const QString kRecordings = QStringLiteral(VELMORA_TEST_DATA_DIR "/realstreams/");

QJsonArray recordedCases()
{
    QFile file(kRecordings + QStringLiteral("cases.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).array();
}

// The stream of the client of `kind` posting to `base`.
ReplyStream *streamOfKind(const QString &kind, const QString &base, QNetworkAccessManager *network)
{
    const QByteArray body = R"({"model":"m","messages":[{"role":"user","content":"hi"}],"stream":true})";
    if (kind == QLatin1String("claude"))
        return AnthropicClient(QStringLiteral("k"), base, network).createMessageStream(body);
    if (kind == QLatin1String("gemini"))
        return GeminiClient(QStringLiteral("k"), base, network).streamGenerateContent(QStringLiteral("gemini-x"), body);
    if (kind == QLatin1String("qwen"))
        return QwenService(QStringLiteral("k"), base, QStringLiteral("/chat/completions"), QStringLiteral("qwen"),
                           network)
            .chatStream(QStringLiteral("hi"), {});
    if (kind == QLatin1String("cloudflare")) {
        // The client keeps the conversation; it must outlive the call only until it returns.
        TextChatModel model(QStringLiteral("acct"), QStringLiteral("k"), base, 100, QStringLiteral("@cf/m"), 0.5,
                            network);
        return model.chatStream(QStringLiteral("hi"));
    }
    return OpenAIClient(QStringLiteral("k"), base, {}, network).createChatCompletionStream(body);
}

} // namespace

TEST(RecordedStreamsTest, EveryRecordingGivesItsAnswerAndThinkingExactly)
{
    const QJsonArray cases = recordedCases();
    ASSERT_GE(cases.size(), 14);
    QNetworkAccessManager network;
    for (const QJsonValue &value : cases) {
        const QJsonObject recording = value.toObject();
        const QString name = recording.value(QStringLiteral("file")).toString();
        QFile file(kRecordings + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray body = file.readAll();
        const QString expectedText = recording.value(QStringLiteral("expected_text")).toString();
        const QString expectedThinking = recording.value(QStringLiteral("expected_reasoning")).toString();
        // Whole, then cut three different ways.
        for (const quint32 seed : {0u, 7u, 1234u, 99991u}) {
            SCOPED_TRACE(name.toStdString() + " cut with seed " + std::to_string(seed));
            CannedReplyServer server(
                {{200, recording.value(QStringLiteral("content_type")).toString().toUtf8(), body, seed}});
            EventCollector c(
                streamOfKind(recording.value(QStringLiteral("cli_type")).toString(), server.url(), &network));
            ASSERT_TRUE(c.wait());
            EXPECT_EQ(c.errors, QStringList());
            EXPECT_EQ(c.answer, expectedText);
            EXPECT_EQ(c.thinking, expectedThinking);
            EXPECT_EQ(c.ends, 1);
        }
    }
}
