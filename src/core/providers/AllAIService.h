#pragma once

#include "core/catalogue/AIModel.h"

#include <QList>
#include <QString>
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

    // `history` holds {"role", "content"} maps, without the new message.
    ReplyStream *chatStream(const QString &text, const QList<QVariantMap> &history);
    ReplyStream *openaichatStream(const QString &text, const QList<QVariantMap> &history);
    ReplyStream *claudechatStream(const QString &text, const QList<QVariantMap> &history);
    ReplyStream *geminichatStream(const QString &text, const QList<QVariantMap> &history);
    ReplyStream *qwenchatStream(const QString &text, const QList<QVariantMap> &history);
    ReplyStream *cloudflarechatStream(const QString &text, const QList<QVariantMap> &history);

    // Where the bound model's requests go and with which key (tests, diagnostics).
    const QString &boundBaseUrl() const { return m_base; }

    // The request bodies, exactly as posted.
    QByteArray openaiRequestBody(const QString &text, const QList<QVariantMap> &history) const;
    QByteArray claudeRequestBody(const QString &text, const QList<QVariantMap> &history) const;
    QByteArray geminiRequestBody(const QString &text, const QList<QVariantMap> &history) const;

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
