/*
 * Binds one AIModel at a time to a provider client and streams chat replies through it. setAIModel
 * stores the system prompt; when the model differs, _initAIModel works out the key and base URL
 * and builds the client for the model's type, setting m_model only at the end. chatStream picks
 * the per-provider method by the bound type. Each such method builds its body from requestFor and
 * wraps the client's stream so its errors carry a provider prefix, and chatStream adds a second
 * prefix with the product name.
 */
#include "core/providers/AllAIService.h"

#include "BuildSettings.h"
#include "core/account/AuthService.h"
#include "core/platform/CommonUtil.h"
#include "core/platform/ErrorText.h"
#include "core/platform/Logging.h"
#include "core/providers/AnthropicClient.h"
#include "core/providers/GeminiClient.h"
#include "core/providers/ImageParts.h"
#include "core/providers/OpenAIClient.h"
#include "core/providers/QwenService.h"
#include "core/providers/RequestBodies.h"
#include "core/providers/TextChatModel.h"
#include "core/providers/net/ReplyStream.h"
#include "core/settings/Prefs.h"

#include <QUrl>

#include <stdexcept>

namespace {

// The returned stream repeats the inner one, with `prefix` put in front of each error message.
ReplyStream *prefixed(ReplyStream *inner, const QString &prefix)
{
    auto *outer = new ReplyStream;
    outer->forwardFrom(inner, [prefix](const QString &error) { return prefix + error; });
    return outer;
}

} // namespace

AllAIService::AllAIService(QNetworkAccessManager *network)
    : m_network(network)
{
}

AllAIService::~AllAIService() = default;

QString AllAIService::madeUrlFromTwoPath(const QString &base, const QString &path)
{
    return CommonUtil::joinUrl(base, path);
}

QCoro::Task<> AllAIService::setAIModel(AIModel model, QString systemPrompt, QString platform, QString appVersion)
{
    // Kept, not reset: a configured system prompt is meant to reach the model.
    m_systemPrompt = systemPrompt;
    // An equal model is already bound along with its client, so only the system prompt changes.
    if (m_model && *m_model == model)
        co_return;
    co_await _initAIModel(std::move(model), std::move(platform), std::move(appVersion));
}

// The model is cleared before the first await, so while the ids and the token are fetched,
// chatStream answers "not set" instead of using a half-built binding.
QCoro::Task<> AllAIService::_initAIModel(AIModel model, QString platform, QString appVersion)
{
    // Unbound until this binding succeeds: a failed binding may already have dropped the
    // previous model's client, so binding that model again must not be skipped.
    m_model.reset();
    QString key = model.apiKey();
    // Both ids are fetched for every binding, whether the relay is used or not.
    const QString userId = co_await AuthService::instance().getUserId();
    const QString deviceId = co_await AuthService::instance().getDeviceId();
    QString base = model.baseUrl();
    const QString relayBase = CommonUtil::getProxyUrl();
    // The literal key "key" selects the relay. The base becomes the relay URL followed, each after
    // a slash, by the model URL's host, the user id, the device id, a fresh token, the platform
    // and the app version, then the model URL's path; the device id is sent as the key. For a
    // model URL with host H and path /v1, the base is
    // relay/H/user/device/token/platform/version/v1.
    if (key == QStringLiteral("key")) {
        const QUrl url(model.baseUrl());
        const QString token = co_await AuthService::instance().generateToken();
        const QString relayUrl = relayBase + QLatin1Char('/') + url.host() + QLatin1Char('/') + userId +
                                 QLatin1Char('/') + deviceId + QLatin1Char('/') + token + QLatin1Char('/') + platform +
                                 QLatin1Char('/') + appVersion;
        base = madeUrlFromTwoPath(relayUrl, url.path());
        key = deviceId;
    }
    // The key that is actually sent is the one registered; on the relay that is the device id.
    Logging::registerSecret(key);

    switch (model.type()) {
    case ModelType::claude:
        _claudeclient = std::make_unique<AnthropicClient>(key, base, m_network);
        break;
    case ModelType::qwen: {
        QString path;
        const QString intl = QString::fromUtf8(BuildSettings::kDashScopeIntlUrl);
        // Only a base URL equal to the build's kDashScopeIntlUrl gets an explicit path, and that
        // path is tested on the built-in URL itself. Every other base URL gets an empty path.
        if (model.baseUrl() == intl) {
            // The compatible-mode path, unless the configured URL already ends in it.
            path = QUrl(intl).path().endsWith(QStringLiteral("/compatible-mode/v1"))
                       ? QStringLiteral("/chat/completions")
                       : QStringLiteral("/compatible-mode/v1/chat/completions");
        }
        _qwenService = std::make_unique<QwenService>(key, base, path, model.modelId(), m_network);
        break;
    }
    case ModelType::gemini:
        _geminiClient = std::make_unique<GeminiClient>(key, base, m_network);
        break;
    case ModelType::cloudflare: {
        // A failed binding must not leave the previous model's client in place.
        _cloudflarechat.reset();
        const QString accountId = Prefs::cloudflareAccountId.value();
        _cloudflarechat = std::make_unique<TextChatModel>(accountId, key, base, model.maxTokens(), model.modelId(),
                                                          model.temperature(), m_network);
        break;
    }
    case ModelType::openai:
    case ModelType::deepseek:
    case ModelType::openrouter:
        // The three OpenAI-compatible types share one client and send the same referer and title
        // headers.
        _client = std::make_unique<OpenAIClient>(
            key, base,
            OpenAIClient::Headers{{"HTTP-Referer", QByteArray(BuildSettings::kHomepageUrl)}, {"X-Title", "Velmora"}},
            m_network);
        break;
    }
    // Bound only once the client exists, so a failed binding is retried next time.
    m_base = base;
    m_model = std::move(model);
}

