#include "gui/widgets/AccessibleRoles.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLineEdit>
#include <QVariant>
#include <QWidget>

namespace {

const char *const kRoleProperty = "velmoraAccessibleRole";

class RoleOverride : public QAccessibleWidget
{
public:
    explicit RoleOverride(QWidget *widget)
        : QAccessibleWidget(widget)
    {
    }

    QAccessible::Role role() const override { return QAccessible::Role(widget()->property(kRoleProperty).toInt()); }

    QString text(QAccessible::Text kind) const override
    {
        if (const auto *source = dynamic_cast<const AccessibleRoles::TextSource *>(widget())) {
            const QString text = source->accessibleText(kind);
            if (!text.isEmpty())
                return text;
        }
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        // A list's items are reached by keys even where they are no Tab or click stop.
        if (role() == QAccessible::ListItem) {
            s.focusable = true;
            s.focused = widget()->hasFocus();
        }
        if (const auto *button = qobject_cast<const QAbstractButton *>(widget())) {
            if (button->isCheckable()) {
                s.checkable = true;
                s.checked = button->isChecked();
                s.selectable = true;
                s.selected = button->isChecked();
            }
        }
        return s;
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (qobject_cast<const QAbstractButton *>(widget()) && widget()->isEnabled())
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString &actionName) override
    {
        if (actionName == pressAction()) {
            if (auto *button = qobject_cast<QAbstractButton *>(widget()))
                button->click();
            return;
        }
        QAccessibleWidget::doAction(actionName);
    }
};

// A combo box named by its label, not by its value. Qt's own names it by the current item
// on Linux and leaves the label to a relation that not every screen reader follows.
class LabelledComboBox : public QAccessibleWidget
{
public:
    explicit LabelledComboBox(QComboBox *combo)
        : QAccessibleWidget(combo, QAccessible::ComboBox)
    {
    }

    QComboBox *combo() const { return static_cast<QComboBox *>(widget()); }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value)
            return combo()->isEditable() && combo()->lineEdit() ? combo()->lineEdit()->text() : combo()->currentText();
        const QString own = QAccessibleWidget::text(kind);
        if (kind == QAccessible::Name && own.isEmpty())
            return combo()->currentText();
        return own;
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = combo()->view() && combo()->view()->isVisible();
        s.editable = combo()->isEditable();
        return s;
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (combo()->isEnabled())
            names.prepend(showMenuAction());
        return names;
    }

    void doAction(const QString &actionName) override
    {
        if (actionName == showMenuAction() || actionName == pressAction()) {
            combo()->showPopup();
            return;
        }
        QAccessibleWidget::doAction(actionName);
    }
};

QAccessibleInterface *roleFactory(const QString &, QObject *object)
{
    if (auto *combo = qobject_cast<QComboBox *>(object))
        return new LabelledComboBox(combo);
    if (!object || !object->isWidgetType() || !object->property(kRoleProperty).isValid())
        return nullptr;
    return new RoleOverride(static_cast<QWidget *>(object));
}

} // namespace

void AccessibleRoles::install()
{
    static const bool installed = [] {
        QAccessible::installFactory(roleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

void AccessibleRoles::set(QWidget *widget, QAccessible::Role role)
{
    install();
    // Read on every query, so a role may change (the live region turns urgent).
    widget->setProperty(kRoleProperty, int(role));
    // An interface Qt made before the mark (an accessible name set first sends an event,
    // which makes one) is dropped, so the next query builds ours.
    if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget)) {
        if (!dynamic_cast<RoleOverride *>(iface) && !dynamic_cast<LabelledComboBox *>(iface))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
    }
}
