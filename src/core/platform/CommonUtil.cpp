/*
 * Gathers small program-wide helpers: where per-user data lives, a device identifier, one of the
 * configured proxy URLs, platform and version names, compact UUIDs and URL joining. The device
 * identifier comes from the platform's machine id through a keyed hash. It is kept in the
 * preferences through _encrypt() and _decrypt(), and getDeviceId() writes a new one only when no
 * usable stored value exists. getProxyUrl() picks one entry of a ';'-separated preference once and
 * keeps its index for later runs.
 */
#include "core/platform/CommonUtil.h"

#include "BuildSettings.h"
#include "core/platform/Assets.h"
#include "core/platform/Logging.h"
#include "core/platform/PrivateFiles.h"
#include "core/settings/Prefs.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#ifdef Q_OS_WIN
#include <QSettings>
#endif
#include <QStandardPaths>
#include <QSysInfo>
#include <QUuid>

namespace {

CommonUtil::MachineIdSource &machineIdSource()
{
    // This is a function-local static, empty until a test sets a source through
    // setMachineIdSourceForTesting().
    static CommonUtil::MachineIdSource source;
    return source;
}

QString platformMachineId()
{
    // A set source replaces the platform lookup entirely.
    if (machineIdSource())
        return machineIdSource()();
        // Windows: the registry's SQMClient MachineId; elsewhere the OS machine id.
#ifdef Q_OS_WIN
    const QSettings reg(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\SQMClient"), QSettings::NativeFormat);
    return reg.value(QStringLiteral("MachineId")).toString();
#else
    return QString::fromUtf8(QSysInfo::machineUniqueId());
#endif
}

} // namespace

QString CommonUtil::getSupportFilePathDir()
{
    const QString fromEnv = qEnvironmentVariable("VELMORA_SUPPORT_DIR");
    // The variable's folder is used only if it can be made; otherwise the search goes on.
    if (!fromEnv.isEmpty() && PrivateFiles::makeFolder(fromEnv))
        return fromEnv;
    if (QCoreApplication::instance()) {
        const QString dir = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("mydata"));
        // An installed program is shared by every user of the machine: it makes no "mydata"
        // beside itself (one folder would mix all users' chats), but a portable copy's
        // existing one is used.
        const bool mayCreate = Assets::installedDirectory().isEmpty();
        // Example: an installed program with no existing mydata skips to the per-user location,
        // while a portable copy creates mydata and uses it if it is writable.
        if ((QFileInfo::exists(dir) || mayCreate) && PrivateFiles::makeFolder(dir) && QFileInfo(dir).isWritable())
            return dir;
    }
    // The last choice is the per-user data location Qt gives for this application.
    const QString fallback = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    PrivateFiles::makeFolder(fallback);
    return fallback;
}

void CommonUtil::setMachineIdSourceForTesting(MachineIdSource source)
{
    machineIdSource() = std::move(source);
}

QString CommonUtil::_cleanMachineId(QString id)
{
    // Braces, line breaks and outer spaces are stripped, so "{ab-12}" becomes "ab-12"; an empty id
    // stays empty.
    if (!id.isEmpty()) {
        if (id.startsWith(QLatin1Char('{')))
            id.remove(0, 1);
        if (id.endsWith(QLatin1Char('}')))
            id.chop(1);
        id.remove(QLatin1Char('\r'));
        id.remove(QLatin1Char('\n'));
        id = id.trimmed();
        // A value such as "{GUID}\r\n" only loses its closing brace once the line break is gone.
        if (id.endsWith(QLatin1Char('}')))
            id.chop(1);
    }
    return id;
}

QString CommonUtil::_deriveDeviceId(const QString &machineId)
{
    // The machine id must not leave the machine (its owners ask programs not to expose it):
    // a keyed hash is just as stable and unique, and cannot be turned back into it.
    const QByteArray mac = QMessageAuthenticationCode::hash(
        machineId.toUtf8(), QByteArray(BuildSettings::kDeviceIdHashKey), QCryptographicHash::Sha256);
    // The SHA-256 code is 32 bytes, which is 64 hex digits. Keeping the first 32 digits makes
    // every id derived from a machine id 32 lowercase hex characters.
    return QString::fromLatin1(mac.toHex().left(32));
}

