/*
 * Tests DatabaseService's handling of notebook database files in the fixture's storage folder. It
 * covers listing and creating before initialization, and which .covdata files count as notebooks
 * and in what order. It also checks the exact schema of a new file through the sqlite3 helper, the
 * upgrade of an older file and the handling of a newer one, and files that fail to open without
 * being changed. Further tests cover reuse of the single current connection and notebook names
 * that try to leave the folder. A local LogCapture records database-category log lines so the
 * upgrade message can be checked.
 */
#include "LibraryFixture.h"

#include "core/platform/Logging.h"
#include "core/store/sqlite/SqliteError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sqlite3.h>

namespace {

QStringList names(const QList<Notebook> &notebooks)
{
    // Keeps only the display names, in the order the service returned them, so sorting can be
    // compared as a plain list.
    QStringList out;
    for (const Notebook &n : notebooks)
        out.append(n.name);
    return out;
}

// Collects the log lines of the database area while alive.
class LogCapture
{
public:
    LogCapture()
    {
        // The sink keeps only messages in the database log category and appends them to this
        // object's list.
        m_id = Logging::addSink([this](QtMsgType, const QString &category, const QString &message) {
            if (category == QLatin1String("velmora.db"))
                m_lines.append(message);
        });
    }
    // The sink is removed in the destructor, so the lambda that refers to this object is not
    // called after it is gone.
    ~LogCapture() { Logging::removeSink(m_id); }
    QStringList lines() const { return m_lines; }

private:
    int m_id = 0;
    QStringList m_lines;
};

} // namespace

TEST(DatabaseServiceBeforeInitialize, ListingAndCreatingFail)
{
    // A service that is constructed but never initialized has no database path yet.
    DatabaseService db;
    // Both calls are run through the same check: each must throw runtime_error with exactly the
    // uninitialized-path message.
    for (const auto &call : {std::function<void()>([&] { db.getNotebooks(); }),
                             std::function<void()>([&] { db.createLocalNotebook(QStringLiteral("X")); })}) {
        try {
            call();
            FAIL() << "no failure";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "Database path not initialized");
        }
    }
}

using DatabaseLifecycle = LibraryFixture;

TEST_F(DatabaseLifecycle, EmptyFolderIsCreatedAndListsNothing)
{
    // The fixture's initialization has created the storage folder, and an empty folder lists no
    // notebooks.
    EXPECT_TRUE(QFileInfo(storageDir()).isDir());
    EXPECT_EQ(m_db->databaseDir(), storageDir());
    EXPECT_TRUE(m_db->getNotebooks().isEmpty());
}

TEST_F(DatabaseLifecycle, DiscoveryKeepsCovdataFilesSortedByCodeUnits)
{
    // Among these files, only "A", "a", "b", "x.y" and the accented name end in exactly
    // ".covdata". The uppercase suffix, the ".bak" file and the empty base name ".covdata" are all
    // excluded.
    for (const char *name : {"b.covdata", "a.covdata", "A.covdata", "notes.COVDATA", "notes.covdata.bak", "x.y.covdata",
                             ".covdata", "\xC3\xA9t\xC3\xA9.covdata"})
        writeFile(storageDir() + QLatin1Char('/') + QString::fromUtf8(name), QByteArray());
    // A directory named like a notebook is not listed, and neither is a .covdata file inside a
    // subfolder.
    QDir().mkpath(storageDir() + QStringLiteral("/folder.covdata"));
    QDir().mkpath(storageDir() + QStringLiteral("/sub"));
    writeFile(storageDir() + QStringLiteral("/sub/deep.covdata"), QByteArray());

    // The files are written after the fixture's setup, so the folder has to be scanned again.
    m_db->loadNotebooks();
    // Names lose only the last suffix, so "x.y" stays whole. The order is by UTF-16 code units:
    // "A" sorts before "a", and the non-ASCII name sorts last.
    EXPECT_EQ(names(m_db->getNotebooks()), (QStringList{QStringLiteral("A"), QStringLiteral("a"), QStringLiteral("b"),
                                                        QStringLiteral("x.y"), QStringLiteral("\u00e9t\u00e9")}));
    for (const Notebook &n : m_db->getNotebooks()) {
        EXPECT_EQ(n.id, n.name);
        EXPECT_EQ(n.storageType, QStringLiteral("local"));
    }
}

