// What a screen reader finds: the accessible tree of the window, the settings pages and the
// dialogs walked through Qt's accessibility interface, and the keyboard paths through them.
#include "PixelProbe.h"
#include "StandinServer.h"
#include "StandinService.h"
#include "TestProfile.h"
#include "WorkspaceFixture.h"

#include "core/account/AuthService.h"
#include "core/chat/ChatProcess.h"
#include "core/i18n/TranslationController.h"
#include "core/settings/AppSetting.h"
#include "core/settings/Prefs.h"
#include "core/store/DatabaseService.h"
#include "core/workspace/AIChatPageState.h"
#include "core/workspace/ChatTreeModel.h"
#include "gui/account/LoginDialog.h"
#include "gui/app/HomePage.h"
#include "gui/app/ShortcutSheet.h"
#include "gui/markdown/MarkdownWidget.h"
#include "gui/settings/AIModelsPage.h"
#include "gui/settings/ModelDialog.h"
#include "gui/settings/SettingsDialog.h"
#include "gui/settings/UsePromptPage.h"
#include "gui/theme/ThemeController.h"
#include "gui/theme/TonalPalette.h"
#include "gui/widgets/ReturnPressesButtons.h"
#include "gui/widgets/ScreenReaderAnnouncer.h"
#include "gui/workspace/AIChatPage.h"
#include "gui/workspace/ChatTreeView.h"
#include "gui/workspace/MessageItemWidget.h"
#include "gui/workspace/MessageListView.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace WorkspaceFixture;

namespace {

// Builds the one-line label used in every problem report: the object's name, or its class name
// when the name is empty, or "?" when no QObject stands behind the interface, then the accessible
// name and the role in hex. For example, an unnamed QPushButton whose accessible name is "Send"
// reads QPushButton "Send" (role 0x2b).
QString describe(QAccessibleInterface *iface)
{
    const QObject *object = iface->object();
    return QStringLiteral("%1 \"%2\" (role 0x%3)")
        .arg(object ? (object->objectName().isEmpty() ? QString::fromLatin1(object->metaObject()->className())
                                                      : object->objectName())
                    : QStringLiteral("?"),
             iface->text(QAccessible::Name))
        .arg(int(iface->role()), 0, 16);
}

// An object counts as actionable when it can take focus or offers any action other than setFocus.
// An object that is not focusable and whose only action is setFocus is not actionable, so it is
// never reported for a missing name.
bool actionable(QAccessibleInterface *iface)
{
    if (iface->state().focusable)
        return true;
    const QAccessibleActionInterface *actions = iface->actionInterface();
    if (!actions)
        return false;
    for (const QString &name : actions->actionNames()) {
        if (name != QAccessibleActionInterface::setFocusAction())
            return true;
    }
    return false;
}

// Every problem a screen-reader user would meet below `iface`: a focusable or actionable
// object without a name, a combo box named by its value, a check box standing in for a
// page tab.
void walk(QAccessibleInterface *iface, QStringList &problems, int depth = 0)
{
    // The walk stops at a null interface, below depth 64, or at an invisible object, and its
    // subtree is skipped too. A hidden settings page therefore adds no problems while another page
    // is shown.
    if (!iface || depth > 64 || iface->state().invisible)
        return;
    const QAccessible::Role role = iface->role();
    const QString name = iface->text(QAccessible::Name).trimmed();
    // Scroll bars, client areas, panes and groupings can take focus as containers without a name
    // of their own, so they are exempt from the missing-name check.
    const bool structural = role == QAccessible::ScrollBar || role == QAccessible::Client ||
                            role == QAccessible::Pane || role == QAccessible::Grouping;
    // Disabled controls are exempt as well. Only the trimmed name is tested, so a name of spaces
    // counts as empty.
    if (actionable(iface) && !structural && name.isEmpty() && !iface->state().disabled)
        problems << QStringLiteral("no name: ") + describe(iface);
    // An empty name is left to the check above. Here only a combo box whose name equals its
    // current value is flagged, since its label then changes with the selection.
    if (role == QAccessible::ComboBox && !name.isEmpty() && name == iface->text(QAccessible::Value).trimmed())
        problems << QStringLiteral("named by its value: ") + describe(iface);
    // The two noncharacter code points U+FDD0 and U+FDD1 must never reach a spoken name.
    if (name.contains(QChar(0xFDD0)) || name.contains(QChar(0xFDD1)))
        problems << QStringLiteral("marker characters: ") + describe(iface);
    // Children are visited in index order at one level deeper. A null child returns at once
    // through the guard above.
    for (int i = 0; i < iface->childCount(); ++i)
        walk(iface->child(i), problems, depth + 1);
}

// An empty list means the whole tree passed. The tests compare against an empty QStringList so
// that gtest prints every problem found on failure.
QStringList problemsOf(QWidget *root)
{
    QStringList problems;
    walk(QAccessible::queryAccessibleInterface(root), problems);
    return problems;
}

// Gives NoRole when Qt has no accessible interface for the object, so a missing interface fails
// the role comparisons instead of crashing.
QAccessible::Role roleOf(QObject *object)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(object);
    return iface ? iface->role() : QAccessible::NoRole;
}

} // namespace

