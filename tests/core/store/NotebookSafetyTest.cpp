// Notebook files that must stay whole and private: write-protected and damaged files are
// read but never written, crafted trees cannot make a walk loop, new files are private,
// and every stored time comes from the service's clock.
#include "LibraryFixture.h"

#include "core/platform/Clock.h"
#include "core/platform/PrivateFiles.h"
#include "core/store/sqlite/SqliteTransaction.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

namespace {

// Notebook name shared by the tests that build one crafted or fresh file of their own.
const QString kSafeBook = QStringLiteral("Book");

// Flattens a tree walk into one line per entry, indenting each title by two spaces per depth
// level, so a whole tree can be compared with a single QStringList; an entry at depth 1 titled
// Chat becomes "  Chat".
QStringList titlesOf(const QList<DatabaseService::TreeEntry> &entries)
{
    QStringList out;
    for (const auto &entry : entries)
        out << QString(entry.depth * 2, QLatin1Char(' ')) + entry.note.title;
    return out;
}

} // namespace

using NotebookSafety = LibraryFixture;

// Three files, each expected to be read-only for its own reason, go through the same checks: the
// reason reported, reads that work or fail without a crash, every write refused with the service's
// read-only message, and afterwards the bytes on disk unchanged with no rollback journal beside
// them.
TEST_F(NotebookSafety, WriteProtectedAndDamagedNotebooksAreReadButNeverWritten)
{
    // A notebook spanning many pages: 300 chats, one of them with a long conversation.
    m_db->createLocalNotebook(QStringLiteral("Source"));
    QString someChat;
    {
        // One transaction covers the 300 inserts and the conversation, so they land in a single
        // commit; someChat ends up holding the id of the last chat inserted.
        SqliteTransaction transaction(m_db->_switchDatabase(QStringLiteral("Source")));
        for (int i = 0; i < 300; ++i)
            someChat = m_db->insertNote(QStringLiteral("Source"),
                                        makeNote(QStringLiteral("chat %1 ").arg(i) + QString(100, QLatin1Char('t')), 0,
                                                 QStringLiteral("0"), QStringLiteral("2024-01-01T00:00:00.000")));
        // A 100000-character conversation makes the file run to many pages, which the size
        // assertion below relies on.
        m_db->saveConversation(QStringLiteral("Source"), someChat, QStringLiteral("m"),
                               QString(100000, QLatin1Char('x')));
        transaction.commit();
    }
    m_db->closeCurrentDatabase();
    // These bytes are reused as the starting point for all three case files, so the Source
    // notebook itself is never altered by the cases.
    const QByteArray good = fileBytes(filePath(QStringLiteral("Source")));
    // More than 100000 bytes means the file reaches well past byte 5 * 4096 = 20480, so the page
    // overwritten below lies inside the file.
    ASSERT_GT(good.size(), 100000);
    QByteArray overwritten = good;
    const int pageSize = 4096;
    // Bytes 20480 to 24575, the sixth 4096-byte page counting the header page as the first, become
    // filler while the header on page one stays intact, so SQLite finds a valid file with one
    // unreadable page.
    overwritten.replace(5 * pageSize, pageSize, QByteArray(pageSize, '\x55'));
    // The header's schema version cleared: a naive open would build the tables again over
    // the existing ones and fail with SQLite's own error.
    QByteArray versionCleared = good;
    versionCleared.replace(60, 4, QByteArray(4, '\0'));

    using Reason = DatabaseService::ReadOnlyReason;
    // Pairs the bytes written to a fresh file with whether its write permission is removed and the
    // reason the service must then report.
    struct Case
    {
        const char *name;
        QByteArray bytes;
        bool writeProtect;
        Reason reason;
    };
    const Case cases[] = {
        {"WriteProtected", good, true, Reason::WriteProtected},
        {"OverwrittenPage", overwritten, false, Reason::Damaged},
        {"VersionCleared", versionCleared, false, Reason::Damaged},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        const QString path = filePath(name);
        // Each case gets its own file named after the case, so one case's outcome cannot leak into
        // another's file.
        writeFile(path, c.bytes);
        // Only the read bits for owner, group and others are set, so the file carries no write bit
        // at all.
        if (c.writeProtect)
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);

        EXPECT_EQ(m_db->readOnlyReason(name), c.reason);
        EXPECT_TRUE(m_db->isReadOnly(name));
        // A write-protected file is otherwise whole, so all 301 notes (the 300 inserted chats plus
        // the one createLocalNotebook made) and the full 100000-character conversation must read
        // back.
        if (c.writeProtect) {
            // Everything shows as before.
            EXPECT_EQ(m_db->getNotes(name, QStringLiteral("0"), QStringLiteral("title ASC")).size(), 301);
            EXPECT_EQ(m_db->getConversation(name, someChat)->value(QStringLiteral("messages")).toString().size(),
                      100000);
        } else {
            // What can be read is read; a page SQLite cannot read fails the read, nothing crashes.
            try {
                // Either call may throw on the damaged page; any std::exception is swallowed
                // because only the absence of a crash is checked here.
                m_db->getNotes(name, QStringLiteral("0"), QStringLiteral("title ASC"));
                m_db->searchNotes(name, QStringLiteral("chat"));
            } catch (const std::exception &) {
            }
        }

        // A note for insertNote, also reused with someChat's id as the note handed to
        // copyNoteToParent.
        const Note chat =
            makeNote(QStringLiteral("new"), 0, QStringLiteral("0"), QStringLiteral("2024-01-01T00:00:00.000"));
        // One lambda per writing method, including createLocalNotebook on a name whose file
        // already exists, so each write path is checked on its own.
        const std::function<void()> writes[] = {
            [&] { m_db->createLocalNotebook(name); },
            [&] { m_db->insertNote(name, chat); },
            [&] { m_db->updateNoteTitle(name, someChat, QStringLiteral("renamed")); },
            [&] { m_db->moveNoteToParent(name, someChat, QStringLiteral("0")); },
            [&] { m_db->copyNoteToParent(name, Note(chat).copyWith({.id = someChat}), QStringLiteral("0")); },
            [&] { m_db->duplicateNote(name, someChat, QStringLiteral("0")); },
            [&] { m_db->deleteNote(name, someChat); },
            [&] { m_db->saveConversation(name, someChat, QStringLiteral("m"), QStringLiteral("[]")); },
        };
        for (const auto &write : writes) {
            try {
                write();
                // Reaching this line means the write was not refused.
                ADD_FAILURE() << "a write succeeded";
            } catch (const std::runtime_error &e) {
                // The refusal must be a std::runtime_error whose text is exactly the service's
                // message for this name and reason; any other exception type escapes the catch and
                // fails the test.
                EXPECT_EQ(QString::fromUtf8(e.what()), DatabaseService::readOnlyMessage(name, c.reason));
            }
        }
        EXPECT_TRUE(DatabaseService::readOnlyMessage(name, c.reason).contains(QStringLiteral("read-only")));
        // The connection is closed before the bytes are compared, so anything written on close
        // would also show up in the comparison.
        m_db->closeCurrentDatabase();
        EXPECT_EQ(fileBytes(path), c.bytes);
        // SQLite keeps its rollback journal beside the database under this suffix; its absence
        // shows no write transaction was left behind.
        EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-journal")));
        // Owner read-write is restored on each case's file, damaged ones included, before the next
        // case starts.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    // A whole file is written as before.
    EXPECT_FALSE(m_db->isReadOnly(QStringLiteral("Source")));
    // Source, never one of the cases, still accepts a write, so the checks above did not turn
    // every notebook read-only.
    EXPECT_NO_THROW(m_db->updateNoteTitle(QStringLiteral("Source"), someChat, QStringLiteral("renamed")));
}

