#pragma once

#include <QString>

// Where the remote configuration lives. The build setting VELMORA_CONFIG_HOST names the
// host; when it is empty the host is the bundled configuration (the file: URL of the
// assets folder's "config" directory), so a first start works without network.
namespace ConfigUrls {

QString configHost();
// configHost() + "/brisvane/cfgmac.json": default of "downCfgUrl" and "downCfgUrlbackup".
QString defaultConfigUrl();
// configHost() + "/brisvane/models.json": default of "downModelsUrl" and "backupModelsUrl".
QString defaultModelsUrl();

} // namespace ConfigUrls
