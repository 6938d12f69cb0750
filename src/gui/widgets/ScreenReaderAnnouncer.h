#pragma once

#include <QString>
#include <QWidget>

// A live region of a window: an invisible, unfocusable child whose accessible name is the
// last announcement. Each announcement renames it and reports it shown again, which the
// AT-SPI bridge passes on as a name change and a "showing" change of a notification (or,
// when urgent, an alert) that screen readers speak. Qt 6.4 has no announcement event.
class ScreenReaderAnnouncer : public QWidget
{
    Q_OBJECT

public:
    // Speaks `text` through the live region of `context`'s window (made on first use).
    static void announce(QWidget *context, const QString &text, bool urgent = false);
    // The live region of `window`, or nullptr before its first announcement.
    static ScreenReaderAnnouncer *of(QWidget *window);
    // The live region of `window`, made now if it has none.
    static ScreenReaderAnnouncer *ensure(QWidget *window);

    QString text() const { return m_text; }
    bool isUrgent() const { return m_urgent; }
    int count() const { return m_count; }

signals:
    // After the accessibility events of an announcement went out.
    void announced(const QString &text, bool urgent);

private:
    explicit ScreenReaderAnnouncer(QWidget *window);
    void say(const QString &text, bool urgent);

    QString m_text;
    bool m_urgent = false;
    int m_count = 0;
};
