#pragma once

#include "core/providers/ChatRequest.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class QNetworkAccessManager;
class ReplyStream;

// The DashScope (Qwen) client: one streaming chat completion request per call, its
// server-sent event lines turned into reply text pieces.
class QwenService
{
public:
    QwenService(const QString &apiKey, const QString &baseUrl, const QString &path, const QString &model,
                QNetworkAccessManager *network);

    // `history` holds maps with "role" and "content". A non-empty system prompt is sent as
    // the first message.
    // `images` are stored image names sent with the message as `image_url` parts; throws
    // std::runtime_error when one is no longer stored.
    ReplyStream *chatStream(const QString &message, const QList<QVariantMap> &history,
                            const QString &systemPrompt = QString(), const QStringList &images = {});

    // The same from the one request structure; its model is this client's.
    ReplyStream *chatStream(const ChatRequest &request);

    QString requestUrl() const;
    QByteArray requestBody(ChatRequest request) const;
    QByteArray requestBody(const QString &message, const QList<QVariantMap> &history,
                           const QString &systemPrompt = QString(), const QStringList &images = {}) const;

private:
    static ChatRequest requestOf(const QString &message, const QList<QVariantMap> &history, const QString &systemPrompt,
                                 const QStringList &images);

    QString m_apiKey;
    QString m_baseUrl;
    QString m_path;
    QString m_model;
    QNetworkAccessManager *m_network;
};
