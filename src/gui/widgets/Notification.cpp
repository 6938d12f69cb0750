/*
 * Shows floating notification cards over a window. show finds a host window, closes the cards
 * already on it and builds a new one that deletes itself when closed. The constructor colours the
 * card, lays out a bold title over a wrapped message, follows the window's resizes and announces
 * the card urgently. It also closes the card after kDurationMs unless m_lasting is set.
 * showWithAction adds a button and sets m_lasting, and its own longer timer closes the card
 * instead. showSuccess and showFailure only pick theme colours.
 */
#include "gui/widgets/Notification.h"

#include "gui/widgets/AccessibleRoles.h"
#include "gui/widgets/ScreenReaderAnnouncer.h"

#include "gui/theme/ThemeController.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QWidget *hostFor(QWidget *anchor)
{
    if (anchor)
        return anchor->window();
    // Without an anchor: the active window if it qualifies, else the first visible top-level
    // window listed that is neither a dialog nor a notification.
    QWidget *fallback = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || qobject_cast<QDialog *>(w) || w->inherits("Notification"))
            continue;
        if (!fallback || w == QApplication::activeWindow())
            fallback = w;
    }
    return fallback;
}

} // namespace

Notification *Notification::show(QWidget *anchor, const QString &title, const QString &message,
                                 const QColor &background, const QColor &text)
{
    QWidget *window = hostFor(anchor);
    // With no visible host, nothing is shown and the caller gets nullptr.
    if (!window)
        return nullptr;
    // One notification at a time per window: a newer one replaces the shown one.
    for (Notification *previous : window->findChildren<Notification *>(Qt::FindDirectChildrenOnly))
        previous->close();
    auto *n = new Notification(window, title, message, background, text);
    // Named QFrame::show because the static show here hides the inherited one.
    n->QFrame::show();
    n->raise();
    return n;
}

Notification *Notification::showWithAction(QWidget *anchor, const QString &title, const QString &message,
                                           const QColor &background, const QColor &text, const QString &actionText,
                                           std::function<void()> action)
{
    Notification *n = show(anchor, title, message, background, text);
    if (!n)
        return nullptr;
    auto *button = new QPushButton(actionText, n);
    button->setObjectName(QStringLiteral("notificationAction"));
    button->setAccessibleName(actionText);
    button->setCursor(Qt::PointingHandCursor);
    // The card is the connection's context, so the handler goes away with it. A click closes the
    // card before the action runs.
    connect(button, &QPushButton::clicked, n, [n, action = std::move(action)] {
        n->close();
        if (action)
            action();
    });
    n->layout()->addWidget(button);
    n->layout()->setAlignment(button, Qt::AlignRight);
    // The constructor's timer still fires at kDurationMs but does nothing once m_lasting is true,
    // so only this 10-second timer closes the card.
    QTimer::singleShot(kActionDurationMs, n, &QWidget::close);
    n->m_lasting = true;
    // Placed again, because the button made the card taller.
    n->place();
    return n;
}

Notification *Notification::showSuccess(QWidget *anchor, const QString &title, const QString &message)
{
    return show(anchor, title, message, ThemeController::current().primaryContainer,
                ThemeController::current().onPrimaryContainer);
}

Notification *Notification::showFailure(QWidget *anchor, const QString &title, const QString &message)
{
    return show(anchor, title, message, ThemeController::current().error, ThemeController::current().onError);
}

Notification::Notification(QWidget *window, const QString &title, const QString &message, const QColor &background,
                           const QColor &text)
    : QFrame(window)
    , m_title(title)
    , m_message(message)
{
    setObjectName(QStringLiteral("notification"));
    setAccessibleName(title);
    setAccessibleDescription(message);
    AccessibleRoles::set(this, QAccessible::AlertMessage);
    // Closing deletes the card, so a returned pointer is only good while the card is shown.
    setAttribute(Qt::WA_DeleteOnClose);
    QPalette p = palette();
    p.setColor(QPalette::Window, background);
    p.setColor(QPalette::WindowText, text);
    setPalette(p);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 10, 16, 10);
    auto *titleLabel = new QLabel(title);
    titleLabel->setObjectName(QStringLiteral("notificationTitle"));
    QFont bold = titleLabel->font();
    bold.setBold(true);
    titleLabel->setFont(bold);
    auto *messageLabel = new QLabel(message);
    messageLabel->setObjectName(QStringLiteral("notificationMessage"));
    messageLabel->setWordWrap(true);
    messageLabel->setTextFormat(Qt::PlainText);
    titleLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(titleLabel);
    layout->addWidget(messageLabel);
    window->installEventFilter(this);
    place();
    // Example: title "Saved" with message "Done" is spoken as "Saved: Done"; with an empty
    // message, the title alone is spoken.
    ScreenReaderAnnouncer::announce(window, message.isEmpty() ? title : title + QStringLiteral(": ") + message, true);
    QTimer::singleShot(kDurationMs, this, [this] {
        if (!m_lasting)
            close();
    });
}

bool Notification::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QFrame::eventFilter(watched, event);
}

void Notification::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // Inset by half a pixel so the antialiased edge stays inside the widget.
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.fillPath(card, palette().color(QPalette::Window));
}

void Notification::place()
{
    QWidget *window = parentWidget();
    // The window's width less 16 on each side, capped at 480 and never under 200. A 300-wide
    // window gives 268, and a 150-wide one gives 200. adjustSize then sets the height for that
    // width.
    const int width = qMin(480, window->width() - 32);
    setFixedWidth(qMax(200, width));
    adjustSize();
    move((window->width() - this->width()) / 2, window->height() - height() - 24);
}
