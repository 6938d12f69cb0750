/*
 * Streams a Gemini generateContent reply into a ReplyStream, and finds a model first when none is
 * named. streamGenerateContent posts straight to the named model's :streamGenerateContent address.
 * With an empty id it runs listThenStream, which lists the models page by page (kept in m_models
 * once filled), picks one with pickModel and then starts the same stream. startStream hands the
 * reply to an HttpStreamReader whose data and end handlers drive a GeminiStreamReader. That reader
 * tells JSON-array framing from server-sent events by the first non-blank byte and turns each
 * object into answer text, thinking, usage, a finish reason or a failure.
 */
#include "core/providers/GeminiClient.h"

#include "core/platform/CommonUtil.h"
#include "core/platform/JsonDepth.h"
#include "core/platform/Logging.h"
#include "core/providers/net/FailureCause.h"
#include "core/providers/net/HttpPolicy.h"
#include "core/providers/net/HttpStreamReader.h"
#include "core/providers/net/JsonArrayStreamSplitter.h"
#include "core/providers/net/ReplyStream.h"
#include "core/providers/net/ReplyWatchdog.h"
#include "core/providers/net/SseEventReader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

#include <QCoro/QCoroNetworkReply>

namespace {

// At most 20 pages are fetched; a list that runs longer is cut off there without an error.
constexpr int kMaxModelPages = 20;
// The most bytes collected from one model-list page; error bodies are cut further, to
// HttpPolicy::kMaxErrorBodyBytes.
constexpr qint64 kMaxModelListBytes = 8 * 1024 * 1024;

// A failure of the model list, with its cause in plain words.
class GeminiListError : public std::runtime_error
{
public:
    // Carries the technical message for what() and a plain-words cause for the stream's failure.
    GeminiListError(const QString &message, QString cause)
        : std::runtime_error(message.toStdString())
        , m_cause(std::move(cause))
    {
    }
    const QString &cause() const { return m_cause; }

private:
    QString m_cause;
};

// One Gemini reply as it streams: elements of the JSON array, or the same objects as
// server-sent events (as `alt=sse` and some relays send them), told apart by the first byte.
struct GeminiStreamReader
{
    QString apiKey;
    JsonArrayStreamSplitter splitter;
    SseEventReader events;
    // Stays Unknown until the first non-blank chunk, then holds for the whole reply.
    enum class Framing
    {
        Unknown,
        Array,
        Events
    } framing = Framing::Unknown;
    // The usage comes with many elements; the last one is complete.
    ReplyUsage usage;
    bool ended = false;

    // For example, candidatesTokenCount 40 and thoughtsTokenCount 25 give outputTokens 65 and
    // reasoningTokens 25. Without candidatesTokenCount, the output stays unset even when thoughts
    // are counted.
    static ReplyUsage usageOf(const QJsonObject &metadata)
    {
        ReplyUsage counts;
        counts.inputTokens = ReplyUsage::countOf(metadata.value(QStringLiteral("promptTokenCount")));
        counts.reasoningTokens = ReplyUsage::countOf(metadata.value(QStringLiteral("thoughtsTokenCount")));
        counts.cachedTokens = ReplyUsage::countOf(metadata.value(QStringLiteral("cachedContentTokenCount")));
        // Gemini counts the thinking apart from the answer; the output holds both here.
        const auto answer = ReplyUsage::countOf(metadata.value(QStringLiteral("candidatesTokenCount")));
        if (answer)
            counts.outputTokens = *answer + counts.reasoningTokens.value_or(0);
        return counts;
    }

