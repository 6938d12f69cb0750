/*
 * Converts a tool-server setting to and from JSON, checks it, and imports servers from an
 * "mcpServers" document. toJson writes only the names of environment variables and headers, not
 * their values, and fromJson reads those names back with empty values. parseMcpJson makes one
 * config per entry and picks a network or command transport by whether the entry has a "url". It
 * keeps only the configs that problem() accepts and can list why each of the others was skipped.
 */
#include "core/tools/ToolServerConfig.h"

#include "core/platform/JsonDepth.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

#include <stdexcept>

namespace {

// Items that are not strings are dropped. A value that is not an array gives an empty list,
// because toArray() then returns an empty array.
QStringList toolStringList(const QJsonValue &value)
{
    QStringList list;
    for (const QJsonValue &item : value.toArray())
        if (item.isString())
            list << item.toString();
    return list;
}

QJsonArray toolJsonArray(const QStringList &list)
{
    QJsonArray array;
    for (const QString &item : list)
        array.append(item);
    return array;
}

} // namespace

QString ToolServerConfig::transportName(Transport transport)
{
    switch (transport) {
    case Transport::Stdio:
        return QStringLiteral("stdio");
    case Transport::StreamableHttp:
        return QStringLiteral("http");
    case Transport::LegacySse:
        return QStringLiteral("sse");
    }
    // Reached only for a value outside the enum, which gives an empty string.
    return {};
}

// Matching ignores case; "http", "streamable-http" and "streamablehttp" all mean StreamableHttp.
// For an unknown name, `transport` is left as it was and false is returned, so the caller keeps
// its earlier value.
bool ToolServerConfig::transportFromName(const QString &name, Transport &transport)
{
    const QString lower = name.toLower();
    if (lower == QLatin1String("stdio"))
        transport = Transport::Stdio;
    else if (lower == QLatin1String("http") || lower == QLatin1String("streamable-http") ||
             lower == QLatin1String("streamablehttp"))
        transport = Transport::StreamableHttp;
    else if (lower == QLatin1String("sse"))
        transport = Transport::LegacySse;
    else
        return false;
    return true;
}

bool ToolServerConfig::isValidName(const QString &name)
{
    // The pattern is built once. "my server" passes, a 65-character name fails, and "   " matches
    // the pattern but fails the trimmed check.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_.\\- ]{1,64}$"));
    return pattern.match(name).hasMatch() && !name.trimmed().isEmpty();
}

// Returns the first problem as text for the user, or an empty string when there is none. Checks
// run in this order: name, command or address, headers, time-out.
QString ToolServerConfig::problem() const
{
    if (!isValidName(name))
        return QStringLiteral("The name must be 1 to 64 letters, digits, spaces, \"-\", \"_\" or \".\".");
    if (transport == Transport::Stdio) {
        if (command.trimmed().isEmpty())
            return QStringLiteral("Enter the command that starts the server.");
    } else {
        const QUrl parsed(url, QUrl::StrictMode);
        if (!parsed.isValid() || parsed.host().isEmpty() ||
            (parsed.scheme() != QLatin1String("http") && parsed.scheme() != QLatin1String("https")))
            return QStringLiteral("Enter an http or https address.");
    }
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        // These are the token characters allowed in an HTTP header field name.
        static const QRegularExpression token(QStringLiteral("^[A-Za-z0-9!#$%&'*+.^_`|~-]+$"));
        if (!token.match(it.key()).hasMatch())
            return QStringLiteral("\"%1\" is not a valid header name.").arg(it.key());
        // A CR or LF in a value would split it into extra header lines.
        if (it.value().contains(u'\n') || it.value().contains(u'\r'))
            return QStringLiteral("The value of \"%1\" must be one line.").arg(it.key());
    }
    // Both limits are inclusive, so 1 and 3600 are accepted.
    if (timeoutSeconds < 1 || timeoutSeconds > 3600)
        return QStringLiteral("The time-out must be 1 to 3600 seconds.");
    return {};
}

QJsonObject ToolServerConfig::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("name"), name);
    object.insert(QStringLiteral("transport"), transportName(transport));
    if (transport == Transport::Stdio) {
        object.insert(QStringLiteral("command"), command);
        object.insert(QStringLiteral("args"), toolJsonArray(arguments));
        object.insert(QStringLiteral("envNames"), toolJsonArray(environment.keys()));
        // The "cwd" key is left out when the directory is empty, and fromJson then reads it back
        // as empty.
        if (!workingDirectory.isEmpty())
            object.insert(QStringLiteral("cwd"), workingDirectory);
    } else {
        object.insert(QStringLiteral("url"), url);
        object.insert(QStringLiteral("headerNames"), toolJsonArray(headers.keys()));
    }
    object.insert(QStringLiteral("enabled"), enabled);
    object.insert(QStringLiteral("timeoutSeconds"), timeoutSeconds);
    object.insert(QStringLiteral("disabledTools"), toolJsonArray(disabledTools));
    object.insert(QStringLiteral("allowSampling"), allowSampling);
    return object;
}

