#include "core/platform/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

bool PrivateFiles::makeFolder(const QString &path)
{
    if (path.isEmpty())
        return false;
    // The missing folders, innermost first, up to the first one that exists.
    QStringList missing;
    QString current = QDir::cleanPath(QDir(path).absolutePath());
    while (!QFileInfo(current).exists()) {
        missing.prepend(current);
        const QString parent = QFileInfo(current).absolutePath();
        if (parent == current)
            break;
        current = parent;
    }
    for (const QString &folder : missing) {
        // mkdir with permissions creates the folder private from the start.
        if (!QDir().mkdir(folder, kFolderPermissions) && !QFileInfo(folder).isDir())
            return false;
    }
    return QFileInfo(path).isDir();
}

bool PrivateFiles::restrictFolder(const QString &path)
{
    return QFile::setPermissions(path, kFolderPermissions);
}

bool PrivateFiles::createFile(const QString &path)
{
    if (QFileInfo::exists(path))
        return true;
    QFile file(path);
    // NewOnly: another process that created it meanwhile keeps its file.
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kFilePermissions))
        return true;
    return QFileInfo::exists(path);
}

bool PrivateFiles::restrictFile(const QString &path)
{
    return QFile::setPermissions(path, kFilePermissions);
}