    // Answers false once the stream has failed.
    bool handleObject(const QJsonObject &object, ReplyStream *stream)
    {
        // An error object fails the stream at once, with its status and message joined by ": ".
        if (object.value(QStringLiteral("error")).isObject()) {
            const QJsonObject err = object.value(QStringLiteral("error")).toObject();
            const QString message = err.value(QStringLiteral("message")).toString();
            stream->fail(err.value(QStringLiteral("status")).toString() + QStringLiteral(": ") + message,
                         FailureCause::inStream(message, {apiKey}));
            return false;
        }
        const QJsonValue metadata = object.value(QStringLiteral("usageMetadata"));
        if (metadata.isObject())
            usage = usageOf(metadata.toObject());
        const QJsonArray candidates = object.value(QStringLiteral("candidates")).toArray();
        if (candidates.isEmpty())
            return true;
        // Only the first candidate is read; any others are ignored.
        const QJsonObject candidate = candidates.first().toObject();
        const QJsonArray parts =
            candidate.value(QStringLiteral("content")).toObject().value(QStringLiteral("parts")).toArray();
        for (const QJsonValue &value : parts) {
            const QJsonObject part = value.toObject();
            const QJsonValue text = part.value(QStringLiteral("text"));
            // A part is skipped unless its text is a non-empty string.
            if (!text.isString() || text.toString().isEmpty())
                continue;
            // A thought summary is thinking, never answer.
            if (part.value(QStringLiteral("thought")).toBool())
                stream->addThinking(text.toString());
            else
                stream->addPiece(text.toString());
        }
        const QJsonValue reason = candidate.value(QStringLiteral("finishReason"));
        // A finishReason is passed on from every element that carries one.
        if (reason.isString())
            stream->setFinishReason(reason.toString());
        return true;
    }

    bool handleElement(const QByteArray &element, ReplyStream *stream)
    {
        QJsonParseError error;
        // An element that does not parse, or is not an object, is logged and skipped, and the
        // stream goes on.
        const QJsonDocument doc = JsonDepth::document(element, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            Logging::line(lcNet, QStringLiteral("Gemini stream: skipped unreadable element: ") + error.errorString());
            return true;
        }
        return handleObject(doc.object(), stream);
    }

    bool handleEvent(const SseEventParser::Event &event, ReplyStream *stream)
    {
        // Empty data and a [DONE] marker carry no object and are passed over.
        if (event.data.isEmpty() || event.data.startsWith(QLatin1String("[DONE]")))
            return true;
        return handleElement(event.data.toUtf8(), stream);
    }

    void handleChunk(const QByteArray &chunk, ReplyStream *stream)
    {
        if (framing == Framing::Unknown) {
            // Leading whitespace is ignored, and a blank chunk decides nothing. For example, "[{"
            // or "{" means array framing, while "data: {" means events.
            const QByteArray start = chunk.trimmed();
            if (start.isEmpty())
                return;
            framing = start.startsWith('[') || start.startsWith('{') ? Framing::Array : Framing::Events;
        }
        if (framing == Framing::Events) {
            events.feed(chunk, [&](const SseEventParser::Event &event) { return handleEvent(event, stream); });
            // An event line past the reader's limit fails the stream as too large.
            if (events.lineTooLong())
                stream->fail(HttpPolicy::lineTooLongError(), FailureCause::tooLarge());
            return;
        }
        // The splitter answers each complete array element; a failure stops handling the rest of
        // this chunk.
        for (const QByteArray &element : splitter.feed(chunk)) {
            if (!handleElement(element, stream))
                return;
        }
        // Bytes held back for an unfinished element are capped like a stream line; past
        // HttpPolicy::kMaxStreamLineBytes the stream fails.
        if (splitter.remainder().size() > HttpPolicy::kMaxStreamLineBytes)
            stream->fail(HttpPolicy::lineTooLongError(), FailureCause::tooLarge());
    }

