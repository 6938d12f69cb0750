#include "core/platform/Assets.h"

#include "BuildSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace Assets {

QString directory()
{
    const QString fromEnv = qEnvironmentVariable("VELMORA_ASSETS_DIR");
    if (!fromEnv.isEmpty())
        return QDir::cleanPath(fromEnv);
    if (QCoreApplication::instance()) {
        const QDir exeDir(QCoreApplication::applicationDirPath());
        for (const QString &candidate :
             {QStringLiteral("assets"), QStringLiteral("../assets"), QStringLiteral("../share/velmora/assets")}) {
            const QString dir = exeDir.filePath(candidate);
            if (QFileInfo::exists(dir + QStringLiteral("/locales/en_US.json")))
                return QDir::cleanPath(dir);
        }
    }
    return QString::fromUtf8(BuildSettings::kSourceAssetsDir);
}

QString path(const QString &relative)
{
    return QDir(directory()).filePath(relative);
}

} // namespace Assets
