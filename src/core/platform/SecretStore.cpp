/*
 * Keeps every secret in one in-memory hash, persisted as a single JSON object of string values,
 * either in one keychain entry or in a private file. load() picks the backend once: a reachable
 * keychain that answers within the time-out, otherwise the file, read only after ownership and
 * permission checks. Reads are synchronous against the hash. Each change bumps m_generation and is
 * persisted at once to the file, or through the serial writeLoop() coroutine for the keychain,
 * which falls back to the file on failure. flush() waits on written() until the written generation
 * catches up, and every loaded or set value is registered with Logging redaction.
 */
#include "core/platform/SecretStore.h"
#include "core/platform/JsonDepth.h"

#include "core/platform/CommonUtil.h"
#include "core/platform/Logging.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <qt6keychain/keychain.h>

#include <chrono>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

const QString kService = QStringLiteral("Velmora");
// All secrets share this one entry, so each write stores the whole hash.
const QString kEntry = QStringLiteral("secrets");
// A keychain service that is present answers within milliseconds; one that hangs on D-Bus
// must not hold up start-up.
constexpr std::chrono::milliseconds kKeychainTimeout{3000};
// A secrets file larger than 1 MiB is not read.
constexpr qint64 kMaxFileSize = 1024 * 1024;

bool &fileOnlyFlag()
{
    static bool fileOnly = false;
    return fileOnly;
}

constexpr QFileDevice::Permissions kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kOwnerOnlyDir =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// A single value that is not a string rejects the whole document: for example, {"a":"x","b":1}
// gives ok false and an empty hash.
QHash<QString, QString> parseSecrets(const QByteArray &data, bool *ok)
{
    QHash<QString, QString> values;
    QJsonParseError error;
    const QJsonDocument doc = JsonDepth::document(data, &error);
    *ok = error.error == QJsonParseError::NoError && doc.isObject();
    if (!*ok)
        return values;
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString()) {
            *ok = false;
            return {};
        }
        values.insert(it.key(), it.value().toString());
    }
    return values;
}

} // namespace

SecretStore &SecretStore::instance()
{
    static SecretStore *store = new SecretStore; // outlives every job still running at exit
    return *store;
}

void SecretStore::setFileOnly(bool fileOnly)
{
    fileOnlyFlag() = fileOnly;
}

void SecretStore::resetForTesting()
{
    m_values.clear();
    m_loaded = false;
    m_loading = false;
    m_backend = Backend::File;
    m_dirty = false;
    m_lastWriteOk = true;
    m_generation = m_writtenGeneration = 0;
}

QString SecretStore::filePath()
{
    return QDir(CommonUtil::getSupportFilePathDir()).filePath(QStringLiteral("private/secrets.json"));
}

bool SecretStore::keychainReachable()
{
    // VELMORA_SECRET_STORE=file forces the file, just as setFileOnly(true) does.
    if (fileOnlyFlag() || qEnvironmentVariable("VELMORA_SECRET_STORE") == QLatin1String("file"))
        return false;
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
    // Linux keychains live behind the D-Bus session bus; without one every job would wait
    // for a D-Bus time-out.
    const QString bus = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (bus.isEmpty())
        return false;
    if (bus.startsWith(QLatin1String("unix:path="))) {
        // For example, "unix:path=/run/user/1000/bus,guid=…" loses its ten-character prefix and
        // everything after the first comma, which leaves the socket path. Other address forms are
        // taken as reachable.
        const QString socket = bus.mid(10).section(QLatin1Char(','), 0, 0);
        if (!QFileInfo::exists(socket))
            return false;
    }
#endif
    return true;
}

