/*
 * Paints a checkable picker row as a custom QAbstractButton. The icon sits 8 px from the left, the
 * elided text follows after an 8 px gap, a rounded translucent fill marks the checked state, and a
 * style focus frame marks focus. The size hints use the same margins, and the static colour
 * helpers derive the highlight from the palette so that painting and callers agree.
 */
#include "gui/folders/PickerRootRow.h"

#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionFocusRect>

PickerRootRow::PickerRootRow(const QIcon &icon, const QString &text, QWidget *parent)
    : QAbstractButton(parent)
{
    setIcon(icon);
    // sizeHint, minimumSizeHint and paintEvent all read iconSize, so this one value sets the
    // layout.
    setIconSize(QSize(24, 24));
    setText(text);
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);
}

QSize PickerRootRow::sizeHint() const
{
    // Margin, icon, gap, full text advance and margin: with a 24 px icon and 100 px of text the
    // width is 8+24+8+100+8 = 148, at the fixed kHeight.
    return QSize(8 + iconSize().width() + 8 + fontMetrics().horizontalAdvance(text()) + 8, kHeight);
}

QSize PickerRootRow::minimumSizeHint() const
{
    // The minimum leaves no room for text, so the row may shrink until only the icon shows;
    // paintEvent elides the text to whatever width is left.
    return QSize(8 + iconSize().width() + 8, kHeight);
}

QColor PickerRootRow::chosenBackground(const QPalette &palette)
{
    // Material's primary container is a light tint of the primary colour (a dark one in a
    // dark theme): mix the primary into the base, then apply the 50% opacity.
    const QColor primary = palette.color(QPalette::Highlight);
    const QColor base = palette.color(QPalette::Base);
    // 30% highlight mixed with 70% base per channel: a blue highlight (0,0,1) on a white base
    // (1,1,1) gives (0.7,0.7,1.0), then alpha 0.5.
    const qreal share = 0.3;
    QColor container = QColor::fromRgbF(primary.redF() * share + base.redF() * (1 - share),
                                        primary.greenF() * share + base.greenF() * (1 - share),
                                        primary.blueF() * share + base.blueF() * (1 - share));
    container.setAlphaF(0.5);
    return container;
}

QColor PickerRootRow::chosenText(const QPalette &palette)
{
    return palette.color(QPalette::Highlight);
}

void PickerRootRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect area = rect();
    if (isChecked()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(chosenBackground(palette()));
        painter.drawRoundedRect(area, 6, 6);
    }
    const QSize icon = iconSize();
    // The icon is centred vertically: with kHeight 40 and a 24 px icon its top is (40-24)/2 = 8.
    const QRect iconRect(8, (area.height() - icon.height()) / 2, icon.width(), icon.height());
    this->icon().paint(&painter, iconRect, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    // iconRect.right() is the last icon pixel (8+24-1 = 31), so the text starts at 31+9 = 40, the
    // same 8+24+8 as sizeHint, and ends 8 px from the right.
    const QRect textRect = area.adjusted(iconRect.right() + 9, 0, -8, 0);
    painter.setPen(isChecked() ? chosenText(palette()) : palette().color(QPalette::WindowText));
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                     fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        // The focus frame is drawn 1 px inside the row's edge.
        focus.rect = area.adjusted(1, 1, -1, -1);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}
