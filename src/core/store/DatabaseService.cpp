/*
 * Keeps the user's notebooks as SQLite files named "<name>.covdata" in one private folder, with at
 * most one of them open at a time. Each call that reads or writes notes goes through
 * _switchDatabase, which reuses the open connection when the name matches and otherwise closes it
 * and opens the requested file. Opening checks permissions and integrity and creates or upgrades
 * the schema; a write-protected or damaged file stays open for reading, and writableDatabase turns
 * any write on it into an exception carrying readOnlyMessage's text. Notes and folders are rows of
 * titleitems linked by parent_id, with "0" as the root marker; a chat's messages live in
 * conversations rows keyed by titleitem_id. Failures are thrown as std::runtime_error (via fail)
 * or as SqliteError.
 */
#include "core/store/DatabaseService.h"

#include "core/attachments/ImageStore.h"
#include "core/platform/Clock.h"
#include "core/platform/CommonUtil.h"
#include "core/platform/Logging.h"
#include "core/platform/PrivateFiles.h"
#include "core/platform/TestHooks.h"
#include "core/store/sqlite/SqliteError.h"
#include "core/store/sqlite/SqliteTransaction.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <stdexcept>

namespace {

// The fallback for any unrecognised ordering, and the order copySubtree walks a folder in.
const QString kDefaultOrder = QStringLiteral("updated_at DESC");
const QString kExtension = QStringLiteral(".covdata");

// Every failure raised in this file is thrown as a std::runtime_error carrying the message as
// UTF-8.
[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

// Embedded double quotes are doubled and the whole is wrapped: a"b becomes "a""b".
QString quoteIdentifier(const QString &name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Inserts a row whose column names come from our own records or from the file's own schema.
void insertRow(SqliteConnection &db, const QString &table, const RowMap &row)
{
    // Both loops walk row.entries() in the same order, so placeholder k gets column k's value:
    // entries id and title give INSERT INTO t ("id","title") VALUES (?,?). The table name is
    // spliced in unquoted, so only the literal table names of this file are passed.
    QStringList columns;
    QStringList marks;
    for (const auto &entry : row.entries()) {
        columns.append(quoteIdentifier(entry.first));
        marks.append(QStringLiteral("?"));
    }
    SqliteStatement insert = db.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                            .arg(table, columns.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
    // Pre-increment makes the first bound index 1, as SQLite parameters are numbered from 1.
    int index = 0;
    for (const auto &entry : row.entries())
        insert.bind(++index, entry.second);
    insert.run();
}

// A notebook name is a file name inside the storage folder; it must not lead out of it.
void checkNotebookName(const QString &name)
{
    // "a/b", "..", "" or a name holding a tab are refused; "my notes" passes. The check runs
    // before any path is built from the name.
    const bool bad =
        name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        std::any_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
    if (bad)
        fail(QStringLiteral("Invalid notebook name: ") + name);
}

QList<Note> notesFrom(SqliteStatement &statement)
{
    QList<Note> notes;
    while (statement.step())
        notes.append(Note::fromMap(statement.row()));
    return notes;
}

} // namespace

// A function-local static: built on the first call, then shared by every caller.
DatabaseService &DatabaseService::instance()
{
    static DatabaseService _instance;
    return _instance;
}

DatabaseService::DatabaseService()
    : m_clock(Clock::system())
{
}
DatabaseService::~DatabaseService() = default;

void DatabaseService::setClock(std::shared_ptr<const Clock> clock)
{
    m_clock = Clock::orSystem(std::move(clock));
}

QString DatabaseService::nowText() const
{
    // Every created_at and updated_at written by this service comes from here, so the clock set
    // through setClock decides all stored timestamps.
    return LocalTime::now(*m_clock).toIsoString();
}

QStringList DatabaseService::orderingClauses()
{
    return {QStringLiteral("updated_at DESC"), QStringLiteral("updated_at ASC"), QStringLiteral("title ASC"),
            QStringLiteral("title DESC")};
}

QString DatabaseService::orderingClause(const QString &orderBy)
{
    // The clause is spliced into SQL, so only our own four texts ever reach it.
    const QStringList allowed = orderingClauses();
    // "title ASC" is returned as is; any other text, such as an empty string, gives "updated_at
    // DESC".
    const qsizetype index = allowed.indexOf(orderBy);
    return index >= 0 ? allowed.at(index) : kDefaultOrder;
}

void DatabaseService::initialize()
{
    // SQLite allows repeated calls to sqlite3_initialize, so calling initialize again is harmless
    // on this step.
    sqlite3_initialize();
    // Until this runs, every call that needs the folder fails with "Database path not
    // initialized".
    m_databaseDir = QDir(CommonUtil::getSupportFilePathDir()).filePath(QStringLiteral("velmora/conversations"));
    loadNotebooks();
}

void DatabaseService::loadNotebooks()
{
    initializeLocal();
}

void DatabaseService::initializeLocal()
{
    // The open notebook is closed first, so a reload never keeps a connection to a file from
    // before it.
    closeCurrentDatabase();
    if (!m_databaseDir)
        fail(QStringLiteral("Database path not initialized"));
    const QString dirPath = *m_databaseDir;
    if (!PrivateFiles::makeFolder(dirPath))
        fail(QStringLiteral("Cannot create folder: ") + dirPath);
    // Our own folders hold the user's chats: private, also when an older version made them.
    PrivateFiles::restrictFolder(QFileInfo(dirPath).absolutePath());
    PrivateFiles::restrictFolder(dirPath);
    Logging::line(lcDb, QStringLiteral("Database path: ") + dirPath);

    const QDir dir(dirPath);
    if (!dir.isReadable())
        fail(QStringLiteral("Cannot list folder: ") + dirPath);
    QStringList paths;
    // Hidden and system files are listed too; NoSort because the paths are sorted below.
    for (const QFileInfo &entry : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort)) {
        const QString path = entry.filePath();
        // A file named only ".covdata" has no notebook name.
        if (path.endsWith(kExtension, Qt::CaseSensitive) && entry.fileName().size() > kExtension.size())
            paths.append(path);
    }
    // QString's operator< compares UTF-16 code units.
    std::sort(paths.begin(), paths.end());

    // The list is replaced only after the folder was listed, so a failure above keeps the earlier
    // list. All paths share the folder, so the sort orders by file name, with upper case first:
    // "Zeta.covdata" before "alpha.covdata".
    m_notebooks.clear();
    for (const QString &path : paths) {
        // The file name less ".covdata" serves as both id and name.
        const QString name = QFileInfo(path).fileName().chopped(kExtension.size());
        m_notebooks.append(Notebook{name, name, QStringLiteral("local")});
    }
}

QList<Notebook> DatabaseService::getNotebooks() const
{
    if (!m_databaseDir)
        fail(QStringLiteral("Database path not initialized"));
    return m_notebooks;
}

void DatabaseService::selectNotebook(const Notebook &notebook)
{
    // An empty id is ignored; otherwise the notebook is opened by its name, not its id.
    if (!notebook.id.isEmpty())
        _switchDatabase(notebook.name);
}

void DatabaseService::initializeNotebookDb(const QString &id)
{
    _switchDatabase(id);
}

void DatabaseService::closeCurrentDatabase()
{
    // Only an open connection is reset here; _switchDatabase resets the same fields again so a
    // connection that is no longer open is dropped as well.
    if (m_currentDatabase && m_currentDatabase->isOpen()) {
        m_currentDatabase.reset();
        m_currentNotebookName.reset();
        m_readOnly = ReadOnlyReason::None;
    }
}

DatabaseService::ReadOnlyReason DatabaseService::readOnlyReason(const QString &notebook)
{
    // Opens the notebook as a side effect, and throws when it cannot be opened.
    _switchDatabase(notebook);
    return m_readOnly;
}

QString DatabaseService::readOnlyMessage(const QString &notebook, ReadOnlyReason reason)
{
    switch (reason) {
    case ReadOnlyReason::None:
        break;
    case ReadOnlyReason::WriteProtected:
        return QStringLiteral("The notebook \"%1\" is read-only: its file is write-protected. Nothing was changed.")
            .arg(notebook);
    case ReadOnlyReason::Damaged:
        return QStringLiteral("The notebook \"%1\" is read-only: its file is damaged (it failed the integrity "
                              "check). Nothing was changed.")
            .arg(notebook);
    }
    // ReadOnlyReason::None gives an empty text.
    return QString();
}

SqliteConnection &DatabaseService::writableDatabase(const QString &name)
{
    SqliteConnection &db = _switchDatabase(name);
    // Each write path comes through here, so a read-only notebook throws before any statement is
    // prepared.
    if (m_readOnly != ReadOnlyReason::None)
        fail(readOnlyMessage(name, m_readOnly));
    return db;
}

QString DatabaseService::notebookFilePath(const QString &name) const
{
    if (!m_databaseDir)
        fail(QStringLiteral("Database path not initialized"));
    // The name is not checked here; _switchDatabase and createLocalNotebook check it first.
    return QDir(*m_databaseDir).filePath(name + kExtension);
}

SqliteConnection &DatabaseService::_switchDatabase(const QString &name)
{
    // The same name with a still-open connection reuses it, so repeated calls on one notebook cost
    // no reopen.
    if (m_currentDatabase && m_currentNotebookName == name && m_currentDatabase->isOpen())
        return *m_currentDatabase;
    closeCurrentDatabase();
    m_currentDatabase.reset();
    m_currentNotebookName.reset();
    m_readOnly = ReadOnlyReason::None;
    // Checked before the path is built, so a bad name never reaches the file system.
    checkNotebookName(name);
    ReadOnlyReason readOnly = ReadOnlyReason::None;
    // If opening throws, the connection and name stay cleared, so the next call tries to open the
    // file again instead of reusing anything.
    m_currentDatabase = openNotebookFile(notebookFilePath(name), readOnly);
    m_currentNotebookName = name;
    m_readOnly = readOnly;
    if (readOnly != ReadOnlyReason::None)
        Logging::line(lcDb, readOnlyMessage(name, readOnly));
    return *m_currentDatabase;
}

namespace {

// Whether SQLite finds the file whole. A file cut short still has a readable header and
// passes a quick check of the pages it has, so its length is compared as well.
bool looksWhole(SqliteConnection &db, const QString &path)
{
    try {
        SqliteStatement mode = db.prepare(QStringLiteral("PRAGMA journal_mode"));
        // In WAL mode recent pages may live in the -wal file, so the main file may be shorter than
        // page_count times page_size; the length test is skipped there.
        const bool wal = mode.step() && mode.text(0).compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0;
        if (!wal) {
            SqliteStatement pages = db.prepare(QStringLiteral("PRAGMA page_count"));
            SqliteStatement pageSize = db.prepare(QStringLiteral("PRAGMA page_size"));
            // page_count 10 with page_size 4096 expects at least 40960 bytes; a 32768-byte file
            // counts as cut short.
            const qint64 expected = (pages.step() ? pages.integer(0) : 0) * (pageSize.step() ? pageSize.integer(0) : 0);
            if (QFileInfo(path).size() < expected)
                return false;
        }
        SqliteStatement check = db.prepare(QStringLiteral("PRAGMA quick_check(1)"));
        // quick_check(1) reports at most one problem and answers "ok" when it finds none.
        return check.step() && check.text(0) == QLatin1String("ok");
    } catch (const SqliteError &) {
        return false;
    }
}

} // namespace

std::unique_ptr<SqliteConnection> DatabaseService::openNotebookFile(const QString &path, ReadOnlyReason &readOnly)
{
    // A file the user marked read-only is only read, whoever runs the program.
    const QFileInfo info(path);
    // Recorded before createFile, so a file made just now is not checked for damage, and a failed
    // schema setup on it is rethrown instead of opened as damaged.
    const bool existed = info.exists();
    // Created private before SQLite writes to it; its journal files take the same mode.
    if (!existed)
        PrivateFiles::createFile(path);
    // Both must hold: a file whose owner write bit is cleared is WriteProtected even when
    // isWritable() is true.
    readOnly = existed && !((info.permissions() & QFileDevice::WriteOwner) && info.isWritable())
                   ? ReadOnlyReason::WriteProtected
                   : ReadOnlyReason::None;

    auto db = std::make_unique<SqliteConnection>(path, readOnly == ReadOnlyReason::None
                                                           ? SqliteConnection::OpenMode::ReadWriteCreate
                                                           : SqliteConnection::OpenMode::ReadOnly);
    // SQLite may give a read-only connection even when read-write was asked, such as when the
    // operating system refuses writing; that also counts as WriteProtected.
    if (db->isReadOnly())
        readOnly = ReadOnlyReason::WriteProtected;
    // The declared cascades are carried out by deleteNote; the root marker "0" names no row.
    db->exec(QStringLiteral("PRAGMA foreign_keys = OFF"));

    // A damaged file is opened for reading only: the chats that can be read are shown, a
    // write is refused with the read-only notice rather than SQLite's own error.
    const auto openDamaged = [&] {
        readOnly = ReadOnlyReason::Damaged;
        db = std::make_unique<SqliteConnection>(path, SqliteConnection::OpenMode::ReadOnly);
        try {
            db->exec(QStringLiteral("PRAGMA foreign_keys = OFF"));
        } catch (const SqliteError &) {
        }
        return std::move(db);
    };

    // Reading the header fails on a file that is not a database.
    int version = db->userVersion();

    // For a file that existed, a failure to read sqlite_master is not caught here, so the open
    // fails and the exception reaches the caller.
    if (existed) {
        // Reading the schema fails on a damaged first page: then nothing could be shown.
        db->prepare(QStringLiteral("SELECT count(*) FROM sqlite_master")).run();
        // Any other damage: the chats that can be read are shown, nothing is written.
        if (!looksWhole(*db, path))
            return openDamaged();
    }

    // An up-to-date or read-only file is returned without touching its schema, whatever its
    // version.
    if (version == kSchemaVersion || readOnly != ReadOnlyReason::None)
        return db;

    try {
        // Exclusive, and the version is read again inside it, so two openers never both create or
        // upgrade the same file.
        SqliteTransaction transaction(*db, SqliteTransaction::Mode::Exclusive);
        version = db->userVersion();
        // Version 0 is a file without tables: the full schema is created.
        if (version == 0)
            _initializeDatabase(*db, kSchemaVersion);
        else if (version < kSchemaVersion)
            _upgradeDatabase(*db, version, kSchemaVersion);
        db->setUserVersion(kSchemaVersion);
        transaction.commit();
    } catch (const SqliteError &) {
        // An existing file whose version does not match its tables (a damaged header): the
        // upgrade was rolled back and the file stays as it was.
        if (!existed)
            throw;
        // Only an existing file is kept open as damaged; any other exception passes out of this
        // method.
        return openDamaged();
    }
    return db;
}

void DatabaseService::_initializeDatabase(SqliteConnection &db, int version)
{
    // One timestamp for both columns of the version_info row and no other rows.
    const QString now = nowText();
    db.exec(QStringLiteral(
        "CREATE TABLE version_info (version INTEGER PRIMARY KEY, created_at TEXT NOT NULL, updated_at TEXT NOT NULL)"));
    db.prepare(QStringLiteral("INSERT INTO version_info (version, created_at, updated_at) VALUES (?, ?, ?)"))
        .bindAll(qint64(version), now, now)
        .run();
    // parent_id defaults to "0", the root marker; the declared foreign keys are not enforced, as
    // openNotebookFile turns them off.
    db.exec(QStringLiteral("CREATE TABLE titleitems ("
                           "id TEXT PRIMARY KEY, "
                           "title TEXT NOT NULL, "
                           "is_folder INTEGER DEFAULT 0, "
                           "parent_id TEXT DEFAULT '0', "
                           "content TEXT, "
                           "tags TEXT, "
                           "created_at TEXT NOT NULL, "
                           "updated_at TEXT NOT NULL, "
                           "FOREIGN KEY (parent_id) REFERENCES titleitems(id) ON DELETE CASCADE)"));
    db.exec(QStringLiteral("CREATE INDEX idx_titleitems_id ON titleitems(id)"));
    db.exec(QStringLiteral("CREATE INDEX idx_titleitems_parent_id ON titleitems(parent_id)"));
    db.exec(QStringLiteral("CREATE TABLE conversations ("
                           "id TEXT PRIMARY KEY, "
                           "titleitem_id TEXT NOT NULL, "
                           "messages TEXT NOT NULL, "
                           "model_id TEXT NOT NULL, "
                           "created_at TEXT NOT NULL, "
                           "updated_at TEXT NOT NULL, "
                           "FOREIGN KEY (titleitem_id) REFERENCES titleitems(id) ON DELETE CASCADE)"));
    db.exec(QStringLiteral("CREATE INDEX idx_conversations_titleitem_id ON conversations(titleitem_id)"));
}

void DatabaseService::_upgradeDatabase(SqliteConnection &db, int oldVersion, int newVersion)
{
    const QString now = nowText();
    // A separate log table, created if missing, receives one row per upgrade; the caller stores
    // the new version in user_version.
    db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS version ("
                           "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                           "version INTEGER NOT NULL, "
                           "updated_at TEXT NOT NULL)"));
    Logging::line(lcDb, QStringLiteral("Upgrading database from version %1 to %2").arg(oldVersion).arg(newVersion));
    // Older files were told about a column no reader uses; the schema stays as it is.
    if (oldVersion < 11)
        Logging::line(lcDb, QStringLiteral("Updating database to version 11: Adding child_num to titleitems table"));
    // One row holding the target version: an upgrade from 9 to kSchemaVersion adds a single row,
    // not one per step.
    db.prepare(QStringLiteral("INSERT INTO version (version, updated_at) VALUES (?, ?)"))
        .bindAll(qint64(newVersion), now)
        .run();
}

QString DatabaseService::createNotebook(const Notebook &notebook)
{
    // Only the name is used; the Notebook's id is ignored.
    return createLocalNotebook(notebook.name).name;
}

Notebook DatabaseService::createLocalNotebook(const QString &name)
{
    if (!m_databaseDir)
        fail(QStringLiteral("Database path not initialized"));
    checkNotebookName(name);
    const QString now = nowText();
    const Notebook notebook{name, name, QStringLiteral("local")};
    auto existing =
        std::find_if(m_notebooks.begin(), m_notebooks.end(), [&name](const Notebook &n) { return n.name == name; });
    // An entry with the same name is replaced, so the list never holds a name twice.
    if (existing != m_notebooks.end())
        *existing = notebook;
    else
        m_notebooks.append(notebook);

    // Opens, and creates if missing, the notebook's file, refusing a read-only one.
    SqliteConnection &db = writableDatabase(name);
    // Inserted on every call, also for a name already present, so each call adds one more
    // top-level item titled "Default".
    insertRow(db, QStringLiteral("titleitems"),
              RowMap{{QStringLiteral("id"), CommonUtil::generateCompactUuid()},
                     {QStringLiteral("title"), QStringLiteral("Default")},
                     {QStringLiteral("content"), QString()},
                     {QStringLiteral("tags"), QString()},
                     {QStringLiteral("is_folder"), qint64(0)},
                     {QStringLiteral("parent_id"), QStringLiteral("0")},
                     {QStringLiteral("created_at"), now},
                     {QStringLiteral("updated_at"), now}});
    return notebook;
}

QList<Note> DatabaseService::getNotes(const QString &notebook, const QString &parentId, const QString &orderBy)
{
    SqliteConnection &db = _switchDatabase(notebook);
    // The ordering goes through orderingClause before it is spliced in; rows whose id is the root
    // marker "0" are never listed.
    SqliteStatement query =
        db.prepare(QStringLiteral("SELECT * FROM titleitems WHERE parent_id = ? AND id <> '0' ORDER BY ") +
                   orderingClause(orderBy));
    query.bind(1, parentId);
    return notesFrom(query);
}

Note DatabaseService::getNote(const QString &notebook, const QString &id)
{
    SqliteConnection &db = _switchDatabase(notebook);
    SqliteStatement query = db.prepare(QStringLiteral("SELECT * FROM titleitems WHERE id = ? AND id <> '0' LIMIT 1"));
    query.bind(1, id);
    if (!query.step())
        fail(QStringLiteral("Note not found"));
    return Note::fromMap(query.row());
}

QString DatabaseService::insertNote(const QString &notebook, const Note &note)
{
    SqliteConnection &db = writableDatabase(notebook);
    const QString id = CommonUtil::generateCompactUuid();
    // The note's own id is replaced, so inserting the same Note twice gives two rows; notebook_id
    // is dropped as titleitems has no such column.
    RowMap row = note.copyWith({.id = id}).toMap();
    row.remove(QStringLiteral("notebook_id"));
    insertRow(db, QStringLiteral("titleitems"), row);
    return id;
}

QString DatabaseService::insertChat(const QString &notebook, const Note &note, const QString &modelId,
                                    const QString &messages)
{
    SqliteConnection &db = writableDatabase(notebook);
    // insertNote and saveConversation name the same notebook, so they reuse this connection; the
    // commit is reached only after both rows were written.
    SqliteTransaction transaction(db, SqliteTransaction::Mode::Immediate);
    const QString id = insertNote(notebook, note);
    saveConversation(notebook, id, modelId, messages);
    transaction.commit();
    return id;
}

void DatabaseService::updateNoteTitle(const QString &notebook, const QString &id, const QString &title)
{
    SqliteConnection &db = writableDatabase(notebook);
    // An id that matches no row changes nothing and raises no error.
    db.prepare(QStringLiteral("UPDATE titleitems SET title = ?, updated_at = ? WHERE id = ?"))
        .bindAll(title, nowText(), id)
        .run();
}

void DatabaseService::checkNotInsideSubtree(SqliteConnection &db, const QString &id, const QString &targetParentId)
{
    // Walks up from the target; UNION stops at a cycle already in the file.
    SqliteStatement query = db.prepare(QStringLiteral(
        "WITH RECURSIVE up(id) AS (SELECT ? UNION SELECT t.parent_id FROM titleitems t JOIN up ON t.id = up.id "
        "WHERE t.id <> '0') "
        "SELECT 1 FROM up WHERE id = ? LIMIT 1"));
    // Moving folder A into its child B: the walk from B yields B, then A, and A matches, so the
    // move fails. A target of "0" yields only "0", which matches only when id is "0".
    query.bindAll(targetParentId, id);
    if (query.step())
        fail(QStringLiteral("Cannot place an item inside itself or a folder below it"));
}

void DatabaseService::moveNoteToParent(const QString &notebook, const QString &id, const QString &newParentId)
{
    SqliteConnection &db = writableDatabase(notebook);
    // A folder placed below itself would drop out of the tree with everything in it.
    checkNotInsideSubtree(db, id, newParentId);
    db.prepare(QStringLiteral("UPDATE titleitems SET parent_id = ? WHERE id = ?")).bindAll(newParentId, id).run();
}

QString DatabaseService::copyNoteToParent(const QString &notebook, const Note &note, const QString &parentId)
{
    SqliteConnection &db = writableDatabase(notebook);
    // The root marker names no node: "copying" it would copy the whole tree.
    if (note.id == QLatin1String("0"))
        fail(QStringLiteral("Note not found"));
    // Copying a folder into its own subtree would copy its own copy without end.
    if (note.id)
        checkNotInsideSubtree(db, *note.id, parentId);
    // All or nothing: a failure half-way must not leave a partial copy in the tree.
    SqliteTransaction transaction(db, SqliteTransaction::Mode::Immediate);
    const QString newId = copySubtree(db, notebook, note, parentId);
    transaction.commit();
    return newId;
}

QString DatabaseService::copySubtree(SqliteConnection &db, const QString &notebook, const Note &note,
                                     const QString &parentId)
{
    auto copyOne = [&](const Note &source, const QString &targetParent) {
        // The content is read from the file rather than taken from the Note, so the stored text is
        // copied; a source without an id gets none.
        const std::optional<QString> content = source.id ? getNoteContent(notebook, *source.id) : std::nullopt;
        const QString newId = CommonUtil::generateCompactUuid();
        RowMap row = source.copyWith({.id = newId, .content = content, .parentId = targetParent}).toMap();
        row.remove(QStringLiteral("notebook_id"));
        insertRow(db, QStringLiteral("titleitems"), row);
        if (!source.id)
            return newId;
        // getConversation returns at most one row, so only the first conversation of an item is
        // copied, with a new id and new timestamps.
        if (const auto conversation = getConversation(notebook, *source.id)) {
            const QString now = nowText();
            insertRow(db, QStringLiteral("conversations"),
                      RowMap{{QStringLiteral("id"), CommonUtil::generateCompactUuid()},
                             {QStringLiteral("titleitem_id"), newId},
                             {QStringLiteral("messages"), conversation->value(QStringLiteral("messages"))},
                             {QStringLiteral("model_id"), conversation->value(QStringLiteral("model_id"))},
                             {QStringLiteral("created_at"), now},
                             {QStringLiteral("updated_at"), now}});
        }
        return newId;
    };

    const QString newId = copyOne(note, parentId);
    // Only a stored folder (isFolder == 1) has children to copy.
    if (!note.id || note.isFolder != 1)
        return newId;
    // Depth first: every parent is copied before its children, so its new id is known.
    QHash<QString, QString> newIds{{*note.id, newId}};
    for (const TreeEntry &entry : getTree(notebook, *note.id, kDefaultOrder)) {
        // newIds maps old ids to new ones: folder F copied as F2 with child G gives G's copy the
        // parent F2, since G comes after F in the walk.
        const QString copied = copyOne(entry.note, newIds.value(entry.note.parentId));
        newIds.insert(entry.note.id.value_or(QString()), copied);
    }
    return newId;
}

QList<DatabaseService::TreeEntry> DatabaseService::getTree(const QString &notebook, const QString &parentId,
                                                           const QString &orderBy)
{
    QList<TreeEntry> entries;
    // Seeded with the start, so a row that points back at it is not listed again.
    QSet<QString> visited{parentId};
    // An explicit stack: a crafted file may nest folders deeper than the call stack goes.
    struct Pending
    {
        QList<Note> children;
        qsizetype next = 0;
    };
    // Each Pending holds one folder's children and the next one to visit; the stack walks depth
    // first, parents before their children.
    QList<Pending> stack{Pending{getNotes(notebook, parentId, orderBy)}};
    while (!stack.isEmpty()) {
        Pending &top = stack.last();
        if (top.next >= top.children.size()) {
            stack.removeLast();
            continue;
        }
        const Note note = top.children.at(top.next++);
        const QString id = note.id.value_or(QString());
        // A row reached a second time, such as through a cycle in the file, is skipped together
        // with everything below it.
        if (visited.contains(id))
            continue;
        visited.insert(id);
        // Depth is the stack's size less one: the start's own children get 0, their children 1.
        entries.append(TreeEntry{note, int(stack.size()) - 1});
        if (note.isFolder == 1)
            stack.append(Pending{getNotes(notebook, id, orderBy)});
    }
    return entries;
}

QString DatabaseService::duplicateNote(const QString &notebook, const QString &id, const QString &parentId)
{
    SqliteConnection &db = writableDatabase(notebook);
    // All or nothing: a failure half-way must not leave a copy without its conversation.
    SqliteTransaction transaction(db, SqliteTransaction::Mode::Immediate);
    RowMap row;
    {
        SqliteStatement query =
            db.prepare(QStringLiteral("SELECT * FROM titleitems WHERE id = ? AND id <> '0' LIMIT 1"));
        query.bind(1, id);
        if (!query.step())
            fail(QStringLiteral("Note not found"));
        // The whole stored row is kept, so columns Note does not know are copied too.
        row = query.row();
    }

    const QString now = nowText();
    const QString newId = CommonUtil::generateCompactUuid();
    row.insert(QStringLiteral("id"), newId);
    row.insert(QStringLiteral("parent_id"), parentId);
    // Children are not copied: a folder is duplicated alone. "Plan" becomes "Plan (Copy)".
    row.insert(QStringLiteral("title"), row.value(QStringLiteral("title")).toString() + QStringLiteral(" (Copy)"));
    row.insert(QStringLiteral("created_at"), now);
    row.insert(QStringLiteral("updated_at"), now);
    insertRow(db, QStringLiteral("titleitems"), row);

    SqliteStatement conversations = db.prepare(QStringLiteral("SELECT * FROM conversations WHERE titleitem_id = ?"));
    conversations.bind(1, id);
    // Every conversation of the item is copied, each with a new id and new timestamps.
    const QList<RowMap> rows = conversations.rows();
    for (RowMap conversation : rows) {
        conversation.insert(QStringLiteral("id"), CommonUtil::generateCompactUuid());
        conversation.insert(QStringLiteral("titleitem_id"), newId);
        conversation.insert(QStringLiteral("created_at"), now);
        conversation.insert(QStringLiteral("updated_at"), now);
        insertRow(db, QStringLiteral("conversations"), conversation);
    }
    transaction.commit();
    return newId;
}

void DatabaseService::deleteNote(const QString &notebook, const QString &id)
{
    try {
        SqliteConnection &db = writableDatabase(notebook);
        // The subtree by parent links; UNION also ends on a cycle already in the file. A row
        // claiming the root marker "0" as its id is no node: below it lies the whole tree.
        const QString subtree = QStringLiteral(
            "WITH RECURSIVE subtree(id) AS (SELECT id FROM titleitems WHERE id = ?1 AND id <> '0' "
            "UNION SELECT t.id FROM titleitems t JOIN subtree s ON t.parent_id = s.id WHERE t.id <> '0') ");
        SqliteTransaction transaction(db, SqliteTransaction::Mode::Immediate);
        QStringList pictures;
        {
            // The picture names are collected before the delete, while the messages still exist;
            // the OR part also reaches conversations whose item row is already gone.
            SqliteStatement named = db.prepare(
                subtree + QStringLiteral("SELECT messages FROM conversations WHERE titleitem_id IN (SELECT id FROM "
                                         "subtree) OR (titleitem_id = ?1 AND ?1 <> '0')"));
            named.bind(1, id);
            while (named.step())
                for (const QString &name : ImageStore::namesInMessages(named.text(0)))
                    if (!pictures.contains(name))
                        pictures.append(name);
        }
        db.prepare(subtree + QStringLiteral("DELETE FROM conversations WHERE titleitem_id IN (SELECT id FROM subtree) "
                                            "OR (titleitem_id = ?1 AND ?1 <> '0')"))
            .bind(1, id)
            .run();
        db.prepare(subtree + QStringLiteral("DELETE FROM titleitems WHERE id IN (SELECT id FROM subtree)"))
            .bind(1, id)
            .run();
        transaction.commit();
        // Runs only after the commit, so pictures are considered only once the rows naming them
        // are gone; each one is removed only when no notebook still names it.
        if (!pictures.isEmpty())
            ImageStore::removeUnused(pictures, [this](const QString &name) { return isImageReferenced(name); });
    } catch (const std::exception &e) {
        Logging::line(lcDb, QStringLiteral("Error deleting note: ") + QString::fromUtf8(e.what()));
        // Logged, then rethrown unchanged to the caller.
        throw;
    }
}

bool DatabaseService::isImageReferenced(const QString &name)
{
    // A notebook that cannot be read keeps every picture: a file is never removed on doubt.
    try {
        // Checking switches the open notebook, so the one open before is reopened at the end.
        const QString current = m_currentNotebookName.value_or(QString());
        bool found = false;
        for (const Notebook &notebook : getNotebooks()) {
            SqliteStatement query =
                _switchDatabase(notebook.name)
                    .prepare(QStringLiteral("SELECT 1 FROM conversations WHERE instr(messages, ?) > 0 LIMIT 1"));
            query.bind(1, name);
            if (query.step()) {
                found = true;
                break;
            }
        }
        if (!current.isEmpty())
            _switchDatabase(current);
        return found;
    } catch (const std::exception &e) {
        Logging::line(lcDb, QStringLiteral("Error looking for a picture's chats: ") + QString::fromUtf8(e.what()));
        // On any error the picture counts as used, so nothing is removed.
        return true;
    }
}

QList<Note> DatabaseService::searchNotes(const QString &notebook, const QString &text)
{
    SqliteConnection &db = _switchDatabase(notebook);
    // Not escaped: "%" and "_" in the text are wildcards.
    const QString pattern = QLatin1Char('%') + text + QLatin1Char('%');

    // Folders and the root marker are never found; a title or content match comes first.
    SqliteStatement byTitle = db.prepare(QStringLiteral(
        "SELECT * FROM titleitems WHERE is_folder = 0 AND id <> '0' AND (title LIKE ? OR content LIKE ?) "
        "ORDER BY updated_at DESC"));
    byTitle.bindAll(pattern, pattern);
    QList<Note> found = notesFrom(byTitle);

    SqliteStatement byMessages = db.prepare(QStringLiteral(
        "SELECT * FROM titleitems WHERE id IN (SELECT titleitem_id FROM conversations WHERE messages LIKE ?) "
        "AND is_folder = 0 AND id <> '0' ORDER BY updated_at DESC"));
    byMessages.bind(1, pattern);
    found.append(notesFrom(byMessages));

    // The notebook is the same for every note, so duplicates are found by id: a note matching both
    // by title and by messages is kept once.
    std::set<QString> seen;
    QList<Note> unique;
    for (const Note &note : found) {
        if (seen.insert(notebook + QLatin1Char('_') + note.id.value_or(QString())).second)
            unique.append(note);
    }
    // The sort is stable, so notes with equal updatedAt keep their order from above.
    std::stable_sort(unique.begin(), unique.end(),
                     [](const Note &a, const Note &b) { return a.updatedAt > b.updatedAt; });
    return unique;
}

std::optional<QString> DatabaseService::getNoteContent(const QString &notebook, const QString &id)
{
    SqliteConnection &db = _switchDatabase(notebook);
    SqliteStatement query = db.prepare(QStringLiteral("SELECT content FROM titleitems WHERE id = ? LIMIT 1"));
    query.bind(1, id);
    // A missing row and a NULL content both give nullopt.
    if (!query.step() || query.isNull(0))
        return std::nullopt;
    return query.text(0);
}

std::optional<RowMap> DatabaseService::getConversation(const QString &notebook, const QString &chatId)
{
    SqliteConnection &db = _switchDatabase(notebook);
    // With several conversations for one item, only the first row found is returned.
    SqliteStatement query = db.prepare(QStringLiteral("SELECT * FROM conversations WHERE titleitem_id = ? LIMIT 1"));
    query.bind(1, chatId);
    if (!query.step())
        return std::nullopt;
    return query.row();
}

void DatabaseService::saveConversation(const QString &notebook, const QString &chatId, const QString &modelId,
                                       const QString &messages)
{
    // The stored list is ignored: the given messages replace it whole.
    saveConversation(notebook, chatId, modelId, [&messages](const std::optional<QString> &) { return messages; });
}

QString DatabaseService::saveConversation(const QString &notebook, const QString &chatId, const QString &modelId,
                                          const ComposeMessages &compose)
{
    SqliteConnection &db = writableDatabase(notebook);
    const QString now = nowText();
    // Read and write as one unit: two saves of one chat never both insert, and no other
    // writer changes the stored list between the read and the write.
    SqliteTransaction transaction(db, SqliteTransaction::Mode::Immediate);
    // A reply that ends after its chat was deleted has nowhere to go: no orphan row.
    {
        SqliteStatement chat =
            db.prepare(QStringLiteral("SELECT 1 FROM titleitems WHERE id = ? AND id <> '0' LIMIT 1"));
        chat.bind(1, chatId);
        if (!chat.step())
            fail(QStringLiteral("The chat no longer exists: ") + chatId);
    }
    const std::optional<RowMap> existing = getConversation(notebook, chatId);
    // compose receives the stored list, or nullopt on a chat's first save; its result is written
    // and returned.
    const QString messages = compose(
        existing ? std::optional<QString>(existing->value(QStringLiteral("messages")).toString()) : std::nullopt);
    if (!existing) {
        insertRow(db, QStringLiteral("conversations"),
                  RowMap{{QStringLiteral("id"), CommonUtil::generateCompactUuid()},
                         {QStringLiteral("titleitem_id"), chatId},
                         {QStringLiteral("messages"), messages},
                         {QStringLiteral("model_id"), modelId},
                         {QStringLiteral("created_at"), now},
                         {QStringLiteral("updated_at"), now}});
    } else {
        // Updated by the conversation's own id, so only the row getConversation found changes.
        db.prepare(QStringLiteral("UPDATE conversations SET messages = ?, model_id = ?, updated_at = ? WHERE id = ?"))
            .bindAll(messages, modelId, now, existing->value(QStringLiteral("id")))
            .run();
    }
    // A test hook point named "conversation-save" lies between the write and the commit, while the
    // transaction is still open.
    TestHooks::pauseAt("conversation-save");
    transaction.commit();
    return messages;
}
