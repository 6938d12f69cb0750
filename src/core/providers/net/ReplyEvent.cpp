/*
 * Implements the usage counts' emptiness test, their field-wise merge and the check of counts from
 * untrusted JSON.
 */
#include "core/providers/net/ReplyEvent.h"

#include <cmath>

namespace {
constexpr double kMaxUsageCount = 1e12;
}

bool ReplyUsage::isEmpty() const
{
    return !inputTokens && !outputTokens && !reasoningTokens && !cachedTokens && !cacheWriteTokens;
}

void ReplyUsage::update(const ReplyUsage &later)
{
    for (auto field : {&ReplyUsage::inputTokens, &ReplyUsage::outputTokens, &ReplyUsage::reasoningTokens,
                       &ReplyUsage::cachedTokens, &ReplyUsage::cacheWriteTokens}) {
        // Only set fields replace, so a later report with outputTokens alone keeps the earlier
        // inputTokens.
        if (later.*field)
            this->*field = later.*field;
    }
}

std::optional<qint64> ReplyUsage::countOf(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // E.g. 12.0 gives 12, while 12.5, -1, NaN and 1e12 give nothing; the bound also keeps the cast
    // to qint64 in range.
    if (!std::isfinite(number) || number < 0 || number >= kMaxUsageCount || number != std::floor(number))
        return std::nullopt;
    return qint64(number);
}
