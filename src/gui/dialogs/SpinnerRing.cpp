/*
 * Draws a 270° arc in the role's palette colour. A 16 ms timer turns it by 12° per tick, so one
 * full turn takes 30 ticks, about 480 ms. The timer runs only while the widget is shown.
 */
#include "SpinnerRing.h"

#include <QPainter>

SpinnerRing::SpinnerRing(int diameter, QPalette::ColorRole role, QWidget *parent)
    : QWidget(parent)
    , m_diameter(diameter)
    , m_role(role)
{
    setFixedSize(diameter, diameter);
    setAccessibleName(QStringLiteral("progress"));
    m_timer.setInterval(16);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 12) % 360;
        update();
    });
}

void SpinnerRing::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is a ninth of the diameter but at least 2 px; for example, a 36 px ring gets a 4 px
    // pen. Insetting the rectangle by the pen width keeps the round caps inside the widget.
    const qreal pen = qMax(2.0, m_diameter / 9.0);
    painter.setPen(QPen(palette().color(m_role), pen, Qt::SolidLine, Qt::RoundCap));
    const QRectF ring = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    painter.drawArc(ring, -m_angle * 16, 270 * 16);
}

void SpinnerRing::showEvent(QShowEvent *event)
{
    m_timer.start();
    QWidget::showEvent(event);
}

void SpinnerRing::hideEvent(QHideEvent *event)
{
    m_timer.stop();
    QWidget::hideEvent(event);
}
