/*
 * Decides for every request which proxy it goes through and which certificate authorities it
 * trusts, from one instance whose state is guarded by a mutex. The installed proxy factory calls
 * routeFor, which checks in order: local hosts, bypass rules, a one-call override, a per-model
 * rule keyed by origin, and the global mode. The last step falls back to environment variables,
 * then the desktop proxy. Each setter except setTrial and the test setters ends in routesChanged,
 * which rebuilds the default TLS trust from the global and one-call CA files. It also clears the
 * watched managers' connection caches when the set of CA files changes, while prepare adds a
 * model's own CA file to a single request.
 */
#include "core/network/NetworkRoutes.h"

#include "core/catalogue/AIModel.h"
#include "core/i18n/TranslationController.h"
#include "core/network/NetworkSettings.h"
#include "core/platform/Logging.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>

namespace {

Q_LOGGING_CATEGORY(lcNetwork, "velmora.network")

constexpr qint64 kMaxCaFileBytes = 1024 * 1024;

// Qt asks the application's factory for every request of every manager.
class RoutesFactory : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        // A listening socket or a datagram never goes through a proxy.
        if (query.queryType() == QNetworkProxyQuery::TcpServer || query.queryType() == QNetworkProxyQuery::UdpSocket)
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        QUrl url = query.url();
        // Socket queries have no URL, so one is built from the peer's host and port; https is
        // assumed, and a port of -1 later defaults to 443.
        if (url.isEmpty()) {
            // Plain sockets: no scheme, only a host and port.
            url.setScheme(QStringLiteral("https"));
            url.setHost(query.peerHostName());
            url.setPort(query.peerPort());
        }
        return {NetworkRoutes::instance().proxyFor(url)};
    }
};

// The first of the variables that is set, whatever its case (lower case first, as curl).
QString firstSet(const QProcessEnvironment &env, std::initializer_list<const char *> names)
{
    // Example: for "http_proxy" the order is http_proxy, then HTTP_PROXY, and the next name only
    // after both are empty; a value of only white space counts as unset.
    for (const char *name : names) {
        const QString lower = QString::fromLatin1(name).toLower();
        const QString upper = QString::fromLatin1(name).toUpper();
        for (const QString &key : {lower, upper}) {
            const QString value = env.value(key).trimmed();
            if (!value.isEmpty())
                return value;
        }
    }
    return QString();
}

// Read once: the system's store is a few hundred certificates.
const QList<QSslCertificate> &systemAuthorities()
{
    static const QList<QSslCertificate> authorities = QSslConfiguration::systemCaCertificates();
    return authorities;
}

int defaultPort(const QUrl &url)
{
    // An explicit port wins; otherwise the port is 80 for http and 443 for any other scheme.
    return url.port(url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 ? 80 : 443);
}

} // namespace

NetworkRoutes &NetworkRoutes::instance()
{
    // Function-local static, so there is one instance, built on first use.
    static NetworkRoutes routes;
    return routes;
}

QString NetworkRoutes::originOf(const QUrl &url)
{
    return url.scheme().toLower() + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') +
           QString::number(defaultPort(url));
}

namespace {

// The process's environment, read once: it does not change while the program runs.
const QProcessEnvironment &processEnvironment()
{
    static const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    return environment;
}

} // namespace

BypassRules NetworkRoutes::bypassRules() const
{
    // A test environment, when set, replaces the process environment entirely.
    const QProcessEnvironment env = m_environment.value_or(processEnvironment());
    // The environment's no_proxy and the saved bypass list are joined, so entries from both apply;
    // an empty side leaves an empty entry, which the split skips.
    return BypassRules(firstSet(env, {"no_proxy"}) + QLatin1Char(',') + m_global.bypass);
}

QNetworkProxy NetworkRoutes::systemProxyFor(const QUrl &url) const
{
    const QProcessEnvironment env = m_environment.value_or(processEnvironment());
    // Plain http reads http_proxy, and any other scheme reads https_proxy, including the https
    // assumed for sockets; both fall back to all_proxy.
    const bool plainHttp = url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
    QString value =
        plainHttp ? firstSet(env, {"http_proxy", "all_proxy"}) : firstSet(env, {"https_proxy", "all_proxy"});
    if (!value.isEmpty()) {
        // "host:port" without a scheme means an HTTP proxy, as other programs read it.
        if (!value.contains(QLatin1String("://")))
            value.prepend(QStringLiteral("http://"));
        // A variable that does not parse sends the request direct instead of falling through to
        // the desktop settings.
        if (const std::optional<ProxyAddress> proxy = ProxyAddress::parse(value))
            return proxy->toProxy();
        Logging::line(lcNetwork, QStringLiteral("Ignored an unreadable proxy variable in the environment"));
        return QNetworkProxy(QNetworkProxy::NoProxy);
    }
    if (m_environment) // tests: the environment alone
        return QNetworkProxy(QNetworkProxy::NoProxy);
    // Only HTTP and SOCKS5 proxies from the desktop are used; other types are skipped, and if none
    // is left the route is direct.
    const QList<QNetworkProxy> desktop = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
    for (const QNetworkProxy &proxy : desktop)
        if (proxy.type() == QNetworkProxy::HttpProxy || proxy.type() == QNetworkProxy::Socks5Proxy)
            return proxy;
    return QNetworkProxy(QNetworkProxy::NoProxy);
}