// Checks that a tree walk visits each node once and never treats the root marker as a node: the
// file holds duplicate ids, two rows whose id is "0", a second "f" row that is its own child, and
// a and b that are each other's parent.
TEST_F(NotebookSafety, CraftedTreesCannotMakeAWalkLoopOrReachTheWholeTree)
{
    // No primary key, so ids can repeat; a row claims the root marker "0" as its id, twice.
    const QString path = filePath(kSafeBook);
    writeFile(path, QByteArray());
    // The rows are written through the sqlite3 helper rather than the service, so none of the
    // service's own checks shape them; the conversations hang off c and off "0".
    sqlite3(path, QStringLiteral(
                      "CREATE TABLE titleitems (id TEXT, title TEXT NOT NULL, is_folder INTEGER DEFAULT 0, "
                      "parent_id TEXT DEFAULT '0', content TEXT, tags TEXT, created_at TEXT NOT NULL, "
                      "updated_at TEXT NOT NULL);"
                      "CREATE TABLE conversations (id TEXT PRIMARY KEY, titleitem_id TEXT NOT NULL, messages TEXT "
                      "NOT NULL, model_id TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
                      "INSERT INTO titleitems VALUES "
                      "('0', 'Root loop', 1, '0', '', '', '2024-01-01T00:00:00.000', '2024-01-09T00:00:00.000'),"
                      "('f', 'Folder', 1, '0', '', '', '2024-01-01T00:00:00.000', '2024-01-08T00:00:00.000'),"
                      "('c', 'Chat', 0, 'f', '', '', '2024-01-01T00:00:00.000', '2024-01-07T00:00:00.000'),"
                      "('f', 'Folder again', 1, 'f', '', '', '2024-01-01T00:00:00.000', '2024-01-06T00:00:00.000'),"
                      "('0', 'Sneaky', 1, 'f', '', '', '2024-01-01T00:00:00.000', '2024-01-05T00:00:00.000'),"
                      "('a', 'A', 1, 'b', '', '', '2024-01-01T00:00:00.000', '2024-01-04T00:00:00.000'),"
                      "('b', 'B', 1, 'a', '', '', '2024-01-01T00:00:00.000', '2024-01-03T00:00:00.000'),"
                      "('z', 'Top chat', 0, '0', '', '', '2024-01-01T00:00:00.000', '2024-01-02T00:00:00.000');"
                      "INSERT INTO conversations VALUES ('k', 'c', '[]', 'm', 'x', 'x'), ('k0', '0', '[]', 'm', "
                      "'x', 'x');"
                      "PRAGMA user_version = 11;"));

    // From "0" only Folder, its Chat and Top chat appear, newest first: Root loop and Sneaky carry
    // id "0", Folder again repeats the id f already visited, and A and B cannot be reached from
    // the root.
    EXPECT_EQ(titlesOf(m_db->getTree(kSafeBook, QStringLiteral("0"), QStringLiteral("updated_at DESC"))),
              (QStringList{"Folder", "  Chat", "Top chat"}));
    // getNote refuses the root marker even though two rows carry it as their id.
    EXPECT_THROW(m_db->getNote(kSafeBook, QStringLiteral("0")), std::runtime_error);
    // Four titles contain "o" (Root loop, Folder, Folder again and Top chat), yet only Top chat is
    // expected back.
    EXPECT_EQ(m_db->searchNotes(kSafeBook, QStringLiteral("o")).size(), 1); // "Top chat"

    // Copying the folder copies it and its chat once; the root marker is no node to copy.
    const Note folder = m_db->getNote(kSafeBook, QStringLiteral("f"));
    // The copy gets a new id, returned here; its subtree must hold Chat alone, not Folder again or
    // Sneaky.
    const QString copy = m_db->copyNoteToParent(kSafeBook, folder, QStringLiteral("0"));
    EXPECT_EQ(titlesOf(m_db->getTree(kSafeBook, copy, QStringLiteral("title ASC"))), QStringList{"Chat"});
    Note root = folder;
    // A note claiming the root marker as its id must be refused by copy and by duplicate alike.
    root.id = QStringLiteral("0");
    EXPECT_THROW(m_db->copyNoteToParent(kSafeBook, root, QStringLiteral("0")), std::runtime_error);
    EXPECT_THROW(m_db->duplicateNote(kSafeBook, QStringLiteral("0"), QStringLiteral("0")), std::runtime_error);

    // Deleting the folder or "0" never takes the top-level items with it.
    m_db->deleteNote(kSafeBook, QStringLiteral("0"));
    // Deleting f removes Folder and its Chat, so the only Folder left below is the copy, still
    // holding its own Chat.
    m_db->deleteNote(kSafeBook, QStringLiteral("f"));
    EXPECT_EQ(titlesOf(m_db->getTree(kSafeBook, QStringLiteral("0"), QStringLiteral("title ASC"))),
              (QStringList{"Folder", "  Chat", "Top chat"})); // the copy
    m_db->closeCurrentDatabase();
    // Read straight from the file after closing: both rows with id "0" are still there, so
    // deleting "0" touched neither.
    EXPECT_EQ(sqlite3(path, QStringLiteral("SELECT count(*) FROM titleitems WHERE id = '0';")), QStringLiteral("2"));
}