QString CommonUtil::_generateDeviceId()
{
    const QString id = _cleanMachineId(platformMachineId());
    if (!id.isEmpty())
        return _deriveDeviceId(id);
    // With no machine id, the current time in milliseconds is used instead. It stays stable across
    // runs only because getDeviceId() stores it.
    return QString::number(QDateTime::currentMSecsSinceEpoch());
}

QString CommonUtil::_xorCipher(const QString &text)
{
    if (text.isEmpty())
        return text;
    const QString key = QString::fromLatin1(BuildSettings::kDeviceIdKey);
    QString out(text.size(), Qt::Uninitialized);
    // Each character is XORed with the key character at i mod 8, so applying the function twice
    // gives the text back.
    for (qsizetype i = 0; i < text.size(); ++i)
        out[i] = QChar(static_cast<char16_t>(text[i].unicode() ^ key[i % 8].unicode()));
    return out;
}

QString CommonUtil::_encrypt(const QString &text)
{
    const QString scrambled = _xorCipher(text);
    QByteArray bytes;
    bytes.reserve(scrambled.size());
    // Only the low byte of each character is kept. The round trip through _decrypt() is therefore
    // exact only when all text and key characters are below U+0100, as hex digits and decimal
    // digits are.
    for (const QChar c : scrambled)
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
    return QString::fromLatin1(bytes.toBase64());
}

QString CommonUtil::_decrypt(const QString &text)
{
    // Malformed Base64 gives an empty string, which getDeviceId() treats as no stored id.
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return QString();
    QString chars;
    chars.reserve(decoded.decoded.size());
    for (const char b : decoded.decoded)
        chars.append(QChar(static_cast<char16_t>(static_cast<unsigned char>(b))));
    return _xorCipher(chars);
}

QString CommonUtil::getDeviceId()
{
    const QString candidate = _generateDeviceId();
    // A stored value is returned when it decodes to something non-empty that is not the raw
    // machine id. Otherwise the freshly derived candidate is stored and returned.
    if (Prefs::deviceId.exists()) {
        const QString stored = _decrypt(Prefs::deviceId.value());
        // An identifier stored by an earlier version is the raw machine id: replaced below.
        const bool rawMachineId = !stored.isEmpty() && stored == _cleanMachineId(platformMachineId());
        if (!stored.isEmpty() && !rawMachineId)
            return stored;
    }
    Prefs::deviceId.set(_encrypt(candidate));
    return candidate;
}

QString CommonUtil::defaultProxyUrls()
{
    return Prefs::proxyUrls.defaultValue();
}

QString CommonUtil::getProxyUrl()
{
    const QStringList urls = Prefs::proxyUrls.value().split(QLatin1Char(';'));
    if (urls.isEmpty())
        return QString();
    qint64 index = Prefs::proxyUrlIndex.value();
    // An index outside the list, such as one left after the list shrank, is replaced by a random
    // one and stored, so later calls keep the same entry. With "a;b;c" and no valid index, 0, 1 or
    // 2 is chosen once.
    if (index < 0 || index >= urls.size()) {
        index = QRandomGenerator::global()->bounded(static_cast<int>(urls.size()));
        Prefs::proxyUrlIndex.set(index);
    }
    return urls.at(index).trimmed();
}

QString CommonUtil::getPlatform()
{
#if defined(Q_OS_WIN)
    // The name is chosen at build time; every platform that is neither Windows nor macOS reports
    // "Linux".
    return QStringLiteral("Windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macOS");
#else
    return QStringLiteral("Linux");
#endif
}

QString CommonUtil::getAppVersion()
{
    return QString::fromUtf8(BuildSettings::kAppVersion);
}

QString CommonUtil::generateCompactUuid()
{
    // Id128 gives 32 hex digits with no braces or hyphens.
    return QUuid::createUuid().toString(QUuid::Id128);
}

QString CommonUtil::joinUrl(const QString &base, const QString &path)
{
    QString b = base;
    QString p = path;
    if (b.endsWith(QLatin1Char('/')))
        b.chop(1);
    if (p.startsWith(QLatin1Char('/')))
        p.remove(0, 1);
    return p.isEmpty() ? b : b + QLatin1Char('/') + p;
}
