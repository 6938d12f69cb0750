/*
 * A tree view of chats and folders whose rows are drawn by ChatTreeDelegate and whose clicks, keys
 * and drags become signals rather than model changes. A press only records the row. The release
 * either toggles a folder (on its chevron) or selects the item, and moving past the drag distance
 * starts a drag that carries the item's id. During a drag, the model's dropTarget decides where
 * the item may land, and m_dropRow and m_dropOnTop keep that answer for the outline paintEvent
 * draws. Folder, depth, expanded and selected state are read from ChatTreeModel roles at each use;
 * the view keeps no copy of them.
 */
#include "gui/workspace/ChatTreeView.h"

#include "core/workspace/ChatTreeModel.h"
#include "gui/app/Icons.h"
#include "gui/app/Shortcuts.h"
#include "gui/theme/ThemeController.h"
#include "gui/widgets/ElidedLabel.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

ChatTreeView::ChatTreeView(QWidget *parent)
    : QTreeView(parent)
{
    setObjectName(QStringLiteral("chatTree"));
    setHeaderHidden(true);
    // The tree adds no branch marks or indentation of its own: the delegate indents by depth, and
    // drawBranches is overridden to draw nothing.
    setRootIsDecorated(false);
    setIndentation(0);
    setUniformRowHeights(true);
    // A double click toggles folders through mouseDoubleClickEvent's signal; the view never
    // expands anything itself.
    setExpandsOnDoubleClick(false);
    setItemsExpandable(true);
    // Qt's selection stays off. The selected look comes from the model's SelectedRole, so only a
    // selectRequested handler can change it.
    setSelectionMode(QAbstractItemView::NoSelection);
    setFrameShape(QFrame::NoFrame);
    // Tracking delivers moves with no button held, which the chevron cursor and the delegate's
    // hover fill both need.
    setMouseTracking(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setItemDelegate(new ChatTreeDelegate(this));
    viewport()->setAutoFillBackground(false);
    // Both the view and its viewport accept drops, because drag events reach the view through its
    // viewport.
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
}

// This uses the delegate's indent formula, 12 per level plus 8. Example: depth 2 in a row at top
// 100 and 42 high gives a 24×24 box at left + 32, top 100 + (42 − 24) / 2 = 109.
QRect ChatTreeView::chevronRect(const QRect &row, int depth)
{
    const int indent = 12 * depth + 8;
    return QRect(row.left() + indent, row.top() + (row.height() - kChevronSize) / 2, kChevronSize, kChevronSize);
}

void ChatTreeView::mousePressEvent(QMouseEvent *event)
{
    // A press on empty space below the rows goes to QTreeView unchanged.
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid()) {
        QTreeView::mousePressEvent(event);
        return;
    }
    // Clicks act on release, like buttons; the press only takes focus. Other buttons move
    // nothing: a right click opens the row's menu, not the row.
    setFocus(Qt::MouseFocusReason);
    if (event->button() == Qt::LeftButton) {
        // A persistent index follows the row through model changes until a release or a drag
        // clears it.
        m_pressed = index;
        m_pressPos = event->position().toPoint();
    }
    event->accept();
}

void ChatTreeView::mouseReleaseEvent(QMouseEvent *event)
{
    // This is cleared before any branch, so every release ends a pending drag, even one over empty
    // space.
    m_pressed = QPersistentModelIndex();
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid()) {
        QTreeView::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    // A release of any button other than the left one is swallowed and does nothing.
    if (event->button() != Qt::LeftButton)
        return;
    const bool folder = index.data(ChatTreeModel::IsFolderRole).toBool();
    const int depth = index.data(ChatTreeModel::DepthRole).toInt();
    // The chevron test uses the same box as the hover cursor in mouseMoveEvent. A click anywhere
    // else on a folder's row selects the folder.
    if (folder && chevronRect(visualRect(index), depth).contains(event->position().toPoint()))
        emit toggleRequested(index);
    else
        emit selectRequested(index);
    event->accept();
}

