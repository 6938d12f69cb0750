/*
 * Tests DatabaseService's note tree in one local notebook. The fixture creates notebook Book and
 * records the id of its default chat. Tests then insert chats and folders with fixed times and
 * check ordering, moves, renames, deep copy, shallow duplicate, subtree delete, search and
 * conversation saves. Several tests close the service's connection and read or edit the notebook
 * file with the sqlite3 program. Others add temporary triggers or SQL functions to a connection to
 * make an operation fail or stop part-way, then check that the rows are as before, that concurrent
 * saves leave one conversation row, and that a killed process leaves a file that can be recovered.
 */
#include "LibraryFixture.h"

#include "core/platform/Logging.h"
#include "core/store/sqlite/SqliteError.h"
#include "core/store/sqlite/SqliteTransaction.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sqlite3.h>
#ifdef Q_OS_UNIX
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <thread>

namespace {

const QString kBook = QStringLiteral("Book");

QStringList titles(const QList<Note> &notes)
{
    QStringList out;
    for (const Note &n : notes)
        out.append(n.title);
    return out;
}

} // namespace

class NoteTree : public LibraryFixture
{
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        m_db->createLocalNotebook(kBook);
        // Right after creation the default chat is the only root note. value(0) gives a default
        // Note if the list is empty, and value_or then gives an empty id.
        m_defaultId =
            m_db->getNotes(kBook, QStringLiteral("0"), QStringLiteral("title ASC")).value(0).id.value_or(QString());
    }

    QString add(const QString &title, int isFolder, const QString &parent, const QString &time)
    {
        return m_db->insertNote(kBook, makeNote(title, isFolder, parent, time));
    }

    qint64 count(const QString &sql)
    {
        // Runs on the connection the service holds for Book. The result is -1 when the query
        // returns no row.
        auto statement = m_db->_switchDatabase(kBook).prepare(sql);
        return statement.step() ? statement.integer(0) : -1;
    }

    QString m_defaultId;
};

TEST_F(NoteTree, NewNotebookHoldsOneDefaultChatAtTheRoot)
{
    const QList<Note> root = m_db->getNotes(kBook, QStringLiteral("0"), QStringLiteral("updated_at DESC"));
    ASSERT_EQ(root.size(), 1);
    const Note &chat = root[0];
    EXPECT_EQ(chat.title, QStringLiteral("Default"));
    EXPECT_EQ(chat.isFolder, 0);
    EXPECT_EQ(chat.parentId, QStringLiteral("0"));
    EXPECT_EQ(chat.content, QString(QLatin1String("")));
    EXPECT_EQ(chat.createdAt, chat.updatedAt);
    EXPECT_FALSE(chat.notebookId.has_value());
    // Generated ids are 32 lowercase hex characters.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(*chat.id).hasMatch());
    // No conversation row exists until one is saved.
    EXPECT_FALSE(m_db->getConversation(kBook, *chat.id).has_value());
    EXPECT_EQ(m_db->getNotebooks(), (QList<Notebook>{{kBook, kBook, QStringLiteral("local")}}));
}

TEST_F(NoteTree, ChildrenInEachOrderAndUnknownOrderingFallsBack)
{
    // The times order updated_at as Alpha (Jan 3), beta (Jan 2), gamma (Jan 1 plus one
    // microsecond). "inside" sits in the folder, and the default chat is deleted, so the root
    // holds exactly these three.
    add(QStringLiteral("beta"), 0, QStringLiteral("0"), QStringLiteral("2020-01-02T00:00:00.000"));
    const QString folder =
        add(QStringLiteral("Alpha"), 1, QStringLiteral("0"), QStringLiteral("2020-01-03T00:00:00.000"));
    add(QStringLiteral("gamma"), 0, QStringLiteral("0"), QStringLiteral("2020-01-01T00:00:00.000001"));
    add(QStringLiteral("inside"), 0, folder, QStringLiteral("2020-01-04T00:00:00.000"));
    m_db->deleteNote(kBook, m_defaultId);

    const QStringList newest = {QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("gamma")};
    // Only the four exact clauses are honoured. Injected SQL, another column, other letter case
    // and an empty string all fall back to updated_at DESC.
    const struct
    {
        QString clause;
        QStringList expected;
    } cases[] = {
        {QStringLiteral("updated_at DESC"), newest},
        {QStringLiteral("updated_at ASC"), {QStringLiteral("gamma"), QStringLiteral("beta"), QStringLiteral("Alpha")}},
        {QStringLiteral("title ASC"), {QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("gamma")}},
        {QStringLiteral("title DESC"), {QStringLiteral("gamma"), QStringLiteral("beta"), QStringLiteral("Alpha")}},
        {QStringLiteral("title ASC; DROP TABLE titleitems"), newest},
        {QStringLiteral("created_at ASC"), newest},
        {QStringLiteral("TITLE asc"), newest},
        {QString(), newest},
    };
    for (const auto &c : cases)
        EXPECT_EQ(titles(m_db->getNotes(kBook, QStringLiteral("0"), c.clause)), c.expected) << c.clause.toStdString();
    // Only the folder's own child is listed, not the root notes.
    EXPECT_EQ(titles(m_db->getNotes(kBook, folder, QStringLiteral("title ASC"))),
              QStringList{QStringLiteral("inside")});
    // With title DESC the first note is gamma, a chat, and a chat has no children.
    const QString chatId = m_db->getNotes(kBook, QStringLiteral("0"), QStringLiteral("title DESC"))[0].id.value();
    EXPECT_TRUE(m_db->getNotes(kBook, chatId, QStringLiteral("title ASC")).isEmpty());
}

