/*
 * Keeps the network settings between runs: load() and save() handle the global
 * NetworkRoutes::Global, and loadModel(), saveModel() and removeModel() handle one model's
 * ForModel. Each is split between preference keys and the secret store. A proxy's address is kept
 * through ProxyAddress::url(), which leaves the credentials out, while its user name and password
 * go to secret names built from the model id, with the empty id standing for the global proxy.
 * Reading parses the stored address again and fills in the secrets. Text that names no known mode
 * or route reads as System or Inherit.
 */
#include "core/network/NetworkSettings.h"

#include "core/platform/Logging.h"
#include "core/platform/SecretStore.h"
#include "core/settings/Prefs.h"

namespace {

// New keys, all optional (never written by the remote configuration: see kKeyPrefix).
const Pref<QString> prefMode{QStringLiteral("network_proxy_mode"), QStringLiteral("system")};
const Pref<QString> prefProxyUrl{QStringLiteral("network_proxy_url"), QString()}; // without credentials
const Pref<QString> prefNoProxy{QStringLiteral("network_no_proxy"), QString()};
const Pref<QString> prefCaFile{QStringLiteral("network_ca_file"), QString()};
// Each family takes a model id as its suffix, so every model has its own route, proxy address and
// certificate file key.
const PrefFamily<QString> prefModelRoute{QStringLiteral("network_route_"), QStringLiteral("inherit")};
const PrefFamily<QString> prefModelProxyUrl{QStringLiteral("network_proxy_url_"), QString()};
const PrefFamily<QString> prefModelCaFile{QStringLiteral("network_ca_file_"), QString()};

// The empty id gives the global proxy's name; any other id is appended after a dot, e.g. model
// "m1" gives "network.proxy.user.m1".
QString userSecret(const QString &modelId)
{
    return modelId.isEmpty() ? QStringLiteral("network.proxy.user") : QStringLiteral("network.proxy.user.") + modelId;
}

QString passwordSecret(const QString &modelId)
{
    return modelId.isEmpty() ? QStringLiteral("network.proxy.password")
                             : QStringLiteral("network.proxy.password.") + modelId;
}

// The stored address with its credentials from the secret store.
std::optional<ProxyAddress> storedProxy(const QString &url, const QString &modelId)
{
    // With no stored address there is no proxy at all, whatever credentials the secret store still
    // holds.
    if (url.isEmpty())
        return std::nullopt;
    std::optional<ProxyAddress> proxy = ProxyAddress::parse(url);
    if (!proxy)
        return std::nullopt;
    SecretStore &secrets = SecretStore::instance();
    // The user and password come from the secret store under this model's names, replacing
    // whatever the parsed text carried.
    proxy->user = secrets.value(userSecret(modelId));
    proxy->password = secrets.value(passwordSecret(modelId));
    // A non-empty password is handed to Logging::registerSecret on every load, just as it is on
    // every save.
    if (!proxy->password.isEmpty())
        Logging::registerSecret(proxy->password);
    return proxy;
}

void storeCredentials(const std::optional<ProxyAddress> &proxy, const QString &modelId)
{
    SecretStore &secrets = SecretStore::instance();
    // Credentials are kept only together with a user name. A user saved without a password removes
    // any older password, so it cannot pair with the new user.
    if (proxy && !proxy->user.isEmpty()) {
        secrets.setValue(userSecret(modelId), proxy->user);
        if (proxy->password.isEmpty())
            secrets.remove(passwordSecret(modelId));
        else {
            Logging::registerSecret(proxy->password);
            secrets.setValue(passwordSecret(modelId), proxy->password);
        }
    } else {
        // With no proxy or no user, both secrets go, so a later load finds no stale credentials.
        secrets.remove(userSecret(modelId));
        secrets.remove(passwordSecret(modelId));
    }
}

} // namespace

