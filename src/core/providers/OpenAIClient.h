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

    // `body` is the JSON request (with "stream": true). A body that asks for usage
    // ("stream_options") and is refused with a 400 naming the option is posted once more
    // without it, and this base URL is asked without it from then on (for the process).
    ReplyStream *createChatCompletionStream(const QByteArray &body);

    // Whether requests to `baseUrl` still carry the usage option.
    static bool takesUsageOption(const QString &baseUrl);
    static void forgetRefusedUsageOptions(); // tests

    // The base URL's path (one trailing "/" dropped) + "/chat/completions".
    QString chatCompletionsUrl() const;

private:
    QString m_apiKey;
    QString m_baseUrl;
    Headers m_extraHeaders;
    QNetworkAccessManager *m_network;
};