TEST_F(NoteTree, InsertKeepsTheRecordsTimesAndIgnoresItsIdAndNotebook)
{
    Note note = makeNote(QStringLiteral("Plan"), 0, QStringLiteral("0"), QStringLiteral("2025-03-01T14:05:09.123456"));
    note.id = QStringLiteral("chosen-by-caller");
    note.notebookId = QStringLiteral("Elsewhere");
    note.tags = std::nullopt;
    const QString id = m_db->insertNote(kBook, note);
    // The caller's id is ignored and a fresh 32-character id is returned.
    EXPECT_NE(id, QStringLiteral("chosen-by-caller"));
    EXPECT_EQ(id.size(), 32);
    // Closed so the sqlite3 program reads the file directly. It shows the microsecond time stored
    // as given and the null tags stored as SQL NULL.
    m_db->closeCurrentDatabase();
    EXPECT_EQ(
        sqlite3(filePath(kBook),
                QStringLiteral("SELECT created_at, updated_at, tags IS NULL FROM titleitems WHERE title = 'Plan';")),
        QStringLiteral("2025-03-01T14:05:09.123456|2025-03-01T14:05:09.123456|1"));

    const Note read = m_db->getNote(kBook, id);
    EXPECT_EQ(read.createdAt.toIsoString(), QStringLiteral("2025-03-01T14:05:09.123456"));
    // The notebookId set on the record is not read back.
    EXPECT_FALSE(read.notebookId.has_value());
    EXPECT_FALSE(read.tags.has_value());
}

TEST_F(NoteTree, NullParentReadsAsRoot)
{
    // Closed before the sqlite3 program writes a row with a NULL parent and no content column.
    m_db->closeCurrentDatabase();
    sqlite3(filePath(kBook),
            QStringLiteral(
                "INSERT INTO titleitems (id, title, is_folder, parent_id, created_at, updated_at) "
                "VALUES ('orphan00', 'No parent', 0, NULL, '2024-05-06T07:08:09.010', '2024-05-06T07:08:09.010');"));
    const Note note = m_db->getNote(kBook, QStringLiteral("orphan00"));
    // A NULL parent reads as root "0", and the missing content reads as no value.
    EXPECT_EQ(note.parentId, QStringLiteral("0"));
    EXPECT_FALSE(note.content.has_value());
}

