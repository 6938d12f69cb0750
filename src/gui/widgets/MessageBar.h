#pragma once

#include <QLabel>
#include <QTimer>

// The one-line message at the bottom of a page, shown for a while (2 seconds by default)
// over the page's content, in the theme's inverse surface colours.
class MessageBar : public QLabel
{
    Q_OBJECT

public:
    // Lives at the bottom of `page`, hidden until a message comes.
    explicit MessageBar(QWidget *page);

    void showMessage(const QString &text, int milliseconds = 2000);

signals:
    void messageShown(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void applyColours();
    void place();

    QTimer m_hideTimer;
};
