#pragma once

#include <QAbstractItemModel>
#include <QIcon>

class FolderPicker;

// The picker tree of the move and copy dialogs as an item model: the candidate folders
// below the root, each once, with an open or closed folder icon after the picker's
// expanded ids. Read-only; the picker owns the data.
class FolderTreeModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Role
    {
        IdRole = Qt::UserRole + 1,
        DepthRole,
    };

    static constexpr int kRowHeight = 40;

    FolderTreeModel(const FolderPicker &picker, QIcon closedIcon, QIcon openIcon, QObject *parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The index of a folder by id, or an invalid index.
    QModelIndex indexOfId(const QString &id) const;
    // Redraws a folder's icon after its expanded state changed.
    void expansionChanged(const QModelIndex &index);
    // New icons after a palette change.
    void setIcons(QIcon closedIcon, QIcon openIcon);
    // Takes a fresh collection of the picker.
    void reload();

private:
    const QList<int> &childrenOf(int node) const;

    const FolderPicker &m_picker;
    QIcon m_closedIcon;
    QIcon m_openIcon;
};
