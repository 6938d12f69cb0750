/*
 * Builds the default addresses of the remote configuration and the model list, and checks remote
 * URL values against the build's own URLs. configHost() takes the build host, or the bundled
 * config folder as a file: URL when that is empty, and the two defaults append fixed paths to it.
 * guardingUrl() picks the build URL that a sensitive key is held to. staysWithService() accepts a
 * value only when it is https and on that URL's host or under the same registrable domain.
 */
#include "core/catalogue/ConfigUrls.h"

#include "BuildSettings.h"
#include "core/platform/Assets.h"

#include <QHostAddress>
#include <QStringList>
#include <QUrl>

namespace ConfigUrls {

QString configHost()
{
    QString host = QString::fromUtf8(BuildSettings::kConfigHost);
    if (host.isEmpty())
        host = QUrl::fromLocalFile(Assets::path(QStringLiteral("config"))).toString(QUrl::FullyEncoded);
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    return host;
}

QString defaultConfigUrl()
{
    return configHost() + QStringLiteral("/brisvane/cfgmac.json");
}

QString defaultModelsUrl()
{
    return configHost() + QStringLiteral("/brisvane/models.json");
}

std::optional<QString> guardingUrl(const QString &key)
{
    if (key == QLatin1String("authApiBaseUrl"))
        return QString::fromUtf8(BuildSettings::kAuthBaseUrl);
    if (key == QLatin1String("emailVerifyUrl"))
        return QString::fromUtf8(BuildSettings::kEmailVerifyUrl);
    if (key == QLatin1String("downCfgUrl") || key == QLatin1String("downCfgUrlbackup") ||
        key == QLatin1String("downModelsUrl") || key == QLatin1String("backupModelsUrl"))
        return QString::fromUtf8(BuildSettings::kConfigHost);
    if (key == QLatin1String("proxy_urls"))
        return QString::fromUtf8(BuildSettings::kRelayBaseUrl);
    return std::nullopt;
}

namespace {

// The registrable domain of a host name: its last two labels, or three under a two-letter
// country code with a generic second level ("example.co.uk").
QString registrableDomain(const QString &host)
{
    const QStringList labels = host.split(QLatin1Char('.'));
    if (labels.size() < 2)
        return host;
    static const QStringList secondLevels{QStringLiteral("co"),  QStringLiteral("com"), QStringLiteral("net"),
                                          QStringLiteral("org"), QStringLiteral("gov"), QStringLiteral("edu"),
                                          QStringLiteral("ac")};
    // Example: "auth.example.co.uk" ends in "uk" after "co", so three labels are kept and the
    // result is "example.co.uk"; "account.example.com" keeps two, giving "example.com".
    const bool country = labels.last().size() == 2 && secondLevels.contains(labels.at(labels.size() - 2));
    const int kept = country && labels.size() >= 3 ? 3 : 2;
    return labels.mid(labels.size() - kept).join(QLatin1Char('.'));
}

} // namespace

bool staysWithService(const QString &url, const QString &buildUrl)
{
    const QUrl target(url, QUrl::StrictMode);
    const QUrl own(buildUrl, QUrl::StrictMode);
    // Only https without user info passes; StrictMode makes malformed text invalid instead of
    // repairing it.
    if (!target.isValid() || target.scheme() != QLatin1String("https") || !target.userInfo().isEmpty())
        return false;
    const QString host = target.host().toLower();
    const QString ownHost = own.host().toLower();
    if (host.isEmpty() || ownHost.isEmpty())
        return false;
    if (host == ownHost)
        return true;
    // An address has no domain to share.
    if (!QHostAddress(ownHost).isNull() || !QHostAddress(host).isNull())
        return false;
    const QString domain = registrableDomain(ownHost);
    // The dot prefix stops "badexample.com" from matching "example.com", and a single-label domain
    // such as "localhost" admits no other host. The bare domain is refused too: "example.com"
    // fails against "account.example.com".
    return domain.contains(QLatin1Char('.')) && host.endsWith(QLatin1Char('.') + domain);
}

} // namespace ConfigUrls
