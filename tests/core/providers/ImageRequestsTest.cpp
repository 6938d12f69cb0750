// Pictures in chat requests: the exact body each provider kind is sent with a stored
// picture (and one from an earlier question), the stand-in's description of what it got,
// and the sends that are refused before anything leaves.
#include "StandinFixture.h"

#include "ImageBytes.h"
#include "ImageCheck.h"
#include "core/attachments/ImageStore.h"
#include "core/providers/AllAIService.h"
#include "core/settings/AppSetting.h"

#include <QCoro/QCoroTask>

namespace {

// Builds a model record that differs between cases only in provider kind and base URL. The 1000
// and 0.5 reappear in the expected bodies, though not every kind sends both.
AIModel imageModel(ModelType type, const QString &baseUrl)
{
    return AIModel({.id = QStringLiteral("Pictured"),
                    .productName = QStringLiteral("Pictured"),
                    .modelId = QStringLiteral("m-1"),
                    .baseUrl = baseUrl,
                    .publisher = QStringLiteral("P"),
                    .apiKey = QStringLiteral("test-key"),
                    .temperature = 0.5,
                    .maxTokens = 1000,
                    .type = type});
}

// Replaces every occurrence of from, resuming the search after the inserted text so it is never
// rescanned. For example, "aNEWbNEW" with NEW→XY: the hit at 1 gives "aXYbNEW", the search resumes
// at 3, finds 4, and ends with "aXYbXY".
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

class ImageRequestsTest : public StandinFixture
{
protected:
    void SetUp() override
    {
        StandinFixture::SetUp();
        AppSetting::setUserStringConfig(QStringLiteral("cloudflarePathID"), QStringLiteral("acct42"));
        // Requests and history refer to pictures by the name that store returns. The PNG is the
        // current picture, the JPEG the one from an earlier turn.
        m_new = *ImageStore::store(ImageBytes::png(640, 480), QStringLiteral("png"));
        m_old = *ImageStore::store(ImageBytes::jpeg(32, 16), QStringLiteral("jpeg"));
    }

    // Sets the model and blocks until that coroutine finishes, then starts the stream. It uses
    // EXPECT because gtest's ASSERT macros work only in functions returning void.
    StreamCollector send(const AIModel &model, const QString &text, const QStringList &images,
                         const QList<QVariantMap> &history = {})
    {
        QCoro::waitFor(m_ai.setAIModel(model, QString(), QStringLiteral("Linux"), QStringLiteral("1.0")));
        StreamCollector c(m_ai.chatStream(text, history, images));
        EXPECT_TRUE(c.wait());
        return c;
    }

