#pragma once

#include "core/providers/net/ReplyEvent.h"

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// What one reply cost: the provider's token counts and the times measured on the stream
// itself (never on drawing). Stored as the assistant message's optional "usage" object
// and shown as the line under the reply.
struct ReplyStats
{
    ReplyUsage usage;
    std::optional<double> firstTokenS; // request sent to the first piece of any kind
    std::optional<double> thinkingS;   // first thinking to the first answer (or the end)
    std::optional<double> answerS;     // first answer piece to the end
    std::optional<double> totalS;      // request sent to the end
    // The counts are a guess from the text's length, not the provider's.
    bool estimated = false;

    bool isEmpty() const;
    // Output tokens over the time from the first piece to the end.
    std::optional<double> tokensPerS() const;

    // {"input_tokens", "output_tokens", "reasoning_tokens", "cached_tokens",
    //  "cache_write_tokens", "first_token_s", "thinking_s", "answer_s", "total_s",
    //  "tokens_per_s", "estimated"}, each key left out when unknown.
    nlohmann::ordered_json toJson() const;
    // Reads what toJson wrote; anything unreadable is left out, never guessed.
    static ReplyStats fromJson(const nlohmann::ordered_json &json);

    // "1,234 in · 567 out (120 thinking) · 0.42 s to first token · 85 tok/s · 6.7 s", with
    // the parts that are known; estimated counts start with "≈".
    QString line() const;
    // The tokens in and out of a chat's replies added up ("12,345 in · 6,789 out"), ""
    // when no reply has counts.
    static QString total(const QList<ReplyStats> &replies);

    friend bool operator==(const ReplyStats &, const ReplyStats &) = default;
};

// Measures a reply as its events arrive. Times are milliseconds on one monotonic clock.
class ReplyMeter
{
public:
    void start(double ms);
    void onEvent(const ReplyEvent &event, double ms);
    void end(double ms);
    const ReplyStats &stats() const { return m_stats; }

private:
    static constexpr double kUnset = -1;
    double m_start = kUnset;
    double m_first = kUnset;
    double m_thinkingStart = kUnset;
    double m_answerStart = kUnset;
    ReplyStats m_stats;
};
