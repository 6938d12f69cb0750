/*
 * A label that stays hidden until showMessage. That call sets the text, shows the label and
 * restarts a single-shot timer whose timeout hides the label again.
 */
#include "PageMessageBar.h"

#include <QTimer>

PageMessageBar::PageMessageBar(QWidget *parent)
    : QLabel(parent)
    , m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("messageBar"));
    setAccessibleName(QStringLiteral("Message"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::ToolTipBase);
    setForegroundRole(QPalette::ToolTipText);
    setContentsMargins(12, 8, 12, 8);
    setTextInteractionFlags(Qt::NoTextInteraction);
    m_timer->setSingleShot(true);
    m_timer->setInterval(kShowMs);
    connect(m_timer, &QTimer::timeout, this, &QWidget::hide);
    hide();
}

void PageMessageBar::showMessage(const QString &text)
{
    setText(text);
    show();
    // Restarting a running timer gives each new message its full two seconds.
    m_timer->start();
}
