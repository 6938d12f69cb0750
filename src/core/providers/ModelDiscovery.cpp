/*
 * Fetches and parses the model list a provider server offers, and probes local ports for model
 * servers. fetch sends one GET under a connect deadline, an overall deadline, a body cap and
 * same-origin redirects, and reduces the reply to a status, a body or an error with a cause for
 * the user. fetchList repeats fetch across pages, parses each body on a pool thread and stops at
 * the page or model caps. listModels and findLocalServers build requests with listRequest or
 * ollamaTagsRequest, run fetchList, and fall back to the tags list when a local compatible list
 * fails on a server that did answer.
 */
#include "core/providers/ModelDiscovery.h"

#include "core/i18n/TranslationController.h"
#include "core/platform/CommonUtil.h"
#include "core/platform/DeleteLater.h"
#include "core/platform/JsonDepth.h"
#include "core/platform/Logging.h"
#include "core/providers/AnthropicClient.h"
#include "core/providers/net/FailureCause.h"
#include "core/providers/net/HttpPolicy.h"
#include "core/providers/net/ReplyWatchdog.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>
#include <QUrlQuery>

#include <optional>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>

#include <memory>
#include <vector>

namespace {

const QString kNotAList = QStringLiteral("settings.ai_models.discovery.not_a_list");

// One GET with its outcome: the body of a success, or why it failed.
struct Fetched
{
    int status = 0;
    QByteArray body;
    QString error;
    QString cause;
    bool answered = false; // an HTTP answer came back (whatever its status)
};

// The list body read into models on a pool thread.
struct ParsedList
{
    QList<ModelDiscovery::Model> models;
    QString error;
    // Empty when the body names no further page; only the Gemini parser sets it.
    QString nextPageToken;
};

// Reads a list body on a pool thread: a long list never holds up the caller's thread.
QFuture<ParsedList> parsedOffThread(const QByteArray &body, ModelType type, bool ollama)
{
    // The promise is shared with the pool task so that it outlives this call. start() runs before
    // the future is returned, so an awaiting caller sees it as running until finish().
    auto promise = std::make_shared<QPromise<ParsedList>>();
    QFuture<ParsedList> future = promise->future();
    promise->start();
    // The ollama flag chooses the parser: the tags body, or the kind's list together with its page
    // token.
    QThreadPool::globalInstance()->start([promise, body, type, ollama] {
        ParsedList out;
        out.models = ollama ? ModelDiscovery::parseOllamaTags(body, &out.error)
                            : ModelDiscovery::parseList(type, body, &out.error, &out.nextPageToken);
        promise->addResult(out);
        promise->finish();
    });
    return future;
}

QString hostOf(const QUrl &url)
{
    return FailureCause::address(url);
}

// Sends `request` and reads its answer within `totalMs`; a server that has not accepted the
// connection within `connectMs` (0: no such limit) counts as not there.
QCoro::Task<Fetched> fetch(QPointer<QNetworkAccessManager> network, QNetworkRequest request, int connectMs, int totalMs)
{
    Fetched out;
    if (!network) {
        out.error = QStringLiteral("no network");
        co_return out;
    }
    const QUrl url = request.url();
    // Redirects are followed only within the same origin. Any other redirect ends as
    // InsecureRedirectError or a 3xx status and is reported as refused below.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    // The coroutine may resume inside a signal of the reply or of a timer (an abort finishes
    // the reply at once): they go later, not while their signal runs.
    std::unique_ptr<QNetworkReply, DeleteLater> reply(network->get(request));
    QNetworkReply *raw = reply.get();
    // The body is taken as it arrives, and the reply ends once it passes the cap.
    ReplyWatchdog *watchdog = ReplyWatchdog::watch(raw);
    watchdog->collectBody(ModelDiscovery::kMaxBodyBytes);

    // Which of our own limits ended the reply, with its length.
    auto limitHit = std::make_shared<int>(0);
    // Both timers are children of the reply and go with it. The connect timer is started only when
    // connectMs is positive, but the total timer always runs.
    auto *connectTimer = new QTimer(raw);
    auto *totalTimer = new QTimer(raw);
    connectTimer->setSingleShot(true);
    totalTimer->setSingleShot(true);
    // A coarse timer may fire 5 % early: a 300 ms connect limit means 300 ms.
    connectTimer->setTimerType(Qt::PreciseTimer);
    totalTimer->setTimerType(Qt::PreciseTimer);
    // limitHit records which limit fired so that the error can name its length. The abort then
    // finishes the reply, which resumes the coroutine.
    QObject::connect(connectTimer, &QTimer::timeout, raw, [raw, limitHit, connectMs] {
        *limitHit = connectMs;
        raw->abort();
    });
    QObject::connect(totalTimer, &QTimer::timeout, raw, [raw, limitHit, totalMs] {
        *limitHit = totalMs;
        raw->abort();
    });
    // Once the request is sent or headers arrive, the connection counts as accepted, and only the
    // total limit remains.
    for (auto signal : {&QNetworkReply::requestSent, &QNetworkReply::metaDataChanged})
        QObject::connect(raw, signal, connectTimer, &QTimer::stop);
    // A declared length over the cap is refused before any of the body is read.
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [raw] {
        // A missing or non-numeric Content-Length reads as 0 and passes this check; the watchdog's
        // cap still bounds the body as it arrives.
        const qint64 declared = raw->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (declared > ModelDiscovery::kMaxBodyBytes) {
            // The property marks this abort so that the checks after the await can tell it apart
            // from a timeout or a transport error.
            raw->setProperty("velmoraDiscoveryTooLarge", true);
            raw->abort();
        }
    });
    if (connectMs > 0)
        connectTimer->start(connectMs);
    totalTimer->start(totalMs);

