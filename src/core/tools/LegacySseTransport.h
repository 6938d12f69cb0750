#pragma once

#include "core/tools/ToolSseReader.h"
#include "core/tools/ToolTransport.h"

#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QUrl>

#include <memory>

// The older HTTP transport some servers still speak: a GET opens an event stream whose
// first "endpoint" event names where to POST messages; every answer comes on the stream.
// The endpoint must be on the stream's own origin (the custom headers go there too).
class LegacySseTransport : public ToolTransport
{
    Q_OBJECT
public:
    LegacySseTransport(QNetworkAccessManager *network, QUrl url, QMap<QString, QString> headers,
                       QObject *parent = nullptr);
    ~LegacySseTransport() override;

    void open() override;
    void send(const QJsonObject &message) override;
    void close() override;

private:
    QNetworkRequest request(const QUrl &url) const;
    void readStream();
    void streamFinished();

    QNetworkAccessManager *m_network;
    QUrl m_url;
    QMap<QString, QString> m_headers;
    QUrl m_endpoint;
    QPointer<QNetworkReply> m_stream;
    ToolSseReader m_events{kMaxMessageBytes};
    bool m_closed = false;
};
