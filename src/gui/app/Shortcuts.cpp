/*
 * Holds one static table of every keyboard action, with its section, label key and keys, built on
 * first use. It serves that table in three ways: lookups and key-event matching by action,
 * QShortcut objects for widgets, and the rows of the shortcut sheet. The table's order decides the
 * order of the sheet's sections and rows. DialogCloser is an application-wide event filter that
 * turns the close keys other than Escape into a close of the dialog or window in front.
 */
#include "gui/app/Shortcuts.h"

#include "core/i18n/TranslationController.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QShortcut>
#include <QStandardItemModel>
#include <QWidget>

namespace {

constexpr const char *kGroupApp = "shortcuts.group.app";
constexpr const char *kGroupChats = "shortcuts.group.chats";
constexpr const char *kGroupConversation = "shortcuts.group.conversation";
constexpr const char *kGroupComposer = "shortcuts.group.composer";

QKeySequence key(QKeyCombination combination)
{
    return QKeySequence(combination);
}

// Rows of one group must stay next to each other. fillSheetModel starts a new section whenever
// groupKey differs from the row before, so a group split in two would show as two sections. Some
// keys (Escape, Return, Up) belong to several actions in different groups; which action answers
// depends on the widget that installs or matches them.
QList<ShortcutEntry> buildTable()
{
    using A = ShortcutAction;
    return {
        {A::Quit, kGroupApp, "shortcuts.quit", {key(Qt::CTRL | Qt::Key_Q)}},
        {A::OpenSettings, kGroupApp, "shortcuts.settings", {key(Qt::CTRL | Qt::Key_Comma)}},
        {A::ShowShortcuts, kGroupApp, "shortcuts.sheet", {key(Qt::Key_F1), key(Qt::CTRL | Qt::Key_Slash)}},
        {A::CloseOverlay, kGroupApp, "shortcuts.close", {key(Qt::Key_Escape), key(Qt::CTRL | Qt::Key_W)}},

        {A::NewChat, kGroupChats, "shortcuts.new_chat", {key(Qt::CTRL | Qt::Key_N)}},
        {A::FindChats, kGroupChats, "shortcuts.find", {key(Qt::CTRL | Qt::Key_F)}},
        {A::OpenItem, kGroupChats, "shortcuts.open_item", {key(Qt::Key_Return)}},
        {A::FoldItem, kGroupChats, "shortcuts.fold_item", {key(Qt::Key_Right), key(Qt::Key_Left)}},
        {A::RenameItem, kGroupChats, "shortcuts.rename", {key(Qt::Key_F2)}},
        {A::DeleteItem, kGroupChats, "shortcuts.delete", {key(Qt::Key_Delete)}},
        {A::ItemMenu, kGroupChats, "shortcuts.item_menu", {key(Qt::Key_Menu), key(Qt::SHIFT | Qt::Key_F10)}},

        {A::StopReply, kGroupConversation, "shortcuts.stop", {key(Qt::Key_Escape)}},
        {A::RegenerateReply, kGroupConversation, "shortcuts.regenerate", {key(Qt::CTRL | Qt::Key_R)}},
        {A::SaveEdit, kGroupConversation, "shortcuts.save_edit", {key(Qt::CTRL | Qt::Key_Return)}},
        {A::CancelEdit, kGroupConversation, "shortcuts.cancel_edit", {key(Qt::Key_Escape)}},
        {A::CopyLastReply, kGroupConversation, "shortcuts.copy_reply", {key(Qt::CTRL | Qt::SHIFT | Qt::Key_C)}},
        {A::FirstMessage, kGroupConversation, "shortcuts.first_message", {key(Qt::Key_Home)}},
        {A::LastMessage, kGroupConversation, "shortcuts.last_message", {key(Qt::Key_End)}},
        {A::ScrollPage, kGroupConversation, "shortcuts.scroll_page", {key(Qt::Key_PageUp), key(Qt::Key_PageDown)}},
        {A::PreviousVersion, kGroupConversation, "shortcuts.previous_version", {key(Qt::ALT | Qt::Key_Left)}},
        {A::NextVersion, kGroupConversation, "shortcuts.next_version", {key(Qt::ALT | Qt::Key_Right)}},
        {A::StepMessage, kGroupConversation, "shortcuts.previous_message", {key(Qt::Key_Up), key(Qt::Key_Down)}},
        {A::ReadMessage, kGroupConversation, "shortcuts.read_message", {key(Qt::Key_Return), key(Qt::Key_F6)}},

        {A::SendMessage, kGroupComposer, "shortcuts.send", {key(Qt::Key_Return)}},
        {A::NewLine, kGroupComposer, "shortcuts.new_line", {key(Qt::SHIFT | Qt::Key_Return)}},
        {A::RecallQuestion, kGroupComposer, "shortcuts.recall", {key(Qt::Key_Up)}},
    };
}

// The keypad's Enter does what Return does.
QKeyCombination pressed(const QKeyEvent *event)
{
    // The keypad modifier is dropped so that keypad keys match entries written without it. For
    // example, Ctrl with keypad Enter arrives as Ctrl+Keypad+Enter and becomes Ctrl+Return, which
    // matches SaveEdit.
    const Qt::Key key = event->key() == Qt::Key_Enter ? Qt::Key_Return : Qt::Key(event->key());
    return QKeyCombination(event->modifiers() & ~Qt::KeypadModifier, key);
}

// Closes the dialog or secondary window in front on the close keys other than Escape
// (which every dialog and sheet already answers itself).
class DialogCloser : public QObject
{
public:
    DialogCloser(QObject *parent, QWidget *mainWindow)
        : QObject(parent)
        , m_mainWindow(mainWindow)
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if ((type != QEvent::ShortcutOverride && type != QEvent::KeyPress) || !watched->isWidgetType())
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        // Escape is left to the dialogs themselves; only the other CloseOverlay keys (Ctrl+W in
        // the table) go on.
        if (key->key() == Qt::Key_Escape || !Shortcuts::matches(ShortcutAction::CloseOverlay, key))
            return false;
        // An open popup, such as a menu, keeps its keys.
        if (QApplication::activePopupWidget())
            return false;
        // A modal dialog is preferred over the active window. With neither, or with the main
        // window in front, the key goes on to normal handling.
        QWidget *front = QApplication::activeModalWidget();
        if (!front)
            front = QApplication::activeWindow();
        if (!front || front == m_mainWindow)
            return false;
        if (type == QEvent::ShortcutOverride) {
            event->accept(); // no shortcut of the window: the press comes to this filter
            return true;
        }
        // The press is consumed whether or not the window accepts the close.
        front->close();
        return true;
    }

private:
    // This pointer goes null once the main window is destroyed.
    QPointer<QWidget> m_mainWindow;
};

} // namespace

