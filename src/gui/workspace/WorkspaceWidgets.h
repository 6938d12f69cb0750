#pragma once

#include <QWidget>

// The 2-wide divider between the chat list and the conversation: dragging it reports the
// horizontal movement.
class PaneDivider : public QWidget
{
    Q_OBJECT

public:
    explicit PaneDivider(QWidget *parent = nullptr);
    bool isDragging() const { return m_dragging; }

signals:
    void dragStarted();
    void dragged(double dx);
    void dragFinished();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool m_dragging = false;
    double m_lastX = 0;
};
