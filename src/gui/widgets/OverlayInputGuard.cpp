/*
 * Keeps keyboard input inside an overlay through an application-wide event filter. Each guard
 * joins a static stack when it is built. For each window, isTopFor picks the newest guard whose
 * overlay is visible, and only that guard acts. Focus moving outside the overlay is pulled back
 * in, keys aimed beneath it are posted to it again, and shortcut overrides are swallowed. Hiding
 * or destroying the overlay releases the guard: it leaves the stack and focus goes back to where
 * it was before.
 */
#include "gui/widgets/OverlayInputGuard.h"

#include "gui/app/Shortcuts.h"

#include <QApplication>
#include <QKeyEvent>
#include <QList>
#include <QWidget>

namespace {

// Open guards, the most recent last.
QList<OverlayInputGuard *> &openGuards()
{
    static QList<OverlayInputGuard *> guards;
    return guards;
}

bool isKeyEvent(QEvent::Type type)
{
    return type == QEvent::ShortcutOverride || type == QEvent::KeyPress || type == QEvent::KeyRelease;
}

} // namespace

OverlayInputGuard *OverlayInputGuard::attach(QWidget *overlay)
{
    if (!overlay)
        return nullptr;
    // At most one guard per overlay: a second attach returns the first.
    if (auto *existing = overlay->findChild<OverlayInputGuard *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new OverlayInputGuard(overlay);
}

OverlayInputGuard::OverlayInputGuard(QWidget *overlay)
    : QObject(overlay)
    , m_overlay(overlay)
{
    QWidget *focus = QApplication::focusWidget();
    // Only a focus in the overlay's own window, and outside the overlay, is kept for restoring
    // later.
    if (focus && focus->window() == overlay->window() && !contains(focus))
        m_previousFocus = focus;
    openGuards().append(this);
    qApp->installEventFilter(this);
}

OverlayInputGuard::~OverlayInputGuard()
{
    release();
}

bool OverlayInputGuard::contains(const QWidget *widget) const
{
    return m_overlay && widget && (widget == m_overlay || m_overlay->isAncestorOf(widget));
}

bool OverlayInputGuard::isTopFor(const QWidget *window) const
{
    // Walks from the newest guard. The first visible overlay on this window decides, so an older
    // guard under a newer one never acts.
    for (auto it = openGuards().crbegin(); it != openGuards().crend(); ++it) {
        const QWidget *overlay = (*it)->m_overlay;
        if (overlay && overlay->isVisible() && overlay->window() == window)
            return *it == this;
    }
    return false;
}

QWidget *OverlayInputGuard::focusTarget() const
{
    if (m_lastInside && m_lastInside->isVisible() && m_lastInside->isEnabled())
        return m_lastInside;
    return m_overlay;
}

bool OverlayInputGuard::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // Checked before the key tests, so release runs however the overlay goes away.
    if (watched == m_overlay && (type == QEvent::Hide || type == QEvent::Destroy)) {
        release();
        return false;
    }
    if (!isKeyEvent(type) && type != QEvent::FocusIn)
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || m_released || !m_overlay || !isTopFor(widget->window()))
        return false;

    const bool inside = contains(widget);
    // Every FocusIn is let through. One inside is remembered as the place to return to; one
    // outside is sent back to the overlay.
    if (type == QEvent::FocusIn) {
        if (inside)
            m_lastInside = widget;
        else
            focusTarget()->setFocus(Qt::OtherFocusReason);
        return false;
    }
    auto *key = static_cast<QKeyEvent *>(event);
    // An accepted override means no shortcut of the window beneath fires for this key;
    // quitting still works from anywhere.
    if (type == QEvent::ShortcutOverride) {
        if (Shortcuts::matches(ShortcutAction::Quit, key))
            return false;
        event->accept();
        return true;
    }
    if (type == QEvent::KeyPress && Shortcuts::matches(ShortcutAction::CloseOverlay, key)) {
        // Closing hides the overlay, and its Hide event then releases this guard.
        m_overlay->close();
        return true;
    }
    if (inside)
        return false;
    // A key aimed beneath the overlay goes to the overlay instead.
    QWidget *target = focusTarget();
    target->setFocus(Qt::OtherFocusReason);
    // Posted, not sent: delivering a key from inside the filter of another re-enters it.
    QCoreApplication::postEvent(target, new QKeyEvent(key->type(), key->key(), key->modifiers(), key->text(),
                                                      key->isAutoRepeat(), ushort(key->count())));
    return true;
}

void OverlayInputGuard::release()
{
    if (m_released)
        return;
    m_released = true;
    qApp->removeEventFilter(this);
    openGuards().removeAll(this);
    // Focus goes back only to a widget that still exists, is visible and is enabled.
    if (m_previousFocus && m_previousFocus->isVisible() && m_previousFocus->isEnabled())
        m_previousFocus->setFocus(Qt::OtherFocusReason);
}
