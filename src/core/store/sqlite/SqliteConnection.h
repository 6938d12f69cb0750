#pragma once

#include "core/store/sqlite/SqliteStatement.h"

#include <QString>

struct sqlite3;

// One open SQLite database file. Closed when the object goes away. Move-only.
class SqliteConnection
{
public:
    enum class OpenMode
    {
        ReadWriteCreate, // creates the file when missing
        ReadWrite,
        ReadOnly // SQLite refuses every write
    };

    // Opens the file. Throws SqliteError.
    explicit SqliteConnection(const QString &path, OpenMode mode = OpenMode::ReadWriteCreate);
    ~SqliteConnection();
    SqliteConnection(SqliteConnection &&other) noexcept;
    SqliteConnection &operator=(SqliteConnection &&other) noexcept;
    SqliteConnection(const SqliteConnection &) = delete;
    SqliteConnection &operator=(const SqliteConnection &) = delete;

    bool isOpen() const { return m_db != nullptr; }
    void close();
    QString path() const { return m_path; }
    sqlite3 *handle() const { return m_db; }

    // True when SQLite could open the file for reading only.
    bool isReadOnly() const;

    // Runs statements without parameters (schema statements, transaction control).
    void exec(const QString &sql);
    SqliteStatement prepare(const QString &sql);

    int userVersion();
    void setUserVersion(int version);
    // Rows changed by the last INSERT, UPDATE or DELETE.
    qint64 changes() const;

private:
    sqlite3 *m_db = nullptr;
    QString m_path;
};
