/*
 * Prepares the folders a note may be moved or copied into and carries out the move or copy.
 * collect walks the notebook's notes depth first from the top level, keeps the folders behind a
 * synthetic root entry, and strips the item itself and, for a folder item, every folder below it.
 * buildTree arranges those candidates by parent id into nodes, visibleRows lists them, descending
 * only into ids held in m_expandedIds, and choose records the selection. apply turns that
 * selection into a parent id through targetIdFor and checks again that the target is still a
 * folder before writing. Until collect has run, the candidates, nodes and rows are empty.
 */
#include "core/workspace/FolderPicker.h"

#include "core/platform/LocalTime.h"
#include "core/store/DatabaseService.h"

#include <QHash>

#include <stdexcept>
#include <utility>
#include <vector>

// The picker's own entry for the top level; it is never stored.
const QString FolderPicker::kRootEntryId = QStringLiteral("root");
// The parent id of top-level notes.
const QString FolderPicker::kRootMarker = QStringLiteral("0");

namespace {

// A crafted notebook can hold a row with id "0" (whose children are the top level again)
// or "root" (the picker's own entry); neither is ever an item of a walk.
bool isWalkable(const Note &note)
{
    return note.id && !note.id->isEmpty() && *note.id != FolderPicker::kRootMarker &&
           *note.id != FolderPicker::kRootEntryId;
}

QString orderingFor(int index)
{
    // An index outside the list of ordering clauses falls back to the clause built for an empty
    // string.
    return DatabaseService::orderingClauses().value(index, DatabaseService::orderingClause(QString()));
}

} // namespace

FolderPicker::FolderPicker(DatabaseService &database, Notebook notebook, int notesOrderBy, Note item, Mode mode)
    : m_database(database)
    , m_notebook(std::move(notebook))
    , m_orderBy(orderingFor(notesOrderBy))
    , m_item(std::move(item))
    , m_mode(mode)
{
    // The root entry starts open; collect resets the expanded set to this same single id.
    m_expandedIds.insert(kRootEntryId);
}

QString FolderPicker::title() const
{
    return m_mode == Mode::Move ? QStringLiteral("Move to Folder") : QStringLiteral("Copy to Folder");
}

QString FolderPicker::confirmText() const
{
    return m_mode == Mode::Move ? QStringLiteral("Move") : QStringLiteral("Copy");
}

QString FolderPicker::rootTitle()
{
    return QStringLiteral("Root Folder");
}

QString FolderPicker::emptyText()
{
    return QStringLiteral("No folders available. Create a folder first.");
}

Note FolderPicker::rootEntry()
{
    Note root;
    root.id = kRootEntryId;
    root.title = rootTitle();
    root.parentId = kRootMarker;
    root.isFolder = 1;
    root.createdAt = LocalTime::now();
    root.updatedAt = root.createdAt;
    return root;
}

QList<Note> FolderPicker::loadChildren(const QString &parentId, QList<Note> &collected, QSet<QString> &visited)
{
    QList<Note> folders;
    // One database query per folder visited.
    const QList<Note> children = m_database.getNotes(m_notebook.name, parentId, m_orderBy);
    for (const Note &child : children) {
        // The visited set is shared across the whole collection, so a note reached a second time
        // (listed under two parents, or through a cycle) is skipped and its children are not read
        // again, which also ends any cycle.
        if (!isWalkable(child) || visited.contains(*child.id))
            continue;
        visited.insert(*child.id);
        collected.append(child);
        // Every walkable child is collected, but only folders are returned for further descent.
        if (child.isFolder == 1)
            folders.append(child);
    }
    return folders;
}

void FolderPicker::_loadAllFolderContents(const Note &folder, QList<Note> &collected, QSet<QString> &visited)
{
    if (!isWalkable(folder))
        return;
    // Depth first without recursion, so a deep crafted chain cannot exhaust the stack.
    struct Frame
    {
        QList<Note> folders;
        qsizetype next = 0;
    };
    std::vector<Frame> stack;
    // Each frame holds one folder's subfolders and the position of the next to descend into; a
    // frame is popped once all of them have been visited.
    stack.push_back({loadChildren(*folder.id, collected, visited)});
    while (!stack.empty()) {
        Frame &top = stack.back();
        if (top.next >= top.folders.size()) {
            stack.pop_back();
            continue;
        }
        // The id is copied and next advanced before push_back, because push_back can reallocate
        // the stack and leave top dangling.
        const QString id = *top.folders.at(top.next++).id;
        stack.push_back({loadChildren(id, collected, visited)});
    }
}