void ChatTreeView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A double click on a chat is accepted and does nothing more, so QTreeView's own double-click
    // handling never runs.
    const QModelIndex index = indexAt(event->position().toPoint());
    // The first click of the pair already selected the item; a folder also toggles.
    if (index.isValid() && event->button() == Qt::LeftButton && index.data(ChatTreeModel::IsFolderRole).toBool())
        emit toggleRequested(index);
    event->accept();
}

void ChatTreeView::mouseMoveEvent(QMouseEvent *event)
{
    // The distance is Manhattan: a press at (10,10) and a move to (14,17) count 4 + 7 = 11 against
    // the platform's start distance.
    if (m_pressed.isValid() && (event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        // exec inside startItemDrag runs the whole drag before this returns, so this move needs no
        // further handling.
        startItemDrag();
        return;
    }
    const QModelIndex index = indexAt(event->position().toPoint());
    const bool overChevron = index.isValid() && index.data(ChatTreeModel::IsFolderRole).toBool() &&
                             chevronRect(visualRect(index), index.data(ChatTreeModel::DepthRole).toInt())
                                 .contains(event->position().toPoint());
    // The pointing cursor appears only over a folder's chevron; every other spot gets the arrow
    // back.
    viewport()->setCursor(overChevron ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QTreeView::mouseMoveEvent(event);
}

void ChatTreeView::keyPressEvent(QKeyEvent *event)
{
    // current is invalid in an empty list, and each branch below checks for that before emitting.
    const QModelIndex current = currentIndex();
    const bool folder = current.isValid() && current.data(ChatTreeModel::IsFolderRole).toBool();
    const bool expanded = current.isValid() && current.data(ChatTreeModel::ExpandedRole).toBool();
    // The shortcuts are tested in this order and the first match wins, so a key bound to two
    // actions performs the earlier one.
    if (Shortcuts::matches(ShortcutAction::OpenItem, event)) {
        if (current.isValid() && folder)
            emit toggleRequested(current);
        else if (current.isValid())
            emit selectRequested(current);
        return;
    }
    if (Shortcuts::matches(ShortcutAction::RenameItem, event)) {
        if (current.isValid())
            emit renameRequested(current);
        return;
    }
    if (Shortcuts::matches(ShortcutAction::DeleteItem, event)) {
        if (current.isValid())
            emit deleteRequested(current);
        return;
    }
    if (Shortcuts::matches(ShortcutAction::ItemMenu, event)) {
        if (current.isValid())
            emit menuRequested(current, viewport()->mapToGlobal(visualRect(current).center()));
        return;
    }
    // Right opens a folder (or steps into it), Left closes it (or steps out).
    if (!Shortcuts::matches(ShortcutAction::FoldItem, event)) {
        QTreeView::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Right:
        // On Right, a closed folder asks to open. An open folder with children moves to its first
        // child. A chat or an empty open folder does nothing.
        if (folder && !expanded)
            emit toggleRequested(current);
        else if (folder && model()->rowCount(current) > 0)
            setCurrentIndex(model()->index(0, 0, current));
        return;
    case Qt::Key_Left:
        // On Left, an open folder asks to close. Anything else steps to its parent, and a
        // top-level item stays put.
        if (folder && expanded)
            emit toggleRequested(current);
        else if (current.parent().isValid())
            setCurrentIndex(current.parent());
        return;
    default:
        QTreeView::keyPressEvent(event);
    }
}

void ChatTreeView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTreeView::currentChanged(current, previous);
    // Moving with the arrow keys shows the chat under the cursor, as a click would.
    if (current.isValid() && hasFocus() && !current.data(ChatTreeModel::SelectedRole).toBool() &&
        !current.data(ChatTreeModel::IsFolderRole).toBool())
        emit selectRequested(current);
    // The delegate draws a focus outline on the current row, so moving the current row needs a
    // repaint.
    viewport()->update();
}

void ChatTreeView::startItemDrag()
{
    // The id is read before m_pressed is cleared. A row without a note id starts no drag.
    const QString id = m_pressed.data(ChatTreeModel::NoteIdRole).toString();
    m_pressed = QPersistentModelIndex();
    if (id.isEmpty())
        return;
    // The mime data goes to the QDrag, which is parented to this view.
    auto *data = new QMimeData;
    data->setData(QString::fromLatin1(kNoteMimeType), id.toUtf8());
    auto *drag = new QDrag(this);
    drag->setMimeData(data);
    // The result of exec is ignored. The move itself is requested by dropEvent's moveRequested
    // signal.
    drag->exec(Qt::MoveAction);
}

QString ChatTreeView::dropTargetAt(const QPoint &pos, const QMimeData *data) const
{
    // A drag is refused when the model is not a ChatTreeModel, when there is no data, or when the
    // data lacks the note format.
    const auto *tree = qobject_cast<const ChatTreeModel *>(model());
    if (!tree || !data || !data->hasFormat(QString::fromLatin1(kNoteMimeType)))
        return {};
    const QString id = QString::fromUtf8(data->data(QString::fromLatin1(kNoteMimeType)));
    // An invalid index (space below the rows) is passed on as well, and the model decides what
    // that means.
    return tree->dropTarget(indexAt(pos), id);
}

void ChatTreeView::dragEnterEvent(QDragEnterEvent *event)
{
    // On entry, any drag carrying a note id is accepted. dragMoveEvent then refuses the spots the
    // model rejects.
    if (event->mimeData()->hasFormat(QString::fromLatin1(kNoteMimeType)))
        event->acceptProposedAction();
    else
        event->ignore();
}

void ChatTreeView::dragMoveEvent(QDragMoveEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const QString target = dropTargetAt(pos, event->mimeData());
    // An ignored move shows the refusal cursor.
    if (target.isEmpty())
        event->ignore();
    else
        event->acceptProposedAction();
    // A row is kept only for an accepted target. An accepted target with no row under the pointer
    // means the whole list, the top level.
    const QPersistentModelIndex row = target.isEmpty() ? QModelIndex() : indexAt(pos);
    const bool onTop = !target.isEmpty() && !row.isValid();
    // Drag moves arrive often, so the viewport repaints only when the outlined row or top-level
    // state changes.
    if (row != m_dropRow || onTop != m_dropOnTop) {
        m_dropRow = row;
        m_dropOnTop = onTop;
        viewport()->update();
    }
}

void ChatTreeView::dragLeaveEvent(QDragLeaveEvent *event)
{
    m_dropRow = QPersistentModelIndex();
    m_dropOnTop = false;
    viewport()->update();
    event->accept();
}

void ChatTreeView::dropEvent(QDropEvent *event)
{
    // The model is asked again at the drop point rather than trusting m_dropRow, and the outline
    // is cleared whether or not the drop is taken.
    const QString target = dropTargetAt(event->position().toPoint(), event->mimeData());
    const auto *tree = qobject_cast<const ChatTreeModel *>(model());
    m_dropRow = QPersistentModelIndex();
    m_dropOnTop = false;
    viewport()->update();
    if (target.isEmpty() || !tree) {
        event->ignore();
        return;
    }
    const QString id = QString::fromUtf8(event->mimeData()->data(QString::fromLatin1(kNoteMimeType)));
    event->acceptProposedAction();
    // The item is found again by its id, since m_pressed was cleared when the drag began.
    emit moveRequested(tree->indexOfNote(id), target);
}

void ChatTreeView::paintEvent(QPaintEvent *event)
{
    // The rows are painted first so the drop outline lies on top of them.
    QTreeView::paintEvent(event);
    if (!m_dropRow.isValid() && !m_dropOnTop)
        return;
    // Where the drop lands: the folder's row, or the whole list for the top level.
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ThemeController::current().primary, 2));
    const QRect box = m_dropOnTop ? viewport()->rect() : visualRect(m_dropRow);
    // The outline is inset 3 px at the sides and 2 px at top and bottom. For the top level it
    // rings the whole viewport.
    painter.drawRoundedRect(QRectF(box).adjusted(3, 2, -3, -2), 8, 8);
}

