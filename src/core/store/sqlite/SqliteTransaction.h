#pragma once

class SqliteConnection;

// Begins a transaction and rolls it back when it goes away without commit(), so a failure
// anywhere inside leaves the file as it was. Inside another transaction it is a savepoint,
// so guarded operations compose.
class SqliteTransaction
{
public:
    enum class Mode
    {
        Deferred,
        Immediate,
        Exclusive
    };

    explicit SqliteTransaction(SqliteConnection &connection, Mode mode = Mode::Immediate);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction &) = delete;
    SqliteTransaction &operator=(const SqliteTransaction &) = delete;

    void commit();

private:
    SqliteConnection &m_connection;
    bool m_active = false;
    bool m_nested = false;
};
