/*
 * Tests NewFolderForm against a notebook that FolderFixture provides, with one folder, "Projects",
 * at the root holding one chat, plus one chat at the root. Each test builds a form from the
 * database, the notebook and an optional selected note, then checks the parent it proposes, the
 * parents it offers, how typed text becomes a title, and what create stores. The root is parent id
 * "0", titled "Root folder".
 */
#include "FolderFixture.h"

#include "core/workspace/NewFolderForm.h"

namespace {

// Reduces the offered parents to their ids, so that a whole list of choices can be compared in one
// EXPECT_EQ.
QStringList ids(const QList<NewFolderForm::Parent> &parents)
{
    QStringList out;
    for (const auto &p : parents)
        out.append(p.id);
    return out;
}

} // namespace

class NewFolderFormTest : public FolderFixture
{
protected:
    void SetUp() override
    {
        FolderFixture::SetUp();
        // Projects is the only parent the cases expect besides the root. Inner chat sits under it,
        // and Top chat sits at the root.
        projects = add("Projects", 1, "0", 1);
        inner = add("Inner chat", 0, projects, 2);
        top = add("Top chat", 0, "0", 3);
    }
    QString projects, inner, top;
};

TEST_F(NewFolderFormTest, DefaultParentFollowsTheSelection)
{
    const QString rootTitle = QStringLiteral("Root folder");
    Note staleChat = note(inner);
    Note orphan = note(top);
    // A parent id that names no row in the fixture, so the form has to fall back to the root.
    orphan.parentId = QString(32, 'f');
    Note zeroFolder = note(projects);
    // A note that claims id "0" is expected to resolve to the root with the root's title, not to a
    // folder named "Projects".
    zeroFolder.id = QStringLiteral("0");

    const struct
    {
        const char *name;
        std::optional<Note> selected;
        NewFolderForm::Parent expected;
    } cases[] = {
        {"nothing selected", std::nullopt, {"0", rootTitle}},
        {"top-level chat", note(top), {"0", rootTitle}},
        {"folder", note(projects), {projects, "Projects"}},
        {"chat in a folder", staleChat, {projects, "Projects"}},
        {"chat whose folder is gone", orphan, {"0", rootTitle}},
        {"crafted folder 0", zeroFolder, {"0", rootTitle}},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        NewFolderForm form(m_db, notebook(), tc.selected);
        EXPECT_EQ(form.defaultParent(), tc.expected);
        EXPECT_EQ(form.chosenParent(), tc.expected);
        // The root is always offered first, and a default parent other than the root adds exactly
        // its own entry. For "chat in a folder" that gives {"0", projects}.
        QStringList expectedIds{"0"};
        if (tc.expected.id != "0")
            expectedIds.append(tc.expected.id);
        EXPECT_EQ(ids(form.parentChoices()), expectedIds);
        EXPECT_EQ(form.parentChoices().first().title, rootTitle);
    }
}

TEST_F(NewFolderFormTest, TheFolderTitleIsTheTrimmedNameOrTheTranslatedDefault)
{
    EXPECT_EQ(NewFolderForm::initialName(), QStringLiteral("New Folder"));
    const struct
    {
        QString typed;
        QString title;
    } cases[] = {{"", "New Folder"}, {" \t\n", "New Folder"}, {"  Trips  ", "Trips"}, {"a  b", "a  b"}};
    for (const auto &tc : cases)
        EXPECT_EQ(NewFolderForm::folderTitle(tc.typed), tc.title);
}

TEST_F(NewFolderFormTest, CreateInsertsAFolderUnderTheChosenParent)
{
    // Opened with a chat inside Projects selected, so the new folder goes under Projects, not next
    // to the chat.
    NewFolderForm form(m_db, notebook(), note(inner));
    const Note created = form.create("  Trips ");
    ASSERT_TRUE(created.id.has_value());
    const Note stored = note(*created.id);
    EXPECT_EQ(stored.title, QStringLiteral("Trips"));
    EXPECT_EQ(stored.isFolder, 1);
    EXPECT_EQ(stored.parentId, projects);
    EXPECT_EQ(stored.content, QString(QLatin1String("")));
    EXPECT_EQ(stored.createdAt, stored.updatedAt);
    EXPECT_EQ(created.notebookId, kBook);
    // Visible once the (collapsed) parent's children are loaded.
    EXPECT_EQ(childTitles(projects), (QStringList{"Inner chat", "Trips"}));

    // Top chat is not an offered parent, so choosing it fails. "0" is always offered, so choosing
    // the root succeeds.
    EXPECT_FALSE(form.chooseParent(top));
    EXPECT_TRUE(form.chooseParent("0"));
    const Note atRoot = form.create("");
    EXPECT_EQ(note(*atRoot.id).parentId, QStringLiteral("0"));
    EXPECT_EQ(note(*atRoot.id).title, QStringLiteral("New Folder"));
}

TEST_F(NewFolderFormTest, CreateFailsWhenTheNotebookCannotBeWritten)
{
    NewFolderForm form(m_db, notebook(), std::nullopt);
    // Dropping titleitems after the form is built leaves create nowhere to insert. The test
    // requires only that create throws, not what it throws.
    m_db._switchDatabase(kBook).prepare("DROP TABLE titleitems").run();
    EXPECT_ANY_THROW(form.create("x"));
}
