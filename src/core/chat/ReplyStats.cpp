/*
 * Turns a reply's token counts and stream timings into stored JSON, a display line and a chat
 * total, and measures those timings as the reply's events arrive. ReplyMeter::start resets
 * everything and marks when the request was sent. onEvent records the first piece, the first
 * thinking and the first answer, and end fills in the spans; stats() then hands the ReplyStats to
 * toJson for storage or to line for display. fromJson reads the stored object back, keeping only
 * values that pass its checks, so a damaged file yields missing parts rather than wrong ones.
 */
#include "core/chat/ReplyStats.h"

#include <QLocale>
#include <QStringList>

#include <cmath>

namespace {

// Stored times above this many seconds, like negative or non-finite ones, are read as unknown.
constexpr double kMaxStatsSeconds = 1e7;

std::optional<double> statsSecondsOf(const nlohmann::ordered_json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || !it->is_number())
        return std::nullopt;
    const double value = it->get<double>();
    if (!std::isfinite(value) || value < 0 || value > kMaxStatsSeconds)
        return std::nullopt;
    return value;
}

std::optional<qint64> storedUsageCount(const nlohmann::ordered_json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || !it->is_number())
        return std::nullopt;
    // The stored number goes to ReplyUsage::countOf as a double, and whatever that returns becomes
    // the count.
    return ReplyUsage::countOf(QJsonValue(it->get<double>()));
}

QString groupedCount(qint64 count)
{
    // English grouping whatever the interface language: 1234567 becomes "1,234,567".
    return QLocale(QLocale::English).toString(count);
}

QString statsSecondsText(double seconds)
{
    // Two decimals below ten seconds and one from ten on: 0.4237 gives "0.42", while 12.34 gives
    // "12.3".
    return QString::number(seconds, 'f', seconds < 10 ? 2 : 1);
}

} // namespace

bool ReplyStats::isEmpty() const
{
    return usage.isEmpty() && !firstTokenS && !totalS;
}

std::optional<double> ReplyStats::tokensPerS() const
{
    if (!usage.outputTokens || !totalS)
        return std::nullopt;
    // The rate leaves out the wait for the first piece; without a first-token time the whole span
    // counts. Example: 500 output tokens, first piece at 0.5 s and end at 6.5 s give 500 / 6 ≈
    // 83.3.
    const double span = *totalS - firstTokenS.value_or(0);
    // Spans of a millisecond or less, including negative ones from inconsistent times, give no
    // rate rather than a huge or negative one.
    if (span <= 0.001)
        return std::nullopt;
    return double(*usage.outputTokens) / span;
}

nlohmann::ordered_json ReplyStats::toJson() const
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    const auto count = [&json](const char *key, const std::optional<qint64> &value) {
        if (value)
            json[key] = *value;
    };
    // Times are stored rounded to the millisecond: 0.42371 is written as 0.424.
    const auto seconds = [&json](const char *key, const std::optional<double> &value) {
        if (value)
            json[key] = std::round(*value * 1000) / 1000;
    };
    count("input_tokens", usage.inputTokens);
    count("output_tokens", usage.outputTokens);
    count("reasoning_tokens", usage.reasoningTokens);
    count("cached_tokens", usage.cachedTokens);
    count("cache_write_tokens", usage.cacheWriteTokens);
    seconds("first_token_s", firstTokenS);
    seconds("thinking_s", thinkingS);
    seconds("answer_s", answerS);
    seconds("total_s", totalS);
    // The rate is stored to one decimal for readers of the file only; fromJson never reads it
    // back, and line computes it again.
    if (const auto rate = tokensPerS())
        json["tokens_per_s"] = std::round(*rate * 10) / 10;
    // The flag is written only when true, so an absent key reads back as false.
    if (estimated)
        json["estimated"] = true;
    return json;
}

