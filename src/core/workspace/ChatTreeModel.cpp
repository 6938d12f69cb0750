/*
 * Flattens the state's chat list into a vector of nodes, each holding its parent's position, its
 * row among its siblings, its depth and its children's positions; every model index carries its
 * node's vector position as the internal id. rebuild walks the top-level notes and descends only
 * into folders the state marks as expanded and holds cached children for, and never while a search
 * is running. The item-model methods read these vectors alone, so they show the state as of the
 * last rebuild. dropTarget climbs the same tree to refuse drops into an item's own subtree.
 */
#include "core/workspace/ChatTreeModel.h"

#include "core/workspace/AIChatPageState.h"

ChatTreeModel::ChatTreeModel(const AIChatPageState *state, QObject *parent)
    : QAbstractItemModel(parent)
    , m_state(state)
{
    // Built at once so the model answers views before the state first changes.
    rebuild();
}

void ChatTreeModel::rebuild()
{
    // A full reset, because node positions and rows are all renumbered and any earlier index would
    // point at the wrong node.
    beginResetModel();
    m_nodes.clear();
    m_roots.clear();
    // One set for the whole walk, so an id that appears both at the top level and under a folder
    // is shown only where it is first reached.
    QSet<QString> visited;
    addLevel(m_state->notes(), -1, 0, visited);
    endResetModel();
}

void ChatTreeModel::addLevel(const QList<Note> &notes, int parent, int depth, QSet<QString> &visited)
{
    for (const Note &note : notes) {
        // A crafted file can make a folder its own ancestor: each item is shown once.
        if (!note.id || *note.id == QLatin1String("0") || visited.contains(*note.id))
            continue;
        visited.insert(*note.id);
        // The node's row is taken before it is appended: a parent that already has two children
        // gives the new node row 2.
        const int self = int(m_nodes.size());
        const int row = int(parent < 0 ? m_roots.size() : m_nodes[size_t(parent)].children.size());
        m_nodes.push_back(Node{note, parent, row, depth, {}});
        (parent < 0 ? m_roots : m_nodes[size_t(parent)].children).push_back(self);
        // While searching, the results stay flat, whatever folders are expanded.
        if (!m_state->isSearching() && note.isFolder == 1 && m_state->expandedFolders().contains(*note.id)) {
            const auto children = m_state->folderChildren().constFind(*note.id);
            if (children != m_state->folderChildren().constEnd())
                addLevel(*children, self, depth + 1, visited);
        }
    }
}

QModelIndex ChatTreeModel::indexOfNote(const QString &id) const
{
    for (size_t i = 0; i < m_nodes.size(); ++i) {
        // A linear scan that returns the first node with this id, using the row stored at build
        // time.
        if (m_nodes[i].note.id == id)
            return createIndex(m_nodes[i].row, 0, quintptr(i));
    }
    return {};
}

const Note *ChatTreeModel::noteAt(const QModelIndex &index) const
{
    // An index kept from before a rebuild may point past the new vector; it yields no note.
    if (!index.isValid() || index.internalId() >= m_nodes.size())
        return nullptr;
    return &m_nodes[index.internalId()].note;
}

QModelIndex ChatTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0)
        return {};
    // A valid parent's internal id is its node's position, so its children list gives the
    // siblings.
    const std::vector<int> &siblings = parent.isValid() ? m_nodes[parent.internalId()].children : m_roots;
    if (row >= int(siblings.size()))
        return {};
    return createIndex(row, 0, quintptr(siblings[size_t(row)]));
}

QModelIndex ChatTreeModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return {};
    const int parent = m_nodes[child.internalId()].parent;
    if (parent < 0)
        return {};
    // The parent's index needs the parent's own row among its siblings, which its node stored when
    // it was added.
    return createIndex(m_nodes[size_t(parent)].row, 0, quintptr(parent));
}

int ChatTreeModel::rowCount(const QModelIndex &parent) const
{
    // Only column 0 has children; the model has a single column.
    if (parent.column() > 0)
        return 0;
    return int(parent.isValid() ? m_nodes[parent.internalId()].children.size() : m_roots.size());
}

int ChatTreeModel::columnCount(const QModelIndex &) const
{
    return 1;
}

bool ChatTreeModel::hasChildren(const QModelIndex &parent) const
{
    return rowCount(parent) > 0;
}

QVariant ChatTreeModel::data(const QModelIndex &index, int role) const
{
    const Note *note = noteAt(index);
    if (!note)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        // The list shows the title through listTitle, while the tooltip and accessible text give
        // it unchanged.
        return AIChatPageState::listTitle(note->title);
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole:
        return note->title;
    case NoteIdRole:
        return note->id.value_or(QString());
    case IsFolderRole:
        return note->isFolder == 1;
    case DepthRole:
        return m_nodes[index.internalId()].depth;
    case ExpandedRole:
        // True only for a folder with an id that the state currently lists as expanded.
        return note->isFolder == 1 && note->id && m_state->expandedFolders().contains(*note->id);
    case SelectedRole: {
        const auto &selected = m_state->selectedNote();
        return selected && selected->id == note->id;
    }
    default:
        return {};
    }
}

QString ChatTreeModel::dropTarget(const QModelIndex &at, const QString &draggedId) const
{
    const Note *dragged = noteAt(indexOfNote(draggedId));
    if (!dragged)
        return {};
    // The empty area means the top level "0", refused when the item already lives there.
    if (!at.isValid())
        return dragged->parentId == QLatin1String("0") ? QString() : QStringLiteral("0");
    const Note *target = noteAt(at);
    if (!target || target->isFolder != 1 || !target->id || *target->id == dragged->parentId)
        return {};
    // Climbs from the target through its ancestors; meeting the dragged id means the drop lands in
    // the item itself or below it. Dragging A onto B inside A: up is B, then A, which matches, so
    // the drop is refused.
    for (QModelIndex up = at; up.isValid(); up = up.parent()) {
        if (up.data(NoteIdRole).toString() == draggedId)
            return {};
    }
    return *target->id;
}

Qt::ItemFlags ChatTreeModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}
