/*
 * Builds the two folder icons from one outline. folderShape unites a rounded body with a tab. The
 * closed icon fills that outline with the highlight colour. The open icon fills it at 45% opacity
 * and draws a slanted front flap in full colour on top. folderIcon renders the drawing at 16, 24,
 * 32 and 48 px from a 24-unit grid.
 */
#include "gui/folders/FolderIcons.h"

#include "gui/app/Icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

#include <functional>

namespace {

// Draws on a 24-unit grid at the given pixel sizes.
QIcon folderIcon(const std::function<void(QPainter &)> &draw)
{
    QIcon icon;
    for (int size : {16, 24, 32, 48}) {
        icon.addPixmap(Icons::drawn(size, 24, [&draw](QPainter &painter) {
            // The pen is turned off so the shapes are filled only, without an outline.
            painter.setPen(Qt::NoPen);
            draw(painter);
        }));
    }
    return icon;
}

QPainterPath folderShape()
{
    QPainterPath shape;
    // Winding fill lets the overlapping body and tab fill as one area; united then merges them
    // into a single outline.
    shape.setFillRule(Qt::WindingFill);
    shape.addRoundedRect(QRectF(2, 6, 20, 14), 2, 2);
    QPainterPath tab;
    tab.moveTo(3.5, 4);
    tab.lineTo(9.5, 4);
    tab.lineTo(11.5, 7);
    tab.lineTo(2, 7);
    tab.lineTo(2, 5.5);
    tab.closeSubpath();
    return shape.united(tab);
}

} // namespace

QIcon FolderIcons::closed(const QPalette &palette)
{
    const QColor colour = palette.color(QPalette::Highlight);
    return folderIcon([colour](QPainter &painter) {
        painter.setBrush(colour);
        painter.drawPath(folderShape());
    });
}

QIcon FolderIcons::open(const QPalette &palette)
{
    const QColor colour = palette.color(QPalette::Highlight);
    return folderIcon([colour](QPainter &painter) {
        QColor back = colour;
        back.setAlphaF(0.45);
        painter.setBrush(back);
        painter.drawPath(folderShape());
        QPainterPath front;
        front.moveTo(2, 20);
        front.lineTo(5.5, 10);
        front.lineTo(23, 10);
        front.lineTo(19.5, 20);
        front.closeSubpath();
        painter.setBrush(colour);
        painter.drawPath(front);
    });
}
