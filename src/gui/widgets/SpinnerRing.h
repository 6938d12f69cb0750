#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

// A spinning progress ring in the palette's colour of its role (the theme's primary for
// Highlight). It turns by the clock, so a late timer never makes it stutter.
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
    QTimer m_timer;
    QElapsedTimer m_clock;
};