#ifdef Q_OS_UNIX
// Starting from application folders open to group and others, initializing the service and writing
// a notebook must leave the application folder, the storage folder and the notebook file with no
// group or other bits while the owner can still write.
TEST_F(NotebookSafety, NotebooksAndTheirFoldersAreReadableByTheOwnerOnly)
{
    // Every group and other bit, the mask that must come out empty.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // An older version left its folders open to everyone.
    const auto open = QFileDevice::Permissions(0x7755); // rwxr-xr-x
    QFile::setPermissions(m_dir->path() + QStringLiteral("/velmora"), open);
    QFile::setPermissions(storageDir(), open);
    // Both folders already exist with open modes, so initialize must tighten existing folders, not
    // only create private ones.
    m_db->initialize();
    m_db->createLocalNotebook(kSafeBook);
    // A conversation is saved on the notebook's first note so the file has been written to, not
    // merely created.
    m_db->saveConversation(kSafeBook, m_db->getNotes(kSafeBook, QStringLiteral("0"), QString()).value(0).id.value(),
                           QStringLiteral("m"), QStringLiteral("[]"));
    for (const QString &path : {m_dir->path() + QStringLiteral("/velmora"), storageDir(), filePath(kSafeBook)}) {
        EXPECT_EQ(QFile::permissions(path) & others, QFileDevice::Permissions()) << path.toStdString();
        EXPECT_TRUE(QFile::permissions(path) & QFileDevice::WriteOwner) << path.toStdString();
    }

    // Folders made on the way to a private folder are private; a folder that exists (the
    // user may have chosen it) keeps its mode.
    const QString chosen = m_dir->path() + QStringLiteral("/chosen");
    ASSERT_TRUE(QDir().mkdir(chosen));
    QFile::setPermissions(chosen, open);
    const QString nested = chosen + QStringLiteral("/a/b");
    // makeFolder has to create both a and b beneath the existing chosen folder.
    ASSERT_TRUE(PrivateFiles::makeFolder(nested));
    for (const QString &path : {chosen + QStringLiteral("/a"), nested})
        EXPECT_EQ(QFile::permissions(path) & others, QFileDevice::Permissions()) << path.toStdString();
    // chosen keeps exactly the group and other bits it had before makeFolder ran.
    EXPECT_EQ(QFile::permissions(chosen) & others, open & others);
}
#endif