    // Resumes when the reply finishes, either normally or by abort. Both timers are stopped at
    // once, so neither fires while the outcome is read.
    co_await raw;
    connectTimer->stop();
    totalTimer->stop();

    out.status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A status above zero means headers came back, even if an error followed them.
    out.answered = out.status > 0;
    // A timeout is checked first and clears answered even when headers had arrived, so listModels
    // and the probes do not follow it with the tags request.
    if (*limitHit > 0) {
        out.error = QStringLiteral("No answer within %1").arg(HttpPolicy::duration(*limitHit));
        out.cause = FailureCause::noAnswer(url, *limitHit);
        out.answered = false;
        co_return out;
    }
    // For a refused redirect the target comes from the redirect attribute, or else from the raw
    // Location header. A valid relative target is resolved against the request URL for the
    // message.
    if (raw->error() == QNetworkReply::InsecureRedirectError || (out.status >= 300 && out.status < 400)) {
        QUrl target = raw->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        if (!target.isValid() || target.isEmpty())
            target = QUrl::fromEncoded(raw->rawHeader("Location"));
        out.error = HttpPolicy::redirectRefusedError(target.isValid() ? url.resolved(target) : target);
        out.cause = FailureCause::redirectRefused();
        co_return out;
    }
    // An oversized body is recognised either by the declared-length check above or by the watchdog
    // cutting the body while reading.
    if (raw->property("velmoraDiscoveryTooLarge").toBool() ||
        ReplyWatchdog::abortInfo(raw).kind == ReplyWatchdog::Abort::TooLarge) {
        out.error = QStringLiteral("The model list is larger than %1 MB").arg(ModelDiscovery::kMaxBodyBytes >> 20);
        out.cause = FailureCause::tooLarge();
        co_return out;
    }
    // A body that broke off (or any transport failure) is no list, whatever the status said.
    if (out.status == 0 || !ReplyWatchdog::abortReason(raw).isEmpty() ||
        (out.status < 400 && raw->error() != QNetworkReply::NoError)) {
        out.error = ReplyWatchdog::errorText(raw);
        out.cause = FailureCause::ofReply(raw);
        co_return out;
    }
    if (out.status >= 400) {
        // Only the first kMaxErrorBodyBytes of an error body are passed on to build the cause.
        const QByteArray body = watchdog->body().left(HttpPolicy::kMaxErrorBodyBytes);
        out.error = QStringLiteral("HTTP error %1").arg(out.status);
        out.cause = FailureCause::ofReply(raw, body);
        co_return out;
    }
    out.body = watchdog->body();
    // A body over the cap that arrived without a declared length is dropped and reported the same
    // way as a declared one.
    if (out.body.size() > ModelDiscovery::kMaxBodyBytes) {
        out.body.clear();
        out.error = QStringLiteral("The model list is larger than %1 MB").arg(ModelDiscovery::kMaxBodyBytes >> 20);
        out.cause = FailureCause::tooLarge();
    }
    co_return out;
}

QString notAListError(const QString &detail)
{
    return QStringLiteral("The answer is not a model list: ") + detail;
}

