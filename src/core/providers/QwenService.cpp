#include "core/providers/QwenService.h"

#include "core/platform/Logging.h"
#include "core/providers/ImageParts.h"
#include "core/providers/net/FailureCause.h"
#include "core/providers/net/HttpPolicy.h"
#include "core/providers/net/HttpStreamReader.h"
#include "core/providers/net/ReplyStream.h"
#include "core/providers/net/SseJsonReader.h"
#include "core/providers/net/SseLineDecoder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace {

nlohmann::ordered_json buildMessages(const QString &message, const QList<QVariantMap> &history,
                                     const QString &systemPrompt, const QStringList &images)
{
    auto messages = nlohmann::ordered_json::array();
    if (!systemPrompt.isEmpty())
        messages.push_back({{"role", "system"}, {"content", systemPrompt.toStdString()}});
    for (const QVariantMap &entry : history) {
        const QString role = entry.contains(QStringLiteral("role")) ? entry.value(QStringLiteral("role")).toString()
                                                                    : QStringLiteral("user");
        const std::string text = entry.value(QStringLiteral("content")).toString().toStdString();
        messages.push_back({{"role", role.toStdString()},
                            {"content", role == QLatin1String("user")
                                            ? ImageParts::openAIContent(text, ImageParts::ofHistoryEntry(entry))
                                            : nlohmann::ordered_json(text)}});
    }
    const auto pictures = ImageParts::load(images);
    if (!pictures)
        throw std::runtime_error("an attached image is no longer in the image folder");
    messages.push_back({{"role", "user"}, {"content", ImageParts::openAIContent(message.toStdString(), *pictures)}});
    return messages;
}

// Base URL and path joined as text; a "//" after the scheme collapses to "/".
QString joinUrl(const QString &base, const QString &path)
{
    QString url = base + path;
    const qsizetype scheme = url.indexOf(QStringLiteral("://"));
    const qsizetype from = scheme < 0 ? 0 : scheme + 3;
    QString rest = url.mid(from);
    while (rest.contains(QStringLiteral("//")))
        rest.replace(QStringLiteral("//"), QStringLiteral("/"));
    return url.left(from) + rest;
}

// Per-call state of one reply: the line buffer over the shared decoder.
struct QwenReader
{
    SseLineDecoder decoder;
    QString apiKey;

    void handleChunk(const QByteArray &chunk, ReplyStream *stream)
    {
        decoder.feed(chunk);
        bool failed = false;
        SseJsonReader::readDataLines(decoder, [&](const QString &data) {
            // Lines after "[DONE]" stay buffered and are handled with the next chunk.
            if (data == QStringLiteral("[DONE]"))
                return false;
            QString why;
            const std::optional<QJsonObject> object = SseJsonReader::objectOf(data, &why);
            if (!object) {
                Logging::line(lcNet, QStringLiteral("DashScope stream: skipped unreadable event: ") + why);
                return true;
            }
            // A service error inside the stream must not look like a finished reply.
            if (object->value(QStringLiteral("error")).isObject()) {
                const QString message =
                    object->value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
                stream->fail(QStringLiteral("Qwen API error: ") + message, FailureCause::inStream(message, {apiKey}));
                failed = true;
                return false;
            }
            const QJsonArray choices = object->value(QStringLiteral("choices")).toArray();
            if (choices.isEmpty())
                return true;
            const QJsonObject delta = choices.first().toObject().value(QStringLiteral("delta")).toObject();
            const QJsonValue content = delta.value(QStringLiteral("content"));
            if (content.isString())
                stream->addPiece(content.toString());
            return true;
        });
        if (!failed && decoder.lineTooLong())
            stream->fail(HttpPolicy::lineTooLongError(), FailureCause::tooLarge());
    }
};

} // namespace

QwenService::QwenService(const QString &apiKey, const QString &baseUrl, const QString &path, const QString &model,
                         QNetworkAccessManager *network)
    : m_apiKey(apiKey)
    , m_baseUrl(baseUrl)
    , m_path(path)
    , m_model(model)
    , m_network(network)
{
    Logging::registerSecret(apiKey);
}

QString QwenService::requestUrl() const
{
    return joinUrl(m_baseUrl, m_path);
}

QByteArray QwenService::requestBody(const QString &message, const QList<QVariantMap> &history,
                                    const QString &systemPrompt, const QStringList &images) const
{
    nlohmann::ordered_json body;
    body["model"] = m_model.toStdString();
    body["messages"] = buildMessages(message, history, systemPrompt, images);
    body["stream"] = true;
    body["stream_options"] = {{"include_usage", true}};
    return QByteArray::fromStdString(body.dump());
}

ReplyStream *QwenService::chatStream(const QString &message, const QList<QVariantMap> &history,
                                     const QString &systemPrompt, const QStringList &images)
{
    // Built first: a missing picture throws before anything is posted.
    const QByteArray body = requestBody(message, history, systemPrompt, images);
    auto *stream = new ReplyStream;
    QNetworkRequest request = HttpPolicy::keyedRequest(QUrl(requestUrl()));
    request.setRawHeader("Authorization", "Bearer " + m_apiKey.toUtf8());
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Accept", "text/event-stream");
    request.setRawHeader("Cache-Control", "no-cache");
    request.setRawHeader("Connection", "keep-alive");
    QNetworkReply *reply = m_network->post(request, body);

    auto reader = std::make_shared<QwenReader>();
    reader->apiKey = m_apiKey;
    HttpStreamReader::Handlers handlers;
    handlers.onData = [reader, stream](const QByteArray &chunk) { reader->handleChunk(chunk, stream); };
    handlers.onEnd = [stream] { stream->finish(); };
    handlers.onHttpError = [stream](int status, const QByteArray &body, const QString &cause) {
        if (status == 401)
            stream->fail(QStringLiteral("Invalid Qwen API key. Please check your credentials."), cause);
        else
            stream->fail(QStringLiteral("Qwen API error: HTTP status %1: %2").arg(status).arg(QString::fromUtf8(body)),
                         cause);
    };
    handlers.onTransportError = [stream](const QString &error, const QString &cause) {
        stream->fail(QStringLiteral("Qwen API error: ") + error, cause);
    };
    new HttpStreamReader(reply, stream, std::move(handlers));
    return stream;
}