class AccessibleTreeTest : public ::testing::Test
{
protected:
    // The preferences are reset before the language is stored, and the translations are loaded
    // from that setting before they are registered. The server must be started before its base URL
    // is written as the relay proxy.
    void SetUp() override
    {
        m_profile.resetPreferences();
        AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("en_US"));
        m_translations.initTranslations();
        TranslationController::registerInstance(&m_translations);
        ThemeController::registerInstance(&m_theme);
        ReturnPressesButtons::install();
        m_service.install(m_server);
        ASSERT_TRUE(m_server.start());
        // A fixed device id keeps the account calls repeatable. TearDown clears it again.
        AuthService::instance().setDeviceIdSourceForTesting([] { return QStringLiteral("dev123"); });
        AppSetting::setUserStringConfig(QStringLiteral("proxy_urls"),
                                        QString::fromStdString(m_server.baseUrl() + "/relay"));
        AppSetting::setUserIntConfig(QStringLiteral("proxyurl_index"), 0);
        scriptAll(m_service, pieces(50, 0, "**w", "** "));
    }

    // The window is destroyed first, while the theme and translation controllers it may use are
    // still registered.
    void TearDown() override
    {
        m_window.reset();
        AuthService::instance().setDeviceIdSourceForTesting({});
        ThemeController::registerInstance(nullptr);
        TranslationController::registerInstance(nullptr);
    }

    // Returns once the window is active and the selected workspace item is a chat whose session
    // has loaded, waiting at most 5 s.
    void open()
    {
        m_window = std::make_unique<HomePage>();
        m_window->setWindowTitle(QStringLiteral("Velmora"));
        m_page = new AIChatPage(&m_network, nullptr, &m_db);
        m_window->setWorkspace(m_page);
        m_window->resize(1280, 860);
        m_window->show();
        m_window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                ChatProcess *s = m_page->state()->selectedSession();
                return m_page->state()->selectedIsChat() && s && s->isLoaded();
            },
            5000));
    }

    // Sends `text` and waits for the reply's end.
    void send(const QString &text)
    {
        // The message field is found by its object name. A missing field would be a null
        // dereference here.
        auto *field = m_window->findChild<QPlainTextEdit *>(QStringLiteral("messageField"));
        field->setFocus();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
        // The count of two or more is met from the first reply on, so on later sends only the busy
        // flag holds the wait, for at most 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(!m_page->state()->isBusy() && list()->count() >= 2, 10000);
    }

    // Looked up on every call, so it always gives the list now in the window.
    MessageListView *list() const { return m_window->findChild<MessageListView *>(QStringLiteral("messageList")); }

    // The profile is declared first, so it is built before and destroyed after every other member
    // that may read or write settings.
    TestProfile m_profile;
    TranslationController m_translations;
    ThemeController m_theme;
    StandinService m_service;
    StandinServer m_server;
    QNetworkAccessManager m_network;
    DatabaseService m_db;
    // The window is declared after the database and network members, so it is destroyed before
    // them even if TearDown were skipped.
    std::unique_ptr<HomePage> m_window;
    AIChatPage *m_page = nullptr;
};

