#pragma once

#include "core/network/BypassRules.h"
#include "core/network/ProxyAddress.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;
class QNetworkRequest;

// The one place that decides how a request leaves this computer: directly or through which
// proxy, and which extra certificate authorities it trusts. Every network manager of the
// process asks it (it is the application's proxy factory once installed), so providers,
// the relay, the configuration, the account, model lists, images and tool servers follow
// the same settings. Decisions, in order:
//   1. a local host (loopback, localhost, link-local, private ranges) goes direct;
//   2. so does a host the no-proxy list names (NO_PROXY and the settings' own list);
//   3. a one-call choice of the command line (--proxy, --no-proxy);
//   4. the model's own route, for the server of a model that has one (Direct or Manual);
//   5. the global mode: System (the environment's *_PROXY variables, else the desktop's
//      settings as Qt reads them), Manual, or None.
class NetworkRoutes : public QObject
{
    Q_OBJECT
public:
    enum class Mode
    {
        System,
        Manual,
        None,
    };
    enum class ModelRoute
    {
        Inherit,
        Manual,
        Direct,
    };

    struct Global
    {
        Mode mode = Mode::System;
        std::optional<ProxyAddress> manual = {}; // with its credentials
        QString bypass = {};                     // more no-proxy entries
        QString caFile = {};                     // PEM, added to the system's trust
    };
    struct ForModel
    {
        ModelRoute route = ModelRoute::Inherit;
        std::optional<ProxyAddress> proxy = {}; // for Manual
        QString caFile = {};
    };
    enum class Why
    {
        Local,
        Bypassed,
        OneCall,
        Model,
        Global,
        SystemProxy,
    };
    struct Route
    {
        QNetworkProxy proxy{QNetworkProxy::NoProxy};
        Why why = Why::Global;
        bool direct() const { return proxy.type() == QNetworkProxy::NoProxy; }
    };

    static NetworkRoutes &instance();

    // Set on a reply whose certificate was refused: the first QSslError::SslError.
    static constexpr const char *kTlsErrorProperty = "velmoraTlsError";

    // The decision for one request.
    Route routeFor(const QUrl &url) const;
    QNetworkProxy proxyFor(const QUrl &url) const { return routeFor(url).proxy; }
    // "directly (…)" or "through the HTTP proxy at host:port", in the interface language.
    QString describe(const QUrl &url) const;
    static QString describe(const Route &route);
    // "host:port" of a proxy.
    static QString address(const QNetworkProxy &proxy);

    void setGlobal(const Global &global);
    Global global() const;
    // Rules by server: the origin ("scheme://host:port") of each model with its own route or
    // certificate authority. Two models on one server share what the first one says.
    void setModelRules(const QHash<QString, ForModel> &byOrigin);
    static QString originOf(const QUrl &url);
    // A model's route as filled in but not stored, for a connection test; nullopt ends it.
    void setTrial(const QString &origin, std::optional<ForModel> settings);
    // The command line's choice for this run: a proxy for everything (nullopt with
    // `direct` false: none), or direct.
    void setOneCall(std::optional<ProxyAddress> proxy, bool direct);
    // Extra certificate authority for this run (the command line's --ca-file), beside the settings'.
    void setOneCallCaFile(const QString &path);

    // Reads the stored settings (preferences and the secret store) and the custom models' routes.
    void reloadFromSettings();

    // Makes this object the application's proxy factory and keeps the default TLS
    // configuration in step with the global certificate authority. Once per process.
    void install();
    // Makes `manager` ask this object for each request (also for loopback hosts, which Qt
    // would otherwise send direct before asking), and notes on each reply why its
    // certificate was refused (for the failure's cause).
    void watch(QNetworkAccessManager *manager);
    // A model's extra certificate authority, for a request to its server.
    void prepare(QNetworkRequest &request) const;

    // Reads a PEM file of certificates (at most 1 MB, a regular file); empty with the
    // translation key of the reason in `error`.
    static QList<QSslCertificate> readCaFile(const QString &path, QString *error = nullptr);

    // Seams for tests: the environment read in System mode, and whether local hosts are
    // forced direct (tests turn it off to send a loopback stand-in through a proxy).
    void setEnvironmentForTesting(const QProcessEnvironment &environment);
    void setLocalDirectForTesting(bool on);
    void resetForTesting();

signals:
    void changed();

private:
    NetworkRoutes() = default;
    QNetworkProxy systemProxyFor(const QUrl &url) const;
    std::optional<ForModel> modelRuleFor(const QUrl &url) const; // under m_mutex
    BypassRules bypassRules() const;
    void routesChanged();
    void applyDefaultTrust();

    mutable QMutex m_mutex;
    Global m_global;
    QHash<QString, ForModel> m_models;
    QString m_trialOrigin;
    std::optional<ForModel> m_trial;
    std::optional<ProxyAddress> m_oneCallProxy;
    bool m_oneCallDirect = false;
    QString m_oneCallCaFile;
    std::optional<QProcessEnvironment> m_environment;
    bool m_localDirect = true;
    bool m_installed = false;
    std::optional<QSslConfiguration> m_originalTrust;
    QList<QSslCertificate> m_globalAuthorities;
    QStringList m_authoritiesInUse;
    QList<QPointer<QNetworkAccessManager>> m_watched;
};

// A model's route as filled in (not stored yet), for the length of its connection test.
class ScopedTrialRoute
{
public:
    ScopedTrialRoute(const QUrl &server, const NetworkRoutes::ForModel &settings)
    {
        NetworkRoutes::instance().setTrial(NetworkRoutes::originOf(server), settings);
    }
    ~ScopedTrialRoute() { NetworkRoutes::instance().setTrial(QString(), std::nullopt); }
    ScopedTrialRoute(const ScopedTrialRoute &) = delete;
    ScopedTrialRoute &operator=(const ScopedTrialRoute &) = delete;
};
