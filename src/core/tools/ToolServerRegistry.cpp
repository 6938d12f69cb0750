/*
 * Holds the configured tool servers in memory, reads them from and writes them to one JSON file,
 * and keeps header and environment values in the SecretStore under names built by secretName. Each
 * mutating call edits m_servers, calls save(), restores the previous list when saving fails, and
 * only then touches secrets and emits changed. load() marks the file damaged when it cannot be
 * read or parsed; the next save() copies that file to a ".bad" sibling before overwriting it.
 */
#include "core/tools/ToolServerRegistry.h"

#include "core/platform/PrivateFiles.h"
#include "core/platform/SecretStore.h"
#include "core/settings/PreferenceStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <stdexcept>

namespace {
// Files over 4 MiB are refused as damaged in load(), and read() never takes more than this.
constexpr qint64 kMaxRegistryBytes = 4 * 1024 * 1024;
}

ToolServerRegistry::ToolServerRegistry(QString filePath, QObject *parent)
    : QObject(parent)
    , m_filePath(std::move(filePath))
{
}

QString ToolServerRegistry::defaultPath()
{
    return QDir(PreferenceStore::defaultDirectory()).filePath(QStringLiteral("tool-servers.json"));
}

QString ToolServerRegistry::secretName(const QString &server, const QString &kind, const QString &key)
{
    // Server "search", kind "header", key "Authorization" gives
    // "tool-server/search/header/Authorization"; dropSecrets relies on the shared
    // "tool-server/NAME/" prefix.
    return QStringLiteral("tool-server/%1/%2/%3").arg(server, kind, key);
}

