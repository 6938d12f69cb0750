#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

class QNetworkAccessManager;
class ReplyStream;

// The Workers AI transport: posts one JSON request and turns the event lines of the
// streamed reply into text pieces, in either reply shape (OpenAI-style chunks or
// Workers AI's own "response" chunks).
class NetworkService
{
public:
    static constexpr int kSendTimeoutMs = 60 * 1000;
    static constexpr int kReceiveTimeoutMs = 600 * 1000;

    explicit NetworkService(QNetworkAccessManager *network);

    ReplyStream *postStream(const QString &url, const QString &apiKey, const QByteArray &body);

    static std::optional<QString> _extractStreamContent(const QJsonObject &object);

private:
    QNetworkAccessManager *m_network;
};
