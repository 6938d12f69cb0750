#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <utility>

// A database row or record map that keeps its keys in insertion order (the order in
// which columns are listed and written). Rows are small, so lookups are linear.
class RowMap
{
public:
    using Entry = std::pair<QString, QVariant>;

    RowMap() = default;
    RowMap(std::initializer_list<Entry> entries)
    {
        for (const auto &e : entries)
            insert(e.first, e.second);
    }

    // Replaces the value of an existing key in place; appends a new key at the end.
    void insert(const QString &key, const QVariant &value)
    {
        for (auto &e : m_entries) {
            if (e.first == key) {
                e.second = value;
                return;
            }
        }
        m_entries.append({key, value});
    }

    bool contains(const QString &key) const
    {
        for (const auto &e : m_entries) {
            if (e.first == key)
                return true;
        }
        return false;
    }

    // The value of the key; an invalid QVariant when the key is missing.
    QVariant value(const QString &key) const
    {
        for (const auto &e : m_entries) {
            if (e.first == key)
                return e.second;
        }
        return QVariant();
    }

    void remove(const QString &key)
    {
        m_entries.removeIf([&key](const Entry &e) { return e.first == key; });
    }

    QStringList keys() const
    {
        QStringList out;
        out.reserve(m_entries.size());
        for (const auto &e : m_entries)
            out.append(e.first);
        return out;
    }

    const QList<Entry> &entries() const { return m_entries; }
    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }

    bool operator==(const RowMap &other) const = default;

private:
    QList<Entry> m_entries;
};
