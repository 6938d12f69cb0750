/*
 * Finds the asset folder by trying places in turn. A candidate other than the environment variable
 * and the build's source path counts only when it holds locales/en_US.json.
 */
#include "core/platform/Assets.h"

#include "BuildSettings.h"
#include "InstallLayout.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace Assets {

QString installedDirectory()
{
    // applicationDirPath needs an application object; without one there is no installed folder.
    if (!QCoreApplication::instance())
        return {};
    const QString dir =
        QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromUtf8(InstallLayout::kAssetsFromBin));
    if (!QFileInfo::exists(dir + QStringLiteral("/locales/en_US.json")))
        return {};
    return QDir::cleanPath(dir);
}

QString directory()
{
    const QString fromEnv = qEnvironmentVariable("VELMORA_ASSETS_DIR");
    // The variable is used as given, without checking what the folder holds.
    if (!fromEnv.isEmpty())
        return QDir::cleanPath(fromEnv);
    if (QCoreApplication::instance()) {
        const QDir exeDir(QCoreApplication::applicationDirPath());
        const QString installed = installedDirectory();
        if (!installed.isEmpty())
            return installed;
        for (const QString &candidate : {QStringLiteral("assets"), QStringLiteral("../assets")}) {
            const QString dir = exeDir.filePath(candidate);
            if (QFileInfo::exists(dir + QStringLiteral("/locales/en_US.json")))
                return QDir::cleanPath(dir);
        }
    }
    // This is the last resort, returned even when that folder does not exist on this machine.
    return QString::fromUtf8(BuildSettings::kSourceAssetsDir);
}

QString path(const QString &relative)
{
    // QDir::filePath returns an absolute `relative` unchanged.
    return QDir(directory()).filePath(relative);
}

} // namespace Assets
