/*
 * Tests the folder move/copy picker dialog and the new-folder dialog against the database that
 * FolderFixture sets up, using real mouse and key events over a shown parent window. Each test
 * opens a dialog through its static show function and holds it in a QPointer, because that
 * function returns null when it refuses and the dialog is destroyed when it closes. The tests find
 * widgets by object name and record the folderChanged, folderCreated or failed signals. They wait
 * with QTRY macros until the pointer goes null, then check the outcome both in the signal payloads
 * and by reading the notes back through the fixture.
 */
#include "FolderFixture.h"

#include "gui/folders/FolderTreeModel.h"
#include "gui/folders/MoveCopyDialog.h"
#include "gui/folders/NewFolderDialog.h"
#include "gui/folders/PickerRootRow.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

namespace {

// Searches all of the dialog's descendants for the object name. A missing widget is only a
// non-fatal expectation failure that carries the name, so the null return value still reaches the
// caller.
template <typename T> T *child(QWidget *dialog, const char *name)
{
    T *found = dialog->findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Clicks a picker row on its icon (opens or closes it) or on its title (chooses it).
void clickRow(QTreeView *tree, const QModelIndex &index, bool onIcon)
{
    const QRect rect = tree->visualRect(index);
    // The x offset is measured from the row's left edge: 12 lands on the decoration icon and 80 on
    // the title text. For example, a row whose rect starts at x=20 is clicked at x=32 to open it
    // and at x=100 to choose it.
    const QPoint at(rect.left() + (onIcon ? 12 : 80), rect.center().y());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

QModelIndex rowOf(QTreeView *tree, const QString &id)
{
    // The tree's model must be a FolderTreeModel for this cast to hold. indexOfId turns a note id
    // into the row's model index.
    return static_cast<FolderTreeModel *>(tree->model())->indexOfId(id);
}

} // namespace

// Gives each test a shown 900×700 parent window, so that a modal dialog opened over it becomes
// visible and receives the simulated clicks.
class FolderDialogs : public FolderFixture
{
protected:
    void SetUp() override
    {
        // The base SetUp runs first so that m_db and m_defaultChat exist before any dialog is
        // created.
        FolderFixture::SetUp();
        m_window.resize(900, 700);
        m_window.show();
    }

    // Stays alive for the whole test and is the parent of every dialog the test opens.
    QWidget m_window;
};

TEST_F(FolderDialogs, MoveDialogWithoutFoldersOffersTheRootRowAndMovesThere)
{
    // This is the case with no folders added: the empty-state label shows, and the root row is the
    // only possible target.
    QPointer<MoveCopyDialog> dialog = MoveCopyDialog::showMoveToFolder(&m_window, m_db, notebook(), 0, m_defaultChat);
    ASSERT_TRUE(dialog);
    QTRY_VERIFY(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Move to Folder"));
    EXPECT_TRUE(dialog->isModal());
    EXPECT_GE(dialog->width(), 400);
    EXPECT_GE(dialog->height(), 500);
    auto *empty = child<QLabel>(dialog, "noFoldersLabel");
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), QStringLiteral("No folders available. Create a folder first."));
    auto *rootRow = child<PickerRootRow>(dialog, "rootFolderRow");
    auto *move = child<QPushButton>(dialog, "moveButton");
    EXPECT_EQ(rootRow->accessibleName(), QStringLiteral("Root Folder"));
    EXPECT_EQ(child<QPushButton>(dialog, "cancelButton")->text(), QStringLiteral("Cancel"));
    // Nothing is chosen yet, so the move button starts disabled.
    EXPECT_FALSE(move->isEnabled());

    QList<FolderChange> changes;
    // The lambda captures changes by reference, so emissions during the click are collected before
    // the dialog is destroyed.
    QObject::connect(dialog.data(), &MoveCopyDialog::folderChanged, [&](const FolderChange &c) { changes.append(c); });
    QTest::mouseClick(rootRow, Qt::LeftButton);
    EXPECT_TRUE(rootRow->isChecked());
    ASSERT_TRUE(move->isEnabled());
    QTest::mouseClick(move, Qt::LeftButton);
    // Accepting a move destroys the dialog, which nulls the QPointer.
    QTRY_VERIFY(dialog.isNull());
    ASSERT_EQ(changes.size(), 1);
    // "0" is the id of the root, the same value the tests pass to add() as the parent of top-level
    // items.
    EXPECT_EQ(changes[0].targetId, QStringLiteral("0"));
}

TEST_F(FolderDialogs, MoveThroughThePickerTreeWithMouseAndKeyboard)
{
    // The third argument is the parent id and the fourth a position. Entries added with 1 show as
    // picker rows, while the chat added with 0 does not, as the row count below shows.
    const QString work = add("Work", 1, "0", 1);
    const QString clients = add("Clients", 1, work, 2);
    const QString acme = add("Acme", 1, clients, 3);
    add("Personal", 1, "0", 4);
    const QString chat = add("Plan", 0, "0", 5);

    QPointer<MoveCopyDialog> dialog = MoveCopyDialog::showMoveToFolder(&m_window, m_db, notebook(), 2, note(chat));
    QTRY_VERIFY(dialog && dialog->isVisible());
    auto *tree = child<QTreeView>(dialog, "folderTree");
    auto *move = child<QPushButton>(dialog, "moveButton");
    EXPECT_TRUE(tree->isVisible());
    // Only Work and Personal sit at the top level. Clients and Acme stay under the collapsed Work
    // row.
    EXPECT_EQ(tree->model()->rowCount(), 2);
    // Tabbing into the tree gives it a current row but chooses nothing.
    tree->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(tree->hasFocus());
    // Receiving focus sets a current index but leaves chosenTarget empty, so Move stays disabled.
    EXPECT_FALSE(dialog->picker().chosenTarget().has_value());
    EXPECT_FALSE(move->isEnabled());

    // The icon opens the folder without choosing it; its icon follows.
    const QModelIndex workRow = rowOf(tree, work);
    // The icon's cache key changes when the decoration is replaced. Comparing keys shows that the
    // icon swaps when the row opens.
    const qint64 closedIcon = workRow.data(Qt::DecorationRole).value<QIcon>().cacheKey();
    clickRow(tree, workRow, true);
    QTRY_VERIFY(tree->isExpanded(workRow));
    EXPECT_TRUE(dialog->picker().isExpanded(work));
    EXPECT_NE(workRow.data(Qt::DecorationRole).value<QIcon>().cacheKey(), closedIcon);
    EXPECT_FALSE(move->isEnabled());

    // The title chooses; the root row gives up its highlight.
    QTest::mouseClick(child<PickerRootRow>(dialog, "rootFolderRow"), Qt::LeftButton);
    // The root row was checked just before this line, so the next assertion proves that choosing a
    // tree row unchecks it.
    clickRow(tree, rowOf(tree, clients), false);
    EXPECT_TRUE(dialog->picker().isChosen(clients));
    EXPECT_FALSE(child<PickerRootRow>(dialog, "rootFolderRow")->isChecked());
    EXPECT_TRUE(tree->selectionModel()->isSelected(rowOf(tree, clients)));
    EXPECT_TRUE(move->isEnabled());

    // From the keyboard: open Clients, step down to Acme, Enter moves.
    tree->setFocus();
    // Right expands the current row, Clients. Down then moves the current index to Acme, its first
    // child, and moving the current row from the keyboard chooses it.
    QTest::keyClick(tree, Qt::Key_Right);
    QTRY_VERIFY(tree->isExpanded(rowOf(tree, clients)));
    QTest::keyClick(tree, Qt::Key_Down);
    EXPECT_TRUE(dialog->picker().isChosen(acme));
    // Return in the tree accepts the dialog and performs the move; the chat's stored parentId
    // confirms it.
    QTest::keyClick(tree, Qt::Key_Return);
    QTRY_VERIFY(dialog.isNull());
    EXPECT_EQ(note(chat).parentId, acme);
}

TEST_F(FolderDialogs, FailedCopyKeepsTheDialogOpenWithTheError)
{
    const QString target = add("Target", 1, "0", 1);
    QPointer<MoveCopyDialog> dialog = MoveCopyDialog::showCopyToFolder(&m_window, m_db, notebook(), 0, m_defaultChat);
    QTRY_VERIFY(dialog && dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Copy to Folder"));
    auto *tree = child<QTreeView>(dialog, "folderTree");
    clickRow(tree, rowOf(tree, target), false);
    // The target is deleted after it was chosen, so the copy that follows is expected to fail with
    // this folder already gone.
    m_db.deleteNote(kBook, target);

    int changes = 0;
    QObject::connect(dialog.data(), &MoveCopyDialog::folderChanged, [&] { ++changes; });
    QTest::mouseClick(child<QPushButton>(dialog, "copyButton"), Qt::LeftButton);
    // A failed copy shows the error in the dialog, keeps it open and emits no folderChanged. The
    // root still holds only the fixture's Default entry.
    auto *error = child<QLabel>(dialog, "folderErrorLabel");
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), QStringLiteral("error: Note not found"));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(childTitles("0"), (QStringList{"Default"}));
    // Because the dialog stays open after the failure, the test closes it by rejecting.
    dialog->reject();
    QTRY_VERIFY(dialog.isNull());
}

