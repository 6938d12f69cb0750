#pragma once

#include <QByteArray>
#include <QList>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

// A loopback HTTP server of the test's own, on the test's event loop: each request gets the
// next canned reply (the last one repeats), its body sent chunked, whole or cut at random
// byte offsets (seeded, so inside lines and inside UTF-8 characters). The request bodies
// are kept for the test to look at.
class CannedReplyServer : public QObject
{
public:
    struct Reply
    {
        int status = 200;
        QByteArray contentType = "text/event-stream";
        QByteArray body;
        // 0: the body in one chunk; otherwise the seed of the random cuts.
        quint32 splitSeed = 0;
    };

    explicit CannedReplyServer(QList<Reply> replies)
        : m_replies(std::move(replies))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                // Small writes go out at once, not held back waiting for an acknowledgement.
                socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            }
        });
    }

    QString url(const QString &path = QString()) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    const QList<QByteArray> &requestBodies() const { return m_bodies; }
    const QList<QByteArray> &requestPaths() const { return m_paths; }

private:
    void read(QTcpSocket *socket)
    {
        QByteArray &buffer = m_pending[socket];
        buffer += socket->readAll();
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        qsizetype length = 0;
        for (const QByteArray &line : buffer.left(headEnd).split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        if (buffer.size() < headEnd + 4 + length)
            return;
        m_paths << buffer.left(buffer.indexOf('\n')).split(' ').value(1);
        m_bodies << buffer.mid(headEnd + 4, length);
        m_pending.remove(socket);
        answer(socket, m_replies.at(qMin<qsizetype>(m_served++, m_replies.size() - 1)));
    }

    void answer(QTcpSocket *socket, const Reply &reply)
    {
        socket->write("HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\nContent-Type: " + reply.contentType +
                      "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
        auto pieces = std::make_shared<QList<QByteArray>>();
        QRandomGenerator random(reply.splitSeed);
        static constexpr int kSizes[] = {1, 2, 3, 5, 8, 13, 40, 100, 300};
        for (qsizetype at = 0; at < reply.body.size();) {
            const qsizetype n = reply.splitSeed == 0 ? reply.body.size() : kSizes[random.bounded(9)];
            *pieces << reply.body.mid(at, n);
            at += n;
        }
        writeNext(socket, pieces);
    }

    // One cut per turn of the event loop, so the client reads the pieces apart.
    void writeNext(QTcpSocket *socket, std::shared_ptr<QList<QByteArray>> pieces)
    {
        if (pieces->isEmpty()) {
            socket->write("0\r\n\r\n");
            socket->disconnectFromHost();
            return;
        }
        const QByteArray piece = pieces->takeFirst();
        socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
        socket->flush();
        QTimer::singleShot(0, socket, [this, socket, pieces] { writeNext(socket, pieces); });
    }

    QTcpServer m_server;
    QList<Reply> m_replies;
    qsizetype m_served = 0;
    QHash<QTcpSocket *, QByteArray> m_pending;
    QList<QByteArray> m_bodies;
    QList<QByteArray> m_paths;
};