ReplyStream *AllAIService::chatStream(const QString &text, const QList<QVariantMap> &history, const QStringList &images)
{
    // Nothing is bound before the first setAIModel or after a binding that stopped partway, so the
    // call answers with a failed stream.
    if (!m_model)
        return ReplyStream::failed(QStringLiteral("AI Model not set. Please call setAIModel first."));
    ReplyStream *inner = nullptr;
    switch (m_model->type()) {
    case ModelType::claude:
        inner = claudechatStream(text, history, images);
        break;
    case ModelType::qwen:
        inner = qwenchatStream(text, history, images);
        break;
    case ModelType::gemini:
        inner = geminichatStream(text, history, images);
        break;
    case ModelType::cloudflare:
        // Its text models take no pictures: nothing is sent rather than a question without them.
        inner = images.isEmpty() ? cloudflarechatStream(text, history)
                                 : ReplyStream::failed(QStringLiteral("this model does not take images"));
        break;
    // Every type without its own case, including openai, deepseek and openrouter, uses the
    // OpenAI-compatible client.
    default:
        inner = openaichatStream(text, history, images);
        break;
    }
    // The inner stream already carries its provider prefix, so a Claude error reads "Error in
    // <product> chat: Error communicating with Claude: <error>".
    return prefixed(inner, QStringLiteral("Error in ") + m_model->productName() + QStringLiteral(" chat: "));
}

ChatRequest AllAIService::requestFor(const QString &text, const QList<QVariantMap> &history,
                                     const QStringList &images) const
{
    ChatRequest request;
    // Without a bound model, the id, temperature and token limit stay at ChatRequest's defaults.
    if (m_model) {
        request.modelId = m_model->modelId();
        request.temperature = m_model->temperature();
        request.maxTokens = m_model->maxTokens();
        // Thinking is requested only when the model has it switched on and its type takes it; the
        // budget is passed either way.
        request.options.thinking = m_model->thinking() && AIModel::kindTakesThinking(m_model->type());
        request.options.thinkingBudget = m_model->thinkingBudget();
    }
    // Every OpenAI-compatible server is asked for usage; one that refuses is asked without.
    request.options.includeUsage = true;
    request.systemPrompt = m_systemPrompt;
    request.history = history;
    request.text = text;
    request.images = images;
    return request;
}