void SecretStore::loadFile()
{
    // The backend and hash are reset before any check, so each rejection below leaves an empty,
    // file-backed store.
    m_backend = Backend::File;
    m_values.clear();
    const QString path = filePath();
    QFileInfo info(path);
    if (!info.exists())
        return;
    // A file others can read, or that is not ours, may have been tampered with or read:
    // its content is never trusted.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeGroup | QFileDevice::ExeOther;
#ifdef Q_OS_UNIX
    // Any group or other permission bit, something that is not a regular file, or another owner's
    // uid rejects the file.
    if ((info.permissions() & others) || !info.isFile() || info.ownerId() != ::getuid()) {
        Logging::line(lcSettings, QStringLiteral("Secret store: ignoring ") + path +
                                      QStringLiteral(" because others may read or change it"));
        return;
    }
#else
    Q_UNUSED(others);
#endif
    QFile file(path);
    if (info.size() > kMaxFileSize || !file.open(QIODevice::ReadOnly)) {
        Logging::line(lcSettings, QStringLiteral("Secret store: cannot read ") + path);
        return;
    }
    bool ok = false;
    QHash<QString, QString> values = parseSecrets(file.readAll(), &ok);
    if (!ok) {
        Logging::line(lcSettings, QStringLiteral("Secret store: ignoring damaged file ") + path);
        return;
    }
    // Each value is registered with redaction before the store can hand it out.
    for (const QString &v : values)
        Logging::registerSecret(v);
    m_values = std::move(values);
}

bool SecretStore::writeFile()
{
    const QString path = filePath();
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir))
        return false;
    // mkpath may make the folders with default permissions; only the innermost "private" folder is
    // restricted, and the result is not checked.
    QFile::setPermissions(dir, kOwnerOnlyDir);
    // A file left with open permissions is replaced, not rewritten in place.
    if (QFileInfo(path).permissions() & ~kOwnerOnlyFile)
        QFile::remove(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Before any byte is written, so the secret is never readable by others, not even in
    // the temporary file.
    file.setPermissions(kOwnerOnlyFile);
    file.write(serialized().toUtf8());
    // If commit() fails, the previous file stays as it was.
    if (!file.commit())
        return false;
    return QFile::setPermissions(path, kOwnerOnlyFile);
}

