/*
 * Carries tool-server JSON-RPC messages over HTTP. send posts each message, and watch registers
 * every reply as a Stream keyed by its QNetworkReply in m_streams. readStream decides on a reply's
 * first bytes whether it is a JSON body or an event stream, and hands events to handleIncoming.
 * streamFinished then settles what a finished reply owes: it delivers the body, fails the request
 * ids in its waiting set, or opens a resumed GET through resume. The session id learned from
 * replies and the protocol version set after the handshake go on every later request built by
 * request(), and close aborts all streams before sending a DELETE for the session.
 */
#include "core/tools/StreamableHttpTransport.h"

#include "core/platform/JsonDepth.h"
#include "core/providers/net/HttpPolicy.h"
#include "core/providers/net/ReplyWatchdog.h"

#include <QJsonDocument>
#include <QTimer>

namespace {
// The session id the server hands out on a reply header; request() echoes it on every later
// request and close uses it for the DELETE.
const QByteArray kSessionHeader = QByteArrayLiteral("Mcp-Session-Id");
const QByteArray kVersionHeader = QByteArrayLiteral("MCP-Protocol-Version");
} // namespace

StreamableHttpTransport::StreamableHttpTransport(QNetworkAccessManager *network, QUrl url,
                                                 QMap<QString, QString> headers, QObject *parent)
    : ToolTransport(parent)
    , m_network(network)
    , m_url(std::move(url))
    , m_headers(std::move(headers))
{
}

StreamableHttpTransport::~StreamableHttpTransport()
{
    close();
}

// Turns a JSON-RPC id into a set key that keeps strings and numbers apart: id "7" gives "s:7" and
// id 7 gives "n:7"; failWaiting reverses it by the prefix, so "n:7" comes back as the number 7.
QString StreamableHttpTransport::idKey(const QJsonValue &id)
{
    return id.isString() ? QStringLiteral("s:") + id.toString() : QStringLiteral("n:%1").arg(id.toDouble());
}

void StreamableHttpTransport::open()
{
    // Only http and https addresses are accepted, and the failure text drops any user info from
    // the URL.
    if (!m_url.isValid() || (m_url.scheme() != QLatin1String("http") && m_url.scheme() != QLatin1String("https"))) {
        // Both outcomes are emitted from a zero-delay timer, so they arrive after open returns and
        // after the caller has connected to the signals.
        QTimer::singleShot(0, this, [this] {
            emit failed(QStringLiteral("could not connect: \"%1\" is not an http or https address")
                            .arg(m_url.toString(QUrl::RemoveUserInfo)));
        });
        return;
    }
    // opened is not emitted if close ran before the timer fired.
    QTimer::singleShot(0, this, [this] {
        if (!m_closed)
            emit opened();
    });
}

