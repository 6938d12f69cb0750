/*
 * Tests FolderPicker against a notebook built by FolderFixture: the picker collects the folders an
 * item may go to, shows them as a tree of rows that open and close, accepts a choice by id and
 * applies it as a move or a copy in the database. Each test builds its picker through opened(),
 * which calls collect() before anything is read from it. The picker then reports a FolderChange
 * naming what was written and which places to reload. titlesOf and rowTexts turn the picker's
 * results into string lists, so each expectation checks order as well as content.
 */
#include "FolderFixture.h"

#include "core/workspace/FolderPicker.h"

#include <stdexcept>

namespace {

QStringList titlesOf(const QList<Note> &notes)
{
    QStringList out;
    for (const Note &n : notes)
        out.append(n.title);
    return out;
}

// Each row becomes two spaces per depth level, then the title, then "/" when expanded; a closed
// A1x at depth 2 gives "    A1x".
QStringList rowTexts(const QList<FolderPicker::Row> &rows)
{
    QStringList out;
    for (const FolderPicker::Row &row : rows)
        out.append(QString(row.depth * 2, QLatin1Char(' ')) + row.folder.title + (row.expanded ? "/" : ""));
    return out;
}

} // namespace

// A (A1 (A1x), A2, chat "a-chat"), B (B1), top-level chat "c", and the first chat "Default".
class FolderPickerTest : public FolderFixture
{
protected:
    // The second argument is 1 for folders and 0 for chats, as the comment above the class shows;
    // the third is the parent id, with "0" for the top level.
    void SetUp() override
    {
        FolderFixture::SetUp();
        a = add("A", 1, "0", 1);
        a1 = add("A1", 1, a, 2);
        a1x = add("A1x", 1, a1, 3);
        a2 = add("A2", 1, a, 4);
        aChat = add("a-chat", 0, a, 5);
        b = add("B", 1, "0", 6);
        b1 = add("B1", 1, b, 7);
        c = add("c", 0, "0", 8);
    }

    // Move mode and order 2 are the defaults most tests use; collect() must run before candidates
    // or rows are read.
    FolderPicker opened(const QString &itemId, FolderPicker::Mode mode = FolderPicker::Mode::Move, int order = 2)
    {
        FolderPicker picker(m_db, notebook(), order, note(itemId), mode);
        picker.collect();
        return picker;
    }

    QString a, a1, a1x, a2, aChat, b, b1, c;
};

TEST_F(FolderPickerTest, CollectsFoldersDepthFirstInTheListOrderHeadedByTheRootEntry)
{
    struct Case
    {
        int order;
        QStringList expected;
    } cases[] = {
        {2, {"Root Folder", "A", "B", "A1", "A2", "A1x", "B1"}},
        {3, {"Root Folder", "B", "A", "B1", "A2", "A1", "A1x"}},
        {0, {"Root Folder", "B", "A", "B1", "A2", "A1", "A1x"}},
        {1, {"Root Folder", "A", "B", "A1", "A2", "A1x", "B1"}},
        {9, {"Root Folder", "B", "A", "B1", "A2", "A1", "A1x"}},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.order);
        const FolderPicker picker = opened(c, FolderPicker::Mode::Move, tc.order);
        EXPECT_EQ(titlesOf(picker.candidates()), tc.expected);
        // The first candidate is an entry the picker adds itself: id "root", parent "0", folder
        // flag 1. Nothing is chosen and only that entry is expanded after collect().
        const Note &root = picker.candidates().first();
        EXPECT_EQ(root.id, QStringLiteral("root"));
        EXPECT_EQ(root.parentId, QStringLiteral("0"));
        EXPECT_EQ(root.isFolder, 1);
        EXPECT_FALSE(picker.chosenTarget().has_value());
        EXPECT_EQ(picker.expandedIds(), QSet<QString>{"root"});
    }
}

