#pragma once

#include <QString>

#include <optional>

// Where the remote configuration lives. The build setting VELMORA_CONFIG_HOST names the
// host; when it is empty the host is the bundled configuration (the file: URL of the
// assets folder's "config" directory), so a first start works without network.
namespace ConfigUrls {

QString configHost();
// configHost() + "/brisvane/cfgmac.json": default of "downCfgUrl" and "downCfgUrlbackup".
QString defaultConfigUrl();
// configHost() + "/brisvane/models.json": default of "downModelsUrl" and "backupModelsUrl".
QString defaultModelsUrl();

// The build setting a remote value of `key` must stay with, for the keys whose value sends
// the password, the session, the relayed chats or the configuration somewhere (none for the
// others): the account backend, the verification page, the configuration host, the relay.
std::optional<QString> guardingUrl(const QString &key);
// Whether `url` is https and its host is the host of `buildUrl` or below the same
// registrable domain (account.example.com allows auth.example.com, not example.net).
bool staysWithService(const QString &url, const QString &buildUrl);

} // namespace ConfigUrls
