#pragma once

#include <nlohmann/json.hpp>

#include <QMutex>
#include <QString>

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// The per-user key-value store behind AppSetting: one JSON object of typed values
// (text, boolean, integer, real), loaded once and kept in memory, written atomically
// after each change (or once at the end of a batch of changes).
//
// A damaged file is never lost: its readable values are used, and before it is first
// replaced a copy is kept beside it as "preferences.json.bad". A file larger than
// kMaxFileBytes counts as damaged: the keys within its first kMaxFileBytes are read.
// Loading, reading and writing a
// key take constant time per key, so a file with many keys loads in linear time.
class PreferenceStore
{
public:
    using Json = nlohmann::ordered_json;

    static constexpr qint64 kMaxFileBytes = 10 * 1024 * 1024;

    explicit PreferenceStore(QString filePath);

    QString filePath() const;
    bool contains(const QString &key) const;
    std::optional<Json> value(const QString &key) const;

    // Keeps the value in memory and writes the file (unless a batch is open). Answers
    // whether the value reached the disk; on failure `error` says why.
    bool setValue(const QString &key, Json value, QString *error = nullptr);
    // Drops the key (nothing happens when it is absent); written like setValue.
    bool remove(const QString &key, QString *error = nullptr);

    // Defers writes until the outermost batch ends; endBatch writes once if anything changed.
    void beginBatch();
    bool endBatch(QString *error = nullptr);

    // True when the file existed but could not be read as a JSON object of typed values.
    bool wasDamaged() const;

    // Whether setting `key` to `value` keeps the written file within kMaxFileBytes.
    bool fits(const QString &key, const Json &value) const;

    // The folder of the preference file: VELMORA_CONFIG_DIR, else the platform's
    // per-user configuration folder.
    static QString defaultDirectory();

private:
    void load();
    bool saveLocked(QString *error);

    void putLocked(const std::string &key, Json value);
    static qint64 entryBytes(const std::string &key, const Json &value);

    QString m_filePath;
    mutable QMutex m_mutex;
    // Keys in the order they were first stored, and where each one is.
    std::vector<std::pair<std::string, Json>> m_entries;
    std::unordered_map<std::string, std::size_t> m_index;
    qint64 m_bytes = 2; // the written size of m_entries: "{}" and each entry
    int m_batchDepth = 0;
    bool m_dirty = false;
    bool m_damaged = false;
};