// The three body builders differ only in the provider format applied to the same ChatRequest.
QByteArray AllAIService::openaiRequestBody(const QString &text, const QList<QVariantMap> &history,
                                           const QStringList &images) const
{
    return RequestBodies::openai(requestFor(text, history, images));
}

QByteArray AllAIService::claudeRequestBody(const QString &text, const QList<QVariantMap> &history,
                                           const QStringList &images) const
{
    return RequestBodies::anthropic(requestFor(text, history, images));
}

QByteArray AllAIService::geminiRequestBody(const QString &text, const QList<QVariantMap> &history,
                                           const QStringList &images) const
{
    return RequestBodies::gemini(requestFor(text, history, images));
}

ReplyStream *AllAIService::openaichatStream(const QString &text, const QList<QVariantMap> &history,
                                            const QStringList &images)
{
    const QString prefix = QStringLiteral("Error communicating: ");
    if (!_client)
        return ReplyStream::failed(prefix + QStringLiteral("Exception: OpenAI client not initialized"));
    // A client that throws while starting the request yields a failed stream with the same prefix,
    // so the caller always gets a stream.
    try {
        return prefixed(_client->createChatCompletionStream(openaiRequestBody(text, history, images)), prefix);
    } catch (const std::exception &e) {
        return ReplyStream::failed(prefix + ErrorText::of(e));
    }
}

ReplyStream *AllAIService::claudechatStream(const QString &text, const QList<QVariantMap> &history,
                                            const QStringList &images)
{
    const QString prefix = QStringLiteral("Error communicating with Claude: ");
    if (!_claudeclient)
        return ReplyStream::failed(prefix + QStringLiteral("Exception: Claude client not initialized"));
    try {
        return prefixed(_claudeclient->createMessageStream(claudeRequestBody(text, history, images)), prefix);
    } catch (const std::exception &e) {
        return ReplyStream::failed(prefix + ErrorText::of(e));
    }
}

ReplyStream *AllAIService::geminichatStream(const QString &text, const QList<QVariantMap> &history,
                                            const QStringList &images)
{
    const QString prefix = QStringLiteral("Error in Gemini-2.0-flash-thinking chat: ");
    if (!_geminiClient)
        return ReplyStream::failed(prefix + QStringLiteral("Exception: Gemini client not initialized"));
    try {
        // Gemini takes the model id with each call, not at construction.
        return prefixed(
            _geminiClient->streamGenerateContent(m_model->modelId(), geminiRequestBody(text, history, images)), prefix);
    } catch (const std::exception &e) {
        return ReplyStream::failed(prefix + ErrorText::of(e));
    }
}

ReplyStream *AllAIService::qwenchatStream(const QString &text, const QList<QVariantMap> &history,
                                          const QStringList &images)
{
    const QString prefix = QStringLiteral("Error communicating with Qwen: ");
    if (!_qwenService)
        return ReplyStream::failed(prefix + QStringLiteral("Exception: Qwen client not initialized"));
    try {
        // Qwen takes the ChatRequest itself and builds its own body from it.
        return prefixed(_qwenService->chatStream(requestFor(text, history, images)), prefix);
    } catch (const std::exception &e) {
        return ReplyStream::failed(prefix + ErrorText::of(e));
    }
}

ReplyStream *AllAIService::cloudflarechatStream(const QString &text, const QList<QVariantMap> &history)
{
    const QString prefix = QStringLiteral("Error communicating with Cloudflare: ");
    if (!_cloudflarechat)
        return ReplyStream::failed(prefix + QStringLiteral("Exception: Cloudflare client not initialized"));
    try {
        // The history is loaded into the client before each message and may throw. The system
        // prompt is set after it, and the stream itself is started outside the try.
        _cloudflarechat->loadMessages(history);
    } catch (const std::exception &e) {
        return ReplyStream::failed(prefix + ErrorText::of(e));
    }
    _cloudflarechat->setSystemPrompt(m_systemPrompt);
    return prefixed(_cloudflarechat->chatStream(text), prefix);
}
