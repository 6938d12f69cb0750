#pragma once

#include <QLabel>

class QTimer;

// A one-line message at the bottom of a page that goes away after two seconds; a new
// message replaces the shown one.
class PageMessageBar : public QLabel
{
    Q_OBJECT

public:
    static constexpr int kShowMs = 2000;

    explicit PageMessageBar(QWidget *parent = nullptr);
    void showMessage(const QString &text);

private:
    QTimer *m_timer;
};
