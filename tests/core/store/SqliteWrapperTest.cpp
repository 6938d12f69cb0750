/*
 * Exercises the thin SQLite wrapper. Values bound through SqliteStatement must come back with the
 * same SQLite storage class and value, and failures must surface as SqliteError carrying SQLite's
 * result code. Nested SqliteTransaction guards must roll back only their own work when an
 * exception leaves their scope uncommitted. An abandoned exclusive transaction must leave the
 * connection back in autocommit mode. Each test works on a file in its own temporary folder.
 */
#include "core/store/sqlite/SqliteConnection.h"
#include "core/store/sqlite/SqliteError.h"
#include "core/store/sqlite/SqliteTransaction.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

// Returns the first column of the first row as an integer, or -1 when the query yields no row.
qint64 scalar(SqliteConnection &db, const QString &sql)
{
    SqliteStatement statement = db.prepare(sql);
    return statement.step() ? statement.integer(0) : -1;
}

} // namespace

TEST(SqliteWrapper, BoundValuesRoundTripUnchanged)
{
    QTemporaryDir dir;
    SqliteConnection db(dir.filePath(QStringLiteral("w.db")));
    db.exec(QStringLiteral("CREATE TABLE t (v)"));
    // Text that looks like SQL, an empty QString, text with a surrogate pair and an embedded NUL
    // (10 UTF-16 units), a 64-bit integer, a double, a blob with zero and high bytes, and an
    // invalid QVariant that must be stored as NULL.
    const QVariant values[] = {QVariant(QStringLiteral("it's a \"test\"; DROP TABLE t; --")),
                               QVariant(QString()),
                               QVariant(QString(reinterpret_cast<const QChar *>(u"\u4E2D \U0001F600 \0 nul"), 10)),
                               QVariant::fromValue<qint64>(-5),
                               QVariant(2.5),
                               QVariant(QByteArray("\x00\x01\xff", 3)),
                               QVariant()};
    for (const QVariant &value : values)
        db.prepare(QStringLiteral("INSERT INTO t (v) VALUES (?)")).bind(1, value).run();
    SqliteStatement read = db.prepare(QStringLiteral("SELECT v, typeof(v) FROM t ORDER BY rowid"));
    // Expected typeof result for each value in insertion order; the empty QString must be stored
    // as text, not NULL.
    const char *types[] = {"text", "text", "text", "integer", "real", "blob", "null"};
    for (size_t i = 0; i < std::size(values); ++i) {
        ASSERT_TRUE(read.step());
        EXPECT_EQ(read.text(1), QString::fromLatin1(types[i])) << i;
        if (values[i].isValid())
            EXPECT_EQ(read.value(0),
                      values[i].typeId() == QMetaType::QString ? QVariant(values[i].toString()) : values[i])
                << i;
        else
            EXPECT_TRUE(read.isNull(0));
    }
    EXPECT_FALSE(read.step());
    // sqlite_master holding a single entry shows the DROP TABLE text inside the bound value never
    // ran as SQL.
    EXPECT_EQ(scalar(db, QStringLiteral("SELECT count(*) FROM sqlite_master")), 1);
}

TEST(SqliteWrapper, FailuresThrowAndGuardsRollBack)
{
    QTemporaryDir dir;
    SqliteConnection db(dir.filePath(QStringLiteral("w.db")));
    db.exec(QStringLiteral("CREATE TABLE t (v TEXT NOT NULL UNIQUE)"));
    try {
        // Misspelt SQL fails at prepare time with SQLITE_ERROR, and the message must start with
        // that code in parentheses.
        db.prepare(QStringLiteral("SELEC nonsense"));
        ADD_FAILURE() << "no failure";
    } catch (const SqliteError &e) {
        EXPECT_EQ(e.code(), SQLITE_ERROR);
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("SqliteException(1): ")));
    }

    {
        SqliteTransaction outer(db);
        db.prepare(QStringLiteral("INSERT INTO t VALUES ('kept')")).run();
        try {
            SqliteTransaction inner(db);
            db.prepare(QStringLiteral("INSERT INTO t VALUES ('undone')")).run();
            // The exception skips inner.commit, so the inner guard's destruction undoes 'undone'
            // while the outer insert of 'kept' survives and commits.
            db.prepare(QStringLiteral("INSERT INTO t VALUES ('kept')")).run(); // violates UNIQUE
            inner.commit();
        } catch (const SqliteError &e) {
            EXPECT_EQ(e.code(), SQLITE_CONSTRAINT_UNIQUE);
        }
        outer.commit();
    }
    EXPECT_EQ(scalar(db, QStringLiteral("SELECT count(*) FROM t")), 1);

    {
        // Never committed, so leaving the block rolls back 'gone' and the count stays at 1.
        SqliteTransaction abandoned(db, SqliteTransaction::Mode::Exclusive);
        db.prepare(QStringLiteral("INSERT INTO t VALUES ('gone')")).run();
    }
    EXPECT_EQ(scalar(db, QStringLiteral("SELECT count(*) FROM t")), 1);
    // A nonzero autocommit flag shows no transaction was left open on the connection.
    EXPECT_NE(sqlite3_get_autocommit(db.handle()), 0);

    db.close();
    EXPECT_FALSE(db.isOpen());
    // After close, every prepare must throw rather than reach a closed handle.
    EXPECT_THROW(db.prepare(QStringLiteral("SELECT 1")), SqliteError);
}