TEST_F(NoteTree, RenameMoveAndMissingItems)
{
    const QString folder = add(QStringLiteral("F"), 1, QStringLiteral("0"), QStringLiteral("2020-01-01T00:00:00.000"));
    const QString sub = add(QStringLiteral("S"), 1, folder, QStringLiteral("2020-01-01T00:00:00.000"));
    const Note before = m_db->getNote(kBook, m_defaultId);

    // Moving keeps updatedAt, while renaming below moves it forward and keeps createdAt.
    m_db->moveNoteToParent(kBook, m_defaultId, sub);
    Note moved = m_db->getNote(kBook, m_defaultId);
    EXPECT_EQ(moved.parentId, sub);
    EXPECT_EQ(moved.updatedAt, before.updatedAt);

    m_db->updateNoteTitle(kBook, m_defaultId, QStringLiteral("Renamed"));
    const Note renamed = m_db->getNote(kBook, m_defaultId);
    EXPECT_EQ(renamed.title, QStringLiteral("Renamed"));
    EXPECT_GT(renamed.updatedAt, before.updatedAt);
    EXPECT_EQ(renamed.createdAt, before.createdAt);

    // A folder placed inside itself or below itself would vanish from the tree.
    EXPECT_THROW(m_db->moveNoteToParent(kBook, folder, folder), std::runtime_error);
    // sub lies below folder, so moving or copying folder into it throws. Afterwards folder is
    // still at the root.
    EXPECT_THROW(m_db->moveNoteToParent(kBook, folder, sub), std::runtime_error);
    EXPECT_THROW(m_db->copyNoteToParent(kBook, m_db->getNote(kBook, folder), sub), std::runtime_error);
    EXPECT_EQ(m_db->getNote(kBook, folder).parentId, QStringLiteral("0"));
    // Moving a subfolder up to the root is allowed.
    m_db->moveNoteToParent(kBook, sub, QStringLiteral("0"));
    EXPECT_EQ(m_db->getNote(kBook, sub).parentId, QStringLiteral("0"));

    // Both calls must throw std::runtime_error with exactly "Note not found"; returning normally
    // counts as a test failure.
    for (const auto &call :
         {std::function<void()>([&] { m_db->getNote(kBook, QStringLiteral("missing")); }),
          std::function<void()>([&] { m_db->duplicateNote(kBook, QStringLiteral("missing"), QStringLiteral("0")); })}) {
        try {
            call();
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "Note not found");
        }
    }
    // Content lookup tells a missing note (no value) apart from a chat with empty content.
    EXPECT_FALSE(m_db->getNoteContent(kBook, QStringLiteral("missing")).has_value());
    EXPECT_EQ(m_db->getNoteContent(kBook, m_defaultId), QString(QLatin1String("")));
}

// A reply that ends after its chat was deleted stores nothing: no conversation row without
// its chat.
TEST_F(NoteTree, AConversationIsStoredOnlyForAChatThatExists)
{
    const QString chat =
        add(QStringLiteral("Doomed"), 0, QStringLiteral("0"), QStringLiteral("2021-01-01T10:00:00.000"));
    m_db->saveConversation(kBook, chat, QStringLiteral("m"), QStringLiteral("[1]"));
    ASSERT_TRUE(m_db->getConversation(kBook, chat));
    m_db->deleteNote(kBook, chat);
    // After the delete, saving for the deleted id, an id that never existed, or root "0" throws,
    // and none of them leaves a row behind.
    for (const QString &id : {chat, QStringLiteral("no-such-chat"), QStringLiteral("0")}) {
        EXPECT_THROW(m_db->saveConversation(kBook, id, QStringLiteral("m"), QStringLiteral("[2]")), std::exception)
            << id.toStdString();
        EXPECT_FALSE(m_db->getConversation(kBook, id)) << id.toStdString();
    }
}