QString SecretStore::serialized() const
{
    QJsonObject object;
    for (auto it = m_values.begin(); it != m_values.end(); ++it)
        object.insert(it.key(), it.value());
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QCoro::Task<bool> SecretStore::readKeychain()
{
    auto *job = new QKeychain::ReadPasswordJob(kService);
    job->setAutoDelete(false);
    job->setKey(kEntry);
    job->start();
    // The awaited result is empty when the job has not finished within kKeychainTimeout.
    const auto done = co_await qCoro(job, &QKeychain::Job::finished, kKeychainTimeout);
    if (!done) {
        job->setAutoDelete(true); // it deletes itself if it ever finishes
        Logging::line(lcSettings, QStringLiteral("Secret store: the keychain does not answer; using the private file"));
        co_return false;
    }
    job->deleteLater();
    // A missing entry still counts as a working keychain with no secrets, so the keychain becomes
    // the backend.
    if (job->error() == QKeychain::EntryNotFound) {
        m_values.clear();
        co_return true;
    }
    if (job->error() != QKeychain::NoError) {
        Logging::line(lcSettings, QStringLiteral("Secret store: no keychain (") + job->errorString() +
                                      QStringLiteral("); using the private file"));
        co_return false;
    }
    bool ok = false;
    QHash<QString, QString> values = parseSecrets(job->textData().toUtf8(), &ok);
    // A damaged entry also keeps the keychain backend, now with an empty hash; the next write
    // replaces the entry.
    if (!ok) {
        Logging::line(lcSettings, QStringLiteral("Secret store: ignoring a damaged keychain entry"));
        values.clear();
    }
    for (const QString &v : values)
        Logging::registerSecret(v);
    m_values = std::move(values);
    co_return true;
}

QCoro::Task<void> SecretStore::load()
{
    if (m_loaded)
        co_return;
    // A second caller during a load waits for loadFinished instead of starting another keychain
    // read.
    if (m_loading) {
        co_await qCoro(this, &SecretStore::loadFinished);
        co_return;
    }
    m_loading = true;
    bool fromKeychain = false;
    if (keychainReachable())
        fromKeychain = co_await readKeychain();
    if (fromKeychain)
        m_backend = Backend::Keychain;
    else
        loadFile();
    m_loading = false;
    m_loaded = true;
    emit loadFinished();
}

QString SecretStore::value(const QString &name)
{
    // Before load(), and only when no keychain is reachable, the file is read synchronously and
    // the store is marked loaded, so a later load() returns at once. While the keychain is still
    // unread, the answer comes from the empty hash.
    if (!m_loaded && !m_loading && !keychainReachable()) {
        loadFile();
        m_loaded = true;
    }
    return m_values.value(name);
}

bool SecretStore::contains(const QString &name)
{
    // Called only for its loading side effect.
    value(name);
    return m_values.contains(name);
}

QStringList SecretStore::names()
{
    value(QString());
    return m_values.keys();
}

void SecretStore::setValue(const QString &name, const QString &value)
{
    this->value(name); // loads the file store first, so other entries are kept
    // An empty value means removal, so an empty secret is never stored.
    if (value.isEmpty()) {
        remove(name);
        return;
    }
    Logging::registerSecret(value);
    // An unchanged value bumps no generation and starts no write.
    if (m_values.value(name) == value && m_values.contains(name))
        return;
    m_values.insert(name, value);
    changed();
}

void SecretStore::remove(const QString &name)
{
    this->value(name);
    if (m_values.remove(name) > 0)
        changed();
}

void SecretStore::changed()
{
    ++m_generation;
    // The file backend writes synchronously and emits written() at once, so flush() does not wait.
    if (m_backend == Backend::File) {
        m_lastWriteOk = writeFile();
        if (!m_lastWriteOk)
            Logging::line(lcSettings, QStringLiteral("Secret store: cannot write ") + filePath());
        m_writtenGeneration = m_generation;
        emit written(m_lastWriteOk);
        return;
    }
    // Only one loop runs at a time. A running loop picks up the new generation because its
    // condition is checked again after each write.
    if (!m_writing)
        writeLoop();
}

QCoro::Task<void> SecretStore::writeLoop()
{
    m_writing = true;
    // Each pass sends the whole hash and records the generation it captured. If the generation is
    // 1 when a job starts and changes bring it to 3 during the wait, 1 is marked written and
    // another pass sends the state of 3.
    while (m_writtenGeneration < m_generation && m_backend == Backend::Keychain) {
        const quint64 generation = m_generation;
        auto *job = new QKeychain::WritePasswordJob(kService);
        job->setAutoDelete(false);
        job->setKey(kEntry);
        job->setTextData(serialized());
        job->start();
        const auto done = co_await qCoro(job, &QKeychain::Job::finished, kKeychainTimeout);
        bool ok = done && job->error() == QKeychain::NoError;
        if (done)
            job->deleteLater();
        else
            job->setAutoDelete(true);
        if (!ok) {
            // Never lose a secret because the keychain went away: the private file takes over.
            Logging::line(lcSettings, QStringLiteral("Secret store: keychain write failed; using the private file"));
            // From here on the backend stays File, so later changes take the synchronous path in
            // changed().
            m_backend = Backend::File;
            ok = writeFile();
        }
        m_lastWriteOk = ok;
        m_writtenGeneration = generation;
        emit written(ok);
    }
    if (m_writtenGeneration < m_generation) { // switched to the file meanwhile
        m_lastWriteOk = writeFile();
        m_writtenGeneration = m_generation;
        emit written(m_lastWriteOk);
    }
    m_writing = false;
}

QCoro::Task<bool> SecretStore::flush()
{
    // Returns at once when nothing is pending; otherwise each written() signal leads to a new
    // check.
    while (m_writtenGeneration < m_generation)
        co_await qCoro(this, &SecretStore::written);
    co_return m_lastWriteOk;
}