namespace Shortcuts {

const QList<ShortcutEntry> &table()
{
    // Built once, on the first call, through the static initialisation of a local. The rows hold
    // translation keys rather than text, so the table stays the same when the language changes.
    static const QList<ShortcutEntry> entries = buildTable();
    return entries;
}

const ShortcutEntry &entry(ShortcutAction action)
{
    for (const ShortcutEntry &e : table())
        if (e.action == action)
            return e;
    // Every enum value is expected to have a row in the table.
    Q_UNREACHABLE();
}

QList<QKeySequence> keys(ShortcutAction action)
{
    return entry(action).keys;
}

bool matches(ShortcutAction action, const QKeyEvent *event)
{
    // The pressed combination becomes a one-key sequence and is compared with ==, so modifiers
    // must match exactly. For example, Shift+Return does not match SendMessage's Return, and a
    // multi-key sequence in the table could never match.
    const QKeySequence sequence(pressed(event));
    for (const QKeySequence &k : entry(action).keys)
        if (k == sequence)
            return true;
    return false;
}

QShortcut *install(ShortcutAction action, QWidget *parent, Qt::ShortcutContext context)
{
    // The shortcut is owned by parent. Its object name is the row's label key, for example
    // shortcuts.quit for Quit.
    auto *shortcut = new QShortcut(parent);
    shortcut->setKeys(keys(action));
    shortcut->setContext(context);
    shortcut->setObjectName(QString::fromLatin1(entry(action).labelKey));
    return shortcut;
}

void fillSheetModel(QStandardItemModel &model)
{
    // clear() also removes the header labels, which is why they are set again on the next line.
    model.clear();
    model.setHorizontalHeaderLabels({trText("shortcuts.column_action"), trText("shortcuts.column_keys")});
    QStandardItem *group = nullptr;
    const char *groupKey = nullptr;
    for (const ShortcutEntry &e : table()) {
        // A new section starts on the first row and whenever the group key changes. The keys are
        // compared by content with qstrcmp, not by pointer.
        if (!groupKey || qstrcmp(groupKey, e.groupKey) != 0) {
            groupKey = e.groupKey;
            group = new QStandardItem(trText(groupKey));
            group->setEditable(false);
            QFont bold = group->font();
            bold.setBold(true);
            group->setFont(bold);
            auto *blank = new QStandardItem;
            blank->setEditable(false);
            // A screen reader on the empty cell hears the section it heads.
            blank->setData(group->text(), Qt::AccessibleTextRole);
            model.appendRow({group, blank});
        }
        QStringList written;
        // Keys are written as the platform shows them and joined with commas. For example,
        // ShowShortcuts reads "F1, Ctrl+/" where Ctrl is written that way.
        for (const QKeySequence &k : e.keys)
            written << k.toString(QKeySequence::NativeText);
        auto *label = new QStandardItem(trText(e.labelKey));
        auto *keysItem = new QStandardItem(written.join(QStringLiteral(", ")));
        label->setEditable(false);
        keysItem->setEditable(false);
        // The action's number is kept in UserRole of the keys cell, which maps a row back to its
        // action.
        keysItem->setData(int(e.action), Qt::UserRole);
        group->appendRow({label, keysItem});
    }
}

void installDialogCloser(QObject *parent, QWidget *mainWindow)
{
    // The filter is owned by parent and lives as long as parent does; nothing is returned to the
    // caller.
    new DialogCloser(parent, mainWindow);
}

} // namespace Shortcuts
