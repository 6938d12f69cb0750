/*
 * Installs one application-wide filter. A plain Return or keypad Enter press on a focused,
 * enabled, visible button becomes an animated click, and the key is consumed.
 */
#include "gui/widgets/ReturnPressesButtons.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>

void ReturnPressesButtons::install()
{
    if (!qApp || qApp->findChild<ReturnPressesButtons *>(QString(), Qt::FindDirectChildrenOnly))
        return;
    qApp->installEventFilter(new ReturnPressesButtons(qApp));
}

bool ReturnPressesButtons::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    // Keypad Enter carries KeypadModifier, so that is masked off. Any other modifier, or an
    // auto-repeat, leaves the key alone.
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || key->isAutoRepeat())
        return false;
    auto *button = qobject_cast<QAbstractButton *>(watched);
    if (!button || !button->hasFocus() || !button->isEnabled() || !button->isVisible())
        return false;
    button->animateClick();
    return true;
}
