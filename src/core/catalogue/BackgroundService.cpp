/*
 * Keeps the configuration and the model catalogue refreshed from JSON fetched over the network or
 * from a local file. start runs a configuration check and a status line at once, then on two
 * repeating timers made by the injected factory. Each configuration check waits for
 * FirstFrameGate, fetches the config from the main then the backup URL, stores its accepted values
 * in one batch, and then fetches the model list when its version differs or no list is stored.
 * Coroutines hold a QPointer to the service and stop after an await once it is gone; progress and
 * errors reach the status line through setStatusMessage.
 */
#include "core/catalogue/BackgroundService.h"

#include "core/catalogue/AIModel.h"
#include "core/catalogue/ConfigUrls.h"
#include "core/network/NetworkSettings.h"
#include "core/platform/DeleteLater.h"
#include "core/platform/EncryptionUtil.h"
#include "core/platform/ErrorText.h"
#include "core/platform/FirstFrameGate.h"
#include "core/platform/JsonDepth.h"
#include "core/platform/Logging.h"
#include "core/providers/net/ReplyWatchdog.h"
#include "core/settings/AppSetting.h"
#include "core/settings/Prefs.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// A failure raised by the refresh itself; its text form is "Exception: " + message.
class RefreshError : public std::runtime_error
{
public:
    // The message becomes the what() text through QString::toStdString, which encodes it as UTF-8.
    explicit RefreshError(const QString &message)
        : std::runtime_error(message.toStdString())
    {
    }
};

// True only for an object whose "status" is the integer 1 and whose listKey is an array:
// {"status":1,"configs":[]} passes, while "status":"1" or 1.0 fails.
bool isStatusOne(const BackgroundService::Json &map, const char *listKey)
{
    if (!map.is_object())
        return false;
    const auto status = map.find("status");
    if (status == map.end() || !status->is_number_integer() || status->get<qint64>() != 1)
        return false;
    const auto list = map.find(listKey);
    return list != map.end() && list->is_array();
}

// Why a remote value is not taken ("" when it is taken).
QString refusalOf(const QString &key, const QString &value)
{
    // The size is counted in UTF-8 bytes, not characters; the reason text gives the limit in whole
    // KB by integer division.
    if (value.toUtf8().size() > BackgroundService::kMaxRemoteValueBytes)
        return QStringLiteral("longer than %1 KB").arg(BackgroundService::kMaxRemoteValueBytes / 1024);
    const std::optional<QString> own = ConfigUrls::guardingUrl(key);
    // A key without a guarding URL accepts any value within the size limit.
    if (!own)
        return QString();
    // A value that moves credentials or the configuration stays with the service.
    const QStringList urls =
        key == Prefs::proxyUrls.key() ? value.split(QLatin1Char(';'), Qt::SkipEmptyParts) : QStringList{value};
    // For the proxy key the value is split on semicolons with empty parts dropped, and every part
    // must stay with the service, so "a;b" is refused when b alone fails.
    for (const QString &url : urls) {
        if (!ConfigUrls::staysWithService(url.trimmed(), *own))
            return QStringLiteral("not an https address of the service");
    }
    return QString();
}

// Keys that hold the user's own data or the stored lists; a configuration file never
// writes them (a remote value would replace the user's custom models and their keys, or route
// the user's traffic through a proxy of its choosing).
bool isProtectedKey(const QString &key)
{
    // The three list and identity keys match exactly; network settings match by prefix, so every
    // key under that prefix is protected.
    return key == Prefs::customModels.key() || key == Prefs::defaultModels.key() || key == Prefs::deviceId.key() ||
           key.startsWith(NetworkSettings::kKeyPrefix);
}

// The returned pointer owns the timer: destroying it stops the ticks, and the tick is connected
// with the timer as context so it cannot outlive it; the first tick comes after one interval.
std::unique_ptr<QObject> makeQTimer(std::chrono::seconds interval, std::function<void()> tick)
{
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(interval);
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(tick));
    timer->start();
    return timer;
}

} // namespace