TEST_F(FolderPickerTest, TreeShowsTopLevelFoldersClosedAndOpensOnToggle)
{
    FolderPicker picker = opened(c);
    // Top-level folders start closed, even though "root" is in expandedIds, and the root entry's
    // children are the same as those of "0".
    EXPECT_EQ(rowTexts(picker.visibleRows()), (QStringList{"A", "B"}));
    EXPECT_EQ(titlesOf(picker.entries("root")), titlesOf(picker.entries("0")));
    EXPECT_EQ(titlesOf(picker.entries(a)), (QStringList{"A1", "A2"}));

    // toggle returns the new state, so true means the folder is now open.
    EXPECT_TRUE(picker.toggle(a));
    EXPECT_TRUE(picker.toggle(a1));
    EXPECT_EQ(rowTexts(picker.visibleRows()), (QStringList{"A/", "  A1/", "    A1x", "  A2", "B"}));
    // Closing a folder hides everything below it, open or not.
    EXPECT_FALSE(picker.toggle(a));
    EXPECT_EQ(rowTexts(picker.visibleRows()), (QStringList{"A", "B"}));
    // A1 keeps its open state while hidden under the closed A.
    EXPECT_TRUE(picker.isExpanded(a1));
}

// In both modes the item and every folder under it are left out; a chat has no subfolders, so it
// removes nothing.
TEST_F(FolderPickerTest, NeverOffersTheItemOrAFolderBelowIt)
{
    struct Case
    {
        const char *name;
        QString item;
        QStringList expected;
    } cases[] = {
        {"top folder", a, {"Root Folder", "B", "B1"}},
        {"middle folder", a1, {"Root Folder", "A", "B", "A2", "B1"}},
        {"leaf folder", a1x, {"Root Folder", "A", "B", "A1", "A2", "B1"}},
        {"chat in a folder", aChat, {"Root Folder", "A", "B", "A1", "A2", "A1x", "B1"}},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        for (auto mode : {FolderPicker::Mode::Move, FolderPicker::Mode::Copy}) {
            FolderPicker picker = opened(tc.item, mode);
            EXPECT_EQ(titlesOf(picker.candidates()), tc.expected);
            // Nor can a removed folder be chosen by id.
            EXPECT_EQ(picker.choose(tc.item), false);
            // No choice succeeded, so there is nothing to confirm.
            EXPECT_FALSE(picker.canConfirm());
        }
    }
}

TEST_F(FolderPickerTest, CraftedRowsZeroAndRootAndCyclesAreWalkedOnceAndNeverOffered)
{
    // A folder "0" under "0" makes the top level its own child list; "root" would shadow the
    // picker's entry; P and Q are each other's parent.
    addRaw("0", "Zero", 1, "0");
    addRaw("root", "Fake root", 1, "0");
    // P and Q each name the other as parent, so neither reaches the top level and the walk must
    // stop instead of looping.
    addRaw("pppppppppppp", "P", 1, "qqqqqqqqqqqq");
    addRaw("qqqqqqqqqqqq", "Q", 1, "pppppppppppp");
    add("Under zero", 1, "0", 9);
    add("Under fake root", 1, "root", 10);

    FolderPicker picker = opened(c);
    // None of the crafted rows appears, and "Under zero" is listed once, as a top-level folder;
    // "Under fake root" is not listed.
    EXPECT_EQ(titlesOf(picker.candidates()),
              (QStringList{"Root Folder", "A", "B", "Under zero", "A1", "A2", "A1x", "B1"}));
    picker.toggle(a);
    picker.toggle(a1);
    picker.toggle(b);
    // Toggling "0" adds no row of its own: "Under zero" stays a plain top-level row.
    picker.toggle("0");
    EXPECT_EQ(rowTexts(picker.visibleRows()),
              (QStringList{"A/", "  A1/", "    A1x", "  A2", "B/", "  B1", "Under zero"}));
    EXPECT_FALSE(picker.choose("0"));
    // "root" selects the picker's own entry, not the crafted row, as the title shows, while "0"
    // cannot be chosen at all.
    EXPECT_TRUE(picker.choose("root"));
    EXPECT_EQ(picker.chosenTarget()->title, QStringLiteral("Root Folder"));
}

TEST_F(FolderPickerTest, RemovingSubfoldersEndsOnACycle)
{
    auto folder = [](const QString &id, const QString &parent) {
        Note n;
        n.id = id;
        n.title = id;
        n.parentId = parent;
        n.isFolder = 1;
        return n;
    };
    QList<Note> list{folder("p", "q"), folder("q", "p"), folder("r", "0"), folder("s", "q"), folder("t", "s")};
    // Trace from p: q is its child, s is q's child, t is s's child, and q points back at p; q, s
    // and t go while p and r stay, so this helper keeps the item itself.
    FolderPicker::_removeSubfolders(list, "p");
    EXPECT_EQ(titlesOf(list), (QStringList{"p", "r"}));
}