TEST_F(DatabaseLifecycle, NewFileHasExactSchemaCheckedBySqliteProgram)
{
    m_db->createLocalNotebook(QStringLiteral("Fresh"));
    // The service's connection is closed before the sqlite3 helper inspects the file.
    m_db->closeCurrentDatabase();
    const QString file = filePath(QStringLiteral("Fresh"));

    EXPECT_EQ(sqlite3(file, QStringLiteral("PRAGMA user_version;")), QStringLiteral("11"));
    // ORDER BY rowid lists the objects in the order they were created. Automatic indexes from
    // primary keys are left out.
    EXPECT_EQ(sqlite3(file, QStringLiteral("SELECT type || ' ' || name FROM sqlite_master "
                                           "WHERE name NOT LIKE 'sqlite_autoindex%' ORDER BY rowid;")),
              QStringLiteral("table version_info\n"
                             "table titleitems\n"
                             "index idx_titleitems_id\n"
                             "index idx_titleitems_parent_id\n"
                             "table conversations\n"
                             "index idx_conversations_titleitem_id"));
    const QString schema = sqlite3(file, QStringLiteral(".schema"));
    EXPECT_TRUE(schema.contains(QStringLiteral("CREATE INDEX idx_titleitems_id ON titleitems(id);")));
    EXPECT_TRUE(schema.contains(QStringLiteral("CREATE INDEX idx_titleitems_parent_id ON titleitems(parent_id);")));
    EXPECT_TRUE(
        schema.contains(QStringLiteral("CREATE INDEX idx_conversations_titleitem_id ON conversations(titleitem_id);")));
    // A new file has version_info and no legacy "version" table, unlike the upgraded file tested
    // below.
    EXPECT_FALSE(schema.contains(QStringLiteral("CREATE TABLE version ")));

    // Column definitions as SQLite itself reports them: name|type|notnull|default|pk.
    EXPECT_EQ(
        sqlite3(file,
                QStringLiteral("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('titleitems');")),
        QStringLiteral("id|TEXT|0||1\ntitle|TEXT|1||0\nis_folder|INTEGER|0|0|0\nparent_id|TEXT|0|'0'|0\n"
                       "content|TEXT|0||0\ntags|TEXT|0||0\ncreated_at|TEXT|1||0\nupdated_at|TEXT|1||0"));
    EXPECT_EQ(
        sqlite3(file, QStringLiteral("SELECT name, type, \"notnull\", pk FROM pragma_table_info('conversations');")),
        QStringLiteral("id|TEXT|0|1\ntitleitem_id|TEXT|1|0\nmessages|TEXT|1|0\nmodel_id|TEXT|1|0\n"
                       "created_at|TEXT|1|0\nupdated_at|TEXT|1|0"));
    EXPECT_EQ(
        sqlite3(file, QStringLiteral("SELECT name, type, \"notnull\", pk FROM pragma_table_info('version_info');")),
        QStringLiteral("version|INTEGER|0|1\ncreated_at|TEXT|1|0\nupdated_at|TEXT|1|0"));
    // Both foreign keys point at titleitems.id with ON DELETE CASCADE. For titleitems the key
    // refers to its own table, so deleting an item deletes its children.
    EXPECT_EQ(
        sqlite3(file, QStringLiteral(
                          "SELECT \"table\", \"from\", \"to\", on_delete FROM pragma_foreign_key_list('titleitems');")),
        QStringLiteral("titleitems|parent_id|id|CASCADE"));
    EXPECT_EQ(
        sqlite3(file,
                QStringLiteral(
                    "SELECT \"table\", \"from\", \"to\", on_delete FROM pragma_foreign_key_list('conversations');")),
        QStringLiteral("titleitems|titleitem_id|id|CASCADE"));

    const QStringList versionRow =
        sqlite3(file, QStringLiteral("SELECT version, created_at, updated_at FROM version_info;"))
            .split(QLatin1Char('|'));
    ASSERT_EQ(versionRow.size(), 3);
    EXPECT_EQ(versionRow[0], QStringLiteral("11"));
    EXPECT_TRUE(LocalTime::parse(versionRow[1]).has_value());
    // At creation, created_at and updated_at are the same instant.
    EXPECT_EQ(versionRow[1], versionRow[2]);
    // The time has a date, a 'T', seconds with three fraction digits and optionally three more,
    // and no zone suffix.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?$"))
                    .match(versionRow[1])
                    .hasMatch())
        << versionRow[1].toStdString();
}