void FolderPicker::_removeSubfolders(QList<Note> &folders, const QString &folderId)
{
    // Breadth first over parent ids: every folder whose parent is already removed is removed in
    // turn. For item A with B under A, C under B and D at the top level, B and C go and D stays.
    // The item's own entry is not removed here.
    QSet<QString> removed{folderId};
    QList<QString> pending{folderId};
    while (!pending.isEmpty()) {
        const QString parent = pending.takeFirst();
        for (qsizetype i = 0; i < folders.size();) {
            const Note &folder = folders.at(i);
            if (folder.parentId == parent && folder.id && !removed.contains(*folder.id)) {
                removed.insert(*folder.id);
                pending.append(*folder.id);
                // i is not advanced, because removeAt shifts the next folder into position i.
                folders.removeAt(i);
            } else {
                ++i;
            }
        }
    }
}

void FolderPicker::collect()
{
    QList<Note> collected;
    QSet<QString> visited;
    // The top level is read as the children of the root marker.
    const QList<Note> topFolders = loadChildren(kRootMarker, collected, visited);
    for (const Note &folder : topFolders)
        _loadAllFolderContents(folder, collected, visited);

    // The root entry always heads the list; buildTree and entries skip index 0.
    QList<Note> candidates{rootEntry()};
    for (const Note &note : std::as_const(collected)) {
        if (note.isFolder == 1)
            candidates.append(note);
    }
    if (m_item.id) {
        const QString itemId = *m_item.id;
        // The guard keeps the root entry in place even when the item's id is "root".
        candidates.removeIf([&](const Note &n) { return n.id == itemId && n.id != kRootEntryId; });
        if (m_item.isFolder == 1)
            _removeSubfolders(candidates, itemId);
    }

    m_candidates = candidates;
    // A new collection clears the previous choice and closes every folder except the root entry.
    m_chosen.reset();
    m_expandedIds = {kRootEntryId};
    buildTree();
}

void FolderPicker::buildTree()
{
    m_nodes.clear();
    m_topLevel.clear();
    QHash<QString, QList<qsizetype>> byParent;
    // byParent keeps candidate order within each parent, which becomes the row order.
    for (qsizetype i = 1; i < m_candidates.size(); ++i)
        byParent[m_candidates.at(i).parentId].append(i);

    // Each folder is placed once, under the first parent that reaches it from the root.
    QSet<QString> placed;
    struct Pending
    {
        QString parentId;
        int parentNode;
        int depth;
    };
    // The walk starts from the children of the root marker, at depth 0 with no parent node.
    std::vector<Pending> stack{{kRootMarker, -1, 0}};
    while (!stack.empty()) {
        const Pending current = stack.back();
        stack.pop_back();
        QList<int> added;
        for (qsizetype index : byParent.value(current.parentId)) {
            const Note &folder = m_candidates.at(index);
            // A folder already placed under an earlier parent is skipped, which also stops cycles.
            if (placed.contains(*folder.id))
                continue;
            placed.insert(*folder.id);
            m_nodes.append({folder, current.parentNode, current.depth, {}});
            added.append(static_cast<int>(m_nodes.size() - 1));
        }
        if (current.parentNode < 0)
            m_topLevel = added;
        else
            m_nodes[current.parentNode].children = added;
        // Pushed in reverse, so the first folder added is expanded next and the tree is built
        // depth first in list order.
        for (auto it = added.crbegin(); it != added.crend(); ++it)
            stack.push_back({*m_nodes.at(*it).folder.id, *it, current.depth + 1});
    }
}