    void handleEnd(ReplyStream *stream)
    {
        // With events, any last buffered event is handled first; when finish answers false, no
        // usage or finish is added.
        if (framing == Framing::Events &&
            !events.finish([&](const SseEventParser::Event &event) { return handleEvent(event, stream); }))
            return;
        // The usage is added once, from the last metadata seen, just before finish; for array
        // framing, the end of the body is the end of the reply.
        stream->addUsage(usage);
        stream->finish();
    }
};

void startStream(QNetworkAccessManager *network, const QString &url, const QString &apiKey, const QByteArray &body,
                 ReplyStream *stream)
{
    QNetworkRequest request = HttpPolicy::keyedRequest(QUrl(url));
    request.setRawHeader("Content-Type", "application/json");
    // The key goes in the x-goog-api-key header, not in the URL.
    request.setRawHeader("x-goog-api-key", apiKey.toUtf8());
    QNetworkReply *reply = network->post(request, body);

    // Both handlers hold the reader, so its buffers and framing live as long as either handler
    // does.
    auto reader = std::make_shared<GeminiStreamReader>();
    reader->apiKey = apiKey;
    HttpStreamReader::Handlers handlers = HttpStreamReader::failingInto(stream);
    handlers.onData = [reader, stream](const QByteArray &chunk) { reader->handleChunk(chunk, stream); };
    handlers.onEnd = [reader, stream] { reader->handleEnd(stream); };
    new HttpStreamReader(reply, stream, std::move(handlers));
}

// Lists the model names page by page; throws GeminiListError with the failure.
QCoro::Task<QStringList> listModels(QPointer<QNetworkAccessManager> network, QString base, QString apiKey,
                                    QPointer<ReplyStream> stream)
{
    QStringList names;
    QString pageToken;
    // pageToken starts empty, so the first request has no query; each later page sends the
    // nextPageToken of the page before.
    for (int page = 0; page < kMaxModelPages; ++page) {
        QUrl url(base + QStringLiteral("models"));
        if (!pageToken.isEmpty()) {
            QUrlQuery query;
            query.addQueryItem(QStringLiteral("pageToken"), pageToken);
            url.setQuery(query);
        }
        QNetworkRequest request = HttpPolicy::keyedRequest(url);
        request.setRawHeader("x-goog-api-key", apiKey.toUtf8());
        // Checked before every request, so a manager or stream destroyed during an earlier page's
        // await ends the listing.
        if (!network || !stream)
            throw std::runtime_error("cancelled");
        // Each page's reply is deleted when its iteration ends or an exception leaves the loop.
        std::unique_ptr<QNetworkReply> reply(network->get(request));
        // Cancelling the stream aborts the page request in flight.
        QObject::connect(stream, &ReplyStream::cancelRequested, reply.get(), &QNetworkReply::abort);
        ReplyWatchdog *watchdog = ReplyWatchdog::watch(reply.get());
        watchdog->collectBody(kMaxModelListBytes);
        co_await reply.get();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Redirects are refused, never followed: an insecure-redirect error or any 3xx status
        // throws. The target comes from the redirection attribute, or else from the Location
        // header, and is resolved against the page URL when valid.
        if (reply->error() == QNetworkReply::InsecureRedirectError || (status >= 300 && status < 400)) {
            QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
            if (!target.isValid() || target.isEmpty())
                target = QUrl::fromEncoded(reply->rawHeader("Location"));
            throw GeminiListError(HttpPolicy::redirectRefusedError(target.isValid() ? url.resolved(target) : target),
                                  FailureCause::redirectRefused());
        }
        // Status 0 means no HTTP status came back; a watchdog abort reason also counts as failure.
        if (status == 0 || !ReplyWatchdog::abortReason(reply.get()).isEmpty())
            throw GeminiListError(ReplyWatchdog::errorText(reply.get()), FailureCause::ofReply(reply.get()));
        // The body is cut to the error limit when the status is 400 or above, before it goes into
        // the message.
        const QByteArray body =
            watchdog->body().left(status >= 400 ? HttpPolicy::kMaxErrorBodyBytes : kMaxModelListBytes);
        if (status >= 400)
            throw GeminiListError(QStringLiteral("HTTP error %1: %2").arg(status).arg(QString::fromUtf8(body)),
                                  FailureCause::ofReply(reply.get(), body));
        const QJsonObject object = JsonDepth::document(body).object();
        // Names are kept as the server gives them, because a chosen name is later appended whole
        // to the base address.
        for (const QJsonValue &model : object.value(QStringLiteral("models")).toArray())
            names << model.toObject().value(QStringLiteral("name")).toString();
        pageToken = object.value(QStringLiteral("nextPageToken")).toString();
        // An empty or missing nextPageToken marks the last page.
        if (pageToken.isEmpty())
            break;
    }
    co_return names;
}

QCoro::Task<> listThenStream(QPointer<QNetworkAccessManager> network, QString base, QString apiKey, QByteArray body,
                             std::shared_ptr<std::optional<QStringList>> models, QPointer<ReplyStream> stream)
{
    try {
        // The list is fetched only while it is empty, and later calls with the same shared holder
        // reuse it. A failed listing leaves it empty, so the next call tries again.
        if (!models->has_value())
            *models = co_await listModels(network, base, apiKey, stream);
    } catch (const GeminiListError &e) {
        // The stream may have been deleted during the listing; in that case the failure is
        // dropped.
        if (stream)
            stream->fail(QString::fromStdString(e.what()), e.cause());
        co_return;
    } catch (const std::exception &e) {
        if (stream)
            stream->fail(QString::fromStdString(e.what()));
        co_return;
    }
    // A stream that is deleted or already done, or a manager that is gone, gets no request.
    if (!stream || stream->isDone() || !network)
        co_return;
    const QString model = GeminiClient::pickModel(**models);
    // base ends in "/v1beta/", so the address becomes base + "models/x:streamGenerateContent" for
    // a picked name "models/x".
    startStream(network, base + model + QStringLiteral(":streamGenerateContent"), apiKey, body, stream);
}

} // namespace

