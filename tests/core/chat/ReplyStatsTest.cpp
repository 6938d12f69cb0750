// What a reply cost: the times measured on its events, the stored "usage" object and the
// line under the reply, each with only what is known.
#include "core/chat/ReplyStats.h"

#include <gtest/gtest.h>

// Each case sets only some fields, and the line must hold those and nothing else. The rate is
// output tokens over the time after the first token: 567 / (7.09 − 0.42) ≈ 85 tok/s, and 50 /
// (22.5 − 12.5) = 5 tok/s. With 1.0 s to first token and 1.0 s total, no time is left, so no rate
// is shown. An estimated reply marks every count and the rate with ≈, and an empty ReplyStats
// gives an empty line.
TEST(ReplyStatsTest, TheLineShowsOnlyWhatIsKnown)
{
    const auto stats = [](std::optional<qint64> in, std::optional<qint64> out, std::optional<qint64> thinking,
                          std::optional<double> first, std::optional<double> total, bool estimated = false) {
        ReplyStats s;
        s.usage.inputTokens = in;
        s.usage.outputTokens = out;
        s.usage.reasoningTokens = thinking;
        s.firstTokenS = first;
        s.totalS = total;
        s.estimated = estimated;
        return s;
    };
    const std::vector<std::pair<ReplyStats, QString>> cases{
        {stats(1234, 567, 120, 0.42, 7.09),
         "1,234 in · 567 out (120 thinking) · 0.42 s to first token · 85 tok/s · 7.1 s"},
        {stats({}, {}, {}, 0.5, 2.0), "0.50 s to first token · 2.0 s"},
        {stats(10, {}, {}, {}, {}), "10 in"},
        {stats(10, 20, {}, 1.0, 1.0), "10 in · 20 out · 1.00 s to first token · 1.0 s"}, // no rate over no time
        {stats(1000, 50, {}, 12.5, 22.5, true), "≈1,000 in · ≈50 out · 12.5 s to first token · ≈5 tok/s · 22.5 s"},
        {ReplyStats(), ""},
    };
    for (const auto &[s, line] : cases)
        EXPECT_EQ(s.line(), line);
}

TEST(ReplyStatsTest, StoredFormRoundTripsAndRefusesNonsense)
{
    ReplyStats s;
    // The dump below shows the field order: input 12, output 30, reasoning 10, cached 4, cache
    // write 2.
    s.usage = ReplyUsage{12, 30, 10, 4, 2};
    s.firstTokenS = 0.1234;
    s.thinkingS = 1.5;
    s.answerS = 2.5;
    s.totalS = 4.0;
    const nlohmann::ordered_json json = s.toJson();
    // The stored first-token time is rounded to three places (0.1234 becomes 0.123), and
    // tokens_per_s is 30 / (4.0 − 0.1234) ≈ 7.7.
    EXPECT_EQ(json.dump(), R"({"input_tokens":12,"output_tokens":30,"reasoning_tokens":10,"cached_tokens":4,)"
                           R"("cache_write_tokens":2,"first_token_s":0.123,"thinking_s":1.5,"answer_s":2.5,)"
                           R"("total_s":4.0,"tokens_per_s":7.7})");
    ReplyStats back = ReplyStats::fromJson(json);
    EXPECT_EQ(back.usage, s.usage);
    EXPECT_EQ(back.totalS, 4.0);
    EXPECT_EQ(back.firstTokenS, 0.123);

    // Each field has a wrong type, a negative, fractional or out-of-range number, or a text where
    // a number or flag belongs, so every one is dropped rather than coerced.
    const auto odd = ReplyStats::fromJson(nlohmann::ordered_json::parse(
        R"({"input_tokens":"12","output_tokens":-1,"reasoning_tokens":1e300,"cached_tokens":2.5,"total_s":-3,)"
        R"("first_token_s":"1","estimated":"yes"})"));
    EXPECT_TRUE(odd.isEmpty());
    EXPECT_FALSE(odd.estimated);
    // A value that is not an object gives empty stats rather than failing.
    EXPECT_TRUE(ReplyStats::fromJson(nlohmann::ordered_json::array()).isEmpty());
}

TEST(ReplyStatsTest, TheMeterTimesThinkingAnswerAndTheFirstPiece)
{
    ReplyMeter meter;
    meter.start(1000);
    meter.onEvent(ReplyEvent{ReplyEvent::Kind::Usage, {}, {}, ReplyUsage{5, {}, {}, {}, {}}}, 1100);
    meter.onEvent(ReplyEvent{ReplyEvent::Kind::Thinking, QStringLiteral("hm")}, 1400);
    meter.onEvent(ReplyEvent{ReplyEvent::Kind::Thinking, QStringLiteral("m")}, 2000);
    meter.onEvent(ReplyEvent{ReplyEvent::Kind::Answer, QString()}, 2100); // empty: not the answer yet
    meter.onEvent(ReplyEvent{ReplyEvent::Kind::Answer, QStringLiteral("A")}, 2400);
    meter.onEvent(ReplyEvent{ReplyEvent::Kind::Usage, {}, {}, ReplyUsage{{}, 40, {}, {}, {}}}, 3000);
    meter.end(3400);
    const ReplyStats &s = meter.stats();
    EXPECT_EQ(s.firstTokenS, 0.4);
    EXPECT_EQ(s.thinkingS, 1.0);
    EXPECT_EQ(s.answerS, 1.0);
    EXPECT_EQ(s.totalS, 2.4);
    EXPECT_EQ(s.usage, (ReplyUsage{5, 40, {}, {}, {}}));
    ASSERT_TRUE(s.tokensPerS());
    EXPECT_DOUBLE_EQ(*s.tokensPerS(), 20.0);

    // A reply that only thought: its thinking lasts to the end.
    meter.start(0);
    meter.onEvent(ReplyEvent{ReplyEvent::Kind::Thinking, QStringLiteral("x")}, 100);
    // Starting again resets the meter. Thinking from 100 to the end at 600 gives 0.5 s, and with
    // no answer piece there is no answer time.
    meter.end(600);
    EXPECT_EQ(meter.stats().thinkingS, 0.5);
    EXPECT_FALSE(meter.stats().answerS);
}