TEST_F(DatabaseLifecycle, OlderFileIsUpgradedOnceAndKeepsItsTables)
{
    const QString file = filePath(QStringLiteral("Old"));
    QDir().mkpath(storageDir());
    // The older file is built outside the service: only titleitems with one row, and user_version
    // set to 7.
    sqlite3(
        file,
        QStringLiteral(
            "CREATE TABLE titleitems (id TEXT PRIMARY KEY, title TEXT NOT NULL, is_folder INTEGER DEFAULT 0, "
            "parent_id TEXT DEFAULT '0', content TEXT, tags TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
            "INSERT INTO titleitems VALUES ('abc12345', 'Kept', 0, '0', '', '', '2024-01-02T03:04:05.006', "
            "'2024-01-02T03:04:05.006');"
            "PRAGMA user_version = 7;"));
    const QString before = sqlite3(file, QStringLiteral(".schema titleitems"));

    LogCapture log;
    m_db->initializeNotebookDb(QStringLiteral("Old"));
    m_db->closeCurrentDatabase();
    // The upgrade logs its starting and target versions in the database category.
    EXPECT_TRUE(log.lines().contains(QStringLiteral("Upgrading database from version 7 to 11")));
    EXPECT_EQ(sqlite3(file, QStringLiteral("PRAGMA user_version;")), QStringLiteral("11"));
    // The upgrade records the version in a table named "version" and creates no version_info,
    // unlike a new file.
    EXPECT_EQ(sqlite3(file, QStringLiteral("SELECT version FROM version;")), QStringLiteral("11"));
    // The upgrade leaves the existing titleitems table definition unchanged.
    EXPECT_EQ(sqlite3(file, QStringLiteral(".schema titleitems")), before);
    EXPECT_EQ(sqlite3(file, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'version_info';")),
              QStringLiteral("0"));

    // A second initialization must not add another row to "version", so the upgrade is not applied
    // twice.
    m_db->initializeNotebookDb(QStringLiteral("Old"));
    m_db->closeCurrentDatabase();
    EXPECT_EQ(sqlite3(file, QStringLiteral("SELECT count(*) FROM version;")), QStringLiteral("1"));
    // The row written before the upgrade can still be read through the service.
    EXPECT_EQ(m_db->getNote(QStringLiteral("Old"), QStringLiteral("abc12345")).title, QStringLiteral("Kept"));
}

TEST_F(DatabaseLifecycle, NewerFileIsOnlyMarkedEleven)
{
    const QString file = filePath(QStringLiteral("Newer"));
    QDir().mkpath(storageDir());
    // user_version 12 is above the version the service writes.
    sqlite3(file, QStringLiteral("CREATE TABLE future (x INTEGER); PRAGMA user_version = 12;"));
    const QString before = sqlite3(file, QStringLiteral(".schema"));
    m_db->initializeNotebookDb(QStringLiteral("Newer"));
    m_db->closeCurrentDatabase();
    // The newer file's tables are left as they are, but user_version is set to 11.
    EXPECT_EQ(sqlite3(file, QStringLiteral(".schema")), before);
    EXPECT_EQ(sqlite3(file, QStringLiteral("PRAGMA user_version;")), QStringLiteral("11"));
}

TEST_F(DatabaseLifecycle, UnreadableFilesFailToOpenAndStayUntouched)
{
    // A real notebook with enough rows to span many pages, the source of the truncated copy.
    m_db->createLocalNotebook(QStringLiteral("Source"));
    // The new notebook has exactly one item under the root "0", as the final check of this test
    // also expects.
    const QString chat =
        m_db->getNotes(QStringLiteral("Source"), QStringLiteral("0"), QStringLiteral("title ASC"))[0].id.value();
    // A 200000-character message makes the file larger than 100000 bytes, so cutting it in half
    // removes many pages.
    m_db->saveConversation(QStringLiteral("Source"), chat, QStringLiteral("m"), QString(200000, QLatin1Char('x')));
    m_db->closeCurrentDatabase();
    const QByteArray good = fileBytes(filePath(QStringLiteral("Source")));
    ASSERT_GT(good.size(), 100000);

    struct Case
    {
        const char *name;
        QByteArray bytes;
        int code;
    };
    const Case cases[] = {
        {"NotADatabase", QByteArray("these are my notes, not a database\n").repeated(200), SQLITE_NOTADB},
        {"Truncated", good.left(good.size() / 2), SQLITE_CORRUPT},
        {"CutInHeader", good.left(60), SQLITE_CORRUPT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        const QString path = filePath(name);
        writeFile(path, c.bytes);
        try {
            m_db->getNotes(name, QStringLiteral("0"), QStringLiteral("updated_at DESC"));
            ADD_FAILURE() << "opening succeeded";
        } catch (const SqliteError &e) {
            // "& 0xff" reduces SQLite's extended result code to its primary code, such as
            // SQLITE_CORRUPT.
            EXPECT_EQ(e.code() & 0xff, c.code) << e.what();
        }
        // After the failed open, no notebook is left current.
        EXPECT_FALSE(m_db->currentNotebookName().has_value());
        // The file keeps its exact bytes, and no -journal file remains beside it.
        EXPECT_EQ(fileBytes(path), c.bytes);
        EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-journal")));
    }
    // The failures leave the service usable.
    EXPECT_EQ(m_db->getNotes(QStringLiteral("Source"), QStringLiteral("0"), QStringLiteral("title ASC")).size(), 1);
}

TEST_F(DatabaseLifecycle, OneConnectionPerNotebookAtATime)
{
    m_db->createLocalNotebook(QStringLiteral("One"));
    m_db->createLocalNotebook(QStringLiteral("Two"));
    // _switchDatabase returns the current connection, and the raw handle is kept to check later
    // that the connection was reused.
    SqliteConnection &first = m_db->_switchDatabase(QStringLiteral("One"));
    struct sqlite3 *handle = first.handle();
    m_db->getNotes(QStringLiteral("One"), QStringLiteral("0"), QStringLiteral("title ASC"));
    m_db->searchNotes(QStringLiteral("One"), QStringLiteral("x"));
    // Other calls on the same notebook keep the same handle, so no new connection was opened.
    EXPECT_EQ(m_db->_switchDatabase(QStringLiteral("One")).handle(), handle);
    EXPECT_EQ(m_db->currentNotebookName(), QStringLiteral("One"));

    // Accessing another notebook's notes makes that notebook current.
    m_db->getNotes(QStringLiteral("Two"), QStringLiteral("0"), QStringLiteral("title ASC"));
    EXPECT_EQ(m_db->currentNotebookName(), QStringLiteral("Two"));
    // A Notebook with an empty id does not change the current notebook, even though its name is
    // "One".
    m_db->selectNotebook(Notebook{QString(), QStringLiteral("One"), QStringLiteral("local")});
    EXPECT_EQ(m_db->currentNotebookName(), QStringLiteral("Two"));
    m_db->selectNotebook(Notebook{QStringLiteral("One"), QStringLiteral("One"), QStringLiteral("local")});
    EXPECT_EQ(m_db->currentNotebookName(), QStringLiteral("One"));

    m_db->closeCurrentDatabase();
    // After closing, there is no current notebook.
    EXPECT_FALSE(m_db->currentNotebookName().has_value());
}

TEST_F(DatabaseLifecycle, NotebookNamesCannotLeaveTheStorageFolder)
{
    // The rejected names are a parent-directory path, both slash kinds, "..", an empty name and a
    // name with a control character.
    for (const QString &name : {QStringLiteral("../escape"), QStringLiteral("a/b"), QStringLiteral("a\\b"),
                                QStringLiteral(".."), QString(), QStringLiteral("tab\tname")}) {
        EXPECT_THROW(m_db->createLocalNotebook(name), std::runtime_error) << name.toStdString();
        EXPECT_THROW(m_db->initializeNotebookDb(name), std::runtime_error) << name.toStdString();
    }
    // "../escape" would have produced this file one level above the storage folder.
    EXPECT_FALSE(QFileInfo::exists(m_dir->path() + QStringLiteral("/velmora/escape.covdata")));
    // No rejected name created any file inside the storage folder either.
    EXPECT_TRUE(QDir(storageDir()).entryList(QDir::Files).isEmpty());
}
