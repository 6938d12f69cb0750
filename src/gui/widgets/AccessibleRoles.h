#pragma once

#include <QAccessible>
#include <QString>

class QWidget;

// Roles and descriptions for widgets whose Qt default tells a screen reader the wrong thing:
// the main window (a frame, not a filler), the settings navigation (a tab list, not check
// boxes), the conversation (a list of messages), the live region. A widget marked here is
// exposed with that role; a checkable button keeps its checked state and its press action.
// Once installed, every combo box is named by its label (accessible name or buddy) and
// carries its current item as its value.
namespace AccessibleRoles {

// A widget whose spoken name or description is made only when a screen reader asks (a
// message's text is read from its Markdown, which would cost on every streamed piece).
class TextSource
{
public:
    virtual ~TextSource() = default;
    // Empty: Qt's own text for `kind`.
    virtual QString accessibleText(QAccessible::Text kind) const = 0;
};

// Installs the factory once per process; `set` calls it.
void install();
void set(QWidget *widget, QAccessible::Role role);

} // namespace AccessibleRoles
