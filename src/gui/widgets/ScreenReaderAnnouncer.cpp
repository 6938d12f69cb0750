#include "gui/widgets/ScreenReaderAnnouncer.h"

#include "gui/widgets/AccessibleRoles.h"

#include <QAccessible>

namespace {

// Long replies are cut for speech; the whole text stays readable in the message itself.
constexpr qsizetype kMaxSpoken = 4000;

} // namespace

ScreenReaderAnnouncer::ScreenReaderAnnouncer(QWidget *window)
    : QWidget(window)
{
    setObjectName(QStringLiteral("screenReaderAnnouncer"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(1, 1);
    move(0, 0);
    AccessibleRoles::set(this, QAccessible::Notification);
    show();
}

ScreenReaderAnnouncer *ScreenReaderAnnouncer::of(QWidget *window)
{
    if (!window)
        return nullptr;
    return window->window()->findChild<ScreenReaderAnnouncer *>(QString(), Qt::FindDirectChildrenOnly);
}

ScreenReaderAnnouncer *ScreenReaderAnnouncer::ensure(QWidget *window)
{
    if (!window)
        return nullptr;
    ScreenReaderAnnouncer *region = of(window);
    return region ? region : new ScreenReaderAnnouncer(window->window());
}

void ScreenReaderAnnouncer::announce(QWidget *context, const QString &text, bool urgent)
{
    if (!context || text.trimmed().isEmpty())
        return;
    ensure(context->window())->say(text, urgent);
}

void ScreenReaderAnnouncer::say(const QString &text, bool urgent)
{
    m_text = text.left(kMaxSpoken);
    m_urgent = urgent;
    ++m_count;
    raise();
    AccessibleRoles::set(this, urgent ? QAccessible::AlertMessage : QAccessible::Notification);
    setAccessibleName(m_text);
    // The bridge sends "showing" for ObjectShow; screen readers speak a notification or
    // alert that shows, and its name change for those that follow names.
    QAccessibleEvent shown(this, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
    if (urgent) {
        QAccessibleEvent alert(this, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
    }
    emit announced(m_text, urgent);
}
