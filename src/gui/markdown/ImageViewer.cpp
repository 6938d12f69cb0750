/*
 * Overlays a window with one image: a dimmed backdrop, the image fitted, then zoomed and shifted,
 * and a round close mark near the bottom. A press records where it began, movement past a small
 * threshold pans, and a release without panning closes the widget, which then deletes itself; the
 * wheel zooms and Escape also closes.
 */
#include "gui/markdown/ImageViewer.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

ImageViewer::ImageViewer(const QImage &image, QWidget *parent)
    : QWidget(parent)
    , m_image(image)
{
    setObjectName(QStringLiteral("imageViewer"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
    if (parent) {
        setGeometry(parent->rect());
        // The filter follows the parent's resizes so the overlay keeps covering it.
        parent->installEventFilter(this);
    }
}

ImageViewer *ImageViewer::show(QWidget *window, const QImage &image)
{
    auto *viewer = new ImageViewer(image, window);
    // Qualified because the static show hides QWidget::show inside this class.
    viewer->QWidget::show();
    viewer->raise();
    viewer->setFocus();
    return viewer;
}

bool ImageViewer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

QRectF ImageViewer::closeButtonRect() const
{
    // A 40 square, centred across, with its bottom edge 24 above the widget's; in an 800x600
    // widget it is (380, 536, 40, 40).
    return QRectF(width() / 2.0 - 20, height() - 24 - 40, 40, 40);
}

QRectF ImageViewer::imageRect() const
{
    QSizeF size = m_image.deviceIndependentSize();
    const QSizeF room(width() * 0.9, (height() - 88) * 0.9);
    // Only images larger than the room shrink. A 2000x1000 image in a 1000x600 widget: room
    // 900x460.8, size 900x450, placed at (50, 75) at zoom 1 with no offset.
    if (size.width() > room.width() || size.height() > room.height())
        size.scale(room, Qt::KeepAspectRatio);
    size *= m_zoom;
    return QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2) + m_offset, size);
}

void ImageViewer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillRect(rect(), QColor(0, 0, 0, 77));
    painter.drawImage(imageRect(), m_image);
    const QRectF button = closeButtonRect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 51));
    painter.drawEllipse(button);
    painter.setPen(QPen(QColor(Qt::gray), 2));
    const QPointF c = button.center();
    painter.drawLine(c + QPointF(-7, -7), c + QPointF(7, 7));
    painter.drawLine(c + QPointF(-7, 7), c + QPointF(7, -7));
}

void ImageViewer::mousePressEvent(QMouseEvent *event)
{
    m_pressPosition = event->position();
    m_pressOffset = m_offset;
    m_dragged = false;
}

void ImageViewer::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF delta = event->position() - m_pressPosition;
    if (delta.manhattanLength() > 4)
        m_dragged = true;
    if (m_dragged) {
        m_offset = m_pressOffset + delta;
        update();
    }
}

void ImageViewer::mouseReleaseEvent(QMouseEvent *)
{
    // A tap anywhere, the close mark included, closes; a drag never does.
    if (!m_dragged)
        close();
}

void ImageViewer::wheelEvent(QWheelEvent *event)
{
    // One standard wheel notch reports 120, so each notch multiplies the zoom by 1.2; from 1,
    // twelve notches up give about 8.9, clamped to 8.
    const qreal steps = event->angleDelta().y() / 120.0;
    m_zoom = qBound(0.5, m_zoom * std::pow(1.2, steps), 8.0);
    update();
}

void ImageViewer::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape)
        close();
    else
        QWidget::keyPressEvent(event);
}