// A null factory is replaced by makeQTimer; a null network manager is kept, and _get then throws
// for any non-file URL.
BackgroundService::BackgroundService(QNetworkAccessManager *network, TimerFactory timers, QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_timers(timers ? std::move(timers) : TimerFactory(makeQTimer))
{
}

BackgroundService::~BackgroundService() = default;

// The message is stored, logged and emitted on every call, even when unchanged.
void BackgroundService::setStatusMessage(const QString &message)
{
    m_statusMessage = message;
    Logging::line(lcConfig, message);
    emit statusMessageChanged(message);
}

// The signal is emitted only on a real change.
void BackgroundService::setInitialized(bool initialized)
{
    if (m_isInitialized == initialized)
        return;
    m_isInitialized = initialized;
    emit initializedChanged(initialized);
}

// Only a stored downloaded list counts; the compiled table does not.
bool BackgroundService::isModelsExist()
{
    return Prefs::defaultModels.exists();
}

// Does nothing while running; the first checks run immediately, and the QPointer keeps a tick from
// reaching a destroyed service.
void BackgroundService::start()
{
    if (m_running)
        return;
    m_running = true;
    _checkConfiguration();
    _checkUserStatus();
    QPointer<BackgroundService> self(this);
    m_configurationTimer = m_timers(kConfigurationInterval, [self] {
        if (self)
            self->_checkConfiguration();
    });
    m_userStatusTimer = m_timers(kUserStatusInterval, [self] {
        if (self)
            self->_checkUserStatus();
    });
}

// Dropping the timers stops future ticks; a check already under way is not cancelled and runs to
// its end.
void BackgroundService::stop()
{
    if (!m_running)
        return;
    m_configurationTimer.reset();
    m_userStatusTimer.reset();
    m_running = false;
}

void BackgroundService::_checkUserStatus()
{
    setStatusMessage(QStringLiteral("BackgroundService: 正在检查用户状态..."));
}

QCoro::Task<> BackgroundService::_checkConfiguration()
{
    QPointer<BackgroundService> self(this);
    setStatusMessage(QStringLiteral("BackgroundService: 正在检查配置..."));
    // Looking up the stored list is an asynchronous step: the rest of start() (the
    // user-status line) runs before the download begins.
    co_await QCoro::sleepFor(0ms);
    if (!self)
        co_return;
    const bool modelsExist = isModelsExist();
    // With a stored list the service reads as initialized before any download, so the catalogue
    // can be used at once.
    setInitialized(modelsExist);
    // The gate is checked again after every release, and self is checked because the service may
    // be destroyed while waiting.
    while (self && FirstFrameGate::instance().isHeld())
        co_await qCoro(&FirstFrameGate::instance(), &FirstFrameGate::released);
    if (!self)
        co_return;
    // Every error from the download is caught and shown on the status line, so none escapes this
    // task.
    std::exception_ptr error;
    try {
        co_await doDownloadConfig(modelsExist);
    } catch (...) {
        error = std::current_exception();
    }
    if (error && self)
        setStatusMessage(QStringLiteral("BackgroundService: 检查配置时出错: ") + ErrorText::of(error));
}

QCoro::Task<> BackgroundService::doDownloadConfig(bool modelsExist)
{
    QPointer<BackgroundService> self(this);
    const Pref<QString> *urls[] = {&Prefs::configUrl, &Prefs::configBackupUrl};
    // The main URL is tried first and the backup only after it fails; when both fail, the status
    // line keeps the backup's error.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const QString url = urls[attempt]->value();
        if (attempt == 1)
            setStatusMessage(QStringLiteral("Downloading config from backup..."));
        std::exception_ptr error;
        try {
            setStatusMessage(QStringLiteral("Downloading config..."));
            const Response response = co_await _get(url);
            if (!self)
                co_return;
            if (response.status != 200)
                throw RefreshError(QStringLiteral("Failed to load config: %1").arg(response.status));
            // processConfig also fetches the models; an invalid config moves on to the backup URL
            // like a failed one.
            const bool valid = co_await processConfig(response.body, modelsExist);
            if (!self)
                co_return;
            if (valid)
                co_return;
            throw RefreshError(QStringLiteral("Invalid config data format"));
        } catch (...) {
            error = std::current_exception();
        }
        if (!self)
            co_return;
        setStatusMessage(QStringLiteral("Error downloading config: ") + ErrorText::of(error));
    }
}