TEST_F(AccessibleTreeTest, EveryControlOfTheWindowTheSettingsPagesAndTheDialogsIsNamed)
{
    // After one exchange the list holds the question and the reply, so item 0 exists for the role
    // check.
    open();
    send(QStringLiteral("Hello"));
    EXPECT_EQ(roleOf(m_window.get()), QAccessible::Window);
    EXPECT_EQ(roleOf(list()), QAccessible::List);
    ASSERT_NE(list()->itemAt(0), nullptr);
    EXPECT_EQ(roleOf(list()->itemAt(0)), QAccessible::ListItem);
    EXPECT_EQ(problemsOf(m_window.get()), QStringList()) << "main window";

    SettingsDialog *settings = SettingsDialog::showPage(m_window.get(), 0);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(roleOf(settings->findChild<QWidget *>(QStringLiteral("settingsNavigation"))), QAccessible::PageTabList);
    // Each settings page is selected in turn. Its navigation button must be a selected PageTab,
    // and the whole dialog is walked; the walk skips invisible pages, so each pass checks the page
    // on show.
    for (int page = 0; page < SettingsDialog::kPageCount; ++page) {
        settings->setCurrentIndex(page);
        QAccessibleInterface *tab = QAccessible::queryAccessibleInterface(settings->navigationButton(page));
        EXPECT_EQ(tab->role(), QAccessible::PageTab) << page;
        EXPECT_TRUE(tab->state().selected) << page;
        EXPECT_EQ(problemsOf(settings), QStringList()) << "settings page " << page;
    }

    // The models page's add dialog.
    settings->setCurrentIndex(1);
    auto *models = qobject_cast<AIModelsPage *>(settings->currentPage());
    ASSERT_NE(models, nullptr);
    // Opens the dialog empty, with no model to edit.
    models->_showModelDialog(std::nullopt, false);
    ASSERT_NE(models->modelDialog(), nullptr);
    EXPECT_EQ(problemsOf(models->modelDialog()), QStringList()) << "model dialog";
    models->modelDialog()->reject();
    // Shift+Tab leaves the models page's tab bar.
    auto *tabBar = models->findChild<QTabBar *>();
    ASSERT_NE(tabBar, nullptr);
    // The tab bar takes focus by Tab first, so Shift+Tab must then leave it for another widget
    // still inside the settings dialog.
    tabBar->setFocus(Qt::TabFocusReason);
    QTest::keyClick(tabBar, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_NE(QApplication::focusWidget(), tabBar);
    EXPECT_TRUE(settings->isAncestorOf(QApplication::focusWidget()));
    settings->close();

    // The workspace's dialogs and sheets.
    const auto checkDialog = [&](const char *what, QWidget *dialog) {
        // An ASSERT inside this lambda returns only from the lambda, so a missing dialog is
        // reported and the remaining dialogs are still checked.
        ASSERT_NE(dialog, nullptr) << what;
        EXPECT_EQ(problemsOf(dialog), QStringList()) << what;
        // A dialog fails only when both its window title and its accessible name are empty.
        EXPECT_FALSE(dialog->windowTitle().isEmpty() && dialog->accessibleName().isEmpty()) << what;
        // Each dialog is closed so that the next activeModalWidget is the one just opened.
        dialog->close();
    };
    // Dereferencing the selected note relies on open() having left a chat selected.
    const Note chat = *m_page->state()->selectedNote();
    m_page->renameNote(chat);
    auto *rename = m_window->findChild<QDialog *>(QStringLiteral("renameDialog"));
    ASSERT_NE(rename, nullptr);
    EXPECT_EQ(rename->windowTitle(), QStringLiteral("Rename Chat"));
    checkDialog("rename", rename);
    m_page->showNewFolderDialog();
    checkDialog("new folder", QApplication::activeModalWidget());
    m_page->showMoveToFolder(chat);
    checkDialog("move", QApplication::activeModalWidget());
    checkDialog("shortcut sheet", ShortcutSheet::showFor(m_window.get()));
    checkDialog("prompt picker", UsePromptPage::showFor(m_window.get()));
    auto *login = new LoginDialog(m_window.get());
    login->show();
    // The first field takes the focus, not Close.
    QTRY_COMPARE(QApplication::focusWidget(), login->findChild<QWidget *>(QStringLiteral("emailInput")));
    checkDialog("sign-in", login);
}

TEST_F(AccessibleTreeTest, TheConversationIsAListWalkedByKeysWithItsActionsByTabAndMenu)
{
    open();
    send(QStringLiteral("first"));
    send(QStringLiteral("second"));
    MessageListView *messages = list();
    // Two sends give four items: question, reply, question, reply, at indexes 0 to 3.
    ASSERT_EQ(messages->count(), 4);

    // Tab from the chat list lands on the last message, which says who wrote what.
    auto *tree = m_window->findChild<ChatTreeView *>(QStringLiteral("chatTree"));
    // Focusing the tree first makes the list's Tab entry come from outside, and the list then
    // hands focus to its last item.
    tree->setFocus(Qt::TabFocusReason);
    messages->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(messages->itemAt(3)));
    QAccessibleInterface *last = QAccessible::queryAccessibleInterface(messages->itemAt(3));
    EXPECT_TRUE(last->text(QAccessible::Name).startsWith(QStringLiteral("Assistant: w0 w1 w2")))
        << last->text(QAccessible::Name).toStdString();
    EXPECT_FALSE(last->text(QAccessible::Name).contains(QLatin1Char('*')));

    // Up, Home, End, Down.
    const struct
    {
        Qt::Key key;
        int expected;
    } steps[] = {{Qt::Key_Up, 2}, {Qt::Key_Home, 0}, {Qt::Key_Down, 1},
                 {Qt::Key_Up, 0}, {Qt::Key_Up, 0},   {Qt::Key_End, 3}};
    for (const auto &step : steps) {
        QTest::keyClick(QApplication::focusWidget(), step.key);
        ASSERT_NE(messages->itemAt(step.expected), nullptr);
        EXPECT_EQ(QApplication::focusWidget(), messages->itemAt(step.expected)) << step.key;
        EXPECT_EQ(messages->currentIndex(), step.expected);
    }
    // Up from item 3 lands on 2, the question "second".
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    MessageItemWidget *question = messages->itemAt(2);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(question)->text(QAccessible::Name), QStringLiteral("You: second"));

    // Tab walks the focused message's actions; Return presses the focused one.
    QTest::keyClick(question, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), question->copyButton());
    QTest::keyClick(question->copyButton(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), question->editButton());
    // Clearing the clipboard first means only the copy button can put "second" there.
    QApplication::clipboard()->clear();
    question->copyButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(question->copyButton(), Qt::Key_Return);
    QTRY_COMPARE(QApplication::clipboard()->text(), QStringLiteral("second"));
    // The copy is also spoken through the window's announcer region.
    ScreenReaderAnnouncer *region = ScreenReaderAnnouncer::of(m_window.get());
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(region->text(), QStringLiteral("Message copied to clipboard"));

    // Shift+Tab from a message leaves the list instead of coming back to it.
    messages->focusMessage(2);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_FALSE(messages->isAncestorOf(QApplication::focusWidget()));
    EXPECT_NE(QApplication::focusWidget(), messages);

    // Shift+F10 opens the message's actions as a menu.
    messages->focusMessage(3);
    // Shift+F10 opens the context menu. A reply offers exactly copy, regenerate and delete, in
    // that order.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F10, Qt::ShiftModifier);
    QMenu *menu = nullptr;
    QTRY_VERIFY((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) != nullptr);
    QStringList offered;
    for (QAction *action : menu->actions())
        offered << action->text();
    EXPECT_EQ(offered, (QStringList{QStringLiteral("Copy message"), QStringLiteral("Regenerate reply"),
                                    QStringLiteral("Delete message")}));
    menu->close();

    // Enter moves into the text with a caret; Escape comes back to the message.
    messages->focusMessage(3);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), messages->itemAt(3)->body());
    EXPECT_TRUE(messages->itemAt(3)->body()->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(QApplication::focusWidget(), messages->itemAt(3));
}

