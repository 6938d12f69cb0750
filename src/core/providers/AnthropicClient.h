#pragma once

#include <QByteArray>
#include <QString>

class QNetworkAccessManager;
class ReplyStream;

// Thin client of the Anthropic messages interface: posts one streaming request and passes
// on the text of every text delta.
class AnthropicClient
{
public:
    static constexpr const char *kApiVersion = "2023-06-01";

    AnthropicClient(const QString &apiKey, const QString &baseUrl, QNetworkAccessManager *network);

    ReplyStream *createMessageStream(const QByteArray &body);

    // The base URL's path (one trailing "/" dropped) + "/v1/messages".
    QString messagesUrl() const;

private:
    QString m_apiKey;
    QString m_baseUrl;
    QNetworkAccessManager *m_network;
};