TEST_F(FolderDialogs, NewFolderDialogCreatesUnderTheChosenParent)
{
    const QString projects = add("Projects", 1, "0", 1);
    const QString chat = add("Inner", 0, projects, 2);

    // The default parent is the chat's own folder, Projects. Pressing Up in the combo moves from
    // Projects at index 1 to Root folder at index 0, which gives the "0" expectation.
    struct Case
    {
        const char *name;
        bool toRoot;
        QString expectedParent;
    } cases[] = {{"default parent", false, projects}, {"root chosen", true, "0"}};
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        QPointer<NewFolderDialog> dialog =
            NewFolderDialog::showNewFolderDialog(&m_window, m_db, notebook(), note(chat));
        QTRY_VERIFY(dialog && dialog->isVisible());
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Create New Folder"));
        auto *name = child<QLineEdit>(dialog, "folderNameField");
        auto *parents = child<QComboBox>(dialog, "parentFolderBox");
        EXPECT_EQ(name->text(), QStringLiteral("New Folder"));
        // The name field gets focus when the dialog opens, so the key clicks below go straight
        // into it.
        QTRY_COMPARE(QApplication::focusWidget(), name);
        // The combo holds the root entry followed by the one existing folder, Projects.
        ASSERT_EQ(parents->count(), 2);
        EXPECT_EQ(parents->itemText(0), QStringLiteral("Root folder"));
        EXPECT_EQ(parents->currentText(), QStringLiteral("Projects"));
        const QString shots = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR");
        // The screenshot is taken only in the first case and only when the environment variable
        // names a directory.
        if (!tc.toRoot && !shots.isEmpty()) {
            EXPECT_TRUE(dialog->grab().save(QDir(shots).filePath("new-folder-dialog.png")));
        }
        if (tc.toRoot)
            QTest::keyClick(parents, Qt::Key_Up);

        QList<Note> created;
        QObject::connect(dialog.data(), &NewFolderDialog::folderCreated, [&](const Note &n) { created.append(n); });
        // The stored title comes out as "Trips", not the prefilled text with "Trips" appended, so
        // typing replaces the name the dialog filled in. Return in the field then submits.
        QTest::keyClicks(name, "Trips");
        QTest::keyClick(name, Qt::Key_Return);
        QTRY_VERIFY(dialog.isNull());
        ASSERT_EQ(created.size(), 1);
        EXPECT_EQ(created[0].parentId, tc.expectedParent);
        EXPECT_EQ(note(*created[0].id).title, QStringLiteral("Trips"));
        EXPECT_EQ(note(*created[0].id).parentId, tc.expectedParent);
    }
}

