#pragma once

#include "core/store/Note.h"
#include "core/store/Notebook.h"

#include <QList>
#include <QString>

#include <optional>

class DatabaseService;

// The logic of the new folder dialog: the default parent taken from the selection, the
// parents offered, the name rule and the insert. Widget-free, so tests share it.
class NewFolderForm
{
public:
    struct Parent
    {
        QString id;
        QString title;
        bool operator==(const Parent &other) const = default;
    };

    // Reads the default parent once: the selected folder, else the selected chat's folder
    // (its title read from the database), else the root. A failed read means the root.
    NewFolderForm(DatabaseService &database, Notebook notebook, const std::optional<Note> &selected);

    const Notebook &notebook() const { return m_notebook; }
    const Parent &defaultParent() const { return m_defaultParent; }
    // The root first, then the default parent when it is not the root.
    QList<Parent> parentChoices() const;
    const Parent &chosenParent() const { return m_chosenParent; }
    // Only the offered parents can be chosen; returns whether the choice was taken.
    bool chooseParent(const QString &id);

    // What the name field holds at first.
    static QString initialName();
    // The title a typed name gives: trimmed; blank gives the translated "New Folder".
    static QString folderTitle(const QString &typedName);

    // Inserts the folder under the chosen parent and returns it with its new id. The
    // workspace then runs `_reloadNote(folder, false)`. Database failures are thrown.
    Note create(const QString &typedName);

private:
    static Parent rootParent();

    DatabaseService &m_database;
    Notebook m_notebook;
    Parent m_defaultParent;
    Parent m_chosenParent;
};