    QString m_new;
    QString m_old;
    // Base classes are built first, so the fixture's m_network already exists when this member
    // takes its address.
    AllAIService m_ai{&m_network};
};

TEST_F(ImageRequestsTest, EachKindSendsThePicturesInItsOwnShapeAndTheStandinDescribesThem)
{
    // The earlier user turn carries the old picture, so every kind must also encode pictures from
    // history.
    const QList<QVariantMap> history{
        {{"role", "user"}, {"content", "earlier"}, {"images", QStringList{m_old}}},
        {{"role", "assistant"}, {"content", "ok"}},
    };
    // Shared by four kinds: each user turn is a text part followed by an image_url data URL. NEW
    // and OLD are swapped for base64 text before comparing.
    const std::string openAIMessages =
        R"([{"role":"user","content":[{"type":"text","text":"earlier"},{"type":"image_url","image_url":{"url":"data:image/jpeg;base64,OLD"}}]},)"
        R"({"role":"assistant","content":"ok"},)"
        R"({"role":"user","content":[{"type":"text","text":"What is it?"},{"type":"image_url","image_url":{"url":"data:image/png;base64,NEW"}}]}])";
    struct Case
    {
        const char *name;
        AIModel model;
        std::string path, body;
    };
    // DashScope posts to "/dashscope/mine/" as given and sends no temperature. Anthropic puts the
    // image before the text and adds max_tokens. Gemini sends the assistant turn as "model" and
    // the pictures as inline_data.
    const std::vector<Case> cases{
        {"OpenAI", imageModel(ModelType::openai, url("/openai")), "/openai/chat/completions",
         R"({"model":"m-1","messages":)" + openAIMessages +
             R"(,"temperature":0.5,"stream":true,"stream_options":{"include_usage":true}})"},
        {"OpenRouter", imageModel(ModelType::openrouter, url("/openai")), "/openai/chat/completions",
         R"({"model":"m-1","messages":)" + openAIMessages +
             R"(,"temperature":0.5,"stream":true,"stream_options":{"include_usage":true}})"},
        {"DeepSeek", imageModel(ModelType::deepseek, url("/openai")), "/openai/chat/completions",
         R"({"model":"m-1","messages":)" + openAIMessages +
             R"(,"temperature":0.5,"stream":true,"stream_options":{"include_usage":true}})"},
        {"DashScope", imageModel(ModelType::qwen, url("/dashscope/mine/")), "/dashscope/mine/",
         R"({"model":"m-1","messages":)" + openAIMessages +
             R"(,"stream":true,"stream_options":{"include_usage":true}})"},
        {"Anthropic", imageModel(ModelType::claude, url("/anthropic/")), "/anthropic/v1/messages",
         R"({"model":"m-1","messages":[)"
         R"({"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"OLD"}},{"type":"text","text":"earlier"}]},)"
         R"({"role":"assistant","content":"ok"},)"
         R"({"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":"image/png","data":"NEW"}},{"type":"text","text":"What is it?"}]}],)"
         R"("max_tokens":1000,"temperature":0.5,"stream":true})"},
        {"Gemini", imageModel(ModelType::gemini, url("/gemini")), "/gemini/v1beta/models/m-1:streamGenerateContent",
         R"({"contents":[{"parts":[{"text":"earlier"},{"inline_data":{"mime_type":"image/jpeg","data":"OLD"}}],"role":"user"},)"
         R"({"parts":[{"text":"ok"}],"role":"model"},)"
         R"({"parts":[{"text":"What is it?"},{"inline_data":{"mime_type":"image/png","data":"NEW"}}],"role":"user"}],)"
         R"("generationConfig":{"temperature":0.5,"maxOutputTokens":1000}})"},
    };
    // Regenerates images of the same sizes. The comparison holds only if ImageBytes gives the same
    // bytes for the same arguments.
    const std::string newData = ImageBytes::png(640, 480).toBase64().toStdString();
    const std::string oldData = ImageBytes::jpeg(32, 16).toBase64().toStdString();
    for (const Case &t : cases) {
        m_server.clearRequests();
        const StreamCollector c = send(t.model, QStringLiteral("What is it?"), {m_new}, history);
        // Only the current question's picture is described, not the one in history.
        EXPECT_EQ(c.text(), QStringLiteral("1 image of 640 × 480")) << t.name << ": " << c.error().toStdString();
        const auto r = onlyRequest();
        EXPECT_EQ(r.path, t.path) << t.name;
        EXPECT_EQ(r.body, replaced(replaced(t.body, "NEW", newData), "OLD", oldData)) << t.name;
    }
}

TEST_F(ImageRequestsTest, PicturesMayGoWithoutTextAndSeveralAreDescribedInOrder)
{
    // No text and two pictures; the description lists both in the order sent.
    const StreamCollector alone = send(imageModel(ModelType::openai, url("/openai")), QString(), {m_new, m_old});
    EXPECT_EQ(alone.text(), QStringLiteral("2 images: 640 × 480, 32 × 16")) << alone.error().toStdString();
    // No empty text part: Anthropic refuses one.
    m_server.clearRequests();
    const StreamCollector claude = send(imageModel(ModelType::claude, url("/anthropic/")), QString(), {m_old});
    EXPECT_EQ(claude.text(), QStringLiteral("1 image of 32 × 16")) << claude.error().toStdString();
    EXPECT_EQ(onlyRequest().body.find(R"("type":"text")"), std::string::npos);
}