// Returns an empty array with error set when the body does not parse as JSON or has no array under
// name. The callers then produce no models and report the error.
QJsonArray arrayOf(const QByteArray &body, const QString &name, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = JsonDepth::document(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = notAListError(parseError.errorString());
        return {};
    }
    if (!doc.isObject() || !doc.object().value(name).isArray()) {
        *error = notAListError(QStringLiteral("no \"%1\" array").arg(name));
        return {};
    }
    return doc.object().value(name).toArray();
}

// Gemini streams every model that can generate content; its list names generateContent,
// and embedding-only models (embedContent) cannot answer a chat.
bool geminiCanStream(const QJsonObject &model)
{
    const QJsonArray methods = model.value(QStringLiteral("supportedGenerationMethods")).toArray();
    for (const QJsonValue &method : methods) {
        const QString name = method.toString();
        if (name == QStringLiteral("streamGenerateContent") || name == QStringLiteral("generateContent"))
            return true;
    }
    return false;
}

QString originOf(const QString &baseUrl)
{
    const QUrl url(baseUrl);
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
        .toString(QUrl::StripTrailingSlash);
}

void logOutcome(const QUrl &url, const ModelDiscovery::Result &result)
{
    // Only the host: the path may hold an account id, the body anything.
    if (result.ok())
        Logging::line(lcNet,
                      QStringLiteral("Model list from %1: %2 models").arg(hostOf(url)).arg(result.models.size()));
    else
        Logging::line(lcNet, QStringLiteral("Model list from %1 failed").arg(hostOf(url)));
}

// When given, answered is OR-ed with each page's outcome and is never reset here. Any failure
// drops the models gathered from earlier pages, so a result holds either a whole list or an error.
QCoro::Task<ModelDiscovery::Result> fetchList(QPointer<QNetworkAccessManager> network, QNetworkRequest request,
                                              ModelType type, bool ollama, int connectMs, int totalMs, bool *answered)
{
    ModelDiscovery::Result result;
    QString pageToken;
    for (int page = 0; page < ModelDiscovery::kMaxPages; ++page) {
        QNetworkRequest pageRequest = request;
        // Each later page repeats the first request with the token added to its query as
        // pageToken.
        if (!pageToken.isEmpty()) {
            QUrl url = request.url();
            QUrlQuery query(url);
            query.addQueryItem(QStringLiteral("pageToken"), pageToken);
            url.setQuery(query);
            pageRequest.setUrl(url);
        }
        const Fetched fetched = co_await fetch(network, pageRequest, connectMs, totalMs);
        if (answered)
            *answered = *answered || fetched.answered;
        if (!fetched.error.isEmpty()) {
            result.error = fetched.error;
            result.cause = fetched.cause;
            result.models.clear();
            co_return result;
        }
        // The parse runs on a pool thread, and this coroutine resumes when its future finishes.
        const ParsedList parsed = co_await parsedOffThread(fetched.body, type, ollama);
        if (!parsed.error.isEmpty()) {
            result.error = parsed.error;
            result.cause = trText(kNotAList);
            result.models.clear();
            co_return result;
        }
        result.models += parsed.models;
        // The cap applies to the running total. For example, 19,990 models followed by a page of
        // 30 makes 20,020, which is cut to 20,000, and no further page is requested.
        if (result.models.size() >= ModelDiscovery::kMaxModels) {
            result.models.resize(ModelDiscovery::kMaxModels);
            break;
        }
        // Only the Gemini parser fills the token, so every other kind stops after one page.
        pageToken = parsed.nextPageToken;
        if (pageToken.isEmpty())
            break;
    }
    co_return result;
}

} // namespace

const QList<int> &ModelDiscovery::localPorts()
{
    static const QList<int> ports{11434, 1234, 8080, 8000};
    return ports;
}

ModelDiscovery::ModelDiscovery(QNetworkAccessManager *network)
    : m_network(network)
{
}

bool ModelDiscovery::canList(ModelType type)
{
    return type != ModelType::cloudflare;
}

