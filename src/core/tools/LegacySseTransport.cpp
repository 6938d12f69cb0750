/*
 * Speaks the older two-channel protocol. open() starts a long GET whose event stream m_events
 * parses. The first "endpoint" event sets the POST address and emits opened(), and each non-empty
 * "message" event goes to deliver(). send() posts each message to that address and reports only
 * failed requests, because answers come on the stream. The stream ending for any reason emits
 * failed() unless close() ran first. m_closed makes close() run once and keeps POST replies that
 * finish later silent.
 */
#include "core/tools/LegacySseTransport.h"

#include "core/providers/net/HttpPolicy.h"
#include "core/providers/net/ReplyWatchdog.h"

#include <QJsonDocument>

LegacySseTransport::LegacySseTransport(QNetworkAccessManager *network, QUrl url, QMap<QString, QString> headers,
                                       QObject *parent)
    : ToolTransport(parent)
    , m_network(network)
    , m_url(std::move(url))
    , m_headers(std::move(headers))
{
}

LegacySseTransport::~LegacySseTransport()
{
    close();
}

QNetworkRequest LegacySseTransport::request(const QUrl &url) const
{
    QNetworkRequest request = HttpPolicy::keyedRequest(url);
    for (auto it = m_headers.cbegin(); it != m_headers.cend(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    return request;
}

void LegacySseTransport::open()
{
    QNetworkRequest get = request(m_url);
    get.setRawHeader("Accept", "text/event-stream");
    m_stream = m_network->get(get);
    m_stream->setReadBufferSize(HttpPolicy::kReadAheadBytes);
    ReplyWatchdog::watch(m_stream);
    connect(m_stream, &QNetworkReply::readyRead, this, &LegacySseTransport::readStream);
    connect(m_stream, &QNetworkReply::finished, this, &LegacySseTransport::streamFinished);
}

void LegacySseTransport::readStream()
{
    if (!m_stream)
        return;
    const int status = m_stream->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status >= 300)
        return; // reported when the reply ends
    m_events.feed(m_stream->readAll());
    // deliver() and the emitted signals can run code that closes or deletes this object, so after
    // each event the guard and m_closed are checked before any member is touched again.
    QPointer<LegacySseTransport> self(this);
    ToolSseReader::Event event;
    while (m_events.next(event)) {
        if (event.type == QLatin1String("endpoint")) {
            const QUrl endpoint = m_url.resolved(QUrl(event.data.trimmed()));
            if (endpoint.scheme() != m_url.scheme() || endpoint.host() != m_url.host() ||
                endpoint.port(-1) != m_url.port(-1)) {
                close();
                emit failed(QStringLiteral("the server named a message address on another host"));
                return;
            }
            // A later endpoint event replaces the address without a second opened().
            const bool first = m_endpoint.isEmpty();
            m_endpoint = endpoint;
            if (first)
                emit opened();
        } else if (event.type == QLatin1String("message") && !event.data.trimmed().isEmpty()) {
            deliver(event.data.toUtf8());
        }
        if (!self || m_closed)
            return;
    }
    // A broken reader state is reported as an oversized event.
    if (m_events.broken()) {
        close();
        emit failed(tooLargeError());
    }
}

void LegacySseTransport::streamFinished()
{
    if (m_closed || !m_stream)
        return;
    // The last bytes are parsed before the end is judged; readStream may close and fail on its
    // own, hence the check that follows.
    readStream();
    if (m_closed)
        return;
    const int status = m_stream->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QString error;
    // HTTP errors are checked first, then network errors, and otherwise a clean end; the end is
    // always a failure because answers have no other channel.
    if (status >= 400)
        error = QStringLiteral("the server answered HTTP %1").arg(status);
    else if (m_stream->error() != QNetworkReply::NoError)
        error = ReplyWatchdog::errorText(m_stream);
    else
        error = QStringLiteral("the server closed its event stream");
    m_stream->deleteLater();
    // Cleared so a later close() does not abort or free this reply again.
    m_stream = nullptr;
    emit failed(error);
}

void LegacySseTransport::send(const QJsonObject &message)
{
    // Messages sent before the endpoint arrives are dropped, not queued.
    if (m_closed || m_endpoint.isEmpty())
        return;
    QNetworkRequest post = request(m_endpoint);
    post.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *reply = m_network->post(post, QJsonDocument(message).toJson(QJsonDocument::Compact));
    ReplyWatchdog::watch(reply);
    reply->setReadBufferSize(HttpPolicy::kReadAheadBytes);
    const QJsonValue id = message.value(QLatin1String("id"));
    // Only messages with both a method and an id expect an answer; for notifications and responses
    // a failed POST reports nothing.
    const bool isRequest = message.contains(QLatin1String("method")) && message.contains(QLatin1String("id"));
    // The POST body is read and thrown away in capped pieces so its buffer never fills.
    connect(reply, &QNetworkReply::readyRead, reply, [reply] { reply->read(HttpPolicy::kMaxErrorBodyBytes); });
    connect(reply, &QNetworkReply::finished, this, [this, reply, id, isRequest] {
        // deleteLater comes before the early returns so every reply is freed.
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (m_closed || !isRequest)
            return;
        if (status >= 400)
            emit requestFailed(id, QStringLiteral("the server answered HTTP %1").arg(status));
        else if (reply->error() != QNetworkReply::NoError)
            emit requestFailed(id, ReplyWatchdog::errorText(reply));
    });
}

void LegacySseTransport::close()
{
    if (m_closed)
        return;
    m_closed = true;
    if (m_stream) {
        // Disconnecting first keeps abort() from driving finished into streamFinished.
        m_stream->disconnect(this);
        m_stream->abort();
        m_stream->deleteLater();
        m_stream = nullptr;
    }
}
