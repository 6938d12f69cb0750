#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// Choices a request carries beyond the conversation.
struct ChatRequestOptions
{
    // Ask for the model's thinking where the protocol needs asking (Anthropic, Gemini).
    bool thinking = false;
    // Anthropic's thinking budget in tokens; kept below the reply's token limit.
    qint64 thinkingBudget = 0;
    // Ask an OpenAI-compatible server for the usage chunk at the end of the stream.
    bool includeUsage = false;
};

// One chat request, whatever the provider: every kind builds its body from this.
struct ChatRequest
{
    QString modelId;
    double temperature = 0.7;
    qint64 maxTokens = 0;
    QString systemPrompt;
    // {"role", "content"} maps without the new message, each with an optional "images"
    // list of stored image names.
    QList<QVariantMap> history;
    QString text;
    QStringList images; // the new message's stored image names
    ChatRequestOptions options;
};