TEST_F(NoteTree, DeepCopyMakesNewRowsWithSourceTimes)
{
    // Tree: Trip holds Flights (with a conversation) and Hotels, and Hotels holds Rome (with a
    // conversation).
    const QString folder =
        add(QStringLiteral("Trip"), 1, QStringLiteral("0"), QStringLiteral("2021-01-01T10:00:00.000"));
    const QString chat = add(QStringLiteral("Flights"), 0, folder, QStringLiteral("2021-01-02T10:00:00.000123"));
    const QString sub = add(QStringLiteral("Hotels"), 1, folder, QStringLiteral("2021-01-03T10:00:00.000"));
    const QString deep = add(QStringLiteral("Rome"), 0, sub, QStringLiteral("2021-01-04T10:00:00.000"));
    const QString messages = QStringLiteral(R"([{"role":"user","content":"cheap flights?","timestamp":1}])");
    m_db->saveConversation(kBook, chat, QStringLiteral("model-a"), messages);
    m_db->saveConversation(kBook, deep, QStringLiteral("model-b"), QStringLiteral("[]"));
    const auto sourceConversation = m_db->getConversation(kBook, chat);

    const QString target =
        add(QStringLiteral("Archive"), 1, QStringLiteral("0"), QStringLiteral("2021-02-01T00:00:00.000"));
    const QString copyId = m_db->copyNoteToParent(kBook, m_db->getNote(kBook, folder), target);

    const Note copy = m_db->getNote(kBook, copyId);
    EXPECT_NE(copyId, folder);
    EXPECT_EQ(copy.title, QStringLiteral("Trip"));
    EXPECT_EQ(copy.parentId, target);
    // The copy keeps the source's createdAt text, and below it keeps a microsecond updatedAt.
    EXPECT_EQ(copy.createdAt.toIsoString(), QStringLiteral("2021-01-01T10:00:00.000"));
    const QList<Note> children = m_db->getNotes(kBook, copyId, QStringLiteral("title ASC"));
    ASSERT_EQ(titles(children), (QStringList{QStringLiteral("Flights"), QStringLiteral("Hotels")}));
    EXPECT_NE(*children[0].id, chat);
    EXPECT_NE(*children[1].id, sub);
    EXPECT_EQ(children[0].updatedAt.toIsoString(), QStringLiteral("2021-01-02T10:00:00.000123"));

    const auto copiedConversation = m_db->getConversation(kBook, *children[0].id);
    ASSERT_TRUE(copiedConversation.has_value());
    EXPECT_EQ(copiedConversation->value(QStringLiteral("messages")).toString(), messages);
    EXPECT_EQ(copiedConversation->value(QStringLiteral("model_id")).toString(), QStringLiteral("model-a"));
    // The copied conversation gets a new id, and its created_at is not earlier than the source's.
    EXPECT_NE(copiedConversation->value(QStringLiteral("id")), sourceConversation->value(QStringLiteral("id")));
    EXPECT_GE(copiedConversation->value(QStringLiteral("created_at")).toString(),
              sourceConversation->value(QStringLiteral("created_at")).toString());

    const QList<Note> grandchildren = m_db->getNotes(kBook, *children[1].id, QStringLiteral("title ASC"));
    ASSERT_EQ(titles(grandchildren), QStringList{QStringLiteral("Rome")});
    EXPECT_TRUE(m_db->getConversation(kBook, *grandchildren[0].id).has_value());
    // The source is untouched.
    EXPECT_EQ(m_db->getNotes(kBook, folder, QStringLiteral("title ASC")).size(), 2);
    // Two source conversations plus two copies.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM conversations")), 4);
}