QList<Note> FolderPicker::entries(const QString &parentId) const
{
    // The picker's root entry stands for the top level.
    const QString parent = parentId == kRootEntryId ? kRootMarker : parentId;
    QList<Note> out;
    for (qsizetype i = 1; i < m_candidates.size(); ++i) {
        if (m_candidates.at(i).parentId == parent)
            out.append(m_candidates.at(i));
    }
    return out;
}

QList<FolderPicker::Row> FolderPicker::visibleRows() const
{
    QList<Row> rows;
    // Reversed pushes make the first top-level folder the first row, and each expanded folder's
    // children come right after it, in order.
    std::vector<int> stack(m_topLevel.crbegin(), m_topLevel.crend());
    while (!stack.empty()) {
        const TreeNode &node = m_nodes.at(stack.back());
        stack.pop_back();
        const bool expanded = isExpanded(*node.folder.id);
        rows.append({node.folder, node.depth, expanded, isChosen(*node.folder.id)});
        if (expanded)
            stack.insert(stack.end(), node.children.crbegin(), node.children.crend());
    }
    return rows;
}

bool FolderPicker::choose(const QString &id)
{
    for (const Note &candidate : std::as_const(m_candidates)) {
        // The root entry is candidates()[0], so "root" is accepted as a choice.
        if (candidate.id == id) {
            m_chosen = candidate;
            return true;
        }
    }
    return false;
}

bool FolderPicker::isChosen(const QString &id) const
{
    return m_chosen && m_chosen->id == id;
}

bool FolderPicker::toggle(const QString &id)
{
    setExpanded(id, !isExpanded(id));
    return isExpanded(id);
}

void FolderPicker::setExpanded(const QString &id, bool expanded)
{
    if (expanded)
        m_expandedIds.insert(id);
    else
        m_expandedIds.remove(id);
}

QString FolderPicker::targetIdFor(const std::optional<Note> &chosen)
{
    if (!chosen || !chosen->id)
        return kRootMarker;
    const QString &id = *chosen->id;
    // "root" maps to the top level, and so does any id shorter than 8 characters.
    if (id == kRootEntryId || id.size() < 8)
        return kRootMarker;
    return id;
}

FolderChange FolderPicker::apply()
{
    // Thrown before anything is written.
    if (!m_item.id)
        throw std::runtime_error("Note not found");
    const QString target = targetId();
    FolderChange change;
    change.targetId = target;

    // Moving to the folder the item already lives in writes nothing, and changed stays false.
    if (m_mode == Mode::Move && m_chosen && m_chosen->id == m_item.parentId)
        return change;
    if (m_mode == Mode::Move)
        return moveItem(m_database, m_notebook.name, m_item, target);

    // A copy checks the target just as a move does, before writing.
    checkStillAFolder(m_database, m_notebook.name, target);
    // A local picture of the copy at its new place, used only for reloads; the stored copy's id
    // comes back as copyId.
    const Note landed = m_item.copyWith({.parentId = target, .updatedAt = LocalTime::now()});
    change.copyId = m_database.copyNoteToParent(m_notebook.name, m_item, target);
    change.reloads = {landed};
    change.changed = true;
    return change;
}

// The root marker needs no lookup; any other target is read back from the store.
void FolderPicker::checkStillAFolder(DatabaseService &database, const QString &notebook, const QString &target)
{
    // The candidates were collected earlier; another writer of the file may have removed
    // the folder since, and an item placed under a missing parent is lost.
    if (target != kRootMarker && database.getNote(notebook, target).isFolder != 1)
        throw std::runtime_error("Target is not a folder");
}

FolderChange FolderPicker::moveItem(DatabaseService &database, const QString &notebook, const Note &item,
                                    const QString &target)
{
    if (!item.id)
        throw std::runtime_error("Note not found");
    FolderChange change;
    change.targetId = target;
    // Checked before the write, so a vanished target leaves the item where it was.
    checkStillAFolder(database, notebook, target);
    // The store refuses a folder moved into itself or below itself.
    database.moveNoteToParent(notebook, *item.id, target);
    // The item is reloaded first as it was, for the list it left, and then with its new parent and
    // a fresh update time, for the list it joins.
    change.reloads = {item, item.copyWith({.parentId = target, .updatedAt = LocalTime::now()})};
    change.changed = true;
    return change;
}
