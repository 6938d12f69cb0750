#include "MessageBar.h"

#include <QEvent>

MessageBar::MessageBar(QWidget *page)
    : QLabel(page)
{
    setObjectName(QStringLiteral("messageBar"));
    setAttribute(Qt::WA_StyledBackground);
    setWordWrap(false);
    setAccessibleName(QStringLiteral("Message"));
    m_hideTimer.setSingleShot(true);
    connect(&m_hideTimer, &QTimer::timeout, this, &QWidget::hide);
    page->installEventFilter(this);
    hide();
}

void MessageBar::showMessage(const QString &text, int milliseconds)
{
    setText(text);
    place();
    show();
    raise();
    m_hideTimer.start(milliseconds);
    emit messageShown(text);
}

bool MessageBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize && isVisible())
        place();
    return QLabel::eventFilter(watched, event);
}

void MessageBar::place()
{
    const QWidget *page = parentWidget();
    const int margin = 12;
    const int height = sizeHint().height();
    setGeometry(margin, page->height() - height - margin, page->width() - 2 * margin, height);
}
