#pragma once

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>

class QNetworkAccessManager;
class ReplyStream;

// Thin client of the Gemini interface: streamGenerateContent read as the service's
// streamed JSON array. One client per binding, so each model keeps its own key and URL.
class GeminiClient
{
public:
    GeminiClient(const QString &apiKey, const QString &baseUrl, QNetworkAccessManager *network);

    // Streams the text of the last part of the first candidate of every array element.
    // `modelId` names the model ("models/" is prepended unless present); when it is empty
    // the client lists the service's models once and picks one (pickModel).
    ReplyStream *streamGenerateContent(const QString &modelId, const QByteArray &body);

    // The base address: the base URL and "v1beta/" joined with exactly one "/".
    QString apiBase() const;

    // "models/gemini-1.5-flash" when listed, else the first name containing "latest",
    // else the first containing "flash", else "models/gemini-1.5-flash".
    static QString pickModel(const QStringList &names);

private:
    QString m_apiKey;
    QString m_baseUrl;
    QPointer<QNetworkAccessManager> m_network;
    // The listed model names, shared with running list requests.
    std::shared_ptr<std::optional<QStringList>> m_models = std::make_shared<std::optional<QStringList>>();
};
