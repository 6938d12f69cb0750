/*
 * Keeps one live ToolServerClient per configured server name, made lazily by client() from the
 * registry's configuration with its secrets filled in, and remembered together with an identity of
 * that configuration. ready() and restart() go through client() and then drive the client;
 * stopAll() and the destructor stop every client still alive. When the registry reports a change,
 * registryChanged() compares each client's remembered identity with the current one and discards
 * clients whose server was removed, disabled or changed, so the next client() call builds a fresh
 * one. The elicitation handler is kept so that clients made later receive it too.
 */
#include "core/tools/ToolServerManager.h"

#include <QJsonArray>

namespace {

// The stored form plus the secret values: a changed header or key restarts the server too.
QJsonObject toolConfigIdentity(const ToolServerConfig &config)
{
    // Starting from the stored form makes every saved field count; disabledTools is dropped
    // because the client does not use it, so switching one tool keeps the running client.
    QJsonObject identity = config.toJson();
    identity.remove(QStringLiteral("disabledTools"));
    // Secret values go under prefixed keys, "h:" for headers and "e:" for environment, so a header
    // and a variable with the same name do not collide; header "Authorization" becomes
    // "h:Authorization".
    QJsonObject secrets;
    for (auto it = config.headers.cbegin(); it != config.headers.cend(); ++it)
        secrets.insert(QStringLiteral("h:") + it.key(), it.value());
    for (auto it = config.environment.cbegin(); it != config.environment.cend(); ++it)
        secrets.insert(QStringLiteral("e:") + it.key(), it.value());
    identity.insert(QStringLiteral("secrets"), secrets);
    return identity;
}

} // namespace

ToolServerManager::ToolServerManager(ToolServerRegistry *registry, QNetworkAccessManager *network, QObject *parent)
    : QObject(parent)
    , m_registry(registry)
    , m_network(network)
{
    // Every successful registry edit emits changed, so each add, rename, removal or switch is
    // checked against the running clients.
    connect(m_registry, &ToolServerRegistry::changed, this, &ToolServerManager::registryChanged);
}

ToolServerManager::~ToolServerManager()
{
    // Stops each client still alive when the manager goes away.
    stopAll();
}

ToolServerClient *ToolServerManager::client(const QString &name)
{
    // An entry whose client was already deleted reads as null through QPointer, and a new client
    // is then made in its place.
    if (ToolServerClient *existing = m_clients.value(name))
        return existing;
    if (!m_registry->contains(name))
        return nullptr;
    // Built from the configuration with the secret values filled in, so the client's headers and
    // environment carry the real tokens.
    const ToolServerConfig config = ToolServerRegistry::withSecrets(m_registry->server(name));
    if (!config.enabled)
        return nullptr;
    auto *client = new ToolServerClient(config, m_network, this);
    if (m_elicitationHandler)
        client->setElicitationHandler(m_elicitationHandler);
    // Both signals become serverChanged with the name captured here, so listeners need not know
    // the client.
    connect(client, &ToolServerClient::stateChanged, this, [this, name] { emit serverChanged(name); });
    connect(client, &ToolServerClient::toolsChanged, this, [this, name] { emit serverChanged(name); });
    m_clients.insert(name, client);
    // Remembered so registryChanged can tell whether this client still matches the registry.
    m_configOf.insert(name, toolConfigIdentity(config));
    return client;
}

QCoro::Task<ToolServerClient *> ToolServerManager::ready(const QString &name)
{
    // Held as QPointer because registryChanged may delete the client while start() is awaited; the
    // co_return then yields nullptr rather than a dangling pointer.
    QPointer<ToolServerClient> client = this->client(name);
    if (!client)
        co_return nullptr;
    co_await client->start();
    co_return client.data();
}

QCoro::Task<void> ToolServerManager::restart(const QString &name)
{
    // An unknown or disabled server gives no client, and nothing is restarted.
    QPointer<ToolServerClient> client = this->client(name);
    if (client)
        co_await client->restart();
}

void ToolServerManager::stopAll()
{
    for (const QPointer<ToolServerClient> &client : std::as_const(m_clients)) {
        if (client)
            client->stop();
    }
}

void ToolServerManager::setElicitationHandler(ToolServerClient::ElicitationHandler handler)
{
    m_elicitationHandler = std::move(handler);
    // The handler is stored first so clients that client() makes later also receive it.
    for (const QPointer<ToolServerClient> &client : std::as_const(m_clients)) {
        if (client)
            client->setElicitationHandler(m_elicitationHandler);
    }
}

void ToolServerManager::registryChanged()
{
    // A copy of the keys, since entries are removed from m_clients inside the loop.
    const QStringList names = m_clients.keys();
    for (const QString &name : names) {
        QPointer<ToolServerClient> client = m_clients.value(name);
        const bool known = m_registry->contains(name);
        // An unknown server gets a default configuration, which is never compared because known is
        // false.
        const ToolServerConfig config =
            known ? ToolServerRegistry::withSecrets(m_registry->server(name)) : ToolServerConfig{};
        if (known && config.enabled && toolConfigIdentity(config) == m_configOf.value(name))
            continue; // only its tool switches changed, which the client does not hold
        m_clients.remove(name);
        m_configOf.remove(name);
        if (client) {
            client->stop();
            // deleteLater defers deletion to the event loop; a ready() still awaiting this client
            // then sees it cleared through its QPointer.
            client->deleteLater();
        }
        emit serverChanged(name);
    }
    // Emitted once after the loop even when no client was affected, so lists also refresh for
    // newly added servers.
    emit serversChanged();
}