QNetworkRequest StreamableHttpTransport::request() const
{
    // Custom headers go first; the session and version headers are set afterwards, so they replace
    // a custom header of the same name.
    QNetworkRequest request = HttpPolicy::keyedRequest(m_url);
    for (auto it = m_headers.cbegin(); it != m_headers.cend(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    if (!m_sessionId.isEmpty())
        request.setRawHeader(kSessionHeader, m_sessionId.toUtf8());
    if (!m_protocolVersion.isEmpty())
        request.setRawHeader(kVersionHeader, m_protocolVersion.toUtf8());
    return request;
}

void StreamableHttpTransport::send(const QJsonObject &message)
{
    if (m_closed)
        return;
    QNetworkRequest post = request();
    post.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // The server may answer a POST with plain JSON or with an event stream; readStream tells them
    // apart by Content-Type.
    post.setRawHeader("Accept", "application/json, text/event-stream");
    // Only a request, meaning a method and an id, awaits an answer. Notifications and our replies
    // to the server are posted with an empty waiting set, so their streams owe nothing.
    QSet<QString> waiting;
    if (message.contains(QLatin1String("method")) && message.contains(QLatin1String("id")))
        waiting.insert(idKey(message.value(QLatin1String("id"))));
    QNetworkReply *reply = m_network->post(post, QJsonDocument(message).toJson(QJsonDocument::Compact));
    watch(reply, waiting, false, 0);
}

void StreamableHttpTransport::failWaiting(const QSet<QString> &waiting, const QString &error)
{
    for (const QString &key : waiting)
        emit requestFailed(
            key.startsWith(QLatin1String("s:")) ? QJsonValue(key.mid(2)) : QJsonValue(key.mid(2).toDouble()), error);
}

void StreamableHttpTransport::watch(QNetworkReply *reply, QSet<QString> waiting, bool isGet, int attempt)
{
    // Limits how much Qt buffers ahead of readStream for this reply.
    reply->setReadBufferSize(HttpPolicy::kReadAheadBytes);
    ReplyWatchdog::watch(reply);
    auto stream = std::make_shared<Stream>();
    stream->reply = reply;
    stream->waiting = std::move(waiting);
    stream->isGet = isGet;
    // isGet and attempt feed the resume decisions in streamFinished.
    stream->attempt = attempt;
    m_streams.insert(reply, stream);
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { readStream(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { streamFinished(reply); });
}

void StreamableHttpTransport::readStream(QNetworkReply *reply)
{
    auto it = m_streams.find(reply);
    if (it == m_streams.end())
        return;
    // A second owner keeps the Stream alive while handlers run: handleIncoming emits
    // messageReceived, and a receiver may close the transport, which clears m_streams.
    const std::shared_ptr<Stream> held = *it;
    Stream &stream = *held;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A non-2xx answer is not parsed. At most kMaxErrorBodyBytes of it are kept for the error text
    // streamFinished builds, and the reply is aborted once that much has arrived.
    if (status < 200 || status >= 300) {
        // An error body: keep only its start.
        const QByteArray part = reply->read(HttpPolicy::kMaxErrorBodyBytes - stream.body.size());
        stream.body += part;
        if (stream.body.size() >= HttpPolicy::kMaxErrorBodyBytes)
            reply->abort();
        return;
    }
    // Runs on the first successful read only: the content type decides between event stream and
    // plain body, and only the first session id any reply carries is kept.
    if (!stream.events && stream.body.isEmpty()) {
        const QString type = reply->header(QNetworkRequest::ContentTypeHeader).toString();
        stream.isEventStream = type.startsWith(QLatin1String("text/event-stream"), Qt::CaseInsensitive);
        if (stream.isEventStream)
            stream.events = std::make_unique<ToolSseReader>(kMaxMessageBytes);
        const QByteArray session = reply->rawHeader(kSessionHeader);
        if (!session.isEmpty() && m_sessionId.isEmpty())
            m_sessionId = QString::fromUtf8(session);
    }
    const QByteArray bytes = reply->readAll();
    if (!stream.isEventStream) {
        // A plain body larger than kMaxMessageBytes fails the whole transport, not only this
        // reply's requests. The reply is removed and disconnected first, so its finished signal
        // does nothing more.
        if (stream.body.size() + bytes.size() > kMaxMessageBytes) {
            stream.body.clear();
            m_streams.erase(it);
            reply->disconnect(this);
            reply->abort();
            reply->deleteLater();
            emit logLine(tooLargeError());
            emit failed(tooLargeError());
            return;
        }
        stream.body += bytes;
        return;
    }
    // Handling one event can delete or close this transport or drop this stream, so the loop stops
    // as soon as any of these has happened.
    QPointer<StreamableHttpTransport> self(this);
    stream.events->feed(bytes);
    ToolSseReader::Event event;
    while (stream.events->next(event)) {
        stream.gotEvent = true;
        if (event.data.trimmed().isEmpty())
            continue; // a priming event: it only carries an id to resume from
        QJsonParseError error{};
        const QJsonDocument document = JsonDepth::document(event.data.toUtf8(), &error);
        // Event data that parses to a JSON object is handled here; any other data goes to deliver
        // unparsed.
        if (document.isObject()) {
            handleIncoming(stream, document.object());
        } else {
            deliver(event.data.toUtf8());
        }
        if (!self || m_closed || !m_streams.contains(reply))
            return;
    }
    // A broken reader fails the transport with the too-large error.
    if (stream.events->broken()) {
        m_streams.erase(it);
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        emit failed(tooLargeError());
    }
}

void StreamableHttpTransport::handleIncoming(Stream &stream, const QJsonObject &message)
{
    // Only an answer (an id and no method) settles a waiting id; the server's own requests also
    // carry ids but leave the set unchanged.
    if (!message.contains(QLatin1String("method")) && message.contains(QLatin1String("id")))
        stream.waiting.remove(idKey(message.value(QLatin1String("id"))));
    emit messageReceived(message);
}

void StreamableHttpTransport::streamFinished(QNetworkReply *reply)
{
    auto it = m_streams.find(reply);
    if (it == m_streams.end())
        return;
    // Drains bytes left after the last readyRead. readStream may erase the stream or close the
    // transport, hence the second lookup.
    readStream(reply);
    it = m_streams.find(reply);
    if (it == m_streams.end() || m_closed)
        return;
    const std::shared_ptr<Stream> held = *it;
    Stream &stream = *held;
    m_streams.erase(it);
    reply->deleteLater();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A 405 on a GET sets a flag that stops openServerStream from ever trying again.
    if (stream.isGet && status == 405) {
        m_serverStreamRefused = true; // the server has no stream of its own to offer
        return;
    }
    // A 404 once a session exists ends the whole transport, not just this request.
    if (status == 404 && !m_sessionId.isEmpty()) {
        emit failed(QStringLiteral("the server ended the session"));
        return;
    }
    // A network error without an HTTP error status fails only this reply's waiting ids. Event
    // streams skip this branch and fall through to the resume logic below.
    if (reply->error() != QNetworkReply::NoError && status < 400 && !stream.isEventStream) {
        const QString error = ReplyWatchdog::errorText(reply);
        failWaiting(stream.waiting, error);
        if (stream.isGet)
            emit logLine(QStringLiteral("the server's event stream failed: %1").arg(error));
        return;
    }
    if (status >= 400) {
        // The error text keeps at most 300 characters of the collected body with whitespace
        // collapsed, e.g. "the server answered HTTP 500: boom".
        const QString text = QString::fromUtf8(stream.body).simplified().left(300);
        const QString error = QStringLiteral("the server answered HTTP %1%2")
                                  .arg(status)
                                  .arg(text.isEmpty() ? QString() : QStringLiteral(": ") + text);
        failWaiting(stream.waiting, error);
        if (stream.isGet)
            emit logLine(QStringLiteral("the server's event stream was refused: %1").arg(error));
        return;
    }
    if (!stream.isEventStream) {
        if (!stream.body.trimmed().isEmpty())
            deliver(stream.body);
        return;
    }
    // An event stream that ended: what it still owes comes on a resumed stream.
    const QString lastId = stream.events ? stream.events->lastEventId() : QString();
    // A retry delay the server sent (retryMs() of zero or more) wins over kDefaultRetryMs.
    const int retry = stream.events && stream.events->retryMs() >= 0 ? stream.events->retryMs() : kDefaultRetryMs;
    // Any event resets the count to 1, and a stream that brought none adds one. A GET stream that
    // keeps closing empty goes 2, 3, 4, 5; at 6 it exceeds kMaxResumeAttempts and is not reopened.
    const int attempt = stream.gotEvent ? 1 : stream.attempt + 1;
    if (!stream.waiting.isEmpty()) {
        // Pending answers can be resumed only from a known last event id; without one, or after
        // too many empty attempts, those requests fail. The server's GET stream is reopened even
        // without an id.
        if (lastId.isEmpty() || attempt > kMaxResumeAttempts) {
            failWaiting(stream.waiting, QStringLiteral("the server closed the connection before answering"));
            return;
        }
        resume(stream.waiting, lastId, retry, attempt);
    } else if (stream.isGet && attempt <= kMaxResumeAttempts) {
        resume({}, lastId, retry, attempt);
    }
}

void StreamableHttpTransport::resume(QSet<QString> waiting, QString lastEventId, int retryMs, int attempt)
{
    emit logLine(QStringLiteral("event stream closed; resuming in %1 ms").arg(retryMs));
    // close during the delay cancels the GET; the new reply inherits the same waiting set and
    // attempt count.
    QTimer::singleShot(retryMs, this, [this, waiting, lastEventId, attempt] {
        if (m_closed)
            return;
        QNetworkRequest get = request();
        get.setRawHeader("Accept", "text/event-stream");
        if (!lastEventId.isEmpty())
            get.setRawHeader("Last-Event-ID", lastEventId.toUtf8());
        QNetworkReply *reply = m_network->get(get);
        watch(reply, waiting, true, attempt);
    });
}

void StreamableHttpTransport::handshakeDone()
{
    // The server's own stream opens only after the handshake, so its GET carries the session id
    // and protocol version.
    openServerStream(1);
}

void StreamableHttpTransport::openServerStream(int attempt)
{
    if (m_closed || m_serverStreamRefused)
        return;
    QNetworkRequest get = request();
    get.setRawHeader("Accept", "text/event-stream");
    watch(m_network->get(get), {}, true, attempt);
}

void StreamableHttpTransport::close()
{
    if (m_closed)
        return;
    m_closed = true;
    // The keys are copied and the map cleared before aborting, and each reply is disconnected
    // first, so no finished signal from abort reaches readStream or streamFinished.
    const auto streams = m_streams.keys();
    m_streams.clear();
    for (QNetworkReply *reply : streams) {
        if (!reply)
            continue;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    // The DELETE reuses request(), so it carries the custom headers and session id; the reply
    // deletes itself when finished.
    if (!m_sessionId.isEmpty() && m_network) {
        // Tell the server the session is over; nobody waits for the answer.
        QNetworkReply *reply = m_network->sendCustomRequest(request(), QByteArrayLiteral("DELETE"));
        ReplyWatchdog::watch(reply);
        QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    }
}
