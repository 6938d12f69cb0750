#pragma once

#include "core/network/NetworkRoutes.h"

#include <QString>

// Where the network settings are kept: the preference file for the mode, the proxy's
// address (without credentials), the no-proxy list and certificate files; the secret store
// for a proxy's user name and password. New keys only, all optional: a preference file
// without them means System mode, as before.
namespace NetworkSettings {

// Every key begins with it; the remote configuration never writes such a key (it must not
// route the user's traffic or add to the trusted authorities).
inline const QString kKeyPrefix = QStringLiteral("network_");

NetworkRoutes::Global load();
bool save(const NetworkRoutes::Global &global);

NetworkRoutes::ForModel loadModel(const QString &modelId);
bool saveModel(const QString &modelId, const NetworkRoutes::ForModel &settings);
void removeModel(const QString &modelId);

QString modeName(NetworkRoutes::Mode mode);
QString routeName(NetworkRoutes::ModelRoute route);

} // namespace NetworkSettings
