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

    explicit ChatTreeView(QWidget *parent = nullptr);

    // The chevron's box in a row (view coordinates), for a folder at `depth`.
    static QRect chevronRect(const QRect &row, int depth);

signals:
    void selectRequested(const QModelIndex &index);
    void toggleRequested(const QModelIndex &index);
    void menuRequested(const QModelIndex &index, const QPoint &globalPos);
    void renameRequested(const QModelIndex &index);
    void deleteRequested(const QModelIndex &index);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void drawBranches(QPainter *, const QRect &, const QModelIndex &) const override {}

private:
    bool m_mouseMovesCurrent = false;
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