// Answers false for a wrong shape, throws for a bad element and otherwise stores the values,
// fetches the models and answers true.
QCoro::Task<bool> BackgroundService::processConfig(const Json &map, bool modelsExist)
{
    if (!isStatusOne(map, "configs"))
        co_return false;
    {
        // One file write for the whole list; values read before a failure stay stored.
        AppSetting::Batch batch;
        // Elements with a missing or null name or value are skipped; a non-object element or a
        // non-string name throws, ending the loop and sending doDownloadConfig on to the backup
        // URL.
        for (const Json &item : map.at("configs")) {
            if (!item.is_object())
                throw RefreshError(QStringLiteral("Invalid config element: ") + QString::fromStdString(item.dump()));
            const auto name = item.find("name");
            const auto value = item.find("value");
            if (name == item.end() || name->is_null() || value == item.end() || value->is_null())
                continue;
            if (!name->is_string())
                throw RefreshError(QStringLiteral("Invalid config name: ") + QString::fromStdString(name->dump()));
            const QString key = QString::fromStdString(name->get<std::string>());
            if (isProtectedKey(key)) {
                Logging::line(lcConfig, QStringLiteral("Ignored protected config key: ") + key);
                continue;
            }
            // Values are stored in their text form, so numbers and booleans are kept as text.
            const QString text = AppSetting::textForm(*value);
            QString refusal = refusalOf(key, text);
            // The size check of the preference file runs only for a value no other rule refused.
            if (refusal.isEmpty() && !AppSetting::_getPrefs().fits(key, PreferenceStore::Json(text.toStdString())))
                refusal = QStringLiteral("the preference file would pass its size limit");
            if (!refusal.isEmpty()) {
                Logging::line(lcConfig, QStringLiteral("Ignored config key %1: %2").arg(key, refusal));
                continue;
            }
            AppSetting::setUserStringConfig(key, text);
        }
    }
    co_await _doDownloadModels(modelsExist);
    co_return true;
}

QCoro::Task<> BackgroundService::_doDownloadModels(bool modelsExist)
{
    QPointer<BackgroundService> self(this);
    const qint64 current = Prefs::currentModelsVersion.value();
    const qint64 published = Prefs::modelsVersion.value();
    // For example current 3, published 3 and a stored list finish at once, while published 4 or no
    // stored list fetches the list.
    if (current == published && modelsExist) {
        _finishInitialize();
        co_return;
    }
    const Pref<QString> *urls[] = {&Prefs::modelsUrl, &Prefs::modelsBackupUrl};
    for (int attempt = 0; attempt < 2; ++attempt) {
        const QString url = urls[attempt]->value();
        if (attempt == 1)
            setStatusMessage(QStringLiteral("Downloading models from backup..."));
        std::exception_ptr error;
        try {
            const Response response = co_await _get(url);
            if (!self)
                co_return;
            // A failed answer is reported like an error, so the status line never keeps
            // saying "Downloading" after the last attempt failed.
            if (response.status != 200)
                throw RefreshError(QStringLiteral("Failed to load models: %1").arg(response.status));
            // A wrong shape throws, which moves on to the backup URL; when both attempts fail,
            // _finishInitialize is not called and the initialized state stays as set before.
            if (!processModels(response.body, published))
                throw RefreshError(QStringLiteral("Invalid models data format"));
            _finishInitialize();
            co_return;
        } catch (...) {
            error = std::current_exception();
        }
        if (!self)
            co_return;
        setStatusMessage(QStringLiteral("Error downloading models: ") + ErrorText::of(error));
    }
}

