/*
 * Tests keyboard shortcuts against the Shortcuts table. Every shortcut HomePage registers must be
 * listed in it, and keys must not repeat outside widget-scoped shortcuts. Every supported locale
 * must name every sheet row, Shortcuts::matches must follow the table, and real key presses must
 * open and close the sheet, the settings and dialogs, and request quitting. The fixture builds a
 * MyApp only when window() is called, and press() delivers keys where user input goes: to the
 * focused widget.
 */
#include "gui/app/Shortcuts.h"
#include "TestProfile.h"
#include "core/i18n/TranslationController.h"
#include "core/settings/AppSetting.h"
#include "gui/app/HomePage.h"
#include "gui/app/MyApp.h"
#include "gui/app/ShortcutSheet.h"
#include "gui/settings/SettingsDialog.h"
#include "gui/widgets/FormDialog.h"

#include <QApplication>
#include <QDialog>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QShortcut>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <gtest/gtest.h>

#include <set>

namespace {

class ShortcutsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppSetting::setUserStringConfig("app_language", "en_US");
        m_translations.initTranslations();
        TranslationController::registerInstance(&m_translations);
    }
    void TearDown() override
    {
        // The app is destroyed before the translation controller is unregistered, so its widgets
        // are gone before the controller is taken away.
        m_root.reset();
        TranslationController::registerInstance(nullptr);
    }

    HomePage &window()
    {
        // Each call builds a fresh MyApp and replaces any earlier one.
        m_root = std::make_unique<MyApp>(&m_network);
        m_root->show();
        HomePage *page = m_root->homePage();
        page->activateWindow();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void
        // and this one returns a reference.
        EXPECT_TRUE(QTest::qWaitForWindowActive(page));
        return *page;
    }

    // Keys go where the user's keys go: the focused widget of the active window.
    static void press(QKeyCombination key)
    {
        // With no focused widget, keys go to the active modal dialog if there is one, else to the
        // active window.
        QWidget *target = QApplication::focusWidget();
        if (!target)
            target =
                QApplication::activeModalWidget() ? QApplication::activeModalWidget() : QApplication::activeWindow();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, key.key(), key.keyboardModifiers());
    }

    TestProfile m_profile;
    TranslationController m_translations;
    QNetworkAccessManager m_network;
    std::unique_ptr<MyApp> m_root;
};

// Every shortcut the window registers answers keys the table lists (so the sheet shows it), no
// two shortcuts of the window share a key, and every locale names every row.
TEST_F(ShortcutsTest, TheTableCoversEveryRegisteredShortcutAndEveryLocaleNamesIt)
{
    HomePage &page = window();
    std::set<QString> tableKeys;
    for (const ShortcutEntry &entry : Shortcuts::table())
        for (const QKeySequence &key : entry.keys)
            tableKeys.insert(entry.groupKey + QStringLiteral(" ") + key.toString());
    const auto registered = page.findChildren<QShortcut *>();
    // At least the seven shortcuts named here must exist.
    ASSERT_GE(registered.size(), 7); // quit, settings, sheet, new chat, find, copy, stop
    std::set<QString> seen;
    for (const QShortcut *shortcut : registered) {
        ASSERT_FALSE(shortcut->keys().isEmpty());
        for (const QKeySequence &key : shortcut->keys()) {
            bool listed = false;
            for (const ShortcutEntry &entry : Shortcuts::table())
                listed = listed || entry.keys.contains(key);
            EXPECT_TRUE(listed) << key.toString().toStdString() << " is not in the table";
            // Only shortcuts not scoped to a widget and its children must have unique keys;
            // set::insert returns false on a second use of the same key.
            if (shortcut->context() != Qt::WidgetWithChildrenShortcut) {
                EXPECT_TRUE(seen.insert(key.toString()).second) << key.toString().toStdString() << " twice";
            }
        }
    }

    for (const QString &code : TranslationController::kSupportedLocales) {
        m_translations.changeLocale(code);
        ASSERT_EQ(m_translations.currentLocale(), code);
        QStandardItemModel model;
        Shortcuts::fillSheetModel(model);
        int rows = 0;
        for (int g = 0; g < model.rowCount(); ++g) {
            // A group title that still starts with "shortcuts." was left as its untranslated key.
            EXPECT_FALSE(model.item(g)->text().startsWith(QStringLiteral("shortcuts."))) << code.toStdString();
            // Column 0 holds a row's label and column 1 its keys, and rows counts child rows
            // across all groups.
            for (int r = 0; r < model.item(g)->rowCount(); ++r, ++rows) {
                const QString label = model.item(g)->child(r, 0)->text();
                EXPECT_FALSE(label.isEmpty() || label.startsWith(QStringLiteral("shortcuts.")))
                    << code.toStdString() << " " << label.toStdString();
                EXPECT_FALSE(model.item(g)->child(r, 1)->text().isEmpty());
            }
        }
        // The total must equal the table size, so each table entry appears as exactly one row in
        // every locale.
        EXPECT_EQ(rows, Shortcuts::table().size()) << code.toStdString();
    }
}

