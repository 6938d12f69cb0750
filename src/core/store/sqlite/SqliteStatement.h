#pragma once

#include "core/store/RowMap.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

struct sqlite3;
struct sqlite3_stmt;

// One prepared statement. Every value reaches SQLite as a bound parameter; statements are
// finalised when the object goes away. Move-only.
class SqliteStatement
{
public:
    SqliteStatement(sqlite3 *db, const QString &sql);
    ~SqliteStatement();
    SqliteStatement(SqliteStatement &&other) noexcept;
    SqliteStatement &operator=(SqliteStatement &&other) noexcept;
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    // Parameters are numbered from 1. A QString always binds text ("" when empty); a null
    // or invalid QVariant binds NULL; integers and
    // booleans bind as integers, doubles as reals, byte arrays as blobs, the rest as text.
    SqliteStatement &bind(int index, const QVariant &value);
    SqliteStatement &bind(int index, const QString &value);
    SqliteStatement &bind(int index, qint64 value);
    SqliteStatement &bindNull(int index);

    // Binds the values to parameters 1..n in order.
    template <typename... Args> SqliteStatement &bindAll(const Args &...values)
    {
        int index = 0;
        (bind(++index, values), ...);
        return *this;
    }

    // Advances to the next row; false when the statement is done. Throws SqliteError.
    bool step();
    // Runs the statement to its end, ignoring rows.
    void run();
    // Makes the statement ready to run again; bindings are kept until rebound.
    void reset();

    int columnCount() const;
    QString columnName(int column) const;
    bool isNull(int column) const;
    QVariant value(int column) const;
    QString text(int column) const;
    qint64 integer(int column) const;
    // The current row with every column under its name, in column order.
    RowMap row() const;

    // Reads every remaining row.
    QList<RowMap> rows();

private:
    void check(int rc) const;

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_stmt = nullptr;
};