// Builds the URL by kind, then adds the headers every kind shares, then places the key where the
// kind expects it.
QNetworkRequest ModelDiscovery::listRequest(ModelType type, const QString &baseUrl, const QString &key)
{
    QString url;
    switch (type) {
    case ModelType::claude:
        // Next to the client's /v1/messages.
        url = CommonUtil::joinUrl(baseUrl, QStringLiteral("/v1/models"));
        break;
    case ModelType::gemini:
        url = CommonUtil::joinUrl(baseUrl, QStringLiteral("/v1beta/models"));
        break;
    case ModelType::qwen: {
        // The compatible mode's list, whether or not the base URL already names that mode.
        const QString mode = QStringLiteral("/compatible-mode/v1");
        const qsizetype at = baseUrl.indexOf(mode);
        url = at >= 0 ? baseUrl.left(at + mode.size()) + QStringLiteral("/models")
                      : CommonUtil::joinUrl(baseUrl, mode + QStringLiteral("/models"));
        break;
    }
    case ModelType::openai:
    case ModelType::deepseek:
    case ModelType::openrouter:
    // Cloudflare still gets a URL here, even though canList refuses it, so a request is built for
    // it too.
    case ModelType::cloudflare:
        url = CommonUtil::joinUrl(baseUrl, QStringLiteral("/models"));
        break;
    }
    QNetworkRequest request = HttpPolicy::keyedRequest(QUrl(url));
    request.setRawHeader("Accept", "application/json");
    // Uncompressed, so the cap counts the bytes the list really takes.
    request.setRawHeader("Accept-Encoding", "identity");
    if (type == ModelType::claude)
        request.setRawHeader("anthropic-version", AnthropicClient::kApiVersion);
    // With an empty key no auth header is set, as for local servers that are probed without one.
    if (key.isEmpty())
        return request;
    switch (type) {
    case ModelType::claude:
        request.setRawHeader("x-api-key", key.toUtf8());
        break;
    case ModelType::gemini:
        request.setRawHeader("x-goog-api-key", key.toUtf8());
        break;
    // Every other kind, Cloudflare and Qwen included, sends the key as a bearer token.
    default:
        request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
        break;
    }
    return request;
}

QNetworkRequest ModelDiscovery::ollamaTagsRequest(const QString &baseUrl)
{
    QNetworkRequest request = HttpPolicy::keyedRequest(QUrl(originOf(baseUrl) + QStringLiteral("/api/tags")));
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Accept-Encoding", "identity");
    return request;
}

// Gemini lists its models under "models", with "models/"-prefixed names and a page token. Every
// other kind lists them under "data" by id, with the label taken from display_name for Claude and
// from name otherwise.
QList<ModelDiscovery::Model> ModelDiscovery::parseList(ModelType type, const QByteArray &body, QString *error,
                                                       QString *nextPageToken)
{
    QList<Model> models;
    error->clear();
    if (type == ModelType::gemini) {
        const QJsonArray list = arrayOf(body, QStringLiteral("models"), error);
        for (const QJsonValue &value : list) {
            const QJsonObject model = value.toObject();
            QString name = model.value(QStringLiteral("name")).toString();
            // "models/x" becomes "x"; 7 is the length of that prefix.
            if (name.startsWith(QStringLiteral("models/")))
                name.remove(0, 7);
            // Unnamed models are skipped, and so are models whose methods include neither
            // generateContent nor streamGenerateContent.
            if (name.isEmpty() || !geminiCanStream(model))
                continue;
            models.append({name, model.value(QStringLiteral("displayName")).toString()});
        }
        // The token is read only from a body that parsed as a list, so a page that failed never
        // continues the paging.
        if (nextPageToken && error->isEmpty())
            *nextPageToken = JsonDepth::document(body).object().value(QStringLiteral("nextPageToken")).toString();
        return models;
    }
    if (type == ModelType::cloudflare) {
        *error = notAListError(QStringLiteral("Workers AI offers no model list"));
        return models;
    }
    // Entries without an id are skipped, and a missing label reads as an empty string.
    const QJsonArray list = arrayOf(body, QStringLiteral("data"), error);
    const QString labelKey = type == ModelType::claude ? QStringLiteral("display_name") : QStringLiteral("name");
    models.reserve(list.size());
    for (const QJsonValue &value : list) {
        const QJsonObject model = value.toObject();
        const QString id = model.value(QStringLiteral("id")).toString();
        if (!id.isEmpty())
            models.append({id, model.value(labelKey).toString()});
    }
    return models;
}

QList<ModelDiscovery::Model> ModelDiscovery::parseOllamaTags(const QByteArray &body, QString *error)
{
    QList<Model> models;
    error->clear();
    // The tags list gives only names, so displayName stays empty.
    for (const QJsonValue &value : arrayOf(body, QStringLiteral("models"), error)) {
        const QString name = value.toObject().value(QStringLiteral("name")).toString();
        if (!name.isEmpty())
            models.append({name, QString()});
    }
    return models;
}