// No choice, the "root" entry and ids shorter than eight characters all map to "0"; "1234567" has
// seven characters and gives "0", while "12345678" has eight and is passed through.
TEST_F(FolderPickerTest, TargetIdIsTheRootMarkerForNoChoiceTheRootEntryAndShortIds)
{
    auto chosen = [](const QString &id) {
        Note n;
        n.id = id;
        return std::optional<Note>(n);
    };
    const struct
    {
        std::optional<Note> chosen;
        QString expected;
    } cases[] = {
        {std::nullopt, "0"},
        {chosen("root"), "0"},
        {chosen("1234567"), "0"},
        {chosen("12345678"), "12345678"},
        {chosen(QString(32, 'a')), QString(32, 'a')},
    };
    for (const auto &tc : cases)
        EXPECT_EQ(FolderPicker::targetIdFor(tc.chosen), tc.expected);
}

TEST_F(FolderPickerTest, MovingATopLevelChatToTheRootOnlyWritesItsParentAgain)
{
    const RowMap before = row(c);
    FolderPicker picker = opened(c);
    ASSERT_TRUE(picker.choose("root"));
    const FolderChange change = picker.apply();
    EXPECT_TRUE(change.changed);
    EXPECT_EQ(change.targetId, QStringLiteral("0"));
    // The whole stored row is compared, so the rewrite of the same parent changes no column; both
    // reloads name the top level because the old and new places are the same.
    EXPECT_EQ(row(c), before);
    ASSERT_EQ(change.reloads.size(), 2);
    EXPECT_EQ(change.reloads[0].parentId, QStringLiteral("0"));
    EXPECT_EQ(change.reloads[1].parentId, QStringLiteral("0"));
}

// The stored updatedAt stays the same, yet the second reload carries a later one; the first reload
// is the old place and the second the new one.
TEST_F(FolderPickerTest, MoveWritesTheNewParentAndNamesBothPlacesToRefresh)
{
    const LocalTime storedUpdate = note(a).updatedAt;
    FolderPicker picker = opened(a);
    ASSERT_TRUE(picker.choose(b1));
    const FolderChange change = picker.apply();
    EXPECT_TRUE(change.changed);
    EXPECT_EQ(note(a).parentId, b1);
    EXPECT_EQ(note(a).updatedAt, storedUpdate);
    // The children still point at A, so they move with it without being written.
    EXPECT_EQ(childTitles(a), (QStringList{"A1", "A2", "a-chat"}));
    ASSERT_EQ(change.reloads.size(), 2);
    EXPECT_EQ(change.reloads[0].id, a);
    EXPECT_EQ(change.reloads[0].parentId, QStringLiteral("0"));
    EXPECT_EQ(change.reloads[1].id, a);
    EXPECT_EQ(change.reloads[1].parentId, b1);
    EXPECT_GT(change.reloads[1].updatedAt, storedUpdate);
    EXPECT_FALSE(change.copyId.has_value());
}

TEST_F(FolderPickerTest, MoveToTheFolderTheItemIsInWritesNothing)
{
    FolderPicker picker = opened(aChat);
    ASSERT_TRUE(picker.choose(a));
    const FolderChange change = picker.apply();
    // Choosing the folder the item is already in gives no change and no reloads.
    EXPECT_FALSE(change.changed);
    EXPECT_TRUE(change.reloads.isEmpty());
    EXPECT_EQ(note(aChat).parentId, a);
}

TEST_F(FolderPickerTest, TargetRemovedWhileTheDialogIsOpenFailsAndLeavesTheItemInPlace)
{
    for (auto mode : {FolderPicker::Mode::Move, FolderPicker::Mode::Copy}) {
        // A new "Doomed" folder is added on each pass, because the previous one was deleted.
        const QString target = add("Doomed", 1, b, 20);
        FolderPicker picker = opened(c, mode);
        ASSERT_TRUE(picker.choose(target));
        m_db.deleteNote(kBook, target);
        // The target is deleted after choose succeeded, so apply throws and the item stays at the
        // top level, in both modes.
        EXPECT_THROW(picker.apply(), std::runtime_error);
        EXPECT_EQ(note(c).parentId, QStringLiteral("0"));
        EXPECT_EQ(childTitles("0"), (QStringList{"A", "B", "Default", "c"}));
    }
}