namespace NetworkSettings {

// System, and any value outside the three named ones, gives "system", the spelling load() reads
// back as System.
QString modeName(NetworkRoutes::Mode mode)
{
    switch (mode) {
    case NetworkRoutes::Mode::Manual:
        return QStringLiteral("manual");
    case NetworkRoutes::Mode::None:
        return QStringLiteral("none");
    case NetworkRoutes::Mode::System:
        break;
    }
    return QStringLiteral("system");
}

QString routeName(NetworkRoutes::ModelRoute route)
{
    switch (route) {
    case NetworkRoutes::ModelRoute::Manual:
        return QStringLiteral("manual");
    case NetworkRoutes::ModelRoute::Direct:
        return QStringLiteral("direct");
    case NetworkRoutes::ModelRoute::Inherit:
        break;
    }
    return QStringLiteral("inherit");
}

// Anything but "manual" or "none", including the default "system", reads as System. The manual
// proxy is loaded whatever the mode, so switching back to Manual finds it again.
NetworkRoutes::Global load()
{
    NetworkRoutes::Global global;
    const QString mode = prefMode.value();
    global.mode = mode == QLatin1String("manual") ? NetworkRoutes::Mode::Manual
                  : mode == QLatin1String("none") ? NetworkRoutes::Mode::None
                                                  : NetworkRoutes::Mode::System;
    global.manual = storedProxy(prefProxyUrl.value(), QString());
    global.bypass = prefNoProxy.value();
    global.caFile = prefCaFile.value();
    return global;
}

bool save(const NetworkRoutes::Global &global)
{
    storeCredentials(global.manual, QString());
    // Each later set sits to the left of `&& ok`, so every key is still written after one fails,
    // and the result is false if any set failed.
    bool ok = prefMode.set(modeName(global.mode));
    // The manual address is stored even when the mode is not Manual; its credentials already went
    // to the secret store above.
    ok = prefProxyUrl.set(global.manual ? global.manual->url() : QString()) && ok;
    // The no-proxy list and the certificate path are stored trimmed.
    ok = prefNoProxy.set(global.bypass.trimmed()) && ok;
    ok = prefCaFile.set(global.caFile.trimmed()) && ok;
    return ok;
}

NetworkRoutes::ForModel loadModel(const QString &modelId)
{
    NetworkRoutes::ForModel settings;
    const QString route = prefModelRoute(modelId).value();
    settings.route = route == QLatin1String("manual")   ? NetworkRoutes::ModelRoute::Manual
                     : route == QLatin1String("direct") ? NetworkRoutes::ModelRoute::Direct
                                                        : NetworkRoutes::ModelRoute::Inherit;
    settings.proxy = storedProxy(prefModelProxyUrl(modelId).value(), modelId);
    settings.caFile = prefModelCaFile(modelId).value();
    return settings;
}

bool saveModel(const QString &modelId, const NetworkRoutes::ForModel &settings)
{
    // A model that inherits and adds no certificate authority keeps nothing: its keys and secrets
    // are removed, and saving counts as success.
    if (settings.route == NetworkRoutes::ModelRoute::Inherit && settings.caFile.trimmed().isEmpty()) {
        removeModel(modelId);
        return true;
    }
    // Only a Manual route keeps a proxy. Example: Direct with caFile " ca.pem " stores route
    // "direct", removes the proxy address and both secrets, and stores "ca.pem".
    const std::optional<ProxyAddress> proxy =
        settings.route == NetworkRoutes::ModelRoute::Manual ? settings.proxy : std::nullopt;
    storeCredentials(proxy, modelId);
    bool ok = prefModelRoute(modelId).set(routeName(settings.route));
    if (proxy)
        ok = prefModelProxyUrl(modelId).set(proxy->url()) && ok;
    else
        prefModelProxyUrl(modelId).remove();
    // Removals do not affect the result; only a failed set makes it false.
    if (settings.caFile.trimmed().isEmpty())
        prefModelCaFile(modelId).remove();
    else
        ok = prefModelCaFile(modelId).set(settings.caFile.trimmed()) && ok;
    return ok;
}

void removeModel(const QString &modelId)
{
    // With all three keys and both secrets gone, the model reads back as Inherit with no proxy and
    // no certificate file.
    prefModelRoute(modelId).remove();
    prefModelProxyUrl(modelId).remove();
    prefModelCaFile(modelId).remove();
    storeCredentials(std::nullopt, modelId);
}

} // namespace NetworkSettings