TEST_F(FolderDialogs, NewFolderDialogCancelCreatesNothingAndFailureIsReported)
{
    // Without a note there is no default folder, and with no folders added the combo offers only
    // the root.
    QPointer<NewFolderDialog> dialog = NewFolderDialog::showNewFolderDialog(&m_window, m_db, notebook(), std::nullopt);
    QTRY_VERIFY(dialog && dialog->isVisible());
    EXPECT_EQ(child<QComboBox>(dialog, "parentFolderBox")->count(), 1);
    QTest::mouseClick(child<QPushButton>(dialog, "cancelButton"), Qt::LeftButton);
    QTRY_VERIFY(dialog.isNull());
    EXPECT_EQ(childTitles("0"), (QStringList{"Default"}));

    dialog = NewFolderDialog::showNewFolderDialog(&m_window, m_db, notebook(), std::nullopt);
    QTRY_VERIFY(dialog && dialog->isVisible());
    QStringList failures;
    QObject::connect(dialog.data(), &NewFolderDialog::failed, [&](const QString &m) { failures.append(m); });
    // Dropping the titleitems table makes the create step fail inside the database.
    m_db._switchDatabase(kBook).prepare("DROP TABLE titleitems").run();
    QTest::mouseClick(child<QPushButton>(dialog, "createButton"), Qt::LeftButton);
    // Unlike a failed copy, a failed create still closes the dialog and reports the error through
    // the failed signal, with the "error: " prefix.
    QTRY_VERIFY(dialog.isNull());
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].startsWith("error: ")) << failures[0].toStdString();
}