bool ToolServerRegistry::load()
{
    // State is reset first, so a failed load leaves no servers from an earlier load.
    m_servers.clear();
    m_loadError.clear();
    m_damaged = false;
    const QFileInfo info(m_filePath);
    // A missing file is not an error: the registry is empty and not damaged.
    if (!info.exists())
        return true;
    QFile file(m_filePath);
    // A symbolic link, a directory, a file over the cap or one that cannot be opened counts as
    // damaged, which makes the next save keep a ".bad" copy.
    if (info.isSymLink() || !info.isFile() || info.size() > kMaxRegistryBytes || !file.open(QIODevice::ReadOnly)) {
        m_loadError = QStringLiteral("cannot read %1").arg(m_filePath);
        m_damaged = true;
        return false;
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(file.read(kMaxRegistryBytes), &parseError);
    // Anything but a top-level object, a parse failure included, marks the file damaged; an object
    // without a "servers" array just yields no servers.
    if (!document.isObject()) {
        m_loadError = QStringLiteral("%1 is damaged: %2").arg(m_filePath, parseError.errorString());
        m_damaged = true;
        return false;
    }
    for (const QJsonValue &value : document.object().value(QLatin1String("servers")).toArray()) {
        ToolServerConfig config = ToolServerConfig::fromJson(value.toObject());
        // Entries with an invalid name are skipped, and of duplicate names the first one wins.
        if (ToolServerConfig::isValidName(config.name) && !contains(config.name))
            m_servers << config;
    }
    return true;
}

bool ToolServerRegistry::contains(const QString &name) const
{
    for (const ToolServerConfig &config : m_servers)
        if (config.name == name)
            return true;
    return false;
}

ToolServerConfig ToolServerRegistry::server(const QString &name) const
{
    for (const ToolServerConfig &config : m_servers)
        if (config.name == name)
            return config;
    return {};
}

ToolServerConfig ToolServerRegistry::withSecrets(ToolServerConfig config)
{
    SecretStore &secrets = SecretStore::instance();
    // Each header and environment key keeps its name and takes the value stored under its secret
    // name.
    for (auto it = config.headers.begin(); it != config.headers.end(); ++it)
        it.value() = secrets.value(secretName(config.name, QStringLiteral("header"), it.key()));
    for (auto it = config.environment.begin(); it != config.environment.end(); ++it)
        it.value() = secrets.value(secretName(config.name, QStringLiteral("env"), it.key()));
    return config;
}

void ToolServerRegistry::storeSecrets(const ToolServerConfig &config)
{
    SecretStore &secrets = SecretStore::instance();
    // Stores the values the given configuration holds, so callers pass it with the real secret
    // values.
    for (auto it = config.headers.cbegin(); it != config.headers.cend(); ++it)
        secrets.setValue(secretName(config.name, QStringLiteral("header"), it.key()), it.value());
    for (auto it = config.environment.cbegin(); it != config.environment.cend(); ++it)
        secrets.setValue(secretName(config.name, QStringLiteral("env"), it.key()), it.value());
}

void ToolServerRegistry::dropSecrets(const QString &name)
{
    SecretStore &secrets = SecretStore::instance();
    // The trailing slash keeps a server named "a" from removing the secrets of a server named
    // "ab".
    const QString prefix = QStringLiteral("tool-server/%1/").arg(name);
    for (const QString &key : secrets.names())
        if (key.startsWith(prefix))
            secrets.remove(key);
}

bool ToolServerRegistry::put(const ToolServerConfig &config, QString *error, const QString &previousName)
{
    // Validation comes before any change, so an invalid configuration leaves the list and the file
    // untouched.
    const QString problem = config.problem();
    if (!problem.isEmpty()) {
        if (error)
            *error = problem;
        return false;
    }
    // Without previousName this is a plain add-or-replace under config.name; with it, the entry
    // named previousName is replaced and so renamed.
    const QString replaced = previousName.isEmpty() ? config.name : previousName;
    // Snapshot for rollback if writing the file fails.
    const QList<ToolServerConfig> before = m_servers;
    // A rename onto another server's name replaces that server.
    if (replaced != config.name)
        m_servers.removeIf([&](const ToolServerConfig &c) { return c.name == config.name; });
    bool found = false;
    for (ToolServerConfig &existing : m_servers) {
        if (existing.name == replaced) {
            existing = config;
            found = true;
            break;
        }
    }
    // No entry matched: the configuration is appended as a new server.
    if (!found)
        m_servers << config;
    if (!save(error)) {
        m_servers = before;
        return false;
    }
    // Secrets change only after the file is written. All secrets of the old name, and on a rename
    // of the new one, are dropped before the current ones are stored, so a header or variable no
    // longer in config loses its value. Renaming "a" to "b" drops "tool-server/a/…" and
    // "tool-server/b/…", then stores config's values under "b".
    dropSecrets(replaced);
    if (replaced != config.name)
        dropSecrets(config.name);
    storeSecrets(config);
    emit changed();
    return true;
}

bool ToolServerRegistry::remove(const QString &name, QString *error)
{
    const QList<ToolServerConfig> before = m_servers;
    // removeIf returns the count removed; zero means no such server, reported without touching the
    // file.
    if (m_servers.removeIf([&](const ToolServerConfig &c) { return c.name == name; }) == 0) {
        if (error)
            *error = QStringLiteral("no tool server is named \"%1\"").arg(name);
        return false;
    }
    if (!save(error)) {
        m_servers = before;
        return false;
    }
    // Secrets are dropped only once the file no longer names the server.
    dropSecrets(name);
    emit changed();
    return true;
}

bool ToolServerRegistry::setEnabled(const QString &name, bool enabled, QString *error)
{
    for (ToolServerConfig &config : m_servers) {
        if (config.name == name) {
            config.enabled = enabled;
            if (!save(error)) {
                // On a failed save the flag is flipped back, keeping memory in line with the file.
                config.enabled = !enabled;
                return false;
            }
            emit changed();
            return true;
        }
    }
    if (error)
        *error = QStringLiteral("no tool server is named \"%1\"").arg(name);
    return false;
}

bool ToolServerRegistry::setToolEnabled(const QString &name, const QString &tool, bool enabled, QString *error)
{
    for (ToolServerConfig &config : m_servers) {
        if (config.name != name)
            continue;
        const QStringList before = config.disabledTools;
        // Removing before appending keeps the list free of duplicates: disabling an already
        // disabled tool leaves one entry, and enabling removes every copy.
        config.disabledTools.removeAll(tool);
        if (!enabled)
            config.disabledTools << tool;
        if (!save(error)) {
            config.disabledTools = before;
            return false;
        }
        emit changed();
        return true;
    }
    if (error)
        *error = QStringLiteral("no tool server is named \"%1\"").arg(name);
    return false;
}

QStringList ToolServerRegistry::importMcpJson(const QByteArray &text, QStringList *skipped)
{
    // Parsing may throw before anything changes; unusable entries only land in skipped.
    const QList<ToolServerConfig> parsed = ToolServerConfig::parseMcpJson(text, skipped);
    const QList<ToolServerConfig> before = m_servers;
    QStringList names;
    for (const ToolServerConfig &config : parsed) {
        // An imported name replaces any server of that name, whether it was there before or came
        // earlier in this same import.
        m_servers.removeIf([&](const ToolServerConfig &c) { return c.name == config.name; });
        m_servers << config;
        names << config.name;
    }
    // Nothing usable was parsed: no save, no signal, an empty list.
    if (parsed.isEmpty())
        return names;
    QString error;
    if (!save(&error)) {
        m_servers = before;
        // The list is restored before throwing, so memory matches the file on disk.
        throw std::runtime_error(error.toStdString());
    }
    for (const ToolServerConfig &config : parsed) {
        // Each imported server's secrets are replaced wholesale by those in the imported text.
        dropSecrets(config.name);
        storeSecrets(config);
    }
    emit changed();
    return names;
}

bool ToolServerRegistry::save(QString *error)
{
    const QFileInfo info(m_filePath);
    if (!PrivateFiles::makeFolder(info.absolutePath())) {
        if (error)
            *error = QStringLiteral("cannot create the folder %1").arg(info.absolutePath());
        return false;
    }
    // Only after a failed load and only while the file is still there; if the copy fails nothing
    // is written, so the unreadable file is not overwritten without a backup.
    if (m_damaged && info.exists()) {
        // Never lose what the user had: the unreadable file is kept beside ours.
        const QString backup = m_filePath + QStringLiteral(".bad");
        // Removed first because QFile::copy does not overwrite an existing file.
        QFile::remove(backup);
        if (!QFile::copy(m_filePath, backup)) {
            if (error)
                *error = QStringLiteral("cannot keep a copy of the damaged file as %1").arg(backup);
            return false;
        }
    }
    QJsonArray servers;
    for (const ToolServerConfig &config : std::as_const(m_servers))
        servers.append(config.toJson());
    // The document is {"version": 1, "servers": [...]} with each configuration's stored form,
    // which holds no secret values.
    const QByteArray data =
        QJsonDocument(QJsonObject{{QStringLiteral("version"), 1}, {QStringLiteral("servers"), servers}}).toJson();
    PrivateFiles::createFile(m_filePath);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failure
    // midway leaves the previous file in place.
    QSaveFile file(m_filePath);
    // A short write also counts as failure; without commit QSaveFile discards its temporary file.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(m_filePath, file.errorString());
        return false;
    }
    PrivateFiles::restrictFile(m_filePath);
    // A successful write clears the damaged state, so later saves make no new backup.
    m_damaged = false;
    m_loadError.clear();
    return true;
}
