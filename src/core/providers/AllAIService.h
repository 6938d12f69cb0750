#pragma once

#include "core/catalogue/AIModel.h"
#include "core/providers/ChatRequest.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class ReplyStream;
class OpenAIClient;
class AnthropicClient;
class GeminiClient;
class QwenService;
class TextChatModel;

// The provider dispatcher of one conversation: binds an AIModel to a ready provider
// client (directly with the user's key, or through the relay for built-in models) and
// turns a chat request into one stream of reply text pieces, whatever the provider.
class AllAIService
{
public:
    explicit AllAIService(QNetworkAccessManager *network);
    ~AllAIService();

    // Binds `model` unless it is already bound. The system prompt is kept and sent with
    // every request. Throws std::runtime_error when the binding fails.
    QCoro::Task<> setAIModel(AIModel model, QString systemPrompt, QString platform, QString appVersion);
    QCoro::Task<> _initAIModel(AIModel model, QString platform, QString appVersion);

    static QString madeUrlFromTwoPath(const QString &base, const QString &path);

    // `history` holds {"role", "content"} maps, without the new message, each with an
    // optional "images" list of stored image names; `images` are the new message's.
    ReplyStream *chatStream(const QString &text, const QList<QVariantMap> &history, const QStringList &images = {});
    ReplyStream *openaichatStream(const QString &text, const QList<QVariantMap> &history,
                                  const QStringList &images = {});
    ReplyStream *claudechatStream(const QString &text, const QList<QVariantMap> &history,
                                  const QStringList &images = {});
    ReplyStream *geminichatStream(const QString &text, const QList<QVariantMap> &history,
                                  const QStringList &images = {});
    ReplyStream *qwenchatStream(const QString &text, const QList<QVariantMap> &history, const QStringList &images = {});
    ReplyStream *cloudflarechatStream(const QString &text, const QList<QVariantMap> &history);

    // Where the bound model's requests go and with which key (tests, diagnostics).
    const QString &boundBaseUrl() const { return m_base; }

    // The one request structure every kind builds its body from: the bound model's
    // settings, the system prompt, the history and the new message.
    ChatRequest requestFor(const QString &text, const QList<QVariantMap> &history,
                           const QStringList &images = {}) const;

    // The request bodies, exactly as posted. Throws std::runtime_error when one of
    // `images` is no longer stored.
    QByteArray openaiRequestBody(const QString &text, const QList<QVariantMap> &history,
                                 const QStringList &images = {}) const;
    QByteArray claudeRequestBody(const QString &text, const QList<QVariantMap> &history,
                                 const QStringList &images = {}) const;
    QByteArray geminiRequestBody(const QString &text, const QList<QVariantMap> &history,
                                 const QStringList &images = {}) const;

private:
    QNetworkAccessManager *m_network;
    std::optional<AIModel> m_model;
    std::unique_ptr<OpenAIClient> _client;
    std::unique_ptr<AnthropicClient> _claudeclient;
    std::unique_ptr<TextChatModel> _cloudflarechat;
    std::unique_ptr<QwenService> _qwenService;
    std::unique_ptr<GeminiClient> _geminiClient;
    QString m_systemPrompt;
    QString m_base;
};