// Reads shared state without locking, and its callers, routeFor and prepare, hold m_mutex. A trial
// setting for the same origin takes precedence over the stored model rules.
std::optional<NetworkRoutes::ForModel> NetworkRoutes::modelRuleFor(const QUrl &url) const
{
    const QString origin = originOf(url);
    if (m_trial && origin == m_trialOrigin)
        return m_trial;
    const auto model = m_models.constFind(origin);
    if (model == m_models.cend())
        return std::nullopt;
    return *model;
}

void NetworkRoutes::setTrial(const QString &origin, std::optional<ForModel> settings)
{
    // Passing std::nullopt ends the trial. Only routeFor and prepare read the trial, and neither
    // default trust nor the cache key depends on it, so no routesChanged follows.
    QMutexLocker lock(&m_mutex);
    m_trialOrigin = origin;
    m_trial = std::move(settings);
}

NetworkRoutes::Route NetworkRoutes::routeFor(const QUrl &url) const
{
    // The order of the checks sets precedence: local and bypassed hosts go direct even under a
    // one-call proxy, and a one-call setting beats model and global rules.
    QMutexLocker lock(&m_mutex);
    const QString host = url.host();
    const int port = defaultPort(url);
    if (m_localDirect && BypassRules::isLocal(host))
        return {QNetworkProxy(QNetworkProxy::NoProxy), Why::Local};
    if (bypassRules().matches(host, port))
        return {QNetworkProxy(QNetworkProxy::NoProxy), Why::Bypassed};
    // When both are set, the direct one-call setting wins over the one-call proxy.
    if (m_oneCallDirect)
        return {QNetworkProxy(QNetworkProxy::NoProxy), Why::OneCall};
    if (m_oneCallProxy)
        return {m_oneCallProxy->toProxy(), Why::OneCall};
    if (const std::optional<ForModel> model = modelRuleFor(url)) {
        if (model->route == ModelRoute::Direct)
            return {QNetworkProxy(QNetworkProxy::NoProxy), Why::Model};
        // A Manual model rule without a parsed proxy, like an Inherit rule, falls through to the
        // global mode.
        if (model->route == ModelRoute::Manual && model->proxy)
            return {model->proxy->toProxy(), Why::Model};
    }
    switch (m_global.mode) {
    case Mode::None:
        return {QNetworkProxy(QNetworkProxy::NoProxy), Why::Global};
    case Mode::Manual:
        if (m_global.manual)
            return {m_global.manual->toProxy(), Why::Global};
        // Manual mode without a readable address goes direct rather than to the system proxy.
        return {QNetworkProxy(QNetworkProxy::NoProxy), Why::Global};
    case Mode::System:
        break;
    }
    return {systemProxyFor(url), Why::SystemProxy};
}

QString NetworkRoutes::address(const QNetworkProxy &proxy)
{
    // IPv6 proxy hosts get brackets so the port stays separate: "::1" with 8080 gives
    // "[::1]:8080".
    const QString host = proxy.hostName().contains(QLatin1Char(':'))
                             ? QLatin1Char('[') + proxy.hostName() + QLatin1Char(']')
                             : proxy.hostName();
    return host + QLatin1Char(':') + QString::number(proxy.port());
}

QString NetworkRoutes::describe(const Route &route)
{
    // Local and bypassed direct routes get their own wording; one-call, model and global direct
    // routes share the plain one.
    if (route.direct()) {
        switch (route.why) {
        case Why::Local:
            return trText(QStringLiteral("settings.network.route.direct_local"));
        case Why::Bypassed:
            return trText(QStringLiteral("settings.network.route.direct_bypass"));
        default:
            return trText(QStringLiteral("settings.network.route.direct"));
        }
    }
    // Any proxy that is not SOCKS5 is described as an HTTP proxy.
    return trText(route.proxy.type() == QNetworkProxy::Socks5Proxy
                      ? QStringLiteral("settings.network.route.socks_proxy")
                      : QStringLiteral("settings.network.route.http_proxy"),
                  {{QStringLiteral("address"), address(route.proxy)}});
}