TEST_F(NoteTree, CopiesThatFailHalfWayLeaveTheTreeAndConversationsAsBefore)
{
    // Tree: Src holds first and sub, and sub holds second. After the extra insert, first has two
    // conversation rows and second has one.
    const QString folder =
        add(QStringLiteral("Src"), 1, QStringLiteral("0"), QStringLiteral("2021-01-01T10:00:00.000"));
    const QString first = add(QStringLiteral("first"), 0, folder, QStringLiteral("2021-01-03T10:00:00.000"));
    const QString sub = add(QStringLiteral("sub"), 1, folder, QStringLiteral("2021-01-02T10:00:00.000"));
    const QString second = add(QStringLiteral("second"), 0, sub, QStringLiteral("2021-01-02T10:00:00.000"));
    m_db->saveConversation(kBook, first, QStringLiteral("m"), QStringLiteral("[1]"));
    m_db->saveConversation(kBook, second, QStringLiteral("m"), QStringLiteral("[2]"));
    // A chat with two conversation rows (an older file may hold them): its duplicate
    // inserts three rows.
    m_db->_switchDatabase(kBook).exec(
        QStringLiteral(
            "INSERT INTO conversations SELECT 'extra', titleitem_id, messages, model_id, created_at, updated_at "
            "FROM conversations WHERE titleitem_id = '%1'")
            .arg(first));
    // A full dump of both tables, ordered by id, taken before any copy and compared after each
    // failed one.
    const QString everything = QStringLiteral("SELECT * FROM titleitems ORDER BY id; SELECT * FROM conversations "
                                              "ORDER BY id;");
    m_db->closeCurrentDatabase();
    const QString before = sqlite3(filePath(kBook), everything);

    struct Case
    {
        const char *name;
        int failingInsert;
        std::function<void()> copy;
    };
    // failingInsert is the insert, counted across both tables, that aborts. The duplicate makes
    // three inserts (its item and first's two conversation rows), so 3 aborts its last one. 4
    // aborts the deep copy part-way.
    const Case cases[] = {
        {"deep copy", 4, [&] { m_db->copyNoteToParent(kBook, m_db->getNote(kBook, folder), QStringLiteral("0")); }},
        {"duplicate", 3, [&] { m_db->duplicateNote(kBook, first, QStringLiteral("0")); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every insert of this connection is counted; one of them fails, as a full disk would.
        m_db->_switchDatabase(kBook).exec(
            QStringLiteral(
                "CREATE TEMP TABLE inserted (n INTEGER);"
                "CREATE TEMP TRIGGER count_items AFTER INSERT ON titleitems BEGIN INSERT INTO inserted VALUES (1); END;"
                "CREATE TEMP TRIGGER count_rows AFTER INSERT ON conversations BEGIN INSERT INTO inserted VALUES (1); "
                "END;"
                "CREATE TEMP TRIGGER full_items BEFORE INSERT ON titleitems WHEN (SELECT count(*) FROM inserted) >= %1 "
                "BEGIN SELECT RAISE(ABORT, 'disk full'); END;"
                "CREATE TEMP TRIGGER full_rows BEFORE INSERT ON conversations WHEN (SELECT count(*) FROM inserted) >= "
                "%1 "
                "BEGIN SELECT RAISE(ABORT, 'disk full'); END;")
                .arg(c.failingInsert - 1));
        // The abort surfaces as SqliteError, not as a general std::exception.
        EXPECT_THROW(c.copy(), SqliteError);
        m_db->closeCurrentDatabase(); // drops the temporary triggers
        // An identical dump means every insert made before the abort was rolled back.
        EXPECT_EQ(sqlite3(filePath(kBook), everything), before);
    }
    // Without the fault both succeed.
    EXPECT_NO_THROW(m_db->copyNoteToParent(kBook, m_db->getNote(kBook, folder), QStringLiteral("0")));
    EXPECT_NO_THROW(m_db->duplicateNote(kBook, first, QStringLiteral("0")));
    // Ten items: the five present before, four from the deep copy and one from the duplicate. The
    // duplicate adds two conversation rows, so the deep copy adds the other two.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM titleitems")), 5 + 4 + 1);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM conversations")), 3 + 2 + 2);
}

TEST_F(NoteTree, DuplicateIsShallowAndAppendsCopy)
{
    const QString folder =
        add(QStringLiteral("Box"), 1, QStringLiteral("0"), QStringLiteral("2020-01-01T00:00:00.000"));
    const QString plan = add(QStringLiteral("Plan"), 0, folder, QStringLiteral("2020-01-01T00:00:00.000"));
    m_db->saveConversation(kBook, plan, QStringLiteral("model-x"),
                           QStringLiteral(R"([{"role":"user","content":"hi"}])"));

    // Duplicating into the same folder appends " (Copy)" and stamps a new time, so createdAt is
    // later than the source's and equals updatedAt.
    const QString copy = m_db->duplicateNote(kBook, plan, folder);
    const Note copied = m_db->getNote(kBook, copy);
    EXPECT_EQ(copied.title, QStringLiteral("Plan (Copy)"));
    EXPECT_EQ(copied.parentId, folder);
    EXPECT_GT(copied.createdAt, m_db->getNote(kBook, plan).createdAt);
    EXPECT_EQ(copied.createdAt, copied.updatedAt);
    const auto conversation = m_db->getConversation(kBook, copy);
    ASSERT_TRUE(conversation.has_value());
    EXPECT_EQ(conversation->value(QStringLiteral("messages")).toString(),
              QStringLiteral(R"([{"role":"user","content":"hi"}])"));
    EXPECT_EQ(conversation->value(QStringLiteral("model_id")).toString(), QStringLiteral("model-x"));

    // Duplicating a duplicate appends the suffix again.
    EXPECT_EQ(m_db->getNote(kBook, m_db->duplicateNote(kBook, copy, folder)).title,
              QStringLiteral("Plan (Copy) (Copy)"));

    // A duplicated folder is shallow: it keeps isFolder but gets no children.
    const QString emptyFolder = m_db->duplicateNote(kBook, folder, QStringLiteral("0"));
    EXPECT_EQ(m_db->getNote(kBook, emptyFolder).title, QStringLiteral("Box (Copy)"));
    EXPECT_EQ(m_db->getNote(kBook, emptyFolder).isFolder, 1);
    EXPECT_TRUE(m_db->getNotes(kBook, emptyFolder, QStringLiteral("title ASC")).isEmpty());
}

TEST_F(NoteTree, DeleteRemovesTheSubtreeAndItsConversationsAtomically)
{
    // Tree: Work holds Deeper and needle a, Deeper holds needle b, and needle keep sits at the
    // root. All three chats get a conversation containing "needle".
    const QString folder =
        add(QStringLiteral("Work"), 1, QStringLiteral("0"), QStringLiteral("2020-01-01T00:00:00.000"));
    const QString sub = add(QStringLiteral("Deeper"), 1, folder, QStringLiteral("2020-01-01T00:00:00.000"));
    const QString a = add(QStringLiteral("needle a"), 0, folder, QStringLiteral("2020-01-01T00:00:00.000"));
    const QString b = add(QStringLiteral("needle b"), 0, sub, QStringLiteral("2020-01-01T00:00:00.000"));
    const QString keep =
        add(QStringLiteral("needle keep"), 0, QStringLiteral("0"), QStringLiteral("2020-01-01T00:00:00.000"));
    for (const QString &id : {a, b, keep})
        m_db->saveConversation(kBook, id, QStringLiteral("m"), QStringLiteral("[\"needle\"]"));

    // A delete that fails part-way (here: a trigger on the last row) changes nothing.
    m_db->_switchDatabase(kBook).exec(
        QStringLiteral("CREATE TRIGGER fail_delete BEFORE DELETE ON titleitems WHEN OLD.title = 'needle b' "
                       "BEGIN SELECT RAISE(ABORT, 'simulated failure'); END"));
    // A logging sink collects messages, so the test can check that the failed delete logs its
    // prefix and the trigger's message.
    QStringList logged;
    const int sink =
        Logging::addSink([&logged](QtMsgType, const QString &, const QString &message) { logged.append(message); });
    EXPECT_THROW(m_db->deleteNote(kBook, folder), std::exception);
    Logging::removeSink(sink);
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const QString &line) {
        return line.startsWith(QStringLiteral("Error deleting note: ")) &&
               line.contains(QStringLiteral("simulated failure"));
    }));
    // Six items (default plus five added) and all three conversations remain, so none of the
    // delete's earlier steps was kept.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM titleitems")), 6);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM conversations")), 3);

    m_db->_switchDatabase(kBook).exec(QStringLiteral("DROP TRIGGER fail_delete"));
    m_db->deleteNote(kBook, folder);
    // Only the default chat and needle keep remain, with needle keep's conversation.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM titleitems")), 2);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM conversations")), 1);
    // The deleted chats' conversation text no longer matches the search.
    EXPECT_EQ(titles(m_db->searchNotes(kBook, QStringLiteral("needle"))), QStringList{QStringLiteral("needle keep")});
}

