#pragma once

#include <QKeySequence>
#include <QList>
#include <Qt>

class QKeyEvent;
class QObject;
class QShortcut;
class QStandardItemModel;
class QWidget;

// Everything the keyboard can do in the app, in one table: the shortcuts and key handlers
// look their keys up here, and the shortcut sheet lists it, so the two never disagree.
enum class ShortcutAction
{
    Quit,
    OpenSettings,
    ShowShortcuts,
    CloseOverlay,
    NewChat,
    FindChats,
    OpenItem,
    FoldItem,
    RenameItem,
    DeleteItem,
    ItemMenu,
    SendMessage,
    NewLine,
    RecallQuestion,
    StopReply,
    RegenerateReply,
    SaveEdit,
    CancelEdit,
    CopyLastReply,
    FirstMessage,
    LastMessage,
    ScrollPage,
    PreviousVersion,
    NextVersion,
    StepMessage,
    ReadMessage,
};

struct ShortcutEntry
{
    ShortcutAction action;
    const char *groupKey; // translation key of the sheet's section
    const char *labelKey; // translation key of what the keys do
    QList<QKeySequence> keys;
};

namespace Shortcuts {

const QList<ShortcutEntry> &table();
const ShortcutEntry &entry(ShortcutAction action);
QList<QKeySequence> keys(ShortcutAction action);

// True when the pressed key (keypad or not) is one of the action's keys.
bool matches(ShortcutAction action, const QKeyEvent *event);

// A shortcut of `parent` answering the action's keys.
QShortcut *install(ShortcutAction action, QWidget *parent, Qt::ShortcutContext context = Qt::WindowShortcut);

// The sheet's rows in the current language: one parent row per section, each child row the
// action's text and its keys as the platform writes them.
void fillSheetModel(QStandardItemModel &model);

// Lets Ctrl+W close whatever dialog or secondary window is in front (through its own close
// path, so a dialog that must stay open can refuse); the main window is left alone.
void installDialogCloser(QObject *parent, QWidget *mainWindow);

} // namespace Shortcuts