TEST_F(ShortcutsTest, TheTableDrivesTheKeyHandlersWithTheKeypadEnterAsReturn)
{
    struct Case
    {
        ShortcutAction action;
        QKeyEvent event;
        bool matches;
    };
    // Keypad Enter, which carries KeypadModifier, must match like Return for both sending and a
    // new line, while Shift+Return must not send; Ctrl+W closes an overlay but plain W does not.
    const Case cases[] = {
        {ShortcutAction::SendMessage, {QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier}, true},
        {ShortcutAction::SendMessage, {QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier}, true},
        {ShortcutAction::SendMessage, {QEvent::KeyPress, Qt::Key_Return, Qt::ShiftModifier}, false},
        {ShortcutAction::NewLine, {QEvent::KeyPress, Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier}, true},
        {ShortcutAction::ShowShortcuts, {QEvent::KeyPress, Qt::Key_Slash, Qt::ControlModifier}, true},
        {ShortcutAction::ItemMenu, {QEvent::KeyPress, Qt::Key_F10, Qt::ShiftModifier}, true},
        {ShortcutAction::CloseOverlay, {QEvent::KeyPress, Qt::Key_W, Qt::ControlModifier}, true},
        {ShortcutAction::CloseOverlay, {QEvent::KeyPress, Qt::Key_W, Qt::NoModifier}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Shortcuts::matches(c.action, &c.event), c.matches)
            << Shortcuts::entry(c.action).labelKey << " " << c.event.key();
}

// F1 and Ctrl+/ open the sheet listing the whole table; Ctrl+W and Escape close it, Ctrl+,
// opens the settings (also closed by Ctrl+W), and Ctrl+W closes a dialog unless it refuses.
TEST_F(ShortcutsTest, SheetSettingsAndDialogsOpenAndCloseFromTheKeyboard)
{
    HomePage &page = window();
    for (QKeyCombination opener : {QKeyCombination(Qt::Key_F1), QKeyCombination(Qt::CTRL | Qt::Key_Slash)}) {
        press(opener);
        QPointer<ShortcutSheet> sheet;
        QTRY_VERIFY((sheet = page.findChild<ShortcutSheet *>()) && sheet->isVisible());
        int rows = 0;
        for (int g = 0; g < sheet->rows().rowCount(); ++g)
            rows += sheet->rows().item(g)->rowCount();
        EXPECT_EQ(rows, Shortcuts::table().size());
        QTRY_VERIFY(QApplication::activeWindow() == sheet);
        // The F1 round closes with Ctrl+W and the Ctrl+/ round with Escape, so both closers are
        // tried on the sheet.
        press(opener.key() == Qt::Key_F1 ? QKeyCombination(Qt::CTRL | Qt::Key_W) : QKeyCombination(Qt::Key_Escape));
        // The QPointer becomes null only once the sheet is deleted, so closing must destroy it and
        // not just hide it.
        QTRY_VERIFY(!sheet);
        // The main window is made active again so the next shortcut reaches it rather than a
        // closed window.
        page.activateWindow();
        QTRY_VERIFY(QApplication::activeWindow() == &page);
    }

    press(Qt::CTRL | Qt::Key_Comma);
    QPointer<SettingsDialog> settings;
    QTRY_VERIFY((settings = page.findChild<SettingsDialog *>()) && settings->isVisible());
    press(Qt::CTRL | Qt::Key_W);
    // The settings dialog may be either deleted or only hidden; both count as closed.
    QTRY_VERIFY(!settings || !settings->isVisible());

    auto *busy = new ProgressDialog(QStringLiteral("Working"), &page);
    busy->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<ProgressDialog> guard(busy);
    busy->open();
    QTRY_VERIFY(QApplication::activeModalWidget() == busy);
    press(Qt::CTRL | Qt::Key_W);
    // Waiting gives the key event time to be handled before the busy dialog is checked for still
    // being open.
    QTest::qWait(50);
    ASSERT_TRUE(guard && guard->isVisible()) << "a busy dialog stays open";
    // Finishing the busy dialog closes it, and WA_DeleteOnClose then deletes it, which nulls the
    // guard.
    busy->finish();
    QTRY_VERIFY(!guard);

    auto *dialog = new QDialog(&page);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QDialog> plain(dialog);
    dialog->open();
    dialog->activateWindow(); // the window manager's part, absent offscreen
    QTRY_VERIFY(QApplication::activeWindow() == dialog);
    press(Qt::CTRL | Qt::Key_W);
    QTRY_VERIFY(!plain);
    page.activateWindow();
    QTRY_VERIFY(QApplication::activeWindow() == &page);
    // With no dialog open, Ctrl+W reaches the main window, which must stay shown.
    press(Qt::CTRL | Qt::Key_W);
    QTest::qWait(50);
    EXPECT_TRUE(page.isVisible()) << "Ctrl+W leaves the main window alone";
}

// Ctrl+Q asks to quit from the window and from over the settings panel, which takes every
// other key.
TEST_F(ShortcutsTest, CtrlQAsksToQuitAlsoFromOverTheSettings)
{
    HomePage &page = window();
    QSignalSpy quit(&page, &HomePage::quitRequested);
    press(Qt::CTRL | Qt::Key_Q);
    EXPECT_EQ(quit.count(), 1);
    // Page 3 is the settings page the settings button requests.
    QPointer<SettingsDialog> settings = SettingsDialog::showPage(&page, 3);
    // Waiting for focus inside the settings dialog makes press() send Ctrl+Q to the dialog, which
    // is the case under test.
    QTRY_VERIFY(settings && settings->isAncestorOf(QApplication::focusWidget()));
    press(Qt::CTRL | Qt::Key_Q);
    EXPECT_EQ(quit.count(), 2);
}

} // namespace
