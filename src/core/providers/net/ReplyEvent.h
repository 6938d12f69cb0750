#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QMetaType>
#include <QString>

#include <optional>

// One piece of a tool call as a provider streams it: the call at `index` gets its id and
// name once and its JSON arguments in fragments.
struct ToolCallPiece
{
    int index = 0;
    QString id;
    QString name;
    QString argumentsFragment;

    friend bool operator==(const ToolCallPiece &, const ToolCallPiece &) = default;
};

// Token counts of one reply as the provider reports them; a count the provider did not
// send (or sent as nonsense) stays empty and is never shown.
struct ReplyUsage
{
    std::optional<qint64> inputTokens;
    std::optional<qint64> outputTokens;    // includes the thinking tokens
    std::optional<qint64> reasoningTokens; // the thinking part of the output
    std::optional<qint64> cachedTokens;    // input read from the provider's cache
    std::optional<qint64> cacheWriteTokens;

    bool isEmpty() const;
    // Fields that `later` carries replace these (providers repeat or complete counts).
    void update(const ReplyUsage &later);

    // A count from an untrusted JSON value: a whole non-negative number below 10^12;
    // strings, negatives, fractions and huge values are no count.
    static std::optional<qint64> countOf(const QJsonValue &value);

    friend bool operator==(const ReplyUsage &, const ReplyUsage &) = default;
};

// What a reply stream delivers besides its end: answer and thinking text, tool-call
// pieces, usage and the finish reason, in the order the provider sent them.
struct ReplyEvent
{
    enum class Kind
    {
        Answer,
        Thinking,
        ThinkingSignature, // kept with the thinking it signs
        RedactedThinking,  // a block the provider keeps to itself; `text` holds its data
        ThinkingUnclosed,  // the reply ended inside an opening thinking tag
        ToolCall,
        Usage,
        FinishReason,
    };
    Kind kind = Kind::Answer;
    QString text;
    ToolCallPiece toolCall{};
    ReplyUsage usage{};

    friend bool operator==(const ReplyEvent &, const ReplyEvent &) = default;
};

Q_DECLARE_METATYPE(ReplyEvent)