// The "models" array is stored enciphered as it is, without checking its elements;
// getDefaultModels parses it later and falls back to the compiled table on failure.
bool BackgroundService::processModels(const Json &map, qint64 version)
{
    if (!isStatusOne(map, "models"))
        return false;
    const QString enciphered = EncryptionUtil::encryptAES(QString::fromStdString(map.at("models").dump()));
    {
        // The list, its version and the disabled flags are written together, and listeners are
        // told only after the batch has closed.
        AppSetting::Batch batch;
        Prefs::defaultModels.set(enciphered);
        Prefs::currentModelsVersion.set(version);
        // Each id named in the semicolon list is switched off only when it has no flag yet, so a
        // choice the user made is kept; empty parts are skipped.
        const QStringList ids = Prefs::initDisabledModels.value().split(QLatin1Char(';'));
        for (const QString &id : ids) {
            if (!id.isEmpty() && !Prefs::modelEnabled(id).exists())
                Prefs::modelEnabled(id).set(false);
        }
    }
    AIModel::notifyModelsChanged();
    return true;
}

void BackgroundService::_finishInitialize()
{
    setInitialized(true);
    setStatusMessage(QStringLiteral("Config and models downloaded."));
}

// Local files: a missing or non-regular file answers status 404 and an unopenable one throws.
// Network: a missing status or an abort throws, 5xx throws, and any other non-200 status returns
// without a body for the caller to report.
QCoro::Task<BackgroundService::Response> BackgroundService::_get(const QString &url)
{
    const QUrl target(url);
    Response response;
    QByteArray body;
    if (target.isLocalFile()) {
        QFile file(target.toLocalFile());
        if (!QFileInfo(file).isFile()) {
            response.status = 404;
            co_return response;
        }
        if (!file.open(QIODevice::ReadOnly))
            throw RefreshError(QStringLiteral("Cannot read ") + url + QStringLiteral(": ") + file.errorString());
        body = file.readAll();
        response.status = 200;
    } else {
        QNetworkRequest request(target);
        request.setRawHeader("Accept", "application/json");
        // NoLessSafeRedirectPolicy follows redirects but not from https to http.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        if (!m_network)
            throw RefreshError(QStringLiteral("No network access for ") + url);
        // DeleteLater disposes of the reply on every exit path, the throwing ones included.
        std::unique_ptr<QNetworkReply, DeleteLater> reply(m_network->get(request));
        ReplyWatchdog *watchdog = ReplyWatchdog::watch(reply.get());
        // The watchdog collects the body up to kMaxConfigBytes.
        watchdog->collectBody(BackgroundService::kMaxConfigBytes);
        co_await reply.get();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid() || !ReplyWatchdog::abortReason(reply.get()).isEmpty())
            throw RefreshError(QStringLiteral("Network error: ") + ReplyWatchdog::errorText(reply.get()));
        response.status = status.toInt();
        if (response.status >= 500)
            throw RefreshError(QStringLiteral("Bad response: %1").arg(response.status));
        if (response.status != 200)
            co_return response;
        body = watchdog->body();
    }
    // Nesting depth is checked before parsing, and only a JSON object is accepted as a body.
    if (!JsonDepth::within(body))
        throw RefreshError(QStringLiteral("Invalid JSON response: ") + JsonDepth::tooDeep());
    try {
        response.body = Json::parse(body.constBegin(), body.constEnd());
    } catch (const Json::exception &e) {
        throw RefreshError(QStringLiteral("Invalid JSON response: ") + QString::fromUtf8(e.what()));
    }
    if (!response.body.is_object())
        throw RefreshError(QStringLiteral("Invalid JSON response: not an object"));
    co_return response;
}
