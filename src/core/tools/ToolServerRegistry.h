#pragma once

#include "core/tools/ToolServerConfig.h"

#include <QList>
#include <QObject>
#include <QString>

// The configured tool servers: our own file "tool-servers.json" in the configuration
// folder, written whole and atomically, readable by the owner only. Header and
// environment values live in the SecretStore under "tool-server/NAME/…"; the file names
// them only. A file we cannot read is kept: the next save first copies it aside.
class ToolServerRegistry : public QObject
{
    Q_OBJECT
public:
    explicit ToolServerRegistry(QString filePath, QObject *parent = nullptr);
    static QString defaultPath();

    // Reads the file (missing: no servers). False when it could not be read.
    bool load();
    QString filePath() const { return m_filePath; }
    QString loadError() const { return m_loadError; }

    // Configurations without secret values (names only); withSecrets fills them in.
    QList<ToolServerConfig> servers() const { return m_servers; }
    bool contains(const QString &name) const;
    ToolServerConfig server(const QString &name) const;
    static ToolServerConfig withSecrets(ToolServerConfig config);

    // Adds or replaces (by name; `previousName` renames). Stores the secret values of
    // `config` and drops those the server no longer has. False with `error` on failure.
    bool put(const ToolServerConfig &config, QString *error = nullptr, const QString &previousName = QString());
    bool remove(const QString &name, QString *error = nullptr);
    bool setEnabled(const QString &name, bool enabled, QString *error = nullptr);
    bool setToolEnabled(const QString &name, const QString &tool, bool enabled, QString *error = nullptr);
    // Imports an mcp.json text: every server enabled, a name present already replaced.
    // Answers the names imported; throws std::runtime_error when the text is unusable.
    QStringList importMcpJson(const QByteArray &text, QStringList *skipped = nullptr);

    static QString secretName(const QString &server, const QString &kind, const QString &key);

signals:
    void changed();

private:
    bool save(QString *error);
    void storeSecrets(const ToolServerConfig &config);
    void dropSecrets(const QString &name);

    QString m_filePath;
    QList<ToolServerConfig> m_servers;
    QString m_loadError;
    bool m_damaged = false;
};
