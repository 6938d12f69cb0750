#pragma once

#include <QTimer>
#include <QWidget>

// A small spinning progress ring in the palette's colour of its role.
class SpinnerRing : public QWidget
{
    Q_OBJECT
public:
    explicit SpinnerRing(int diameter, QPalette::ColorRole role = QPalette::Highlight, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_diameter;
    QPalette::ColorRole m_role;
    int m_angle = 0;
    QTimer m_timer;
};
