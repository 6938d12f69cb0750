#pragma once

#include "core/tools/ToolServerClient.h"
#include "core/tools/ToolServerRegistry.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>

// The live side of the registry: one client per enabled server, made when the server is
// first needed and started off the UI thread's critical path (the child process and the
// network are asynchronous). A change to a server's configuration stops its client; the
// next need starts the new one. Consumers (the Tools page, the CLI, chats) reach servers
// only through here.
class ToolServerManager : public QObject
{
    Q_OBJECT
public:
    ToolServerManager(ToolServerRegistry *registry, QNetworkAccessManager *network, QObject *parent = nullptr);
    ~ToolServerManager() override;

    ToolServerRegistry *registry() const { return m_registry; }
    // The client of an enabled server, made if needed but not started; nullptr when the
    // server is unknown or disabled.
    ToolServerClient *client(const QString &name);
    // The existing client, without making one.
    ToolServerClient *existingClient(const QString &name) const { return m_clients.value(name); }
    // Starts the server if needed and waits; nullptr when unknown or disabled. The client
    // comes back failed when it could not start.
    QCoro::Task<ToolServerClient *> ready(const QString &name);
    QCoro::Task<void> restart(const QString &name);
    void stopAll();

    // Given to every client: how forms from servers are answered.
    void setElicitationHandler(ToolServerClient::ElicitationHandler handler);

signals:
    void serverChanged(const QString &name);
    void serversChanged();

private:
    void registryChanged();

    ToolServerRegistry *m_registry;
    QNetworkAccessManager *m_network;
    QHash<QString, QPointer<ToolServerClient>> m_clients;
    QHash<QString, QJsonObject> m_configOf; // what each client was made from
    ToolServerClient::ElicitationHandler m_elicitationHandler;
};
