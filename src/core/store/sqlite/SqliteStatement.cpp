/*
 * Prepares one SQL statement on a borrowed sqlite3 handle and drives it. Callers bind parameters,
 * then step or run it, then read columns from the current row by index or as a RowMap. Each
 * failing SQLite call becomes a SqliteError with the handle's extended code and message. The
 * statement is finalised in the destructor or when a move replaces it. A moved-from object holds a
 * null statement, which sqlite3_finalize accepts. The handle itself is never closed here.
 */
#include "core/store/sqlite/SqliteStatement.h"

#include "core/store/sqlite/SqliteError.h"

#include <sqlite3.h>

SqliteStatement::SqliteStatement(sqlite3 *db, const QString &sql)
    : m_db(db)
{
    const QByteArray utf8 = sql.toUtf8();
    // The byte length spares SQLite a scan for the terminator. With a null tail pointer only the
    // first statement of the text is prepared, and any statements after it never run.
    const int rc = sqlite3_prepare_v2(m_db, utf8.constData(), static_cast<int>(utf8.size()), &m_stmt, nullptr);
    if (rc != SQLITE_OK) {
        // Finalising here, even when m_stmt is null, keeps the throw from leaking a statement.
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        throw SqliteError(sqlite3_extended_errcode(m_db), QString::fromUtf8(sqlite3_errmsg(m_db)));
    }
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_stmt);
}

// m_db stays set in the source; only m_stmt matters to its destructor.
SqliteStatement::SqliteStatement(SqliteStatement &&other) noexcept
    : m_db(other.m_db)
    , m_stmt(other.m_stmt)
{
    other.m_stmt = nullptr;
}

SqliteStatement &SqliteStatement::operator=(SqliteStatement &&other) noexcept
{
    if (this != &other) {
        sqlite3_finalize(m_stmt);
        m_db = other.m_db;
        m_stmt = other.m_stmt;
        other.m_stmt = nullptr;
    }
    return *this;
}

void SqliteStatement::check(int rc) const
{
    // The error is read from the connection handle, so it describes the call just made only if
    // nothing else used the handle in between.
    if (rc != SQLITE_OK)
        throw SqliteError(sqlite3_extended_errcode(m_db), QString::fromUtf8(sqlite3_errmsg(m_db)));
}

SqliteStatement &SqliteStatement::bind(int index, const QString &value)
{
    // An empty or null QString is the empty text, never NULL (constData() is never null).
    const QByteArray utf8 = value.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, because utf8 is destroyed when this
    // function returns.
    check(sqlite3_bind_text64(m_stmt, index, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
                              SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

SqliteStatement &SqliteStatement::bind(int index, qint64 value)
{
    check(sqlite3_bind_int64(m_stmt, index, value));
    return *this;
}

SqliteStatement &SqliteStatement::bindNull(int index)
{
    check(sqlite3_bind_null(m_stmt, index));
    return *this;
}

SqliteStatement &SqliteStatement::bind(int index, const QVariant &value)
{
    // Both checks together turn an unset QVariant and a typed null into NULL.
    if (!value.isValid() || value.isNull())
        return bindNull(index);
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return bind(index, value.toLongLong());
    case QMetaType::ULongLong:
    case QMetaType::ULong:
        // The unsigned value is reinterpreted as signed, so 2^64-1 binds as -1.
        return bind(index, static_cast<qint64>(value.toULongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        check(sqlite3_bind_double(m_stmt, index, value.toDouble()));
        return *this;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        check(sqlite3_bind_blob64(m_stmt, index, bytes.constData(), static_cast<sqlite3_uint64>(bytes.size()),
                                  SQLITE_TRANSIENT));
        return *this;
    }
    default:
        // Every other type goes through QVariant::toString, so a type with no string conversion
        // binds as empty text.
        return bind(index, value.toString());
    }
}

bool SqliteStatement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // The statement must be reset before it can be used again; keep the error of the step.
    const SqliteError error(sqlite3_extended_errcode(m_db), QString::fromUtf8(sqlite3_errmsg(m_db)));
    sqlite3_reset(m_stmt);
    throw error;
}

void SqliteStatement::run()
{
    // Rows are stepped through and discarded; for a statement with no results the first step
    // already returns false.
    while (step()) {
    }
}

void SqliteStatement::reset()
{
    // The return value is ignored because it only repeats the error that a failed step already
    // threw.
    sqlite3_reset(m_stmt);
}

int SqliteStatement::columnCount() const
{
    return sqlite3_column_count(m_stmt);
}

QString SqliteStatement::columnName(int column) const
{
    return QString::fromUtf8(sqlite3_column_name(m_stmt, column));
}

bool SqliteStatement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

QVariant SqliteStatement::value(int column) const
{
    // The conversion follows the type stored in each value, not the declared column type, so one
    // column can give different QVariant types from row to row.
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER:
        return QVariant::fromValue<qint64>(sqlite3_column_int64(m_stmt, column));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_stmt, column));
    case SQLITE_TEXT:
        return QVariant(text(column));
    case SQLITE_BLOB: {
        const void *data = sqlite3_column_blob(m_stmt, column);
        // A zero-length blob gives a null pointer, and QByteArray(nullptr, 0) is then an empty
        // array.
        return QVariant(QByteArray(static_cast<const char *>(data), sqlite3_column_bytes(m_stmt, column)));
    }
    default:
        return QVariant();
    }
}

QString SqliteStatement::text(int column) const
{
    // sqlite3_column_text is called before sqlite3_column_bytes so the byte count is that of the
    // UTF-8 form; a NULL column gives a null pointer and so a null QString.
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    if (!data)
        return QString();
    return QString::fromUtf8(data, sqlite3_column_bytes(m_stmt, column));
}

qint64 SqliteStatement::integer(int column) const
{
    // NULL reads as 0, and text goes through SQLite's numeric conversion.
    return sqlite3_column_int64(m_stmt, column);
}

RowMap SqliteStatement::row() const
{
    RowMap out;
    const int count = columnCount();
    // Duplicate column names collapse into one key: with two "id" columns from a join,
    // RowMap::insert keeps the last column's value in the first one's place.
    for (int i = 0; i < count; ++i)
        out.insert(columnName(i), value(i));
    return out;
}

QList<RowMap> SqliteStatement::rows()
{
    QList<RowMap> out;
    // Starts at the current position, so rows already stepped past are not included.
    while (step())
        out.append(row());
    return out;
}
