/*
 * Scopes one SQLite transaction: the constructor begins it in the chosen locking mode and the
 * destructor rolls it back unless commit() completed.
 */
#include "SqliteTransaction.h"

#include "SqliteConnection.h"

SqliteTransaction::SqliteTransaction(SqliteConnection &connection, Mode mode)
    : m_connection(connection)
{
    switch (mode) {
    case Mode::Deferred: m_connection.exec(QStringLiteral("BEGIN")); break;
    case Mode::Immediate: m_connection.exec(QStringLiteral("BEGIN IMMEDIATE")); break;
    case Mode::Exclusive: m_connection.exec(QStringLiteral("BEGIN EXCLUSIVE")); break;
    }
    m_active = true;
}

SqliteTransaction::~SqliteTransaction()
{
    if (m_active && m_connection.isOpen()) {
        try {
            m_connection.exec(QStringLiteral("ROLLBACK"));
        } catch (...) {
            // SQLite may already have rolled back on its own (for example after SQLITE_FULL).
        }
    }
}

void SqliteTransaction::commit()
{
    m_connection.exec(QStringLiteral("COMMIT"));
    // Cleared only after COMMIT returned, so a COMMIT that throws still leaves the rollback to the
    // destructor.
    m_active = false;
}
