#pragma once

#include <QLabel>
#include <QTimer>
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

// Floating feedback at the bottom of a window: a notification (title and message, success
// or error colours, 3 s) or a one-line message bar (2 s). A newer one replaces the shown one.
class FloatingNotice : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kNotificationMs = 3000;
    static constexpr int kMessageBarMs = 2000;

    // Shows on `window` (a top-level widget or page); the notice deletes itself.
    static FloatingNotice *showNotification(QWidget *window, const QString &title, const QString &message, bool error);
    static FloatingNotice *showMessageBar(QWidget *window, const QString &message);

    QString title() const { return m_title->text(); }
    QString message() const { return m_message->text(); }
    bool isError() const { return m_error; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    FloatingNotice(QWidget *window, const QString &title, const QString &message, bool error, int ms);
    void place();

    QLabel *m_title;
    QLabel *m_message;
    bool m_error;
    bool m_bar;
};