GeminiClient::GeminiClient(const QString &apiKey, const QString &baseUrl, QNetworkAccessManager *network)
    : m_apiKey(apiKey)
    , m_baseUrl(baseUrl)
    , m_network(network)
{
    Logging::registerSecret(apiKey);
}

QString GeminiClient::apiBase() const
{
    // Ends in "/", so "models" and model names can be appended directly.
    return CommonUtil::joinUrl(m_baseUrl, QStringLiteral("/v1beta/"));
}

// The order of preference is: the preferred name if it is listed, then the first name containing
// "latest", then the first containing "flash". Otherwise the preferred name is used even though it
// is not listed, so an empty list still yields a model.
QString GeminiClient::pickModel(const QStringList &names)
{
    const QString preferred = QStringLiteral("models/gemini-1.5-flash");
    if (names.contains(preferred))
        return preferred;
    for (const QString &name : names) {
        if (name.contains(QStringLiteral("latest")))
            return name;
    }
    for (const QString &name : names) {
        if (name.contains(QStringLiteral("flash")))
            return name;
    }
    return preferred;
}

ReplyStream *GeminiClient::streamGenerateContent(const QString &modelId, const QByteArray &body)
{
    auto *stream = new ReplyStream;
    if (!modelId.isEmpty()) {
        // An id with or without the "models/" prefix gives the same address; "x" and "models/x"
        // both end in "models/x:streamGenerateContent".
        const QString model =
            modelId.startsWith(QStringLiteral("models/")) ? modelId : QStringLiteral("models/") + modelId;
        startStream(m_network, apiBase() + model + QStringLiteral(":streamGenerateContent"), m_apiKey, body, stream);
        return stream;
    }
    // The task is not awaited, so the stream is returned while the listing runs. It receives the
    // stream as a QPointer and so notices if the stream is deleted in the meantime.
    listThenStream(m_network, apiBase(), m_apiKey, body, m_models, stream);
    return stream;
}
