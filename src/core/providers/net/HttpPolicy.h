#pragma once

#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <optional>

// The limits every client of an outside server keeps: servers are untrusted, so no
// response may hold a key hostage through a redirect, grow without bound or hang forever.
class HttpPolicy
{
public:
    // Of an error response, only this much of the body is kept (and read).
    static constexpr qsizetype kMaxErrorBodyBytes = 64 * 1024;
    // A single line (or JSON element) of a stream longer than this fails the stream.
    static constexpr qsizetype kMaxStreamLineBytes = 1024 * 1024;
    // A whole streamed reply longer than this fails: no answer of a model is that long, and
    // a server that never stops must not fill the memory.
    static constexpr qint64 kMaxReplyBytes = 16 * 1024 * 1024;
    // How far Qt's network thread reads a body ahead of us (QNetworkReply::setReadBufferSize):
    // a fast server cannot pile up more than this before a cap is checked.
    static constexpr qint64 kReadAheadBytes = 256 * 1024;

    struct Timeouts
    {
        int connectMs; // from the request's start until it has reached the server
        int idleMs;    // longest silence between received bytes after that
    };
    // The build's time-outs, unless a test has set its own.
    static Timeouts timeouts();
    static void setTimeoutsForTesting(std::optional<Timeouts> timeouts);

    // A request that carries a key or token: it follows redirects only within its own
    // origin, so the key never reaches another host.
    static QNetworkRequest keyedRequest(const QUrl &url);

    static QString redirectRefusedError(const QUrl &target);
    static QString lineTooLongError();
    static QString replyTooLargeError(qint64 maxBytes);
    static QString connectTimeoutError(const QUrl &url, int ms);
    static QString idleTimeoutError(int ms);
    // "30 s" or "250 ms".
    static QString duration(int ms);
};
