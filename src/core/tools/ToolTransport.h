#pragma once

#include <QByteArrayView>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>

// How messages travel between us and one tool server: a child process's pipes, Streamable
// HTTP or the older HTTP with server-sent events. The session above it only sees JSON-RPC
// objects. Everything a server sends is untrusted: every transport caps the size of one
// message while the bytes arrive.
class ToolTransport : public QObject
{
    Q_OBJECT
public:
    // The largest single message we read from a server (a tool result with pictures fits).
    static constexpr qsizetype kMaxMessageBytes = 16 * 1024 * 1024;

    using QObject::QObject;
    // Starts the connection; emits opened() or failed().
    virtual void open() = 0;
    virtual void send(const QJsonObject &message) = 0;
    // Ends the connection and whatever the transport started; emits nothing more.
    virtual void close() = 0;
    // The protocol revision agreed in the handshake, for transports that name it on the wire.
    virtual void setProtocolVersion(const QString &version) { Q_UNUSED(version) }
    // The handshake is complete: a transport may now open its channel for server messages.
    virtual void handshakeDone() {}

    static QString tooLargeError();

signals:
    void opened();
    void messageReceived(const QJsonObject &message);
    // One request could not be delivered (an HTTP status); the others go on.
    void requestFailed(const QJsonValue &id, const QString &error);
    // The connection is lost for good; every pending request fails.
    void failed(const QString &error);
    // A line for the server's log (stderr, dropped input, reconnections).
    void logLine(const QString &line);

protected:
    // Parses one message or batch and emits each object; anything else is logged and
    // dropped, since some servers print banners or progress bars on their output.
    void deliver(QByteArrayView payload);
};