QString NetworkRoutes::describe(const QUrl &url) const
{
    return describe(routeFor(url));
}

void NetworkRoutes::setGlobal(const Global &global)
{
    {
        QMutexLocker lock(&m_mutex);
        m_global = global;
    }
    // routesChanged runs after the lock is released, because it and applyDefaultTrust lock m_mutex
    // themselves.
    if (global.manual && !global.manual->password.isEmpty())
        Logging::registerSecret(global.manual->password);
    routesChanged();
}

NetworkRoutes::Global NetworkRoutes::global() const
{
    QMutexLocker lock(&m_mutex);
    return m_global;
}

void NetworkRoutes::setModelRules(const QHash<QString, ForModel> &byOrigin)
{
    {
        QMutexLocker lock(&m_mutex);
        m_models = byOrigin;
    }
    routesChanged();
}

void NetworkRoutes::setOneCall(std::optional<ProxyAddress> proxy, bool direct)
{
    if (proxy && !proxy->password.isEmpty())
        Logging::registerSecret(proxy->password);
    {
        QMutexLocker lock(&m_mutex);
        m_oneCallProxy = std::move(proxy);
        m_oneCallDirect = direct;
    }
    routesChanged();
}

void NetworkRoutes::setOneCallCaFile(const QString &path)
{
    {
        QMutexLocker lock(&m_mutex);
        m_oneCallCaFile = path;
    }
    routesChanged();
}

void NetworkRoutes::reloadFromSettings()
{
    QHash<QString, ForModel> byOrigin;
    // Only custom models that set a route or a CA file get a rule; when several models share an
    // origin, the first one listed keeps it and the later ones are ignored.
    for (const AIModel &model : AIModel::getCustomModels()) {
        const ForModel settings = NetworkSettings::loadModel(model.id());
        if (settings.route == ModelRoute::Inherit && settings.caFile.isEmpty())
            continue;
        const QString origin = originOf(QUrl(model.baseUrl()));
        if (!byOrigin.contains(origin))
            byOrigin.insert(origin, settings);
    }
    {
        QMutexLocker lock(&m_mutex);
        // Global settings and model rules are replaced together under one lock, so routeFor never
        // sees one updated without the other.
        m_global = NetworkSettings::load();
        m_models = byOrigin;
    }
    routesChanged();
}

void NetworkRoutes::install()
{
    // Repeated calls do nothing. The default TLS configuration is saved before any change, so
    // applyDefaultTrust always rebuilds from it rather than adding to its own earlier result; Qt
    // takes ownership of the factory.
    if (m_installed)
        return;
    m_installed = true;
    m_originalTrust = QSslConfiguration::defaultConfiguration();
    QNetworkProxyFactory::setApplicationProxyFactory(new RoutesFactory);
    applyDefaultTrust();
}

void NetworkRoutes::watch(QNetworkAccessManager *manager)
{
    // Deleted managers leave null pointers in the list, and these are dropped before the duplicate
    // check.
    m_watched.removeAll(nullptr);
    if (!manager || m_watched.contains(manager))
        return;
    m_watched.append(manager);
    // Asked directly, the decision is all ours (the application's factory is skipped by Qt
    // for loopback hosts; ours sends them direct too, but tests can say otherwise).
    manager->setProxyFactory(new RoutesFactory);
    // The reason a certificate was refused, for the failure's cause; the errors are never ignored.
    connect(manager, &QNetworkAccessManager::sslErrors, manager,
            [](QNetworkReply *reply, const QList<QSslError> &errors) {
                // Only the first error's code is recorded on the reply, as an int under
                // kTlsErrorProperty.
                if (!errors.isEmpty())
                    reply->setProperty(kTlsErrorProperty, int(errors.first().error()));
            });
}

void NetworkRoutes::routesChanged()
{
    // Open connections need no flush for a new proxy (Qt keys them by proxy, so a new route
    // opens its own), but one opened under other trust would keep it: those go when the
    // authorities change (rare, and it may break off a reply that is streaming).
    applyDefaultTrust();
    // The key lists every CA file in use, with model files prefixed by their origin.
    QStringList authorities;
    {
        QMutexLocker lock(&m_mutex);
        authorities = {m_global.caFile, m_oneCallCaFile};
        for (auto it = m_models.cbegin(); it != m_models.cend(); ++it)
            authorities << it.key() + QLatin1Char('=') + it->caFile;
    }
    // Sorted because QHash iteration order is unspecified, so an unchanged set still compares
    // equal.
    authorities.sort();
    // Caches are cleared only when this list differs from the previous one, so a change of proxy
    // alone keeps open connections.
    if (authorities != m_authoritiesInUse) {
        m_authoritiesInUse = authorities;
        m_watched.removeAll(nullptr);
        for (const QPointer<QNetworkAccessManager> &manager : std::as_const(m_watched))
            manager->clearConnectionCache();
    }
    // Emitted on every call, whether or not anything changed.
    emit changed();
}