TEST_F(AccessibleTreeTest, AStreamedReplyIsAnnouncedOnceAtStartAndOnceAtItsEnd)
{
    open();
    QStringList spoken;
    // The listener is connected before sending, so the start announcement is not missed.
    ScreenReaderAnnouncer *region = ScreenReaderAnnouncer::ensure(m_window.get());
    QObject::connect(region, &ScreenReaderAnnouncer::announced, m_window.get(),
                     [&](const QString &text) { spoken << text; });
    send(QStringLiteral("Hello"));
    // The stand-in streamed 50 pieces.
    EXPECT_EQ(list()->message(1).content.count(QLatin1Char('w')), 50);
    ASSERT_EQ(spoken.size(), 2) << spoken.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(spoken.at(0), QStringLiteral("Assistant is replying"));
    EXPECT_TRUE(spoken.at(1).startsWith(QStringLiteral("w0 w1 w2"))) << spoken.at(1).toStdString();
    // Reply announcements are polite, not urgent.
    EXPECT_FALSE(ScreenReaderAnnouncer::of(m_window.get())->isUrgent());
}

TEST_F(AccessibleTreeTest, FocusIsDrawnInTheFocusColourOnEveryKindOfControlLightAndDark)
{
    open();
    send(QStringLiteral("Hello"));
    // Screenshots are saved only when this variable names a directory.
    const QString shots = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR");
    for (const bool dark : {false, true}) {
        m_theme.setDark(dark);
        const ThemeColors &colors = ThemeController::current();
        // The ring colour comes from the current theme, so it is recomputed for light and for
        // dark.
        const QColor ring = ThemeController::focusColor(colors);
        // The ring keeps 3:1 against every surface it can sit on.
        for (const QColor &surface :
             {colors.surface, colors.surfaceContainerLowest, colors.surfaceContainerLow, colors.surfaceContainer,
              colors.surfaceContainerHigh, colors.surfaceContainerHighest})
            EXPECT_GE(TonalPalette::contrast(ring, surface), 3.0) << surface.name().toStdString();

        // Page 3 holds the scheme combo box, and its navigation button is the settings tab under
        // test.
        SettingsDialog *settings = SettingsDialog::showPage(m_window.get(), 3);
        struct Control
        {
            const char *name;
            QWidget *widget;
        };
        const Control controls[] = {
            {"icon-button", m_window->findChild<QToolButton *>(QStringLiteral("settingsButton"))},
            {"chat-list", m_window->findChild<ChatTreeView *>(QStringLiteral("chatTree"))},
            {"message", list()->itemAt(1)},
            {"settings-tab", settings->navigationButton(3)},
            {"combo-box", settings->findChild<QComboBox *>(QStringLiteral("schemeCombo"))},
        };
        for (const Control &control : controls) {
            const std::string what = std::string(control.name) + (dark ? " dark" : " light");
            ASSERT_NE(control.widget, nullptr) << what;
            // The settings dialog is hidden while a main-window control is checked and shown again
            // for its own controls.
            if (control.widget->window() == m_window.get() && settings->isVisible() &&
                !settings->isAncestorOf(control.widget)) {
                settings->hide();
            } else if (settings->isAncestorOf(control.widget)) {
                settings->show();
            }
            control.widget->setFocus(Qt::TabFocusReason);
            // Some controls pass focus to a child, so focus on any descendant also counts.
            QTRY_VERIFY(control.widget->hasFocus() || control.widget->isAncestorOf(QApplication::focusWidget()));
            QApplication::processEvents();
            // The grab covers the control grown by 3 px on each side so the ring is included,
            // clipped to the window.
            const QRect box = QRect(control.widget->mapTo(m_window.get(), QPoint(0, 0)), control.widget->size())
                                  .adjusted(-3, -3, 3, 3)
                                  .intersected(m_window->rect());
            const QImage image = m_window->grab(box).toImage();
            if (!shots.isEmpty())
                image.save(QStringLiteral("%1/focus-%2-%3.png")
                               .arg(shots, QString::fromLatin1(control.name),
                                    dark ? QStringLiteral("dark") : QStringLiteral("light")));
            // A ring of 2 px round the control shows in the focus colour along most of its edge.
            const int perimeter = 2 * (control.widget->width() + control.widget->height());
            EXPECT_GE(pixelsNear(image, ring, 24), perimeter / 2) << what;
        }
        // The dialog is closed at the end of each pass, and the next pass opens it again through
        // showPage.
        settings->close();
    }
}
