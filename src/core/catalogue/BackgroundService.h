#pragma once

#include <nlohmann/json.hpp>

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

class QNetworkAccessManager;

// The remote configuration refresher: downloads the configuration file and the model
// list at start and every 30 minutes, stores every setting and a new model list, and
// reports progress in a one-line status text. The window waits for isInitialized().
class BackgroundService : public QObject
{
    Q_OBJECT

public:
    using Json = nlohmann::ordered_json;

    static constexpr std::chrono::seconds kConfigurationInterval{1800};
    static constexpr std::chrono::seconds kUserStatusInterval{600};
    // The configuration and the model list are small; a larger answer is not ours.
    static constexpr qint64 kMaxConfigBytes = 16 * 1024 * 1024;
    // A remote value longer than this is refused: no setting needs more, and the preference
    // file has a size limit of its own.
    static constexpr qsizetype kMaxRemoteValueBytes = 64 * 1024;

    // Makes a periodic timer that calls `tick` every `interval` until the returned object
    // is destroyed. The default uses QTimer; tests pass one they fire by hand.
    using TimerFactory =
        std::function<std::unique_ptr<QObject>(std::chrono::seconds interval, std::function<void()> tick)>;

    // `network` is the owner's manager, which outlives the service.
    explicit BackgroundService(QNetworkAccessManager *network, TimerFactory timers = {}, QObject *parent = nullptr);
    ~BackgroundService() override;

    void start();
    void stop();
    bool isRunning() const { return m_running; }
    bool isInitialized() const { return m_isInitialized; }
    QString statusMessage() const { return m_statusMessage; }

    static bool isModelsExist();

    // The steps of a check, public for tests; none of them fails towards its caller.
    QCoro::Task<> _checkConfiguration();
    void _checkUserStatus();
    QCoro::Task<> doDownloadConfig(bool modelsExist);
    QCoro::Task<bool> processConfig(const Json &map, bool modelsExist);
    QCoro::Task<> _doDownloadModels(bool modelsExist);
    bool processModels(const Json &map, qint64 version);
    void _finishInitialize();

    // An HTTP GET asking for JSON. Statuses below 500 are answered; the body is parsed
    // only for status 200 and must then be a JSON object. A readable file: URL answers
    // 200, a missing one 404. Redirects are followed. Throws on every other failure.
    struct Response
    {
        int status = 0;
        Json body;
    };
    QCoro::Task<Response> _get(const QString &url);

signals:
    void statusMessageChanged(const QString &message);
    void initializedChanged(bool initialized);

private:
    void setStatusMessage(const QString &message);
    void setInitialized(bool initialized);

    QPointer<QNetworkAccessManager> m_network;
    TimerFactory m_timers;
    std::unique_ptr<QObject> m_configurationTimer;
    std::unique_ptr<QObject> m_userStatusTimer;
    bool m_running = false;
    bool m_isInitialized = false;
    QString m_statusMessage;
};
