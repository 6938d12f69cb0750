#pragma once

#include "core/chat/ChatMessage.h"
#include "core/providers/NetworkService.h"

#include <QList>
#include <QString>
#include <QVariantMap>

class QNetworkAccessManager;
class ReplyStream;

// The Workers AI chat client: keeps the conversation and streams the reply of each new
// user message from the run endpoint of the model.
class TextChatModel
{
public:
    // Throws std::runtime_error("Account ID cannot be empty") or ("API Key cannot be empty").
    TextChatModel(const QString &accountId, const QString &apiKey, const QString &baseUrl, qint64 maxTokens,
                  const QString &model, double temperature, QNetworkAccessManager *network);

    // Replaces the conversation; throws std::runtime_error("Invalid role") before changing
    // anything when an entry has a role other than "system", "user" or "assistant".
    void loadMessages(const QList<QVariantMap> &history);

    // Sent as a leading system message when not empty.
    void setSystemPrompt(const QString &prompt) { m_systemPrompt = prompt; }

    ReplyStream *chatStream(const QString &message);

    QString baseUrl() const { return m_baseUrl; }
    QString requestUrl() const { return m_baseUrl + QLatin1Char('/') + m_model; }
    const QList<ChatMessage> &messages() const { return m_messages; }
    QByteArray requestBody() const;

private:
    QString m_accountId;
    QString m_apiKey;
    QString m_model;
    QList<ChatMessage> m_messages;
    NetworkService m_networkService;
    QString m_baseUrl;
    qint64 m_maxTokens;
    double m_temperature;
    QString m_systemPrompt;
    // Answers whether this object still exists when a stream ends after it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
