#pragma once

#include <QColor>
#include <QFrame>
#include <QString>

#include <functional>

// The floating notification: a title and a message at the bottom of the window for three
// seconds, in the colours its caller chooses. A newer one replaces the shown one. Texts are
// shown as plain text: messages may come from a server.
class Notification : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kDurationMs = 3000;
    // One with an action stays longer: the user has to read it and reach the button.
    static constexpr int kActionDurationMs = 10000;

    // Shows on the window of `anchor`; without one (it has closed), on the application's
    // main window.
    static Notification *show(QWidget *anchor, const QString &title, const QString &message, const QColor &background,
                              const QColor &text);
    static Notification *showSuccess(QWidget *anchor, const QString &title, const QString &message);
    static Notification *showFailure(QWidget *anchor, const QString &title, const QString &message);
    // With one button under the message; a click runs `action` and closes the notification.
    static Notification *showWithAction(QWidget *anchor, const QString &title, const QString &message,
                                        const QColor &background, const QColor &text, const QString &actionText,
                                        std::function<void()> action);

    QString title() const { return m_title; }
    QString message() const { return m_message; }

private:
    Notification(QWidget *window, const QString &title, const QString &message, const QColor &background,
                 const QColor &text);
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void place();

    QString m_title;
    QString m_message;
    bool m_lasting = false;
};