ToolServerConfig ToolServerConfig::fromJson(const QJsonObject &object)
{
    ToolServerConfig config;
    config.name = object.value(QLatin1String("name")).toString();
    // When "transport" is missing or unknown, the default transport of a new config is kept.
    transportFromName(object.value(QLatin1String("transport")).toString(), config.transport);
    config.command = object.value(QLatin1String("command")).toString();
    config.arguments = toolStringList(object.value(QLatin1String("args")));
    // Only names were saved, so every value comes back as an empty string.
    for (const QString &key : toolStringList(object.value(QLatin1String("envNames"))))
        config.environment.insert(key, QString());
    config.workingDirectory = object.value(QLatin1String("cwd")).toString();
    config.url = object.value(QLatin1String("url")).toString();
    for (const QString &key : toolStringList(object.value(QLatin1String("headerNames"))))
        config.headers.insert(key, QString());
    // A missing or mistyped key falls back to these defaults: enabled, the default time-out, and
    // no sampling. A stored time-out out of range is not clamped here; problem() reports it.
    config.enabled = object.value(QLatin1String("enabled")).toBool(true);
    config.timeoutSeconds = object.value(QLatin1String("timeoutSeconds")).toInt(kDefaultTimeoutSeconds);
    config.disabledTools = toolStringList(object.value(QLatin1String("disabledTools")));
    config.allowSampling = object.value(QLatin1String("allowSampling")).toBool(false);
    return config;
}

QList<ToolServerConfig> ToolServerConfig::parseMcpJson(const QByteArray &text, QStringList *skipped)
{
    QJsonParseError error{};
    const QJsonDocument document = JsonDepth::document(text, &error);
    // Both a parse failure and a top-level value that is not an object throw.
    if (!document.isObject())
        throw std::runtime_error(QStringLiteral("The text is not JSON: %1.").arg(error.errorString()).toStdString());
    const QJsonValue servers = document.object().value(QLatin1String("mcpServers"));
    if (!servers.isObject())
        throw std::runtime_error("The text has no \"mcpServers\" object.");
    QList<ToolServerConfig> result;
    const QJsonObject map = servers.toObject();
    for (auto it = map.begin(); it != map.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        ToolServerConfig config;
        config.name = it.key();
        // Adds a "name: reason" line only when the caller passed a list. A skipped entry never
        // stops the import.
        const auto skip = [&](const QString &why) {
            if (skipped)
                skipped->append(QStringLiteral("%1: %2").arg(it.key(), why));
        };
        if (!it.value().isObject()) {
            skip(QStringLiteral("not an object"));
            continue;
        }
        // Having a "url" key picks a network transport even if "command" is also present. The
        // default is StreamableHttp, and "type" can choose "sse".
        if (entry.contains(QLatin1String("url"))) {
            config.url = entry.value(QLatin1String("url")).toString();
            config.transport = Transport::StreamableHttp;
            const QString type = entry.value(QLatin1String("type")).toString();
            if (!type.isEmpty() && !transportFromName(type, config.transport)) {
                skip(QStringLiteral("unknown transport \"%1\"").arg(type));
                continue;
            }
            // When "type" is "stdio" on an entry with a url, the config uses StreamableHttp
            // instead of being skipped.
            if (config.transport == Transport::Stdio)
                config.transport = Transport::StreamableHttp;
            const QJsonObject headers = entry.value(QLatin1String("headers")).toObject();
            for (auto h = headers.begin(); h != headers.end(); ++h)
                config.headers.insert(h.key(), h.value().toString());
        } else {
            config.command = entry.value(QLatin1String("command")).toString();
            config.arguments = toolStringList(entry.value(QLatin1String("args")));
            const QJsonObject env = entry.value(QLatin1String("env")).toObject();
            for (auto e = env.begin(); e != env.end(); ++e)
                config.environment.insert(e.key(), e.value().toString());
            config.workingDirectory = entry.value(QLatin1String("cwd")).toString();
        }
        const QString why = config.problem();
        if (!why.isEmpty()) {
            skip(why);
            continue;
        }
        result << config;
    }
    return result;
}
