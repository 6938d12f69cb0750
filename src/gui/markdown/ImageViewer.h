#pragma once

#include <QImage>
#include <QPointF>
#include <QWidget>

// A full-window page showing one image over a dimmed background: drag to pan, wheel to
// zoom, tap anywhere or the close button (or Escape) to close.
class ImageViewer : public QWidget
{
    Q_OBJECT

public:
    ImageViewer(const QImage &image, QWidget *parent);

    // Shows a viewer over `window` and returns it (it deletes itself when closed).
    static ImageViewer *show(QWidget *window, const QImage &image);

    QRectF closeButtonRect() const;
    qreal zoom() const { return m_zoom; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QRectF imageRect() const;

    QImage m_image;
    qreal m_zoom = 1;
    QPointF m_offset;
    QPointF m_pressPosition;
    QPointF m_pressOffset;
    bool m_dragged = false;
};