TEST_F(NoteTree, SearchMatchesTitlesContentAndMessagesOnceNewestFirst)
{
    // "ABC" matches the lowercase query by title. xabcx matches by title and by message but is
    // listed once, and Other matches only by message. The folder matches by title but is not
    // returned. The result order is updated_at descending: Jan 3, Jan 2, Jan 1.
    add(QStringLiteral("ABC"), 0, QStringLiteral("0"), QStringLiteral("2020-01-01T00:00:00.000"));
    const QString both =
        add(QStringLiteral("xabcx"), 0, QStringLiteral("0"), QStringLiteral("2020-01-03T00:00:00.000"));
    const QString inMessages =
        add(QStringLiteral("Other"), 0, QStringLiteral("0"), QStringLiteral("2020-01-02T00:00:00.000"));
    add(QStringLiteral("abc folder"), 1, QStringLiteral("0"), QStringLiteral("2020-01-04T00:00:00.000"));
    m_db->saveConversation(kBook, both, QStringLiteral("m"), QStringLiteral(R"([{"role":"user","content":"abc"}])"));
    m_db->saveConversation(kBook, inMessages, QStringLiteral("m"),
                           QStringLiteral(R"([{"role":"assistant","content":"xxABCxx"}])"));

    EXPECT_EQ(titles(m_db->searchNotes(kBook, QStringLiteral("abc"))),
              (QStringList{QStringLiteral("xabcx"), QStringLiteral("Other"), QStringLiteral("ABC")}));
    // The role is part of the stored text.
    EXPECT_EQ(titles(m_db->searchNotes(kBook, QStringLiteral("user"))), QStringList{QStringLiteral("xabcx")});
    EXPECT_TRUE(m_db->searchNotes(kBook, QStringLiteral("nothing like this")).isEmpty());
}

