#pragma once

#include "core/catalogue/ModelType.h"

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

class QNetworkAccessManager;

// Which models a server offers: one list request for a base URL, a provider kind and an
// optional key, sent and checked the way the kind's chat client sends (same paths, same
// key placement). Servers are untrusted: every request has a deadline and a body cap,
// follows redirects only within its origin, and only the host reaches the log. The I/O is
// asynchronous and the parsing runs on a pool thread, so the caller's thread never waits.
class ModelDiscovery
{
public:
    static constexpr qint64 kMaxBodyBytes = 2 * 1024 * 1024;
    static constexpr int kTimeoutMs = 10000;
    // A local port that does not accept within this time is taken as closed.
    static constexpr int kProbeConnectMs = 300;
    // A local server has this long to send its list once connected.
    static constexpr int kProbeAnswerMs = 3000;
    // Gemini pages its list; a server that never stops paging is cut here.
    static constexpr int kMaxPages = 50;
    // And a list, paged or not, is cut at this many models: a server that names a million
    // would make every keystroke in the dialog's search filter them all.
    static constexpr qsizetype kMaxModels = 20000;

    struct Model
    {
        QString id;          // what a request names the model by
        QString displayName; // the server's label, "" when it gives none
    };

    struct Result
    {
        QList<Model> models;
        QString error; // technical, for the log; "" on success
        QString cause; // plain words for the user; "" on success
        // The list came from Ollama's own interface after the compatible one failed.
        bool viaOllama = false;
        bool ok() const { return error.isEmpty(); }
    };

    // A server answering on a local port with a model list.
    struct LocalServer
    {
        QString baseUrl; // the OpenAI-compatible base ("http://127.0.0.1:11434/v1")
        ModelType type = ModelType::openai;
        int port = 0;
        QList<Model> models;
    };

    // The usual ports of local model servers: Ollama, LM Studio, llama.cpp, vLLM.
    static const QList<int> &localPorts();

    // The time limits of one discovery (tests shorten them).
    struct Limits
    {
        int timeoutMs = kTimeoutMs;
        int probeConnectMs = kProbeConnectMs;
        int probeAnswerMs = kProbeAnswerMs;
    };

    explicit ModelDiscovery(QNetworkAccessManager *network);
    void setLimits(Limits limits) { m_limits = limits; }

    // Whether the kind has a list to fetch (Workers AI has none).
    static bool canList(ModelType type);
    // The list request of a kind, with its key in the kind's place; an empty key sends none.
    static QNetworkRequest listRequest(ModelType type, const QString &baseUrl, const QString &key);
    // Ollama's own list of the server of `baseUrl`.
    static QNetworkRequest ollamaTagsRequest(const QString &baseUrl);
    // The models of a list body of the kind; `error` is set when the body is no such list.
    static QList<Model> parseList(ModelType type, const QByteArray &body, QString *error,
                                  QString *nextPageToken = nullptr);
    static QList<Model> parseOllamaTags(const QByteArray &body, QString *error);
    // A model name fit to show: control and direction characters removed.
    static QString shownName(const QString &name);
    // True for 127.0.0.0/8, ::1 and "localhost".
    static bool isLocalHost(const QUrl &url);

    // The server's models. A failed compatible list of a local server is retried with
    // Ollama's /api/tags.
    QCoro::Task<Result> listModels(ModelType type, QString baseUrl, QString key);
    // Probes every port of `host` at once; the servers that answered with a list, in port order.
    QCoro::Task<QList<LocalServer>> findLocalServers(QList<int> ports = localPorts(),
                                                     QString host = QStringLiteral("127.0.0.1"));

private:
    QPointer<QNetworkAccessManager> m_network;
    Limits m_limits;
};