// A manual clock set 100 ms before midnight and then advanced 200 ms makes stored times cross a
// day boundary, so a time taken from anywhere but the service's clock would show.
TEST_F(NotebookSafety, StoredTimesComeFromTheServicesClock)
{
    const auto clock = std::make_shared<ManualClock>(QDateTime(QDate(2026, 12, 16), QTime(23, 59, 59, 900)));
    m_db->setClock(clock);
    m_db->createLocalNotebook(kSafeBook);
    const Note chat = m_db->getNotes(kSafeBook, QStringLiteral("0"), QString()).value(0);
    EXPECT_EQ(chat.createdAt.toIsoString(), QStringLiteral("2026-12-16T23:59:59.900"));
    // 23:59:59.900 plus 200 ms is 00:00:00.100 on the next day, the value both later writes must
    // store.
    clock->advanceMs(200);
    m_db->saveConversation(kSafeBook, chat.id.value(), QStringLiteral("m"), QStringLiteral("[]"));
    m_db->updateNoteTitle(kSafeBook, chat.id.value(), QStringLiteral("Renamed"));
    EXPECT_EQ(m_db->getConversation(kSafeBook, chat.id.value())->value(QStringLiteral("created_at")).toString(),
              QStringLiteral("2026-12-17T00:00:00.100"));
    EXPECT_EQ(m_db->getNote(kSafeBook, chat.id.value()).updatedAt.toIsoString(),
              QStringLiteral("2026-12-17T00:00:00.100"));
}