ReplyStats ReplyStats::fromJson(const nlohmann::ordered_json &json)
{
    ReplyStats stats;
    if (!json.is_object())
        return stats;
    stats.usage.inputTokens = storedUsageCount(json, "input_tokens");
    stats.usage.outputTokens = storedUsageCount(json, "output_tokens");
    stats.usage.reasoningTokens = storedUsageCount(json, "reasoning_tokens");
    stats.usage.cachedTokens = storedUsageCount(json, "cached_tokens");
    stats.usage.cacheWriteTokens = storedUsageCount(json, "cache_write_tokens");
    stats.firstTokenS = statsSecondsOf(json, "first_token_s");
    stats.thinkingS = statsSecondsOf(json, "thinking_s");
    stats.answerS = statsSecondsOf(json, "answer_s");
    stats.totalS = statsSecondsOf(json, "total_s");
    const auto flag = json.find("estimated");
    stats.estimated = flag != json.end() && flag->is_boolean() && flag->get<bool>();
    return stats;
}

QString ReplyStats::line() const
{
    // Only token counts and the rate carry the "≈" mark; the times are measured on the stream.
    const QString approx = estimated ? QStringLiteral("≈") : QString();
    QStringList parts;
    if (usage.inputTokens)
        parts << approx + groupedCount(*usage.inputTokens) + QStringLiteral(" in");
    if (usage.outputTokens) {
        QString out = approx + groupedCount(*usage.outputTokens) + QStringLiteral(" out");
        if (usage.reasoningTokens)
            out += QStringLiteral(" (") + groupedCount(*usage.reasoningTokens) + QStringLiteral(" thinking)");
        parts << out;
    }
    if (firstTokenS)
        parts << statsSecondsText(*firstTokenS) + QStringLiteral(" s to first token");
    if (const auto rate = tokensPerS())
        parts << approx + QString::number(qRound64(*rate)) + QStringLiteral(" tok/s");
    // The total time always shows one decimal, unlike the first-token time.
    if (totalS)
        parts << QString::number(*totalS, 'f', 1) + QStringLiteral(" s");
    return parts.join(QStringLiteral(" · "));
}

QString ReplyStats::total(const QList<ReplyStats> &replies)
{
    qint64 in = 0;
    qint64 out = 0;
    bool any = false;
    for (const ReplyStats &reply : replies) {
        in += reply.usage.inputTokens.value_or(0);
        out += reply.usage.outputTokens.value_or(0);
        // A reply has counts when either value is present, even as zero, so replies whose counts
        // are all zero still give "0 in · 0 out" rather than "".
        any = any || reply.usage.inputTokens || reply.usage.outputTokens;
    }
    if (!any)
        return QString();
    return groupedCount(in) + QStringLiteral(" in · ") + groupedCount(out) + QStringLiteral(" out");
}

void ReplyMeter::start(double ms)
{
    *this = ReplyMeter();
    m_start = ms;
}

void ReplyMeter::onEvent(const ReplyEvent &event, double ms)
{
    using Kind = ReplyEvent::Kind;
    switch (event.kind) {
    case Kind::Usage:
        m_stats.usage.update(event.usage);
        return;
    case Kind::Answer:
        // Empty answer pieces neither start the answer nor count as the first piece.
        if (event.text.isEmpty())
            return;
        if (m_answerStart == kUnset) {
            m_answerStart = ms;
            // Thinking time is closed at the first answer piece; end leaves this value alone once
            // the answer has started.
            if (m_thinkingStart != kUnset)
                m_stats.thinkingS = (ms - m_thinkingStart) / 1000;
        }
        break;
    case Kind::Thinking:
    case Kind::RedactedThinking:
        // Thinking that arrives after the answer has started does not restart the thinking clock.
        if (m_thinkingStart == kUnset && m_answerStart == kUnset)
            m_thinkingStart = ms;
        break;
    default:
        // Usage and other kinds never count as the first piece.
        return;
    }
    // Thinking and answer pieces both reach here, and the first of either sets the first-token
    // time. Example: start at 1,000 ms and first thinking at 1,420 ms give 0.42 s. Before start,
    // no first-token time is recorded.
    if (m_first == kUnset && m_start != kUnset) {
        m_first = ms;
        m_stats.firstTokenS = (ms - m_start) / 1000;
    }
}

void ReplyMeter::end(double ms)
{
    // A meter that was never started leaves the stats as they are.
    if (m_start == kUnset)
        return;
    m_stats.totalS = (ms - m_start) / 1000;
    if (m_answerStart != kUnset)
        m_stats.answerS = (ms - m_answerStart) / 1000;
    else if (m_thinkingStart != kUnset)
        m_stats.thinkingS = (ms - m_thinkingStart) / 1000;
}