QString ModelDiscovery::shownName(const QString &name)
{
    QString shown;
    shown.reserve(name.size());
    // Works one UTF-16 unit at a time. It drops C0 and C1 controls, the left-to-right and
    // right-to-left marks, and the embedding, override and isolate characters, so that a listed
    // name cannot reorder or hide the text around it. Every other unit is kept, surrogate halves
    // included.
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool dropped = u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x200E || u == 0x200F ||
                             (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
        if (!dropped)
            shown.append(c);
    }
    return shown;
}

bool ModelDiscovery::isLocalHost(const QUrl &url)
{
    // Only the literal name "localhost" and loopback addresses count; any other host name is not
    // resolved, so it counts as remote.
    const QString host = url.host();
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QCoro::Task<ModelDiscovery::Result> ModelDiscovery::listModels(ModelType type, QString baseUrl, QString key)
{
    if (!key.isEmpty())
        Logging::registerSecret(key);
    const QNetworkRequest request = listRequest(type, baseUrl, key);
    if (!canList(type)) {
        Result result;
        result.error = QStringLiteral("This kind of provider offers no model list");
        result.cause = trText(QStringLiteral("settings.ai_models.discovery.no_list"));
        co_return result;
    }
    // A base URL that does not parse, or has no host, fails here before any request is sent.
    if (!QUrl(baseUrl).isValid() || QUrl(baseUrl).host().isEmpty()) {
        Result result;
        result.error = QStringLiteral("Not a web address");
        result.cause = FailureCause::ofNetworkError(QNetworkReply::ProtocolUnknownError, QUrl(baseUrl));
        co_return result;
    }
    bool answered = false;
    // Copied: the caller may drop this object while the request runs.
    const QPointer<QNetworkAccessManager> network = m_network;
    const int timeoutMs = m_limits.timeoutMs;
    Result result = co_await fetchList(network, request, type, false, 0, timeoutMs, &answered);
    // Ollama answers its own list where the compatible one may be missing (an older
    // server, or a base URL without /v1). Only a local server that did answer is asked.
    if (!result.ok() && answered && type == ModelType::openai && isLocalHost(QUrl(baseUrl))) {
        Result tags = co_await fetchList(network, ollamaTagsRequest(baseUrl), type, true, 0, timeoutMs, nullptr);
        // The tags result replaces the first failure only when it succeeds; otherwise the original
        // error and cause are kept.
        if (tags.ok()) {
            tags.viaOllama = true;
            result = tags;
        }
    }
    // The logged host is always that of the list request, even when the tags list supplied the
    // models.
    logOutcome(request.url(), result);
    co_return result;
}

QCoro::Task<QList<ModelDiscovery::LocalServer>> ModelDiscovery::findLocalServers(QList<int> ports, QString host)
{
    // Each probe asks for the OpenAI-compatible list under origin + "/v1", with no key and the
    // short probe limits. If the server answered but gave no list, the probe tries the tags list;
    // a port that fails both yields nullopt.
    auto probe = [](QPointer<QNetworkAccessManager> network, QString origin, int port,
                    Limits limits) -> QCoro::Task<std::optional<LocalServer>> {
        const QString base = origin + QStringLiteral("/v1");
        bool answered = false;
        Result result = co_await fetchList(network, listRequest(ModelType::openai, base, QString()), ModelType::openai,
                                           false, limits.probeConnectMs, limits.probeAnswerMs, &answered);
        if (!result.ok() && answered)
            result = co_await fetchList(network, ollamaTagsRequest(base), ModelType::openai, true,
                                        limits.probeConnectMs, limits.probeAnswerMs, nullptr);
        if (!result.ok())
            co_return std::nullopt;
        co_return LocalServer{base, ModelType::openai, port, result.models};
    };
    // An IPv6 host is bracketed, so "::1" becomes "[::1]" and the port can follow it.
    const QString hostPart = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    // Tasks start at once and run side by side; each is then awaited in port order.
    std::vector<QCoro::Task<std::optional<LocalServer>>> probes;
    probes.reserve(size_t(ports.size()));
    for (const int port : std::as_const(ports))
        probes.push_back(probe(m_network, QStringLiteral("http://%1:%2").arg(hostPart).arg(port), port, m_limits));
    QList<LocalServer> servers;
    // Awaiting the probes in order keeps the results in port order. A slow early port delays
    // reading the later results, but not the later requests, which are already running.
    for (auto &task : probes) {
        if (std::optional<LocalServer> server = co_await std::move(task))
            servers.append(std::move(*server));
    }
    Logging::line(lcNet, QStringLiteral("Local model servers found: %1").arg(servers.size()));
    co_return servers;
}
