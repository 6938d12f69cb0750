#pragma once

#include <QString>

#include <functional>

// Identifiers and places of the program: the support directory, the persistent device
// identifier, the relay endpoint choice, the platform name, the version, compact ids.
class CommonUtil
{
public:
    // VELMORA_SUPPORT_DIR when set; else "mydata" beside the executable (made on demand,
    // except beside an installed executable, where only an existing one is used); else the
    // platform's per-user application data folder.
    static QString getSupportFilePathDir();
    static QString getDeviceId();
    static QString getProxyUrl();
    static QString getPlatform();
    static QString getAppVersion();
    static QString generateCompactUuid();
    // `base` and `path` joined by one "/" (a trailing one of base and a leading one of path
    // dropped); `base` alone when path is empty.
    static QString joinUrl(const QString &base, const QString &path);

    // Internal steps of getDeviceId, public for tests. The candidate is derived from the
    // machine id (HMAC-SHA-256 keyed with the build's key, the first 32 hex digits), never
    // the machine id itself; without one it is the time in milliseconds.
    static QString _generateDeviceId();
    static QString _cleanMachineId(QString id);
    static QString _deriveDeviceId(const QString &machineId);
    static QString _encrypt(const QString &text);
    static QString _decrypt(const QString &text);
    static QString _xorCipher(const QString &text);

    // The platform's machine identifier ("" when there is none). Tests replace it.
    using MachineIdSource = std::function<QString()>;
    static void setMachineIdSourceForTesting(MachineIdSource source);

    // The default of "proxy_urls": four copies of the relay base URL joined by ";".
    static QString defaultProxyUrls();
};
