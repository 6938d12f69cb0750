#pragma once

#include "core/store/Note.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QSet>

#include <vector>

class AIChatPageState;

// The chat list as an item model: the top-level items (or the search results, flat) and,
// below each expanded folder, its cached children. Rebuilt from the workspace state
// whenever its list changes.
class ChatTreeModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Role
    {
        NoteIdRole = Qt::UserRole + 1,
        IsFolderRole,
        DepthRole,
        ExpandedRole,
        SelectedRole,
    };

    explicit ChatTreeModel(const AIChatPageState *state, QObject *parent = nullptr);

    // Reads the state's list again (a reset).
    void rebuild();

    QModelIndex indexOfNote(const QString &id) const;
    const Note *noteAt(const QModelIndex &index) const;

    // Where the item `draggedId` goes when dropped on `at`: the folder's id, or "0" (the top
    // level) for the empty area; empty when the drop is refused (a chat row, the folder it
    // already lives in, itself or a folder below it).
    QString dropTarget(const QModelIndex &at, const QString &draggedId) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    struct Node
    {
        Note note;
        int parent = -1;
        int row = 0;
        int depth = 0;
        std::vector<int> children;
    };
    void addLevel(const QList<Note> &notes, int parent, int depth, QSet<QString> &visited);

    const AIChatPageState *m_state;
    std::vector<Node> m_nodes;
    std::vector<int> m_roots;
};
