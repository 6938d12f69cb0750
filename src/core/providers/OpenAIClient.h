#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

class QNetworkAccessManager;
class ReplyStream;

// Thin client of the OpenAI-compatible chat completions interface (OpenAI, OpenRouter,
// DeepSeek, relay): posts one streaming request, passes on the delta contents.
class OpenAIClient
{
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    OpenAIClient(const QString &apiKey, const QString &baseUrl, Headers extraHeaders, QNetworkAccessManager *network);

    // `body` is the JSON request (with "stream": true).
    ReplyStream *createChatCompletionStream(const QByteArray &body);

    // The base URL's path (one trailing "/" dropped) + "/chat/completions".
    QString chatCompletionsUrl() const;

private:
    QString m_apiKey;
    QString m_baseUrl;
    Headers m_extraHeaders;
    QNetworkAccessManager *m_network;
};
