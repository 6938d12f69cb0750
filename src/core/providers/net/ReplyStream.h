#pragma once

#include "core/providers/net/ReplyEvent.h"

#include <QObject>
#include <QString>

#include <functional>

// An asynchronous stream of typed reply events (ReplyEvent: answer and thinking text,
// tool-call pieces, usage, finish reason) with three outcomes delivered in order: events,
// then at most one error, then the end. Answer text also arrives as pieceReceived, for
// readers that want the answer only. An error carries the technical message
// (for the log) and, when known, its cause in plain words for the user (FailureCause). Cancelling stops the producer
// (which aborts its HTTP request) and nothing further is delivered.
//
// The consumer owns the stream; producers hang their helpers (readers, inner streams)
// below it as children, so deleting the stream abandons the request too. Delete it with
// deleteLater() when reacting to one of its signals.
class ReplyStream : public QObject
{
    Q_OBJECT
public:
    explicit ReplyStream(QObject *parent = nullptr);
    ~ReplyStream() override;

    // Consumer side.
    void cancel();
    bool isDone() const { return m_state != State::Open; }

    // Producer side; calls after the end or a cancel are ignored. addPiece adds answer text.
    void addPiece(const QString &piece);
    void addEvent(const ReplyEvent &event);
    void addThinking(const QString &text);
    void addUsage(const ReplyUsage &usage);
    void addToolCall(const ToolCallPiece &piece);
    void setFinishReason(const QString &reason);
    void fail(const QString &message, const QString &cause = QString());
    void finish();

    // Passes the events of `inner` on to this stream and its end; an error of `inner` is
    // passed on as mapError(message), with its cause unchanged. Cancelling this stream cancels `inner`, which becomes
    // a child of this stream.
    void forwardFrom(ReplyStream *inner, std::function<QString(const QString &)> mapError = {});

    // A stream that has already failed with `message` (delivered once the event loop runs,
    // so the caller can connect first).
    static ReplyStream *failed(const QString &message, QObject *parent = nullptr);

signals:
    // Every event, answer text included.
    void eventReceived(const ReplyEvent &event);
    // Answer text only.
    void pieceReceived(const QString &piece);
    // `cause` is "" when nothing more is known than the message.
    void errorOccurred(const QString &message, const QString &cause);
    void finished();
    // For producers: stop working, the consumer is not listening any more.
    void cancelRequested();

private:
    enum class State
    {
        Open,
        Done,
        Cancelled
    };
    State m_state = State::Open;
};
