/*
 * Draws a three-quarter arc whose angle comes from an elapsed-time clock. A 16 ms timer, running
 * only while the widget is shown, just asks for repaints.
 */
#include "gui/widgets/SpinnerRing.h"

#include <QPainter>

SpinnerRing::SpinnerRing(int diameter, QPalette::ColorRole role, QWidget *parent)
    : QWidget(parent)
    , m_diameter(diameter)
    , m_role(role)
{
    setFixedSize(diameter, diameter);
    setAccessibleName(QStringLiteral("progress"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer.setInterval(16);
    connect(&m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    m_clock.start();
}

void SpinnerRing::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is a ninth of the diameter, at least 2: a 36-pixel ring gets a pen of 4, and the
    // ring is inset by that much.
    const qreal pen = qMax(2.0, m_diameter / 9.0);
    painter.setPen(QPen(palette().color(m_role), pen, Qt::SolidLine, Qt::RoundCap));
    const QRectF ring = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    // At 250 ms into a second, turn is 0.25, so the arc starts at -1440 sixteenths, which is -90
    // degrees.
    const qreal turn = qreal(m_clock.elapsed() % 1000) / 1000.0; // one turn a second
    painter.drawArc(ring, int(-turn * 360 * 16), 270 * 16);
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
