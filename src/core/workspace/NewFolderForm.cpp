/*
 * Works out where a new folder goes and inserts it. The constructor fixes the default parent from
 * the selection, parentChoices() offers the root plus that default, and chooseParent() limits the
 * choice to those. create() then writes the note under the chosen parent. The root is the parent
 * id "0".
 */
#include "core/workspace/NewFolderForm.h"

#include "core/i18n/TranslationController.h"
#include "core/platform/LocalTime.h"
#include "core/store/DatabaseService.h"

#include <exception>
#include <utility>

namespace {
const QString kRoot = QStringLiteral("0");
}

NewFolderForm::NewFolderForm(DatabaseService &database, Notebook notebook, const std::optional<Note> &selected)
    : m_database(database)
    , m_notebook(std::move(notebook))
    , m_defaultParent(rootParent())
{
    // A selected folder other than the root becomes the parent itself; a selected folder that is
    // the root or has no id falls through to the root default.
    if (selected && selected->isFolder == 1 && selected->id && *selected->id != kRoot) {
        m_defaultParent = {*selected->id, selected->title};
    } else if (selected && selected->isFolder != 1 && selected->parentId != kRoot) {
        try {
            const Note parent = m_database.getNote(m_notebook.name, selected->parentId);
            m_defaultParent = {selected->parentId, parent.title};
        } catch (const std::exception &) {
            m_defaultParent = rootParent();
        }
    }
    m_chosenParent = m_defaultParent;
}

NewFolderForm::Parent NewFolderForm::rootParent()
{
    return {kRoot, trText(QStringLiteral("aichatpage.root_folder"))};
}

QList<NewFolderForm::Parent> NewFolderForm::parentChoices() const
{
    QList<Parent> choices{rootParent()};
    // At most two choices; when the default is the root, only the root is offered.
    if (m_defaultParent.id != kRoot)
        choices.append(m_defaultParent);
    return choices;
}

bool NewFolderForm::chooseParent(const QString &id)
{
    for (const Parent &choice : parentChoices()) {
        if (choice.id == id) {
            // An id that is not offered leaves the current choice untouched.
            m_chosenParent = choice;
            return true;
        }
    }
    return false;
}

QString NewFolderForm::initialName()
{
    return trText(QStringLiteral("aichatpage.new_folder"));
}

QString NewFolderForm::folderTitle(const QString &typedName)
{
    // Example: "  Work " gives "Work", while spaces alone give the initial name.
    const QString name = typedName.trimmed();
    return name.isEmpty() ? initialName() : name;
}

Note NewFolderForm::create(const QString &typedName)
{
    Note folder;
    folder.title = folderTitle(typedName);
    folder.content = QString(QLatin1String(""));
    folder.parentId = m_chosenParent.id;
    folder.isFolder = 1;
    folder.notebookId = m_notebook.id;
    folder.createdAt = LocalTime::now();
    folder.updatedAt = folder.createdAt;
    // The returned note carries whatever id the insert hands back, empty content and equal
    // creation and update times.
    folder.id = m_database.insertNote(m_notebook.name, folder);
    return folder;
}
