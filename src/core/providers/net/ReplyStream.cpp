/*
 * Keeps a three-state machine. Open lets events pass; fail() and finish() emit and move to Done;
 * cancel() or destruction moves to Cancelled and asks the producer to stop. Every producer call
 * checks the state first, so nothing is emitted after the end or a cancel. forwardFrom chains an
 * inner stream, whose events, error and end pass through this stream's checks.
 */
#include "core/providers/net/ReplyStream.h"

#include <QTimer>

ReplyStream::ReplyStream(QObject *parent)
    : QObject(parent)
{
}

ReplyStream::~ReplyStream()
{
    // Destroying an open stream counts as a cancel, so producers below it stop their requests.
    if (m_state == State::Open) {
        m_state = State::Cancelled;
        emit cancelRequested();
    }
}

void ReplyStream::cancel()
{
    if (m_state != State::Open)
        return;
    m_state = State::Cancelled;
    emit cancelRequested();
}

void ReplyStream::addPiece(const QString &piece)
{
    addEvent(ReplyEvent{ReplyEvent::Kind::Answer, piece});
}

void ReplyStream::addEvent(const ReplyEvent &event)
{
    if (m_state != State::Open)
        return;
    emit eventReceived(event);
    // Still open: a receiver of the event may have cancelled.
    if (event.kind == ReplyEvent::Kind::Answer && m_state == State::Open)
        emit pieceReceived(event.text);
}

void ReplyStream::addThinking(const QString &text)
{
    // Empty thinking, empty usage and an empty finish reason are dropped, so receivers never get a
    // blank event.
    if (!text.isEmpty())
        addEvent(ReplyEvent{ReplyEvent::Kind::Thinking, text});
}

void ReplyStream::addUsage(const ReplyUsage &usage)
{
    if (!usage.isEmpty())
        addEvent(ReplyEvent{ReplyEvent::Kind::Usage, {}, {}, usage});
}

void ReplyStream::addToolCall(const ToolCallPiece &piece)
{
    addEvent(ReplyEvent{ReplyEvent::Kind::ToolCall, {}, piece});
}

void ReplyStream::setFinishReason(const QString &reason)
{
    if (!reason.isEmpty())
        addEvent(ReplyEvent{ReplyEvent::Kind::FinishReason, reason});
}

void ReplyStream::fail(const QString &message, const QString &cause)
{
    if (m_state != State::Open)
        return;
    // The state changes before emitting, so a receiver that calls fail or finish again is ignored;
    // errorOccurred always comes before finished.
    m_state = State::Done;
    emit errorOccurred(message, cause);
    emit finished();
}

void ReplyStream::finish()
{
    if (m_state != State::Open)
        return;
    m_state = State::Done;
    emit finished();
}

void ReplyStream::forwardFrom(ReplyStream *inner, std::function<QString(const QString &)> mapError)
{
    inner->setParent(this);
    connect(inner, &ReplyStream::eventReceived, this, &ReplyStream::addEvent);
    connect(inner, &ReplyStream::errorOccurred, this, [this, mapError](const QString &message, const QString &cause) {
        fail(mapError ? mapError(message) : message, cause);
    });
    connect(inner, &ReplyStream::finished, this, &ReplyStream::finish);
    // Only cancels travel inward; inner's end reaches this stream through fail() and finish(),
    // which ignore it once this stream is done.
    connect(this, &ReplyStream::cancelRequested, inner, &ReplyStream::cancel);
}

ReplyStream *ReplyStream::failed(const QString &message, QObject *parent)
{
    auto *stream = new ReplyStream(parent);
    // Queued with zero delay and tied to the stream as context, so it is skipped if the stream is
    // deleted first.
    QTimer::singleShot(0, stream, [stream, message] { stream->fail(message); });
    return stream;
}
