#pragma once

#include "core/store/Note.h"
#include "core/store/Notebook.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

class DatabaseService;

// What a finished move or copy wrote, so the workspace can refresh the lists it touched.
struct FolderChange
{
    // False when nothing was written (a move to the folder the item already lives in).
    bool changed = false;
    // The parent id the item now lives under (move) or its copy was placed under (copy).
    QString targetId;
    // The id of the new copy (copy only).
    std::optional<QString> copyId;
    // Run the workspace's `_reloadNote(note, false)` for each, in this order.
    QList<Note> reloads;
};

// The logic of the move and copy dialogs: collects the folders that may receive an item
// (never the item itself or a folder below it), keeps the chosen target and the folders
// opened in the picker, and runs the move or the copy. Widget-free, so the dialogs, the
// tests and the command line share it.
class FolderPicker
{
public:
    enum class Mode
    {
        Move,
        Copy
    };

    // One folder of the picker tree, with the indexes of its place in nodes().
    struct TreeNode
    {
        Note folder;
        int parent = -1;
        int depth = 0;
        QList<int> children;
    };

    // One line of the picker tree as drawn for the current expanded ids.
    struct Row
    {
        Note folder;
        int depth = 0;
        bool expanded = false;
        bool chosen = false;
    };

    static const QString kRootEntryId;
    static const QString kRootMarker;

    // `notesOrderBy` is the workspace's ordering index (0 to 3; other values: newest first).
    FolderPicker(DatabaseService &database, Notebook notebook, int notesOrderBy, Note item, Mode mode);

    // Collects the candidate folders, once, as the dialog opens. Database failures are thrown.
    void collect();

    Mode mode() const { return m_mode; }
    const Note &item() const { return m_item; }
    const Notebook &notebook() const { return m_notebook; }
    QString orderBy() const { return m_orderBy; }

    // Literal texts of the dialogs.
    QString title() const;
    QString confirmText() const;
    static QString rootTitle();
    static QString emptyText();

    // The candidates in collection order, headed by the root entry.
    const QList<Note> &candidates() const { return m_candidates; }
    // The tree of the candidates below the root, each folder once, and its top-level indexes.
    const QList<TreeNode> &nodes() const { return m_nodes; }
    const QList<int> &topLevel() const { return m_topLevel; }
    // The folders offered directly under a parent id ("root" counts as "0"), in list order.
    QList<Note> entries(const QString &parentId) const;
    // The tree as drawn: top-level folders, and below each expanded one its own children.
    QList<Row> visibleRows() const;
    bool hasFolders() const { return !m_topLevel.isEmpty(); }

    // Chosen target: the root entry ("root") or a candidate folder's id. Anything else is
    // refused and leaves the choice unchanged.
    bool choose(const QString &id);
    const std::optional<Note> &chosenTarget() const { return m_chosen; }
    bool isChosen(const QString &id) const;
    bool canConfirm() const { return m_chosen.has_value(); }

    // Opens or closes a folder of the picker; returns whether it is open afterwards.
    bool toggle(const QString &id);
    void setExpanded(const QString &id, bool expanded);
    bool isExpanded(const QString &id) const { return m_expandedIds.contains(id); }
    const QSet<QString> &expandedIds() const { return m_expandedIds; }

    // The parent id the item goes to: "0" for no choice, the root entry or an id shorter
    // than 8 characters (real ids have 32).
    QString targetId() const { return targetIdFor(m_chosen); }
    static QString targetIdFor(const std::optional<Note> &chosen);

    // Moves or copies the item under the target. Failures are thrown and nothing is
    // reported as done; the dialog stays open.
    FolderChange apply();
    // The move of the dialog and of drag and drop: `item` goes below `target` ("0" for the
    // top level), which must still be a folder and never the item or one below it.
    static FolderChange moveItem(DatabaseService &database, const QString &notebook, const Note &item,
                                 const QString &target);

    // The entry that heads the candidates; never stored.
    static Note rootEntry();
    // Collection steps, public for tests.
    void _loadAllFolderContents(const Note &folder, QList<Note> &collected, QSet<QString> &visited);
    static void _removeSubfolders(QList<Note> &folders, const QString &folderId);

private:
    static void checkStillAFolder(DatabaseService &database, const QString &notebook, const QString &target);
    QList<Note> loadChildren(const QString &parentId, QList<Note> &collected, QSet<QString> &visited);
    void buildTree();

    DatabaseService &m_database;
    Notebook m_notebook;
    QString m_orderBy;
    Note m_item;
    Mode m_mode;
    QList<Note> m_candidates;
    QList<TreeNode> m_nodes;
    QList<int> m_topLevel;
    std::optional<Note> m_chosen;
    QSet<QString> m_expandedIds;
};