TEST_F(FolderPickerTest, CopyPlacesTheWholeSubtreeUnderTheTargetWithNewIds)
{
    // A conversation is saved first so that the copy can be checked for carrying the messages
    // along.
    m_db.saveConversation(kBook, aChat, "model-x", R"([{"role":"user","content":"hi"}])");
    FolderPicker picker = opened(a, FolderPicker::Mode::Copy);
    ASSERT_TRUE(picker.choose(b1));
    const FolderChange change = picker.apply();
    ASSERT_TRUE(change.copyId.has_value());
    EXPECT_EQ(change.targetId, b1);

    const Note copy = note(*change.copyId);
    EXPECT_NE(copy.id, a);
    EXPECT_EQ(copy.title, QStringLiteral("A"));
    EXPECT_EQ(copy.parentId, b1);
    EXPECT_EQ(childTitles(*change.copyId), (QStringList{"A1", "A2", "a-chat"}));
    // Sorted by title, so copied[0] is A1 and copied[2] is a-chat.
    const QList<Note> copied = m_db.getNotes(kBook, *change.copyId, "title ASC");
    for (const Note &child : copied)
        EXPECT_NE(child.parentId, a);
    EXPECT_EQ(childTitles(*copied[0].id), (QStringList{"A1x"}));
    const auto conversation = m_db.getConversation(kBook, *copied[2].id);
    ASSERT_TRUE(conversation.has_value());
    EXPECT_EQ(conversation->value("messages").toString(), QStringLiteral(R"([{"role":"user","content":"hi"}])"));
    // The source stays as it was.
    EXPECT_EQ(note(a).parentId, QStringLiteral("0"));
    EXPECT_EQ(childTitles(a), (QStringList{"A1", "A2", "a-chat"}));
    // A copy leaves the source's place untouched, so only the target is reloaded.
    ASSERT_EQ(change.reloads.size(), 1);
    EXPECT_EQ(change.reloads[0].parentId, b1);
}

TEST_F(FolderPickerTest, CopyIntoTheItemsOwnFolderGivesASecondItemOfTheSameTitle)
{
    FolderPicker picker = opened(aChat, FolderPicker::Mode::Copy);
    ASSERT_TRUE(picker.choose(a));
    const FolderChange change = picker.apply();
    EXPECT_TRUE(change.changed);
    // Copying into its own folder adds a second a-chat instead of being skipped like a move to the
    // same place.
    EXPECT_EQ(childTitles(a), (QStringList{"A1", "A2", "a-chat", "a-chat"}));
}

// Adds nothing to the fixture, so the notebook holds only the default chat.
class EmptyNotebookPicker : public FolderFixture
{
};

TEST_F(EmptyNotebookPicker, OffersOnlyTheRootAndNeedsAChoice)
{
    FolderPicker picker(m_db, notebook(), 0, m_defaultChat, FolderPicker::Mode::Move);
    picker.collect();
    // The root entry alone does not count as folders and gives no rows, but choosing it enables
    // confirm, and the move is reported as changed even though the chat's parent is "0" again.
    EXPECT_FALSE(picker.hasFolders());
    EXPECT_TRUE(picker.visibleRows().isEmpty());
    EXPECT_EQ(FolderPicker::emptyText(), QStringLiteral("No folders available. Create a folder first."));
    EXPECT_EQ(picker.title(), QStringLiteral("Move to Folder"));
    EXPECT_EQ(picker.confirmText(), QStringLiteral("Move"));
    EXPECT_FALSE(picker.canConfirm());
    EXPECT_TRUE(picker.choose("root"));
    EXPECT_TRUE(picker.canConfirm());
    EXPECT_TRUE(picker.apply().changed);
    EXPECT_EQ(note(*m_defaultChat.id).parentId, QStringLiteral("0"));
}
