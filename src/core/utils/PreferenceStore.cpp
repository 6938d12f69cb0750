/*
 * Keeps a flat JSON object of preference values in memory, loaded once by the constructor and
 * written back whole after each setValue or at the end of the outermost batch. The public
 * accessors and setters take m_mutex; saveLocked expects its caller to hold it. A file that cannot
 * be read or holds unexpected content is marked damaged, and the next save copies it to a ".bad"
 * file before replacing it.
 */
#include "PreferenceStore.h"

#include "Logging.h"
#include "PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

PreferenceStore::PreferenceStore(QString filePath)
    : m_filePath(std::move(filePath))
{
    // Problems while loading are only logged and mark the store damaged, so construction always
    // ends with at least the defaults.
    load();
}

QString PreferenceStore::defaultDirectory()
{
    // An environment variable, when set and non-empty, overrides the platform's writable
    // application configuration folder.
    const QString fromEnv = qEnvironmentVariable("VELMORA_CONFIG_DIR");
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
}

QString PreferenceStore::filePath() const
{
    return m_filePath;
}

bool PreferenceStore::wasDamaged() const
{
    QMutexLocker lock(&m_mutex);
    return m_damaged;
}

void PreferenceStore::load()
{
    QFile file(m_filePath);
    // No file means no stored values and no damage.
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        Logging::line(lcSettings, QStringLiteral("Preference file unreadable, using defaults: ") + file.errorString());
        m_damaged = true;
        return;
    }
    const QByteArray data = file.readAll();
    // Parsed without exceptions: invalid JSON gives a discarded value, checked below together with
    // documents that are not objects.
    const Json parsed = Json::parse(data.constData(), data.constData() + data.size(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        Logging::line(lcSettings,
                      QStringLiteral("Preference file is not a JSON object, using defaults: ") + m_filePath);
        m_damaged = true;
        return;
    }
    for (auto it = parsed.begin(); it != parsed.end(); ++it) {
        const Json &v = it.value();
        // Only strings, booleans and numbers are kept; null, arrays and objects are dropped and
        // mark the file damaged, so the next save keeps a backup of what was there.
        if (v.is_string() || v.is_boolean() || v.is_number()) {
            m_values[it.key()] = v;
        } else {
            // Unexpected kinds are dropped, so their keys read as absent (the default).
            Logging::line(lcSettings, QStringLiteral("Preference value of unexpected kind ignored: ") +
                                          QString::fromStdString(it.key()));
            m_damaged = true;
        }
    }
}

bool PreferenceStore::contains(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.contains(key.toStdString());
}

std::optional<PreferenceStore::Json> PreferenceStore::value(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_values.find(key.toStdString());
    if (it == m_values.end())
        return std::nullopt;
    return *it;
}

bool PreferenceStore::setValue(const QString &key, Json value, QString *error)
{
    QMutexLocker lock(&m_mutex);
    // The new value stays in memory whether or not the save below succeeds; m_dirty records that
    // the file is behind.
    m_values[key.toStdString()] = std::move(value);
    m_dirty = true;
    // Inside a batch only the dirty flag is set; endBatch writes once.
    if (m_batchDepth > 0)
        return true;
    return saveLocked(error);
}

void PreferenceStore::beginBatch()
{
    QMutexLocker lock(&m_mutex);
    ++m_batchDepth;
}

bool PreferenceStore::endBatch(QString *error)
{
    QMutexLocker lock(&m_mutex);
    // Batches nest: only the outermost endBatch saves, and only when something changed; an extra
    // endBatch leaves the depth at zero.
    if (m_batchDepth > 0)
        --m_batchDepth;
    if (m_batchDepth > 0 || !m_dirty)
        return true;
    return saveLocked(error);
}

bool PreferenceStore::saveLocked(QString *error)
{
    const QFileInfo info(m_filePath);
    if (!PrivateFiles::makeFolder(info.absolutePath())) {
        if (error)
            *error = QStringLiteral("cannot create folder ") + info.absolutePath();
        return false;
    }
    // A failed copy of the damaged file aborts the save, so its content is not replaced without a
    // backup.
    if (m_damaged && QFile::exists(m_filePath)) {
        const QString backup = m_filePath + QStringLiteral(".bad");
        QFile::remove(backup);
        if (!QFile::copy(m_filePath, backup)) {
            if (error)
                *error = QStringLiteral("cannot keep a copy of the damaged file as ") + backup;
            return false;
        }
    }
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // Written as JSON indented by two spaces; the whole object replaces the file on commit.
    const std::string text = m_values.dump(2);
    file.write(text.data(), static_cast<qint64>(text.size()));
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // A new file gets the default mode; later saves keep the mode set here.
    PrivateFiles::restrictFile(m_filePath);
    // Cleared only after a successful commit, so a failed save leaves the store dirty and, if
    // damaged, still damaged for the next attempt.
    m_damaged = false;
    m_dirty = false;
    return true;
}
