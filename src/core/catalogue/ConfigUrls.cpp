#include "core/catalogue/ConfigUrls.h"

#include "BuildSettings.h"
#include "core/platform/Assets.h"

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

} // namespace ConfigUrls
