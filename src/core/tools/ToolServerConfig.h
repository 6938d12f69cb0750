#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

// One configured tool server as the user set it up. Header and environment values are
// secrets (tokens, API keys): the registry keeps them in the SecretStore and only their
// names in its file.
struct ToolServerConfig
{
    enum class Transport
    {
        Stdio,
        StreamableHttp,
        LegacySse,
    };

    QString name;
    Transport transport = Transport::Stdio;
    QString command;
    QStringList arguments;
    QMap<QString, QString> environment;
    QString workingDirectory;
    QString url;
    QMap<QString, QString> headers;
    bool enabled = true;
    int timeoutSeconds = kDefaultTimeoutSeconds;
    QStringList disabledTools;
    bool allowSampling = false;

    static constexpr int kDefaultTimeoutSeconds = 60;

    bool isHttp() const { return transport != Transport::Stdio; }
    bool toolEnabled(const QString &tool) const { return !disabledTools.contains(tool); }
    static QString transportName(Transport transport);
    static bool transportFromName(const QString &name, Transport &transport);

    // A name may hold letters, digits, "-", "_", "." and spaces, 1 to 64 characters.
    static bool isValidName(const QString &name);
    // "" when the server can be saved, else what is wrong, in plain words.
    QString problem() const;

    // The stored form, without the secret values.
    QJsonObject toJson() const;
    static ToolServerConfig fromJson(const QJsonObject &object);

    // The servers of an mcp.json text: {"mcpServers": {name: {command, args, env, cwd} |
    // {url, headers, type}}}. Throws std::runtime_error with a plain message when the text is
    // not that shape; entries that cannot be used are listed in `skipped` with the reason.
    static QList<ToolServerConfig> parseMcpJson(const QByteArray &text, QStringList *skipped = nullptr);
};