TEST_F(ImageRequestsTest, ASendThatCannotCarryItsPicturesIsRefusedBeforeAnythingLeaves)
{
    struct Case
    {
        const char *name;
        AIModel model;
        QStringList images;
    };
    // Sixty-four 'c' characters plus ".png", a name that ImageStore never returned in this test.
    const QString unstored = QString(64, QLatin1Char('c')) + QStringLiteral(".png");
    // Workers AI refuses any picture. The first OpenAI case pairs a stored picture with an
    // unstored one and is still refused as a whole.
    const std::vector<Case> cases{
        {"Workers AI", imageModel(ModelType::cloudflare, url("/cloudflare")), {m_new}},
        {"a picture no longer stored, OpenAI", imageModel(ModelType::openai, url("/openai")), {m_new, unstored}},
        {"a picture no longer stored, DashScope", imageModel(ModelType::qwen, url("/dashscope/mine/")), {unstored}},
        {"a picture no longer stored, Anthropic", imageModel(ModelType::claude, url("/anthropic/")), {unstored}},
        {"a picture no longer stored, Gemini", imageModel(ModelType::gemini, url("/gemini")), {unstored}},
        {"a name that is a path", imageModel(ModelType::openai, url("/openai")), {QStringLiteral("../../etc/passwd")}},
    };
    for (const Case &t : cases) {
        m_server.clearRequests();
        const StreamCollector c = send(t.model, QStringLiteral("What is it?"), t.images);
        EXPECT_TRUE(c.text().isEmpty()) << t.name;
        EXPECT_FALSE(c.error().isEmpty()) << t.name;
        // The server recorded nothing, so each refusal happened before sending.
        EXPECT_TRUE(m_server.requests().empty()) << t.name;
    }
}

// Not a fixture test: ImageCheck::inspect runs directly on handwritten bodies for each request
// shape.
TEST(StandinImageCheckTest, MalformedPicturePartsAreRefusedWithTheReason)
{
    const std::string png = ImageBytes::png(4, 3).toBase64().toStdString();
    struct Case
    {
        const char *name;
        ImageCheck::Shape shape;
        std::string body;
        const char *error; // "" when accepted
    };
    // Expected errors are substrings of the reason. For example, "base64" matches both an
    // undecodable string and an Anthropic source of type url.
    const std::vector<Case> cases{
        {"OpenAI data URL", ImageCheck::Shape::OpenAI,
         R"({"messages":[{"role":"user","content":[{"type":"image_url","image_url":{"url":"data:image/png;base64,)" +
             png + R"("}}]}]})",
         ""},
        {"remote URL", ImageCheck::Shape::OpenAI,
         R"({"messages":[{"role":"user","content":[{"type":"image_url","image_url":{"url":"http://x/y.png"}}]}]})",
         "data URL"},
        {"bad base64", ImageCheck::Shape::OpenAI,
         R"({"messages":[{"role":"user","content":[{"type":"image_url","image_url":{"url":"data:image/png;base64,@@@"}}]}]})",
         "base64"},
        {"media type that lies", ImageCheck::Shape::Anthropic,
         R"({"messages":[{"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":"image/gif","data":")" +
             png + R"("}}]}]})",
         "media type"},
        {"Anthropic URL source", ImageCheck::Shape::Anthropic,
         R"({"messages":[{"role":"user","content":[{"type":"image","source":{"type":"url","url":"http://x"}}]}]})",
         "base64"},
        {"Gemini inline data", ImageCheck::Shape::Gemini,
         R"({"contents":[{"role":"user","parts":[{"inline_data":{"mime_type":"image/png","data":")" + png +
             R"("}}]}]})",
         ""},
        {"Gemini text that is not a picture", ImageCheck::Shape::Gemini,
         R"({"contents":[{"role":"user","parts":[{"inline_data":{"mime_type":"image/png","data":"aGVsbG8="}}]}]})",
         "not a readable image"},
        {"unknown part", ImageCheck::Shape::OpenAI,
         R"({"messages":[{"role":"user","content":[{"type":"input_audio"}]}]})", "unknown"},
    };
    // Accepted bodies must report no error and are described as one 4 × 3 picture, matching the
    // PNG built above.
    for (const Case &c : cases) {
        const ImageCheck::Result result = ImageCheck::inspect(c.shape, c.body);
        if (std::string(c.error).empty()) {
            EXPECT_EQ(result.error, "") << c.name;
            EXPECT_EQ(ImageCheck::description(result), "1 image of 4 × 3") << c.name;
        } else {
            EXPECT_NE(result.error.find(c.error), std::string::npos) << c.name << ": " << result.error;
        }
    }
}
