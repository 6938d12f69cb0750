// Outside JSON is refused before it nests deeply enough to overflow a recursion later.
#include "core/platform/JsonDepth.h"
#include "core/providers/ModelDiscovery.h"
#include "core/providers/net/SseJsonReader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string nested(int levels, const std::string &inside = std::string())
{
    return std::string(size_t(levels), '[') + inside + std::string(size_t(levels), ']');
}

} // namespace

TEST(JsonDepth, CountsOnlyBracketsOutsideStrings)
{
    struct Case
    {
        const char *name;
        std::string text;
        int depth;
    };
    const Case cases[] = {
        {"scalar", "\"x\"", 0},
        {"empty", "", 0},
        {"flat object", R"({"a":1,"b":"[[["})", 1},
        {"siblings do not add up", R"([[1],[2],{"a":[3]}])", 3},
        {"escaped quote keeps the string open", R"(["a\"[[[", 1])", 1},
        {"escaped backslash closes it", R"(["a\\", [[1]]])", 3},
        {"unbalanced closers are not negative", "]]]][[", 2},
        {"cut off", nested(70).substr(0, 70), 70},
    };
    for (const Case &c : cases)
        EXPECT_EQ(JsonDepth::of(c.text, 1000), c.depth) << c.name;
    EXPECT_TRUE(JsonDepth::within(nested(JsonDepth::kLimit)));
    EXPECT_FALSE(JsonDepth::within(nested(JsonDepth::kLimit + 1)));
    // Counting stops early: a huge input costs no more than its first levels.
    EXPECT_EQ(JsonDepth::of(nested(1000000), 64), 65);
}

TEST(JsonDepth, EveryReaderOfOutsideJsonRefusesDeepNestingWithACause)
{
    // Deeper than our limit, shallow enough for Qt's own (1024), so only our check refuses.
    const int levels = 200;
    QString why;
    EXPECT_FALSE(SseJsonReader::objectOf(QString::fromStdString(R"({"choices":)" + nested(levels) + "}"), &why));
    EXPECT_EQ(why, QStringLiteral("too deeply nested document"));

    QString error;
    const QByteArray list = QByteArray::fromStdString(R"({"data":[{"id":"m","x":)" + nested(levels) + "}]}");
    EXPECT_TRUE(ModelDiscovery::parseList(ModelType::openai, list, &error).isEmpty());
    EXPECT_TRUE(error.contains(QStringLiteral("too deeply nested"))) << error.toStdString();

    // nlohmann parses any depth without recursion; what reads it afterwards must not see it.
    const std::string messages = R"([{"role":"user","content":"q","images":["a.png",)" + nested(100000) + "]}]";
    EXPECT_TRUE(JsonDepth::parse<nlohmann::json>(messages).is_discarded());
    EXPECT_THROW(JsonDepth::parseOrThrow<nlohmann::ordered_json>(messages), std::runtime_error);
    // Within the limit every reader still reads.
    EXPECT_TRUE(SseJsonReader::objectOf(QString::fromStdString(R"({"choices":)" + nested(60) + "}"), &why));
    EXPECT_EQ(JsonDepth::parse<nlohmann::json>(R"([{"images":["a"]}])").size(), 1u);
}
