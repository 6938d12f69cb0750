#pragma once

#include "core/providers/net/ReplyStream.h"

#include <QEventLoop>
#include <QList>
#include <QStringList>
#include <QTimer>

#include <memory>

// Subscribes to a reply stream and records its typed events: answer and thinking text
// joined, the usage as the consumer merges it, and the rest in order.
struct EventCollector
{
    QString answer;
    QString thinking;
    QStringList signatures;
    QStringList redacted;
    QStringList finishReasons;
    QList<ToolCallPiece> toolCalls;
    ReplyUsage usage;
    int usageEvents = 0;
    bool unclosed = false;
    QStringList errors;
    int ends = 0;
    std::unique_ptr<ReplyStream> stream;

    explicit EventCollector(ReplyStream *s)
        : stream(s)
    {
        QObject::connect(s, &ReplyStream::eventReceived, [this](const ReplyEvent &e) {
            using Kind = ReplyEvent::Kind;
            switch (e.kind) {
            case Kind::Answer:
                answer += e.text;
                break;
            case Kind::Thinking:
                thinking += e.text;
                break;
            case Kind::ThinkingSignature:
                signatures << e.text;
                break;
            case Kind::RedactedThinking:
                redacted << e.text;
                break;
            case Kind::ThinkingUnclosed:
                unclosed = true;
                break;
            case Kind::ToolCall:
                toolCalls << e.toolCall;
                break;
            case Kind::Usage:
                usage.update(e.usage);
                ++usageEvents;
                break;
            case Kind::FinishReason:
                finishReasons << e.text;
                break;
            }
        });
        QObject::connect(s, &ReplyStream::errorOccurred, [this](const QString &e, const QString &) { errors << e; });
        QObject::connect(s, &ReplyStream::finished, [this] { ++ends; });
    }

    // Runs the event loop until the stream has ended (false on time-out). A loop of its own
    // rather than polling: a reply cut in thousands of pieces is one piece per loop turn.
    bool wait(int timeoutMs = 10000)
    {
        if (ends > 0)
            return true;
        QEventLoop loop;
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        QObject::connect(stream.get(), &ReplyStream::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
        loop.exec();
        return ends > 0;
    }
};