TEST_F(NoteTree, SpecialCharactersAreStoredAndWildcardsStayWildcards)
{
    // Titles with quotes, LIKE wildcards, an emoji outside the Basic Multilingual Plane, CJK text,
    // and SQL injection text.
    const QStringList special = {QStringLiteral("It's \"quoted\""),
                                 QStringLiteral("100% sure"),
                                 QStringLiteral("snake_case"),
                                 QStringLiteral("emoji \U0001F600 time"),
                                 QStringLiteral("\u4E2D\u6587\u804A\u5929"),
                                 QStringLiteral("Robert'); DROP TABLE titleitems;--")};
    for (const QString &title : special) {
        const QString id = add(title, 0, QStringLiteral("0"), QStringLiteral("2020-01-01T00:00:00.000"));
        EXPECT_EQ(m_db->getNote(kBook, id).title, title);
        // Searching each whole title must find exactly that note.
        EXPECT_EQ(titles(m_db->searchNotes(kBook, title)), QStringList{title}) << title.toStdString();
    }
    EXPECT_EQ(titles(m_db->searchNotes(kBook, QStringLiteral("\u6587\u804A"))),
              QStringList{QStringLiteral("\u4E2D\u6587\u804A\u5929")});
    EXPECT_EQ(titles(m_db->searchNotes(kBook, QStringLiteral("\U0001F600"))),
              QStringList{QStringLiteral("emoji \U0001F600 time")});
    // "%" and "_" are not escaped: "_" matches any one character and "%" any run.
    EXPECT_EQ(m_db->searchNotes(kBook, QStringLiteral("e_c")).size(), 1); // snake_case has "e_c"; "e c" nowhere else
    // "%" matches every note: the six special titles plus the default chat.
    EXPECT_EQ(m_db->searchNotes(kBook, QStringLiteral("%")).size(), special.size() + 1);
    // "_" matches the "%" in "100% sure", so the pattern matches its "0% s".
    EXPECT_EQ(titles(m_db->searchNotes(kBook, QStringLiteral("0_ s"))), QStringList{QStringLiteral("100% sure")});
    // The injection title did not drop the table: all seven rows remain.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM titleitems")), special.size() + 1);
}

TEST_F(NoteTree, SavingTwiceKeepsOneRowAndLeavesTheChatAlone)
{
    const Note before = m_db->getNote(kBook, m_defaultId);
    m_db->saveConversation(kBook, m_defaultId, QStringLiteral("first-model"), QStringLiteral("[1]"));
    const auto first = m_db->getConversation(kBook, m_defaultId);
    m_db->saveConversation(kBook, m_defaultId, QStringLiteral("second-model"), QStringLiteral("[1,2]"));
    const auto second = m_db->getConversation(kBook, m_defaultId);

    // The second save updates the existing row instead of adding one.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM conversations")), 1);
    EXPECT_EQ(second->keys(),
              (QStringList{QStringLiteral("id"), QStringLiteral("titleitem_id"), QStringLiteral("messages"),
                           QStringLiteral("model_id"), QStringLiteral("created_at"), QStringLiteral("updated_at")}));
    EXPECT_EQ(second->value(QStringLiteral("messages")).toString(), QStringLiteral("[1,2]"));
    EXPECT_EQ(second->value(QStringLiteral("model_id")).toString(), QStringLiteral("second-model"));
    // The row keeps its id and created_at, updated_at moves forward, and the chat's own updatedAt
    // stays unchanged.
    EXPECT_EQ(second->value(QStringLiteral("id")), first->value(QStringLiteral("id")));
    EXPECT_EQ(second->value(QStringLiteral("created_at")), first->value(QStringLiteral("created_at")));
    EXPECT_GT(second->value(QStringLiteral("updated_at")).toString(),
              first->value(QStringLiteral("updated_at")).toString());
    EXPECT_EQ(m_db->getNote(kBook, m_defaultId).updatedAt, before.updatedAt);
}

namespace {

// Holds the first save between its read and its insert until the second save has finished
// (or half a second has passed, which is what happens when the second save correctly waits).
struct SaveRendezvous
{
    std::mutex mutex;
    std::condition_variable changed;
    bool firstInside = false;
    bool secondDone = false;

    // Called from a BEFORE INSERT trigger on the first save's connection. It signals that the
    // first save is inside its insert, then waits for the second save.
    static void hold(sqlite3_context *context, int, sqlite3_value **)
    {
        auto *self = static_cast<SaveRendezvous *>(sqlite3_user_data(context));
        std::unique_lock lock(self->mutex);
        self->firstInside = true;
        self->changed.notify_all();
        // The wait is bounded, so the test cannot hang if the second save blocks behind the first.
        self->changed.wait_for(lock, std::chrono::milliseconds(500), [self] { return self->secondDone; });
    }
};

} // namespace

