#pragma once

#include <QFileDevice>
#include <QString>

// Files and folders in the support and configuration folders hold the user's chats,
// settings and logs: we create them readable by the owner only (files 0600, folders 0700).
class PrivateFiles
{
public:
    static constexpr QFileDevice::Permissions kFilePermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    static constexpr QFileDevice::Permissions kFolderPermissions =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

    // Creates `path` with its missing parents; every folder it creates is private. A folder
    // that exists already keeps its permissions (it may be one the user chose). False when
    // the folder cannot be made.
    static bool makeFolder(const QString &path);
    // Makes an existing folder of our own private.
    static bool restrictFolder(const QString &path);
    // Creates an empty private file when none exists, so nothing written to it later was
    // ever readable by others. False when it cannot be created.
    static bool createFile(const QString &path);
    // Makes an existing file private.
    static bool restrictFile(const QString &path);
};