// The global authority (and the command line's) joins the system's for every request.
void NetworkRoutes::applyDefaultTrust()
{
    // Before install, or when no original configuration was captured, the process default is left
    // untouched.
    if (!m_installed || !m_originalTrust)
        return;
    QStringList files;
    {
        QMutexLocker lock(&m_mutex);
        files = {m_global.caFile, m_oneCallCaFile};
    }
    QList<QSslCertificate> extra;
    for (const QString &file : files) {
        if (file.trimmed().isEmpty())
            continue;
        QString error;
        const QList<QSslCertificate> read = readCaFile(file.trimmed(), &error);
        // An unreadable file is logged with its translated reason and skipped, while the other
        // file still applies.
        if (read.isEmpty())
            Logging::line(lcNetwork, QStringLiteral("Certificate authority file not used: ") + trText(error));
        extra += read;
    }
    {
        QMutexLocker lock(&m_mutex);
        // Kept for prepare: a per-request CA list replaces the default one, so the global files
        // have to be added back there.
        m_globalAuthorities = extra;
    }
    QSslConfiguration trust = *m_originalTrust;
    // With no extra file the original configuration is restored unchanged, which also undoes an
    // earlier addition.
    if (!extra.isEmpty())
        trust.setCaCertificates(systemAuthorities() + extra);
    QSslConfiguration::setDefaultConfiguration(trust);
}

void NetworkRoutes::prepare(QNetworkRequest &request) const
{
    QString file;
    QList<QSslCertificate> global;
    {
        QMutexLocker lock(&m_mutex);
        const std::optional<ForModel> model = modelRuleFor(request.url());
        // A request whose origin has no model CA file keeps the default trust, which already
        // includes the global files.
        if (!model || model->caFile.trimmed().isEmpty())
            return;
        file = model->caFile.trimmed();
        global = m_globalAuthorities;
    }
    // The model's file is read outside the lock, on every call; if it cannot be used, the
    // request's trust is left untouched.
    const QList<QSslCertificate> extra = readCaFile(file);
    if (extra.isEmpty())
        return;
    QSslConfiguration conf = request.sslConfiguration();
    conf.setCaCertificates(systemAuthorities() + global + extra);
    request.setSslConfiguration(conf);
}

QList<QSslCertificate> NetworkRoutes::readCaFile(const QString &path, QString *error)
{
    // Each refusal returns an empty list and, when asked, sets a translation key naming the
    // reason.
    auto refuse = [error](const char *key) {
        if (error)
            *error = QString::fromLatin1(key);
        return QList<QSslCertificate>();
    };
    const QFileInfo info(path);
    if (!info.exists())
        return refuse("settings.network.ca_error.missing");
    // Directories and files over 1 MiB are refused with the same key as content that is not PEM.
    if (!info.isFile() || info.size() > kMaxCaFileBytes)
        return refuse("settings.network.ca_error.not_pem");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse("settings.network.ca_error.unreadable");
    // Only PEM is accepted; a DER file yields no certificates and is refused.
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.read(kMaxCaFileBytes), QSsl::Pem);
    if (certificates.isEmpty())
        return refuse("settings.network.ca_error.not_pem");
    return certificates;
}

void NetworkRoutes::setEnvironmentForTesting(const QProcessEnvironment &environment)
{
    QMutexLocker lock(&m_mutex);
    // Once set, systemProxyFor reads only this environment and never consults the desktop proxy.
    m_environment = environment;
}

void NetworkRoutes::setLocalDirectForTesting(bool on)
{
    QMutexLocker lock(&m_mutex);
    m_localDirect = on;
}

void NetworkRoutes::resetForTesting()
{
    {
        QMutexLocker lock(&m_mutex);
        // Clears every override and the test environment and turns local-direct back on.
        // routesChanged then rebuilds trust and clears the caches if CA files had been set.
        m_global = Global();
        m_models.clear();
        m_trial.reset();
        m_oneCallProxy.reset();
        m_oneCallDirect = false;
        m_oneCallCaFile.clear();
        m_environment.reset();
        m_localDirect = true;
    }
    routesChanged();
}