TEST_F(NoteTree, OverlappingSavesOfOneChatNeverMakeTwoRows)
{
    // Closed so each thread's service opens its own connection to the same file.
    m_db->closeCurrentDatabase();
    SaveRendezvous rendezvous;
    std::thread first([&] {
        DatabaseService service;
        service.initialize();
        SqliteConnection &connection = service._switchDatabase(kBook);
        // Both the function and the temp trigger exist only on this connection, so only the first
        // save pauses.
        sqlite3_create_function(connection.handle(), "hold", 0, SQLITE_UTF8, &rendezvous, &SaveRendezvous::hold,
                                nullptr, nullptr);
        connection.exec(
            QStringLiteral("CREATE TEMP TRIGGER hold_insert BEFORE INSERT ON conversations BEGIN SELECT hold(); END"));
        service.saveConversation(kBook, m_defaultId, QStringLiteral("first"), QStringLiteral("[1]"));
    });
    {
        std::unique_lock lock(rendezvous.mutex);
        // The second thread starts only once the first save is inside its insert.
        rendezvous.changed.wait(lock, [&] { return rendezvous.firstInside; });
    }
    // The second save starts while the first has read "no row" and not yet inserted.
    std::thread second([&] {
        DatabaseService service;
        service.initialize();
        // The expected final row holds this save's model and messages, so it must end up applied
        // after the first save.
        service.saveConversation(kBook, m_defaultId, QStringLiteral("second"), QStringLiteral("[1,2]"));
        std::lock_guard lock(rendezvous.mutex);
        rendezvous.secondDone = true;
        rendezvous.changed.notify_all();
    });
    first.join();
    second.join();
    // One row, with the second save's model and messages.
    EXPECT_EQ(sqlite3(filePath(kBook), QStringLiteral("SELECT count(*), model_id, messages FROM conversations;")),
              QStringLiteral("1|second|[1,2]"));
}

#ifdef Q_OS_UNIX
TEST_F(NoteTree, CrashInTheMiddleOfADeleteLeavesTheFileWhole)
{
    const QString folder =
        add(QStringLiteral("Folder"), 1, QStringLiteral("0"), QStringLiteral("2020-01-01T00:00:00.000"));
    {
        // The 300 chats and their 2000-character conversations are committed together, so the file
        // holds many pages.
        SqliteTransaction transaction(m_db->_switchDatabase(kBook));
        for (int i = 0; i < 300; ++i) {
            const QString chat =
                add(QStringLiteral("chat %1").arg(i), 0, folder, QStringLiteral("2020-01-01T00:00:00.000"));
            m_db->saveConversation(kBook, chat, QStringLiteral("m"), QString(2000, QLatin1Char('a' + i % 26)));
        }
        transaction.commit();
    }
    m_db->closeCurrentDatabase();
    const QString file = filePath(kBook);

    // The child process dies inside deleteNote, after the conversations are gone and while
    // the items are being deleted; its tiny page cache forces changes into the file first.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        DatabaseService service;
        service.initialize();
        SqliteConnection &connection = service._switchDatabase(kBook);
        // A one-page cache makes the connection write changed pages into the file before the
        // transaction ends.
        connection.exec(QStringLiteral("PRAGMA cache_size = 1"));
        sqlite3_create_function(
            connection.handle(), "crash", 0, SQLITE_UTF8, nullptr,
            [](sqlite3_context *, int, sqlite3_value **) { _exit(0); }, nullptr, nullptr);
        // The trigger calls crash() when the row titled chat 299 is about to be deleted.
        connection.exec(QStringLiteral("CREATE TEMP TRIGGER crash_now BEFORE DELETE ON titleitems "
                                       "WHEN OLD.title = 'chat 299' BEGIN SELECT crash(); END"));
        try {
            service.deleteNote(kBook, folder);
        } catch (...) {
        }
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the child did not stop inside deleteNote";
    // A rollback journal left next to the file is what lets the next opener restore the state from
    // before the delete.
    ASSERT_TRUE(QFileInfo::exists(file + QStringLiteral("-journal"))) << "the crash left no journal to recover from";

    // Opening the file again restores every row: default chat, folder and 300 chats make 302
    // items, with 300 conversations.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM titleitems")), 302);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM conversations")), 300);
    m_db->closeCurrentDatabase();
    // The restored file passes SQLite's integrity check.
    EXPECT_EQ(sqlite3(file, QStringLiteral("PRAGMA integrity_check;")), QStringLiteral("ok"));
    // The same delete now completes, leaving only the default chat.
    m_db->deleteNote(kBook, folder);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM titleitems")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM conversations")), 0);
}
#endif
