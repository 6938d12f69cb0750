/*
 * Keeps the preference file in memory as an ordered list of key/value pairs plus a key-to-position
 * index, and rewrites the whole file as indented JSON after each change, or once at the end of a
 * batch. m_bytes keeps a running estimate of the written size so fits() can check a change against
 * kMaxFileBytes without serializing. Loading is lenient: only scalar top-level values are kept,
 * and damage found marks the store so the next save first copies the old file aside as .bad. The
 * methods that read or change entries take m_mutex; saveLocked and putLocked expect it held.
 */
#include "core/settings/PreferenceStore.h"

#include "core/platform/Logging.h"
#include "core/platform/PrivateFiles.h"
#include "core/platform/TestHooks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cctype>
#include <cstring>

PreferenceStore::PreferenceStore(QString filePath)
    : m_filePath(std::move(filePath))
{
    load();
}

QString PreferenceStore::defaultDirectory()
{
    // A non-empty environment variable overrides the platform's per-application configuration
    // folder.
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

namespace {

// Reads the top-level object of the file without building a JSON tree of it (the ordered
// object's own insertion is quadratic in the number of keys). Values that are no text,
// boolean or number are reported, and their keys read as absent.
class TopLevelReader : public nlohmann::json_sax<PreferenceStore::Json>
{
public:
    using Json = PreferenceStore::Json;

    // Top-level keys in first-seen order; index gives each key's position in entries.
    std::vector<std::pair<std::string, Json>> entries;
    std::unordered_map<std::string, std::size_t> index;
    // Keys whose value was null, binary, an array or an object.
    std::vector<std::string> unexpected;
    bool notAnObject = false;

    // Every scalar goes through value(); null and binary both arrive as a null Json, which value()
    // records as unexpected.
    bool null() override { return value(Json()); }
    bool boolean(bool v) override { return value(Json(v)); }
    bool number_integer(number_integer_t v) override { return value(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return value(Json(v)); }
    bool number_float(number_float_t v, const string_t &) override { return value(Json(v)); }
    bool string(string_t &v) override { return value(Json(std::move(v))); }
    bool binary(binary_t &) override { return value(Json()); }
    bool start_object(std::size_t) override { return open(true); }
    // Only top-level keys are kept, so while a nested value is read m_key still names the
    // top-level entry it belongs to.
    bool key(string_t &k) override
    {
        if (m_depth == 1)
            m_key = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }
    // Returning false makes sax_parse stop and return false at the first syntax error.
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

private:
    // A container at depth 1 is an unexpected value for its key, and its contents at depth 2 and
    // deeper are ignored; a top-level array aborts the parse.
    bool open(bool isObject)
    {
        if (m_depth == 0 && !isObject)
            notAnObject = true;
        if (m_depth == 1)
            unexpected.push_back(m_key);
        ++m_depth;
        return !notAnObject;
    }
    bool close()
    {
        --m_depth;
        return true;
    }
    // A scalar at depth 0 is a bare value as the whole document, which is not an object.
    bool value(Json v)
    {
        if (m_depth == 0) {
            notAnObject = true;
            return false;
        }
        if (m_depth > 1)
            return true;
        if (v.is_null()) {
            unexpected.push_back(m_key);
            return true;
        }
        // A repeated key keeps its first place and its last value.
        const auto [it, inserted] = index.try_emplace(m_key, entries.size());
        if (inserted)
            entries.emplace_back(m_key, std::move(v));
        else
            entries[it->second].second = std::move(v);
        return true;
    }

    int m_depth = 0;
    std::string m_key;
};

} // namespace

void PreferenceStore::load()
{
    QFile file(m_filePath);
    // A missing file leaves the store empty and not damaged.
    if (!file.exists())
        return;
    // The size is checked before reading; at most kMaxFileBytes are read, so an oversized file is
    // parsed only up to the cut.
    const bool tooLarge = file.size() > kMaxFileBytes;
    if (!file.open(QIODevice::ReadOnly)) {
        Logging::line(lcSettings, QStringLiteral("Preference file unreadable, using defaults: ") + file.errorString());
        m_damaged = true;
        return;
    }
    const QByteArray data = file.read(kMaxFileBytes);
    TopLevelReader reader;
    const bool parsed =
        Json::sax_parse(data.constData(), data.constData() + data.size(), &reader) && !reader.notAnObject && !tooLarge;
    if (tooLarge && !reader.notAnObject) {
        // One huge value must not cost every other preference: the keys within the limit
        // are kept and the file counts as damaged, which keeps a copy of it on the next
        // write. Only a number can be cut and still read as whole: one at the cut goes.
        Logging::line(lcSettings, QStringLiteral("Preference file larger than %1 MB, reading its first keys only: ")
                                          .arg(kMaxFileBytes >> 20) +
                                      m_filePath);
        // If the read stops inside "n": 1234 right after "12", the reader has already stored n =
        // 12; the last byte is a digit and the last entry a number, so n is dropped.
        const char last = data.isEmpty() ? '\0' : data.back();
        const bool cutInNumber =
            last != '\0' && (std::isdigit(static_cast<unsigned char>(last)) || std::strchr(".eE+-", last));
        if (cutInNumber && !reader.entries.empty() && reader.entries.back().second.is_number()) {
            reader.index.erase(reader.entries.back().first);
            reader.entries.pop_back();
        }
        m_damaged = true;
    } else if (!parsed) {
        Logging::line(lcSettings,
                      QStringLiteral("Preference file is not a JSON object, using defaults: ") + m_filePath);
        m_damaged = true;
        return;
    }
    for (const std::string &key : reader.unexpected) {
        // Unexpected kinds are dropped, so their keys read as absent (the default).
        Logging::line(lcSettings,
                      QStringLiteral("Preference value of unexpected kind ignored: ") + QString::fromStdString(key));
        m_damaged = true;
    }
    // Entries of a partly read file are kept even though the store is marked damaged.
    m_entries = std::move(reader.entries);
    m_index = std::move(reader.index);
    // m_bytes starts as the estimate of the loaded entries, not as the file's actual size.
    for (const auto &[key, value] : m_entries)
        m_bytes += entryBytes(key, value);
}

// For key "k" and value 5: 3 characters for the quoted key, 1 for the value, and 6 for indent,
// colon, space, comma and newline, 10 in all.
qint64 PreferenceStore::entryBytes(const std::string &key, const Json &value)
{
    // "  KEY": VALUE,\n as dump(2) writes it.
    return qint64(Json(key).dump().size() + value.dump().size()) + 6;
}

bool PreferenceStore::fits(const QString &key, const Json &value) const
{
    QMutexLocker lock(&m_mutex);
    const std::string name = key.toStdString();
    const auto it = m_index.find(name);
    // A replaced value's bytes are taken back first, so an overwrite counts only the difference in
    // size.
    const qint64 replaced = it == m_index.end() ? 0 : entryBytes(name, m_entries[it->second].second);
    return m_bytes - replaced + entryBytes(name, value) <= kMaxFileBytes;
}

void PreferenceStore::putLocked(const std::string &key, Json value)
{
    // A new key takes the next position at the end; an existing key keeps its place, and only its
    // value and byte count change.
    const auto [it, inserted] = m_index.try_emplace(key, m_entries.size());
    m_bytes += entryBytes(key, value);
    if (inserted) {
        m_entries.emplace_back(key, std::move(value));
    } else {
        m_bytes -= entryBytes(key, m_entries[it->second].second);
        m_entries[it->second].second = std::move(value);
    }
}

bool PreferenceStore::contains(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_index.count(key.toStdString()) > 0;
}

std::optional<PreferenceStore::Json> PreferenceStore::value(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_index.find(key.toStdString());
    if (it == m_index.end())
        return std::nullopt;
    return m_entries[it->second].second;
}

bool PreferenceStore::setValue(const QString &key, Json value, QString *error)
{
    QMutexLocker lock(&m_mutex);
    putLocked(key.toStdString(), std::move(value));
    m_dirty = true;
    // Inside a batch only memory changes; the outermost endBatch writes the file.
    if (m_batchDepth > 0)
        return true;
    return saveLocked(error);
}

bool PreferenceStore::remove(const QString &key, QString *error)
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_index.find(key.toStdString());
    // An absent key succeeds without marking the store dirty or saving.
    if (it == m_index.end())
        return true;
    const std::size_t at = it->second;
    m_bytes -= entryBytes(it->first, m_entries[at].second);
    m_index.erase(it);
    // Erasing shifts later entries down by one, so every index position above it is lowered to
    // match; a removal costs time linear in the number of keys.
    m_entries.erase(m_entries.begin() + std::ptrdiff_t(at));
    for (auto &entry : m_index) {
        if (entry.second > at)
            --entry.second;
    }
    m_dirty = true;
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
    // An unmatched endBatch leaves the depth at zero and still saves pending changes.
    if (m_batchDepth > 0)
        --m_batchDepth;
    // Only the outermost endBatch writes, and only when something changed since the last save.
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
    // An old .bad is removed first because QFile::copy does not overwrite; if the copy still fails
    // the save is refused, so the damaged original is not overwritten without a copy.
    if (m_damaged && QFile::exists(m_filePath)) {
        const QString backup = m_filePath + QStringLiteral(".bad");
        QFile::remove(backup);
        if (!QFile::copy(m_filePath, backup)) {
            if (error)
                *error = QStringLiteral("cannot keep a copy of the damaged file as ") + backup;
            return false;
        }
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit(), so a failed
    // save leaves the old file as it was.
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // Keys are written in m_entries order, indented by two spaces.
    Json document = Json::object();
    auto &object = document.get_ref<Json::object_t &>();
    object.reserve(m_entries.size());
    // Straight into the ordered object's storage: its own insert searches every key.
    for (const auto &[key, value] : m_entries)
        object.Json::object_t::Container::emplace_back(key, value);
    const std::string text = document.dump(2);
    file.write(text.data(), static_cast<qint64>(text.size()));
    // A test hook point between writing the data and committing it.
    TestHooks::pauseAt("preferences-write");
    // On failure m_dirty stays set, so the next change or endBatch tries the whole write again.
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // A new file gets the default mode; later saves keep the mode set here.
    PrivateFiles::restrictFile(m_filePath);
    // Only a committed write clears the damage flag, so the .bad copy is made once per damaged
    // load.
    m_damaged = false;
    m_dirty = false;
    return true;
}
