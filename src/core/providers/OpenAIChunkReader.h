#pragma once

#include "core/providers/ThinkTagReader.h"
#include "core/providers/net/ReplyEvent.h"

#include <QJsonObject>

class ReplyStream;

// The one reader of OpenAI-shaped stream chunks (OpenAI, DeepSeek, OpenRouter, the relay,
// DashScope's compatible mode, Workers AI): the deltas of the choices as answer text
// (through the inline thinking-tag reader), thinking (`reasoning_content`, `reasoning`,
// or OpenRouter's `reasoning_details`), tool-call pieces and the finish reason, and the
// `usage` object. Errors stay with each client, whose texts differ.
class OpenAIChunkReader
{
public:
    // With `firstChoiceOnly` only the first choice is read.
    explicit OpenAIChunkReader(bool firstChoiceOnly = false);

    void read(const QJsonObject &chunk, ReplyStream *stream);
    // Answer text that came outside the choices (Workers AI's "response").
    void readAnswer(const QString &text, ReplyStream *stream);
    // Once the body has ended, before the stream finishes.
    void finish(ReplyStream *stream);

    // Counts of an OpenAI-shaped `usage` object; nonsense values are left out.
    static ReplyUsage usageOf(const QJsonObject &usage);

private:
    void readDelta(const QJsonObject &delta, ReplyStream *stream);

    bool m_firstChoiceOnly;
    ThinkTagReader m_tags;
};