TEST_F(FolderDialogs, NoNotebookOpensNoDialog)
{
    // A default-constructed Notebook makes each show function return null instead of opening a
    // dialog.
    EXPECT_EQ(MoveCopyDialog::showMoveToFolder(&m_window, m_db, Notebook{}, 0, m_defaultChat), nullptr);
    EXPECT_EQ(MoveCopyDialog::showCopyToFolder(&m_window, m_db, Notebook{}, 0, m_defaultChat), nullptr);
    EXPECT_EQ(NewFolderDialog::showNewFolderDialog(&m_window, m_db, Notebook{}, std::nullopt), nullptr);
}

// Draws the move dialog on a nested tree; VELMORA_SCREENSHOT_DIR keeps the picture.
TEST_F(FolderDialogs, MoveDialogOnANestedTreeDraws)
{
    const QString work = add("Work", 1, "0", 1);
    const QString clients = add("Clients", 1, work, 2);
    // This long title exercises how the tree lays out a deep, wide row in the screenshot.
    const QString acme = add("Acme Corporation — annual planning and quarterly reviews", 1, clients, 3);
    add("Globex", 1, clients, 4);
    add("Internal", 1, work, 5);
    const QString personal = add("Personal", 1, "0", 6);
    add("Travel", 1, personal, 7);
    add("Research", 1, "0", 8);
    const QString chat = add("Quarterly plan", 0, work, 9);

    QPointer<MoveCopyDialog> dialog = MoveCopyDialog::showMoveToFolder(&m_window, m_db, notebook(), 2, note(chat));
    QTRY_VERIFY(dialog && dialog->isVisible());
    auto *tree = child<QTreeView>(dialog, "folderTree");
    // Work and Clients are expanded by hand so that Acme has an on-screen rect to click.
    tree->expand(rowOf(tree, work));
    tree->expand(rowOf(tree, clients));
    clickRow(tree, rowOf(tree, acme), false);
    // The wait lasts until the layout gives Acme a valid rect before the picture is grabbed.
    QTRY_VERIFY(tree->visualRect(rowOf(tree, acme)).isValid());
    EXPECT_TRUE(dialog->picker().isChosen(acme));

    const QImage picture = dialog->grab().toImage();
    EXPECT_GE(picture.width(), 400);
    EXPECT_GE(picture.height(), 500);
    const QString dir = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        EXPECT_TRUE(picture.save(QDir(dir).filePath("move-dialog.png")));
    }
    dialog->reject();
}

// A folder's name holding markup shows as typed in the picker's rows, their tooltips and
// the dialog's error line.
TEST_F(FolderDialogs, MarkupInFolderNamesIsShownAsTyped)
{
    const QString markup = QStringLiteral("<img src=/dev/zero>");
    // The markup text is stored as the folder's title at the top level.
    const QString folder = add(markup, 1, "0", 1);
    QPointer<MoveCopyDialog> dialog = MoveCopyDialog::showMoveToFolder(&m_window, m_db, notebook(), 0, m_defaultChat);
    QTRY_VERIFY(dialog && dialog->isVisible());
    auto *tree = child<QTreeView>(dialog, "folderTree");
    const QModelIndex row = rowOf(tree, folder);
    // The display role returns the raw text. The tooltip contains it escaped as entities, so it
    // cannot be read as rich text.
    EXPECT_EQ(row.data(Qt::DisplayRole).toString(), markup);
    EXPECT_TRUE(row.data(Qt::ToolTipRole).toString().contains(QLatin1String("&lt;img src=/dev/zero&gt;")))
        << row.data(Qt::ToolTipRole).toString().toStdString();
    // The error line is held to plain text, so an error message that quotes such a name is shown
    // literally.
    EXPECT_EQ(child<QLabel>(dialog, "folderErrorLabel")->textFormat(), Qt::PlainText);
    dialog->reject();
    QTRY_VERIFY(dialog.isNull());
}
