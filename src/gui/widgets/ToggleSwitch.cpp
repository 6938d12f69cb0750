/*
 * Paints a checkable button as a rounded track with a round thumb, in the current theme's colours,
 * read again on each paint. Toggling repaints it, and the whole widget rect counts as its hit
 * area.
 */
#include "gui/widgets/ToggleSwitch.h"

#include "gui/theme/ThemeController.h"

#include <QPainter>

ToggleSwitch::ToggleSwitch(QWidget *parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::toggled, this, qOverload<>(&QWidget::update));
}

QSize ToggleSwitch::sizeHint() const
{
    return QSize(52, 32);
}

bool ToggleSwitch::hitButton(const QPoint &pos) const
{
    return rect().contains(pos);
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    const ThemeColors &colors = ThemeController::current();
    QColor primary = colors.primary;
    QColor onPrimary = colors.onPrimary;
    QColor track = colors.surfaceContainerHighest;
    QColor outline = colors.outline;
    if (!isEnabled()) {
        // When disabled, every colour is drawn at 38% opacity.
        for (QColor *c : {&primary, &onPrimary, &track, &outline})
            c->setAlphaF(0.38f);
    }

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 52 by 32 drawing is centred in whatever size the layout gives. A 60 by 40 widget shifts
    // it by 4 both ways.
    const QRectF bounds =
        QRectF(QPointF(0, 0), QSizeF(sizeHint())).translated((width() - 52) / 2.0, (height() - 32) / 2.0);
    const QRectF trackRect = bounds.adjusted(1, 1, -1, -1);
    const qreal radius = trackRect.height() / 2;
    if (isChecked()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(primary);
    } else {
        painter.setPen(QPen(outline, 2));
        painter.setBrush(track);
    }
    painter.drawRoundedRect(trackRect, radius, radius);

    // The thumb grows from 16 to 24 when checked or while pressed. It sits at the track's right
    // end when checked and at the left end otherwise.
    const qreal thumb = isChecked() || isDown() ? 24 : 16;
    const qreal centreX = isChecked() ? trackRect.right() - radius : trackRect.left() + radius;
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? onPrimary : outline);
    painter.drawEllipse(QPointF(centreX, trackRect.center().y()), thumb / 2, thumb / 2);

    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(primary, 2));
        // Focus ring 2 pixels outside the track's bounds, with its radius widened to match.
        painter.drawRoundedRect(bounds.adjusted(-2, -2, 2, 2), radius + 3, radius + 3);
    }
}
