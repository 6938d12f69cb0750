/*
 * Exposes the picker's flat list of nodes as a one-column tree without copying it. Each index
 * carries its node's position in nodes() as its internal id. Parents and rows are found through
 * each node's parent field and its parent's children list, with -1 standing for the invisible root
 * whose children are topLevel(). The model only reads. reload resets the views after the picker
 * collects again, and expansionChanged and setIcons emit DecorationRole changes because the icon
 * follows the picker's expanded ids.
 */
#include "gui/folders/FolderTreeModel.h"

#include "core/workspace/FolderPicker.h"
#include "gui/widgets/ElidedLabel.h"

#include <QSize>

#include <utility>

FolderTreeModel::FolderTreeModel(const FolderPicker &picker, QIcon closedIcon, QIcon openIcon, QObject *parent)
    : QAbstractItemModel(parent)
    , m_picker(picker)
    , m_closedIcon(std::move(closedIcon))
    , m_openIcon(std::move(openIcon))
{
}

const QList<int> &FolderTreeModel::childrenOf(int node) const
{
    return node < 0 ? m_picker.topLevel() : m_picker.nodes().at(node).children;
}

QModelIndex FolderTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0)
        return {};
    // The internal id is a position in nodes(). For example, row 2 under node 5 gets the id
    // childrenOf(5)[2].
    const int parentNode = parent.isValid() ? static_cast<int>(parent.internalId()) : -1;
    const QList<int> &children = childrenOf(parentNode);
    if (row >= children.size())
        return {};
    return createIndex(row, 0, static_cast<quintptr>(children.at(row)));
}

QModelIndex FolderTreeModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return {};
    // The parent's row is its position among its own parent's children, where -1 again means top
    // level.
    const int parentNode = m_picker.nodes().at(static_cast<int>(child.internalId())).parent;
    if (parentNode < 0)
        return {};
    const int grandParent = m_picker.nodes().at(parentNode).parent;
    const int row = static_cast<int>(childrenOf(grandParent).indexOf(parentNode));
    return createIndex(row, 0, static_cast<quintptr>(parentNode));
}

int FolderTreeModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return static_cast<int>(childrenOf(parent.isValid() ? static_cast<int>(parent.internalId()) : -1).size());
}

int FolderTreeModel::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant FolderTreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const FolderPicker::TreeNode &node = m_picker.nodes().at(static_cast<int>(index.internalId()));
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return node.folder.title;
    case Qt::ToolTipRole:
        // A tooltip reads markup; a folder's name is shown as typed.
        return ElidedLabel::plainToolTip(node.folder.title);
    case Qt::DecorationRole:
        // The icon follows the picker's expanded ids, not the view's expansion.
        return m_picker.isExpanded(*node.folder.id) ? m_openIcon : m_closedIcon;
    case Qt::SizeHintRole:
        // A width of 0 leaves the width to the view; only the height is fixed at kRowHeight.
        return QSize(0, kRowHeight);
    case IdRole:
        return *node.folder.id;
    case DepthRole:
        return node.depth;
    default:
        return {};
    }
}

Qt::ItemFlags FolderTreeModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QModelIndex FolderTreeModel::indexOfId(const QString &id) const
{
    const QList<FolderPicker::TreeNode> &nodes = m_picker.nodes();
    // A linear scan; the first node with the id wins.
    for (int i = 0; i < nodes.size(); ++i) {
        if (nodes.at(i).folder.id != id)
            continue;
        const int row = static_cast<int>(childrenOf(nodes.at(i).parent).indexOf(i));
        return createIndex(row, 0, static_cast<quintptr>(i));
    }
    return {};
}

void FolderTreeModel::expansionChanged(const QModelIndex &index)
{
    if (index.isValid())
        emit dataChanged(index, index, {Qt::DecorationRole});
}

void FolderTreeModel::reload()
{
    // An empty reset pair is enough because the data lives in the picker; the views simply query
    // it again.
    beginResetModel();
    endResetModel();
}

void FolderTreeModel::setIcons(QIcon closedIcon, QIcon openIcon)
{
    m_closedIcon = std::move(closedIcon);
    m_openIcon = std::move(openIcon);
    const QList<FolderPicker::TreeNode> &nodes = m_picker.nodes();
    // One change is emitted per node, because rows under different parents cannot share one range.
    for (int i = 0; i < nodes.size(); ++i) {
        const QModelIndex at =
            createIndex(static_cast<int>(childrenOf(nodes.at(i).parent).indexOf(i)), 0, static_cast<quintptr>(i));
        emit dataChanged(at, at, {Qt::DecorationRole});
    }
}
