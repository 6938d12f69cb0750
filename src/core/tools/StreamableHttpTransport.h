#pragma once

#include "core/tools/ToolSseReader.h"
#include "core/tools/ToolTransport.h"

#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSet>
#include <QUrl>

#include <memory>

// A tool server at one HTTP address: every message is a POST whose answer is JSON or a
// stream of events; the session travels in Mcp-Session-Id; a GET stream carries what the
// server sends on its own. A stream that ends before answering is resumed with a GET that
// names the last event seen, after the delay the server asked for. Redirects stay on the
// same origin, so the custom headers never reach another host.
class StreamableHttpTransport : public ToolTransport
{
    Q_OBJECT
public:
    StreamableHttpTransport(QNetworkAccessManager *network, QUrl url, QMap<QString, QString> headers,
                            QObject *parent = nullptr);
    ~StreamableHttpTransport() override;

    void open() override;
    void send(const QJsonObject &message) override;
    void close() override;
    void setProtocolVersion(const QString &version) override { m_protocolVersion = version; }
    void handshakeDone() override;

    QString sessionId() const { return m_sessionId; }
    // When the server names no delay, and the most resumptions in a row without an event.
    static constexpr int kDefaultRetryMs = 1000;
    static constexpr int kMaxResumeAttempts = 5;

private:
    struct Stream
    {
        QPointer<QNetworkReply> reply;
        std::unique_ptr<ToolSseReader> events;
        QByteArray body;       // a JSON answer, collected up to the cap
        QSet<QString> waiting; // ids of requests this stream still owes an answer
        bool isEventStream = false;
        bool isGet = false;
        bool gotEvent = false;
        int attempt = 0; // resumptions in a row that brought no event
    };

    QNetworkRequest request() const;
    void watch(QNetworkReply *reply, QSet<QString> waiting, bool isGet, int attempt);
    void failWaiting(const QSet<QString> &waiting, const QString &error);
    void readStream(QNetworkReply *reply);
    void streamFinished(QNetworkReply *reply);
    void handleIncoming(Stream &stream, const QJsonObject &message);
    void resume(QSet<QString> waiting, QString lastEventId, int retryMs, int attempt);
    void openServerStream(int attempt);
    static QString idKey(const QJsonValue &id);

    QNetworkAccessManager *m_network;
    QUrl m_url;
    QMap<QString, QString> m_headers;
    QString m_sessionId;
    QString m_protocolVersion;
    QMap<QNetworkReply *, std::shared_ptr<Stream>> m_streams;
    bool m_closed = false;
    bool m_serverStreamRefused = false;
};
