#include "core/store/sqlite/SqliteConnection.h"

#include "core/store/sqlite/SqliteError.h"

#include <sqlite3.h>

namespace {
// Another process (the command-line tool, a second window) may hold the file briefly.
constexpr int kBusyTimeoutMs = 5000;
} // namespace

SqliteConnection::SqliteConnection(const QString &path, OpenMode mode)
    : m_path(path)
{
    // Calls after the first successful one do nothing, so running this for every connection costs
    // nothing.
    sqlite3_initialize();
    // NOMUTEX opens the connection in multi-thread mode, so one handle must not be used from two
    // threads at the same time.
    int flags = SQLITE_OPEN_NOMUTEX;
    switch (mode) {
    case OpenMode::ReadWriteCreate:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        break;
    case OpenMode::ReadWrite:
        flags |= SQLITE_OPEN_READWRITE;
        break;
    case OpenMode::ReadOnly:
        flags |= SQLITE_OPEN_READONLY;
        break;
    }
    // sqlite3_open_v2 can set m_db even when it fails; that handle then holds the detailed error
    // and must still be closed.
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // Code and message are read before the close, which frees the handle that holds them; with
        // no handle, sqlite3_errstr describes the plain result code.
        const int code = m_db ? sqlite3_extended_errcode(m_db) : rc;
        const QString message = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw SqliteError(code, message);
    }
    sqlite3_extended_result_codes(m_db, 1);
    // A locked file is retried for up to kBusyTimeoutMs before a call fails with a busy error.
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
}

SqliteConnection::~SqliteConnection()
{
    close();
}

SqliteConnection::SqliteConnection(SqliteConnection &&other) noexcept
    : m_db(other.m_db)
    , m_path(std::move(other.m_path))
{
    other.m_db = nullptr;
}

SqliteConnection &SqliteConnection::operator=(SqliteConnection &&other) noexcept
{
    // Without this guard a self-move would close the handle it is about to keep.
    if (this != &other) {
        close();
        m_db = other.m_db;
        m_path = std::move(other.m_path);
        other.m_db = nullptr;
    }
    return *this;
}

void SqliteConnection::close()
{
    if (m_db) {
        // close_v2 defers the close until any statement still alive is finalised.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

bool SqliteConnection::isReadOnly() const
{
    // sqlite3_db_readonly returns -1 when "main" is not found, so only 1 counts as read-only; a
    // closed connection reports false.
    return m_db && sqlite3_db_readonly(m_db, "main") == 1;
}

void SqliteConnection::exec(const QString &sql)
{
    if (!m_db)
        throw SqliteError(SQLITE_MISUSE, QStringLiteral("database is closed"));
    char *error = nullptr;
    // sqlite3_exec runs each statement of the text in turn and stops at the first failure;
    // statements already run stay applied unless a transaction surrounds them.
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const QString message = error ? QString::fromUtf8(error) : QString::fromUtf8(sqlite3_errstr(rc));
        // SQLite allocates the message; it is copied first and then freed, and sqlite3_free on
        // null does nothing.
        sqlite3_free(error);
        throw SqliteError(sqlite3_extended_errcode(m_db), message);
    }
}

SqliteStatement SqliteConnection::prepare(const QString &sql)
{
    if (!m_db)
        throw SqliteError(SQLITE_MISUSE, QStringLiteral("database is closed"));
    return SqliteStatement(m_db, sql);
}

int SqliteConnection::userVersion()
{
    SqliteStatement statement = prepare(QStringLiteral("PRAGMA user_version"));
    return statement.step() ? static_cast<int>(statement.integer(0)) : 0;
}

void SqliteConnection::setUserVersion(int version)
{
    // PRAGMA takes no bound parameters; the value is an integer of our own.
    exec(QStringLiteral("PRAGMA user_version = %1").arg(version));
}

qint64 SqliteConnection::changes() const
{
    // Counts only the rows changed directly by the latest INSERT, UPDATE or DELETE on this handle;
    // 0 when the connection is closed.
    return m_db ? sqlite3_changes64(m_db) : 0;
}
