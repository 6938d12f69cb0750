#pragma once

#include <QStyledItemDelegate>
#include <QTreeView>

// The chat list: one 40-high row per item, indented 12 per level plus 8, a chevron in
// front of folders, the selected item on the primary container. Mouse and keys are turned
// into the workspace's requests; the view never changes the list by itself.
class ChatTreeView : public QTreeView
{
    Q_OBJECT

public:
    static constexpr int kRowHeight = 40;
    static constexpr int kChevronSize = 24;
    // The drag payload: the dragged item's id.
    static constexpr const char *kNoteMimeType = "application/x-velmora-note-id";

    explicit ChatTreeView(QWidget *parent = nullptr);

    // The chevron's box in a row (view coordinates), for a folder at `depth`.
    static QRect chevronRect(const QRect &row, int depth);

signals:
    void selectRequested(const QModelIndex &index);
    void toggleRequested(const QModelIndex &index);
    void menuRequested(const QModelIndex &index, const QPoint &globalPos);
    void renameRequested(const QModelIndex &index);
    void deleteRequested(const QModelIndex &index);
    // A drag and drop: the item goes below `targetParentId` ("0": the top level).
    void moveRequested(const QModelIndex &item, const QString &targetParentId);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void drawBranches(QPainter *, const QRect &, const QModelIndex &) const override {}

private:
    // The drop target under `pos` for the dragged item in `event`, or empty when refused.
    QString dropTargetAt(const QPoint &pos, const QMimeData *data) const;
    void startItemDrag();

    bool m_mouseMovesCurrent = false;
    QPersistentModelIndex m_pressed;
    QPoint m_pressPos;
    // The row a drop would land in (invalid with m_dropOnTop for the top level).
    QPersistentModelIndex m_dropRow;
    bool m_dropOnTop = false;
};

class ChatTreeDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // Titles come from users and models: the tooltip shows them as plain text.
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
};