void ChatTreeView::contextMenuEvent(QContextMenuEvent *event)
{
    const QModelIndex index = indexAt(event->pos());
    // A right click on empty space is accepted without a menu.
    if (index.isValid())
        emit menuRequested(index, event->globalPos());
    event->accept();
}

// ---------------------------------------------------------------------------------------

QSize ChatTreeDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // Each row is 42 high. The delegate insets 1 px above and below, so the filled part is
    // kRowHeight, 40 px.
    return QSize(option.rect.width(), ChatTreeView::kRowHeight + 2);
}

void ChatTreeDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const ThemeColors &colors = ThemeController::current();
    const bool selected = index.data(ChatTreeModel::SelectedRole).toBool();
    const bool folder = index.data(ChatTreeModel::IsFolderRole).toBool();
    const bool expanded = index.data(ChatTreeModel::ExpandedRole).toBool();
    const int depth = index.data(ChatTreeModel::DepthRole).toInt();
    const bool hovered = option.state & QStyle::State_MouseOver;
    // The focus look counts only while the view widget itself has focus, not merely because the
    // row is current.
    const bool focused = (option.state & QStyle::State_HasFocus) && option.widget && option.widget->hasFocus();

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect row = option.rect.adjusted(4, 1, -4, -1);
    const int indent = 12 * depth + 8;
    // Example: a folder at depth 1 gets indent 20, and its title box starts 20 + 24 = 44 px into
    // the inset row.
    QRect titleBox = row.adjusted(indent + (folder ? ChatTreeView::kChevronSize : 0), 0, 0, 0);
    if (selected || hovered || focused) {
        QColor fill = colors.primaryContainer;
        // Selection fills at half opacity; hover or focus alone fills at 0.22.
        fill.setAlphaF(selected ? 0.5 : 0.22);
        QPainterPath path;
        // The fill starts 4 px before the indent, so at depth 0 it begins 4 px into the inset row.
        path.addRoundedRect(QRectF(row).adjusted(indent - 4, 0, 0, 0), 8, 8);
        painter->fillPath(path, fill);
        // The 1 px outline marks keyboard focus only on unselected rows, since the selected fill
        // already stands out.
        if (focused && !selected) {
            painter->setPen(QPen(colors.primary, 1));
            painter->drawPath(path);
        }
    }
    if (folder) {
        // The chevron box is shifted by the row's 4 px inset so it lines up with titleBox's
        // indent.
        const QRect chevron = ChatTreeView::chevronRect(option.rect, depth).translated(4, 0);
        const QColor tint = selected ? colors.primary : colors.onSurfaceVariant;
        Icons::icon(expanded ? QStringLiteral("expand_more") : QStringLiteral("chevron_right"), tint, 20)
            .paint(painter, chevron);
    }
    const QString icon = folder ? (expanded ? QStringLiteral("folder_open") : QStringLiteral("folder"))
                                : QStringLiteral("chat_bubble_outline");
    // The 18 px icon is centred vertically, 2 px into the title box.
    const QRect iconBox(titleBox.left() + 2, titleBox.top() + (titleBox.height() - 18) / 2, 18, 18);
    Icons::icon(icon, selected ? colors.primary : colors.onSurfaceVariant, 18).paint(painter, iconBox);
    // The title starts 8 px after the icon and stops 8 px before the row's right edge.
    titleBox.setLeft(iconBox.right() + 8);
    titleBox.setRight(titleBox.right() - 8);
    painter->setPen(selected ? colors.primary : colors.onSurface);
    QFont font = option.font;
    font.setWeight(selected ? QFont::DemiBold : QFont::Normal);
    painter->setFont(font);
    const QString title =
        QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, titleBox.width());
    painter->drawText(titleBox, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, title);
    painter->restore();
}

bool ChatTreeDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                 const QModelIndex &index)
{
    // Help events other than tooltips, and events on no item, get the default handling.
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString tip = ElidedLabel::plainToolTip(index.data(Qt::ToolTipRole).toString());
    // An empty tip hides any tooltip left from another row. Passing option.rect keeps the tip only
    // while the pointer stays on this row.
    if (tip.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(event->globalPos(), tip, view->viewport(), option.rect);
    return true;
}
