/*
 * A scoped guard over a SqliteConnection. Construction begins a transaction, or a savepoint when
 * one is already open; commit() ends it, and the destructor rolls back anything not committed.
 * Failures of BEGIN, SAVEPOINT or commit reach the caller as SqliteError from exec.
 */
#include "core/store/sqlite/SqliteTransaction.h"

#include "core/store/sqlite/SqliteConnection.h"

#include <sqlite3.h>

SqliteTransaction::SqliteTransaction(SqliteConnection &connection, Mode mode)
    : m_connection(connection)
{
    // Inside a transaction already, a savepoint gives the same all-or-nothing guarantee.
    if (m_connection.isOpen() && sqlite3_get_autocommit(m_connection.handle()) == 0) {
        // Every nested guard uses the same savepoint name, and SQLite acts on the most recent
        // savepoint with that name, so inner guards must end before outer ones.
        m_connection.exec(QStringLiteral("SAVEPOINT velmora_nested"));
        m_nested = true;
        m_active = true;
        return;
    }
    // The mode applies only to the outermost guard.
    switch (mode) {
    case Mode::Deferred:
        m_connection.exec(QStringLiteral("BEGIN"));
        break;
    case Mode::Immediate:
        m_connection.exec(QStringLiteral("BEGIN IMMEDIATE"));
        break;
    case Mode::Exclusive:
        m_connection.exec(QStringLiteral("BEGIN EXCLUSIVE"));
        break;
    }
    m_active = true;
}

SqliteTransaction::~SqliteTransaction()
{
    if (m_active && m_connection.isOpen()) {
        try {
            if (m_nested)
                m_connection.exec(QStringLiteral("ROLLBACK TO velmora_nested; RELEASE velmora_nested"));
            else
                m_connection.exec(QStringLiteral("ROLLBACK"));
        } catch (...) {
            // SQLite may already have rolled back on its own (for example after SQLITE_FULL).
        }
    }
}

void SqliteTransaction::commit()
{
    m_connection.exec(m_nested ? QStringLiteral("RELEASE velmora_nested") : QStringLiteral("COMMIT"));
    // When COMMIT throws, m_active stays true, so the destructor still tries a rollback.
    m_active = false;
}
