// The chat workspace driven through its real widgets, offscreen, against a real notebook
// folder and the stand-in relay.
#include "PixelProbe.h"
#include "StandinServer.h"
#include "StandinService.h"
#include "TestProfile.h"
#include "WorkspaceFixture.h"

#include "core/account/AuthService.h"
#include "core/catalogue/BackgroundService.h"
#include "core/chat/ChatProcess.h"
#include "core/i18n/TranslationController.h"
#include "core/settings/AppSetting.h"
#include "core/settings/Prefs.h"
#include "core/store/DatabaseService.h"
#include "core/workspace/AIChatPageState.h"
#include "core/workspace/ChatTreeModel.h"
#include "gui/markdown/MarkdownWidget.h"
#include "gui/settings/AIModelsPage.h"
#include "gui/settings/SettingsDialog.h"
#include "gui/settings/UsePromptPage.h"
#include "gui/theme/ThemeController.h"
#include "gui/widgets/MessageBar.h"
#include "gui/widgets/Notification.h"
#include "gui/workspace/AIChatPage.h"
#include "gui/workspace/ChatTreeView.h"
#include "gui/workspace/ComposerEdit.h"
#include "gui/workspace/MessageItemWidget.h"
#include "gui/workspace/MessageListView.h"
#include "gui/workspace/VersionSwitcher.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QHelpEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace WorkspaceFixture;

// A script of count pieces, each '**p' + index + '** ', delayMs apart; piecesOf(3, 0) streams
// '**p0** **p1** **p2** ' at once.
static ProviderScript piecesOf(int count, int delayMs)
{
    return pieces(count, delayMs, "**p", "** ");
}

// Fixture with a page over a real database and a local relay server; each test calls open() after
// preparing whatever the page should find.
class AIChatPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Preferences start from a reset, and en_US makes every label compared below show its
        // English text.
        m_profile.resetPreferences();
        AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("en_US"));
        m_translations.initTranslations();
        TranslationController::registerInstance(&m_translations);
        // The service is installed into the server before the server starts, so the first request
        // already finds its scripts.
        m_service.install(m_server);
        ASSERT_TRUE(m_server.start());
        // The device id is fixed for the test; TearDown clears the source.
        AuthService::instance().setDeviceIdSourceForTesting([] { return QStringLiteral("dev123"); });
        // The page's relay is the local server's /relay path, picked as entry 0 of the list.
        AppSetting::setUserStringConfig(QStringLiteral("proxy_urls"),
                                        QString::fromStdString(m_server.baseUrl() + "/relay"));
        AppSetting::setUserIntConfig(QStringLiteral("proxyurl_index"), 0);
        // Default reply for any test that does not script its own: three pieces at once.
        script(piecesOf(3, 0));
    }

    void TearDown() override
    {
        // The page is destroyed first, while the translation controller and the fixed device id it
        // was built with are still in place.
        m_page.reset();
        AuthService::instance().setDeviceIdSourceForTesting({});
        TranslationController::registerInstance(nullptr);
    }

    void script(const ProviderScript &s) { scriptAll(m_service, s); }

    // Builds and shows the page at 1400 by 900 and waits until it is the active window; the
    // divider test counts on the 1400 width.
    AIChatPage &open()
    {
        m_page = std::make_unique<AIChatPage>(&m_network, nullptr, &m_db);
        m_page->resize(1400, 900);
        m_page->show();
        m_page->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(m_page.get()));
        // Waits up to 5 seconds until the selection is not a chat or its session has loaded, so
        // tests start on a settled page.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                ChatProcess *s = state().selectedSession();
                return !state().selectedIsChat() || (s && s->isLoaded());
            },
            5000));
        return *m_page;
    }

    // Valid only after open(); before it m_page is null.
    AIChatPageState &state() const { return *m_page->state(); }
    template <typename T> T *child(const char *name) const
    {
        // Looked up by object name among all descendants of the page; a missing child is recorded
        // as a failure, and nullptr is still returned.
        T *found = m_page->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    ComposerEdit *field() const { return child<ComposerEdit>("messageField"); }
    MessageListView *list() const { return child<MessageListView>("messageList"); }

    QString insert(const QString &title, const QString &parent = QStringLiteral("0"), bool folder = false,
                   int minutesAgo = 0)
    {
        // Parent '0' is the top level, as the parentId checks in the tests show.
        return insertNote(m_db, title, parent, folder, minutesAgo);
    }

    // Types into the composer as a user would: focus first, then one key event per character.
    void type(const QString &text)
    {
        field()->setFocus();
        QTest::keyClicks(field(), text);
    }

    TestProfile m_profile;
    TranslationController m_translations;
    // The service outlives the server: the server's threads stop before the scripts they read go.
    StandinService m_service;
    StandinServer m_server;
    QNetworkAccessManager m_network;
    DatabaseService m_db;
    std::unique_ptr<AIChatPage> m_page;
};

TEST_F(AIChatPageTest, AFreshProfileShowsDefaultSelectedWithTheComposerFocused)
{
    AIChatPage &page = open();
    EXPECT_FALSE(state().isLoading());
    auto *tree = child<ChatTreeView>("chatTree");
    // A fresh profile holds exactly one chat, named Default, and it is selected.
    ASSERT_EQ(tree->model()->rowCount(), 1);
    EXPECT_EQ(tree->model()->index(0, 0).data().toString(), QStringLiteral("Default"));
    EXPECT_TRUE(tree->model()->index(0, 0).data(ChatTreeModel::SelectedRole).toBool());
    EXPECT_EQ(child<QLabel>("chatTitle")->text(), QStringLiteral("Default"));
    // An empty chat shows the conversationEmpty page of the message area.
    EXPECT_EQ(child<QStackedWidget>("messageArea")->currentWidget()->objectName(), QStringLiteral("conversationEmpty"));
    // Focus reaches the composer only once the page has settled, so the check polls.
    QTRY_VERIFY(field()->hasFocus());
    // The picker's last entry is not a model but the custom_model entry that leads to settings.
    EXPECT_EQ(child<QComboBox>("modelPicker")->itemData(child<QComboBox>("modelPicker")->count() - 1).toString(),
              QStringLiteral("custom_model"));
    (void)page;
}

// A returning user's first frame is the workspace, not a flash of the loading screen: with a
// model list stored, the page leaves loading before any event is handled.
TEST_F(AIChatPageTest, AStoredModelListOpensTheWorkspaceBeforeTheFirstFrame)
{
    for (const bool stored : {false, true}) {
        SCOPED_TRACE(stored);
        // In the stored case a model list is present before the page is built.
        if (stored)
            Prefs::defaultModels.set(QStringLiteral("stored"));
        else
            Prefs::defaultModels.remove();
        // Unlike open(), this page gets a refresher, as at start-up.
        BackgroundService refresher(&m_network);
        auto page = std::make_unique<AIChatPage>(&m_network, &refresher, &m_db);
        // The loading state is settled in the constructor, before any event is handled: loading
        // only when no list is stored.
        EXPECT_EQ(page->state()->isLoading(), !stored);
        // isVisibleTo the page, since the page itself is never shown here.
        EXPECT_EQ(page->findChild<QWidget *>(QStringLiteral("workspace"))->isVisibleTo(page.get()), stored);
        page.reset();
    }
}

TEST_F(AIChatPageTest, TypingAndEnterStreamsTheReplyAndRenamesTheChat)
{
    open();
    // Six pieces 40 ms apart keep the reply streaming long enough to act while it is busy.
    script(piecesOf(6, 40));
    type(QStringLiteral("Hello there"));
    // Shift+Return adds a line break instead of sending.
    QTest::keyClick(field(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(field(), QStringLiteral("second line"));
    EXPECT_EQ(field()->toPlainText(), QStringLiteral("Hello there\nsecond line"));
    // Return sends the whole text, both lines, and empties the composer.
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_TRUE(field()->toPlainText().isEmpty());
    QTRY_VERIFY(state().isBusy());
    // While busy, the send button becomes the stop button and clearing is not offered.
    EXPECT_EQ(child<QToolButton>("sendButton")->toolTip(), QStringLiteral("Stop"));
    EXPECT_FALSE(child<QToolButton>("clearButton")->isEnabled());

    // Enter while busy leaves the text where it is.
    type(QStringLiteral("next"));
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_EQ(field()->toPlainText(), QStringLiteral("next"));

    // The reply finishes on its own within 15 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!state().isBusy(), 15000);
    ASSERT_EQ(list()->count(), 2);
    EXPECT_EQ(list()->message(0).content, QStringLiteral("Hello there\nsecond line"));
    // The six pieces joined in order, '**p0** ' through '**p5** '.
    EXPECT_EQ(list()->message(1).content, QStringLiteral("**p0** **p1** **p2** **p3** **p4** **p5** "));
    EXPECT_EQ(list()->message(0).name, QStringLiteral("You"));
    // The title bar shows the title's first line; the whole title is its tooltip.
    EXPECT_EQ(child<QLabel>("chatTitle")->text(), QStringLiteral("Hello there"));
    EXPECT_TRUE(child<QLabel>("chatTitle")->toolTip().contains(QStringLiteral("second line")));
    // The button is back to Send once the reply is done.
    EXPECT_EQ(child<QToolButton>("sendButton")->toolTip(), QStringLiteral("Send"));
    EXPECT_TRUE(child<QLabel>("chatDate")->text().startsWith(QStringLiteral("Today ")));
}

// Each piece reaches the reply's own item: the messages above it are neither rebuilt nor
// touched, and the reply's item is updated in place, not rebuilt per piece.
TEST_F(AIChatPageTest, AStreamedPieceUpdatesOnlyTheRepliesItem)
{
    open();
    type(QStringLiteral("First question"));
    QTest::keyClick(field(), Qt::Key_Return);
    // The first exchange is finished before anything is counted, so only the second reply's pieces
    // are measured.
    QTRY_VERIFY_WITH_TIMEOUT(!state().isBusy() && list()->count() == 2, 15000);
    QTRY_VERIFY(list()->itemAt(0) && list()->itemAt(1));
    MessageItemWidget *question = list()->itemAt(0);
    MessageItemWidget *answer = list()->itemAt(1);

    constexpr int kPieces = 24;
    script(piecesOf(kPieces, 20));
    type(QStringLiteral("Second question"));
    QTest::keyClick(field(), Qt::Key_Return);
    QTRY_VERIFY(list()->count() == 4 && list()->itemAt(3));
    // Taken once the reply's item exists, so building that item is not counted; the 24 pieces must
    // then add nothing.
    const int builtBefore = list()->itemsBuilt();
    MessageItemWidget *reply = list()->itemAt(3);
    QTRY_VERIFY_WITH_TIMEOUT(!state().isBusy(), 15000);

    EXPECT_TRUE(list()->message(3).content.startsWith(QStringLiteral("**p0** **p1** ")));
    EXPECT_TRUE(list()->message(3).content.endsWith(QStringLiteral("**p%1** ").arg(kPieces - 1)));
    // The count is unchanged after every piece: the reply's item was updated, never rebuilt.
    EXPECT_EQ(list()->itemsBuilt(), builtBefore);
    // Unchanged pointers: the items of the first exchange were neither rebuilt nor replaced.
    EXPECT_EQ(list()->itemAt(0), question);
    EXPECT_EQ(list()->itemAt(1), answer);
    EXPECT_EQ(list()->itemAt(3), reply);
}

TEST_F(AIChatPageTest, TheStopButtonAndEscapeEndTheReplyAndRemoveTheExchange)
{
    open();
    // Sixty pieces 80 ms apart take about five seconds, so the stop lands while the reply streams.
    script(piecesOf(60, 80));
    type(QStringLiteral("long"));
    QTest::keyClick(field(), Qt::Key_Return);
    QTRY_VERIFY(state().isBusy());
    // The send button is the stop button while busy; stopping takes effect at once, with nothing
    // to wait for.
    QTest::mouseClick(child<QToolButton>("sendButton"), Qt::LeftButton);
    EXPECT_FALSE(state().isBusy());
    // Both messages of the stopped exchange are removed, so the empty page returns.
    QTRY_COMPARE(child<QStackedWidget>("messageArea")->currentWidget()->objectName(),
                 QStringLiteral("conversationEmpty"));
    // The stopped question is back in the composer, the cursor at its end.
    EXPECT_EQ(field()->toPlainText(), QStringLiteral("long"));
    // 4 is the length of 'long', so the cursor sits at its end.
    EXPECT_EQ(field()->textCursor().position(), 4);

    // Return sends the recalled question again.
    QTest::keyClick(field(), Qt::Key_Return);
    QTRY_VERIFY(state().isBusy());
    type(QStringLiteral("draft"));
    QTest::keyClick(field(), Qt::Key_Escape);
    EXPECT_FALSE(state().isBusy());
    // Escape from the composer stops the same way, and the session keeps no messages.
    EXPECT_TRUE(state().selectedSession()->messages().isEmpty());
    // What was typed meanwhile stays; the question follows after a blank line.
    EXPECT_EQ(field()->toPlainText(), QStringLiteral("draft\n\nlong"));
    // The cursor is at the end of the joined text.
    EXPECT_EQ(field()->textCursor().position(), int(field()->toPlainText().size()));
    EXPECT_EQ(child<QLabel>("chatTitle")->text(), QStringLiteral("Default")) << "a stopped exchange renames nothing";
}

// While the settings panel or the prompt sheet covers the window, every key acts on it and
// none on the workspace beneath; Escape closes it from any control inside, also after a
// confirmation closed, and focus goes back to the composer.
TEST_F(AIChatPageTest, OverlaysTakeEveryKeyAndGiveFocusBack)
{
    open();
    QTRY_VERIFY(field()->hasFocus());
    auto *search = child<QLineEdit>("searchField");
    const int rows = child<ChatTreeView>("chatTree")->model()->rowCount();
    // Id of the selected note, or empty when there is none, so the checks below can show that no
    // key changed the selection.
    const QString selected = state().selectedNote() ? state().selectedNote()->id.value_or(QString()) : QString();

    // Each opener shows one overlay, settings page 3 or the prompt sheet, and the same checks run
    // on both.
    const std::function<QWidget *()> openers[] = {
        [&]() -> QWidget * { return SettingsDialog::showPage(m_page.get(), 3); },
        [&]() -> QWidget * { return UsePromptPage::showFor(m_page.get()); },
    };
    for (const auto &openOverlay : openers) {
        // QPointer turns null if the overlay is deleted, so later checks can tell a closed overlay
        // from a hidden one.
        QPointer<QWidget> overlay = openOverlay();
        ASSERT_TRUE(overlay);
        // The overlay takes focus when it opens.
        QTRY_VERIFY(overlay->isAncestorOf(QApplication::focusWidget()) || overlay == QApplication::focusWidget());

        // On the workspace, Ctrl+N and Ctrl+F would create a chat and focus the search field; with
        // the overlay open they must do neither.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_N, Qt::ControlModifier);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
        // Focus pushed beneath the overlay comes back, and what is typed there goes to it.
        field()->setFocus();
        QTest::keyClicks(field(), QStringLiteral("typed"));
        QTest::keyClick(field(), Qt::Key_Return);
        // The text neither stayed in the composer nor was sent; the session checks below show no
        // message was added.
        EXPECT_TRUE(field()->toPlainText().isEmpty());
        EXPECT_FALSE(search->hasFocus());
        // Row count, selection and messages are unchanged: no shortcut reached the workspace.
        EXPECT_EQ(child<ChatTreeView>("chatTree")->model()->rowCount(), rows);
        EXPECT_EQ(state().selectedNote() ? state().selectedNote()->id.value_or(QString()) : QString(), selected);
        EXPECT_TRUE(state().selectedSession() == nullptr || state().selectedSession()->messages().isEmpty());
        ASSERT_TRUE(overlay && overlay->isVisible());
        EXPECT_TRUE(overlay->isAncestorOf(QApplication::focusWidget()) || overlay == QApplication::focusWidget());

        // QMessageBox::question blocks in its own event loop; this timer runs inside that loop and
        // rejects the box, so the call returns.
        QTimer::singleShot(0, [] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
                box->reject();
        });
        QMessageBox::question(m_page.get(), QStringLiteral("Sure?"), QStringLiteral("Sure?"));
        m_page->activateWindow(); // the window manager's part, absent offscreen
        QTRY_VERIFY(QApplication::activeWindow() == m_page.get());
        // Escape goes to whatever holds focus after the box closed, and it must still close the
        // overlay.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!overlay || !overlay->isVisible());
        // Closing hands focus back to the composer.
        QTRY_VERIFY(field()->hasFocus());
    }
}

// A reader who scrolls back while a reply streams stays where they are; their next
// question brings the end back.
TEST_F(AIChatPageTest, ScrollingBackDuringAStreamStaysThereUntilTheNextQuestion)
{
    open();
    // Eighty paragraph-sized pieces 40 ms apart, enough to overflow the view many times.
    script(
        pieces(80, 40, "A paragraph long enough to fill most of a line of the conversation column, piece ", ".\n\n"));
    type(QStringLiteral("Tell me a lot"));
    QTest::keyClick(field(), Qt::Key_Return);
    QScrollBar *bar = list()->verticalScrollBar();
    // Waits until the list can scroll more than 600 pixels, so there is room to be away from the
    // end.
    QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 600, 15000);
    ASSERT_TRUE(state().isBusy());

    // Scrolling to the top stops the view from following the end.
    bar->setValue(0);
    EXPECT_FALSE(list()->isFollowingEnd());
    // Length shown when the reader scrolled away; the reply must grow by 500 more characters while
    // they stay.
    const qsizetype shownLength = list()->message(1).content.size();
    QTRY_VERIFY_WITH_TIMEOUT(list()->message(1).content.size() > shownLength + 500, 15000);
    // A tolerance of 10 pixels at the top while the stream keeps adding text.
    EXPECT_LE(bar->value(), 10);
    QTRY_VERIFY_WITH_TIMEOUT(!state().isBusy(), 20000);
    EXPECT_LE(bar->value(), 10) << "the end of the reply does not pull the view down";

    // A short, instant reply for the follow-up question.
    script(piecesOf(3, 0));
    type(QStringLiteral("And briefly?"));
    QTest::keyClick(field(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!state().isBusy() && list()->count() == 4, 15000);
    // Sending a question makes the view follow the end again and reach it.
    QTRY_VERIFY(list()->isFollowingEnd() && list()->isAtEnd());
}

// Titles come from users and models: markup in them is shown, never read, and a long
// title is cut at the right on one line.
TEST_F(AIChatPageTest, TheTitleAndTheListTooltipShowMarkupAsPlainText)
{
    m_db.initialize();
    m_db.createLocalNotebook(kBook);
    // Markup characters, an ampersand and a second line in one title.
    const QString title =
        QStringLiteral("<b>Bold</b> plans & <i>ideas</i> for a rather long weekend away\nsecond line");
    const QString chat = insert(title, QStringLiteral("0"), false, 0);
    open();
    state()._selectNote(m_db.getNote(kBook, chat));
    auto *label = child<QLabel>("chatTitle");
    // Only the part before the first line break is shown in the title bar.
    QTRY_COMPARE(label->text(), title.section(QLatin1Char('\n'), 0, 0));
    // PlainText keeps '<b>' as characters instead of turning it bold.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // The tooltip is rich text, so its markup arrives escaped as &lt; and &gt;, shown rather than
    // read.
    EXPECT_TRUE(label->toolTip().contains(QStringLiteral("&lt;b&gt;Bold&lt;/b&gt;"))) << label->toolTip().toStdString();
    EXPECT_TRUE(label->toolTip().contains(QStringLiteral("second line")));

    // Narrow: one line, cut at the right with an ellipsis.
    m_page->resize(1140, 900);
    label->resize(260, label->height());
    // Cut at the right end, with the ellipsis character U+2026.
    QTRY_VERIFY(label->text().endsWith(QChar(0x2026)));
    // The left part is kept, literal angle brackets included.
    EXPECT_TRUE(label->text().startsWith(QStringLiteral("<b>Bold")));
    // The cut text fits the label's content width on one line.
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
    // Written only when the screenshot directory variable is set.
    if (const QByteArray dir = qgetenv("VELMORA_SCREENSHOT_DIR"); !dir.isEmpty()) {
        EXPECT_TRUE(m_page->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/workspace-markup-title.png")));
    }

    auto *tree = child<ChatTreeView>("chatTree");
    const QModelIndex row = m_page->treeModel()->indexOfNote(chat);
    ASSERT_TRUE(row.isValid());
    const QPoint at = tree->visualRect(row).center();
    // A ToolTip help event at the row's centre, in viewport and global coordinates, as a hovering
    // pointer would send.
    QHelpEvent help(QEvent::ToolTip, at, tree->viewport()->mapToGlobal(at));
    QApplication::sendEvent(tree->viewport(), &help);
    QTRY_VERIFY(QToolTip::isVisible());
    // The chat list's tooltip escapes the title's markup too.
    EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("&lt;i&gt;ideas&lt;/i&gt;")))
        << QToolTip::text().toStdString();
    // Hidden so the tooltip does not stay visible into later tests.
    QToolTip::hideText();
}

TEST_F(AIChatPageTest, AFolderShowsThePlaceholderAndDisablesTheComposer)
{
    m_db.initialize();
    m_db.createLocalNotebook(kBook);
    // A folder and one chat inside it.
    const QString folder = insert(QStringLiteral("Projects"), QStringLiteral("0"), true, 5);
    insert(QStringLiteral("Inner chat"), folder);
    open();
    auto *tree = child<ChatTreeView>("chatTree");
    auto *model = m_page->treeModel();
    const QModelIndex folderIndex = model->indexOfNote(folder);
    ASSERT_TRUE(folderIndex.isValid());
    // A click on the folder's row selects it in place of the chat.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(folderIndex).center());
    EXPECT_FALSE(state().selectedIsChat());
    EXPECT_EQ(child<QStackedWidget>("messageArea")->currentWidget()->objectName(),
              QStringLiteral("conversationPlaceholder"));
    // Nothing can be written into a folder, so the composer and send button are disabled.
    EXPECT_FALSE(field()->isEnabled());
    EXPECT_FALSE(child<QToolButton>("sendButton")->isEnabled());

    // Its chevron (or Right) expands it; Ctrl+N creates a chat inside.
    QTest::keyClick(tree, Qt::Key_Right);
    // Right expands the current folder, and its id is recorded among the expanded folders.
    ASSERT_TRUE(state().expandedFolders().contains(folder));
    EXPECT_EQ(model->rowCount(model->indexOfNote(folder)), 1);
    // Ctrl+N on the page creates a chat in the selected folder and selects it; the folder then
    // holds two items.
    QTest::keyClick(m_page.get(), Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(state().selectedIsChat());
    EXPECT_EQ(state().selectedNote()->parentId, folder);
    EXPECT_EQ(model->rowCount(model->indexOfNote(folder)), 2);
    QTRY_VERIFY(field()->hasFocus());
}

TEST_F(AIChatPageTest, TheItemMenuDeletesAfterItsPauseAndConfirmation)
{
    m_db.initialize();
    m_db.createLocalNotebook(kBook);
    const QString doomed = insert(QStringLiteral("Doomed"), QStringLiteral("0"), false, 5);
    open();
    Note note = m_db.getNote(kBook, doomed);
    // The menu is shown at a point in global coordinates and returned, so its actions can be read
    // and triggered directly.
    QMenu *menu = m_page->showNoteContextMenu(note, m_page->mapToGlobal(QPoint(100, 100)));
    QStringList labels;
    for (QAction *action : menu->actions())
        labels << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(labels, (QStringList{"Rename", "Duplicate", "Copy to Folder", "Move to Folder", "-", "Export…", "Import…",
                                   "-", "Delete"}));
    // The last action is Delete; triggering it does not ask at once.
    menu->actions().last()->trigger();
    menu->close();
    // The confirmation appears after a pause, so it is absent right after the trigger and polled
    // for below.
    EXPECT_EQ(m_page->findChild<QMessageBox *>(QStringLiteral("deleteConfirm")), nullptr) << "not before the pause";
    QMessageBox *box = nullptr;
    QTRY_VERIFY((box = m_page->findChild<QMessageBox *>(QStringLiteral("deleteConfirm"))) != nullptr);
    // Cancel leaves the note in the database, and getNote still finds it.
    QTest::mouseClick(box->findChild<QPushButton *>(QStringLiteral("deleteCancel")), Qt::LeftButton);
    EXPECT_NO_THROW(m_db.getNote(kBook, doomed));

    QTest::keyClick(child<ChatTreeView>("chatTree"), Qt::Key_Up); // make the tree current
    // confirmDelete asks the same question straight from code, after the same pause.
    m_page->confirmDelete(note);
    QTRY_VERIFY((box = m_page->findChild<QMessageBox *>(QStringLiteral("deleteConfirm"))) != nullptr);
    QTest::mouseClick(box->findChild<QPushButton *>(QStringLiteral("deleteYes")), Qt::LeftButton);
    // getNote throws once the note is gone.
    EXPECT_THROW(m_db.getNote(kBook, doomed), std::exception);
    // Only one row remains after the chat is deleted.
    EXPECT_EQ(m_page->treeModel()->rowCount(), 1);
}

// A right click opens the menu of the row under the pointer; the open chat stays open.
TEST_F(AIChatPageTest, ARightClickOpensTheRowsMenuWithoutOpeningTheRow)
{
    m_db.initialize();
    m_db.createLocalNotebook(kBook);
    const QString other = insert(QStringLiteral("Other"), QStringLiteral("0"), false, 30);
    open();
    // Id of the chat open now; the right-clicked row must not replace it.
    const QString shown = state().selectedNote()->id.value_or(QString());
    ASSERT_NE(shown, other);
    auto *tree = child<ChatTreeView>("chatTree");
    const QPoint at = tree->visualRect(m_page->treeModel()->indexOfNote(other)).center();
    // A right press at the row's centre, followed by the context-menu event, sent to the viewport
    // at the same point.
    QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, at);
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, tree->viewport()->mapToGlobal(at));
    QApplication::sendEvent(tree->viewport(), &menuEvent);
    QMenu *menu = nullptr;
    // The menu is a child of the page; the poll waits until it is shown.
    QTRY_VERIFY((menu = m_page->findChild<QMenu *>()) != nullptr && menu->isVisible());
    EXPECT_EQ(state().selectedNote()->id.value_or(QString()), shown);
    // Neither the selection nor the tree's current index moved to the clicked row.
    EXPECT_EQ(tree->currentIndex(), m_page->treeModel()->indexOfNote(shown));

    menu->actions().first()->trigger(); // Rename: of the row that was right-clicked
    menu->close();
    QLineEdit *name = nullptr;
    QTRY_VERIFY((name = m_page->findChild<QLineEdit *>(QStringLiteral("renameField"))) != nullptr);
    // The rename field is filled with the clicked row's title, Other, not the open chat's.
    EXPECT_EQ(name->text(), QStringLiteral("Other"));
    EXPECT_EQ(state().selectedNote()->id.value_or(QString()), shown);
}

// Dragging an item onto a folder, or onto the empty area for the top level, moves it by the
// move dialog's rules; a folder onto itself or below itself, or anything onto a chat, is
// refused while hovering (the refusal cursor) and on the drop.
TEST_F(AIChatPageTest, DragAndDropMovesItemsAndRefusesWhatTheMoveDialogRefuses)
{
    m_db.initialize();
    m_db.createLocalNotebook(kBook);
    const QString outer = insert(QStringLiteral("Outer"), QStringLiteral("0"), true, 5);
    const QString inner = insert(QStringLiteral("Inner"), outer, true, 4);
    const QString loose = insert(QStringLiteral("Loose"), QStringLiteral("0"), false, 3);
    open();
    // Expanding Outer gives Inner a visible row to drop on.
    state()._toggleFolderExpansion_new(m_db.getNote(kBook, outer));
    auto *tree = child<ChatTreeView>("chatTree");
    ChatTreeModel *model = m_page->treeModel();
    const QString shown = state().selectedNote()->id.value_or(QString());
    ASSERT_NE(shown, loose);

    // Answers whether the hover and then the drop were accepted.
    auto drag = [&](const QString &id, const QString &ontoId) {
        QMimeData data;
        // The drag carries only the note's id, as UTF-8, under the tree's own MIME type.
        data.setData(QString::fromLatin1(ChatTreeView::kNoteMimeType), id.toUtf8());
        // An empty id means the empty area below the rows, which is the top level.
        const QModelIndex onto = ontoId.isEmpty() ? QModelIndex() : model->indexOfNote(ontoId);
        EXPECT_TRUE(ontoId.isEmpty() || onto.isValid()) << ontoId.toStdString();
        const QPoint at =
            onto.isValid() ? tree->visualRect(onto).center() : QPoint(20, tree->viewport()->height() - 10);
        // That point must lie below every row, or the drop would land on an item.
        EXPECT_FALSE(tree->indexAt(at).isValid() && ontoId.isEmpty());
        // Enter, move and drop are sent in the order a real drag sends them; whether the move was
        // accepted is the hover's answer.
        QDragEnterEvent enter(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tree->viewport(), &enter);
        QDragMoveEvent hover(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tree->viewport(), &hover);
        QDropEvent drop(QPointF(at), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tree->viewport(), &drop);
        return std::pair<bool, bool>(hover.isAccepted(), drop.isAccepted());
    };
    using Outcome = std::pair<bool, bool>;
    // The refusals are into its own child, onto itself, onto a chat, and to the top level where it
    // already is; each is refused on hover and on drop.
    EXPECT_EQ(drag(outer, inner), Outcome(false, false)) << "below itself";
    EXPECT_EQ(drag(outer, outer), Outcome(false, false)) << "onto itself";
    EXPECT_EQ(drag(outer, shown), Outcome(false, false)) << "onto a chat";
    EXPECT_EQ(drag(loose, QString()), Outcome(false, false)) << "already at the top level";
    // After the refusals, Outer is still at the top level.
    EXPECT_EQ(m_db.getNote(kBook, outer).parentId, QStringLiteral("0"));

    // A chat dropped into a folder two levels down is accepted and stored with that folder as its
    // new parent.
    EXPECT_EQ(drag(loose, inner), Outcome(true, true));
    EXPECT_EQ(m_db.getNote(kBook, loose).parentId, inner);
    // A folder dragged to the empty area moves to the top level, parent '0'.
    EXPECT_EQ(drag(inner, QString()), Outcome(true, true));
    EXPECT_EQ(m_db.getNote(kBook, inner).parentId, QStringLiteral("0"));
    EXPECT_TRUE(model->indexOfNote(inner).isValid());
    EXPECT_FALSE(model->indexOfNote(inner).parent().isValid()) << "the list shows the folder at the top level";
    EXPECT_EQ(state().selectedNote()->id.value_or(QString()), shown) << "a drop opens nothing";
}

TEST_F(AIChatPageTest, F2RenamesThroughTheDialogAndDuplicateAddsACopy)
{
    open();
    auto *tree = child<ChatTreeView>("chatTree");
    tree->setFocus();
    // Rename acts on the current row; setting it gives F2 a target.
    tree->setCurrentIndex(m_page->treeModel()->index(0, 0));
    QTest::keyClick(tree, Qt::Key_F2);
    auto *renameField = m_page->findChild<QLineEdit *>(QStringLiteral("renameField"));
    ASSERT_NE(renameField, nullptr);
    EXPECT_TRUE(m_page->findChild<QPushButton *>(QStringLiteral("renameConfirm"))->isDefault());
    // Spaces around the name are trimmed: '  Trip plans  ' is stored as 'Trip plans'.
    renameField->setText(QStringLiteral("  Trip plans  "));
    // Enter renames: the confirming button is the default one.
    QTest::keyClick(renameField, Qt::Key_Return);
    EXPECT_EQ(state().selectedNote()->title, QStringLiteral("Trip plans"));
    // The tree shows the new title at once.
    EXPECT_EQ(m_page->treeModel()->index(0, 0).data().toString(), QStringLiteral("Trip plans"));

    // Duplicating the selected chat adds a second top-level row.
    state().duplicateItem(*state().selectedNote());
    EXPECT_EQ(m_page->treeModel()->rowCount(), 2);
}

TEST_F(AIChatPageTest, FailuresShowOneNotificationInTheErrorColoursWithTheServersTextAsPlainText)
{
    open();
    // No controller is registered in this fixture, so these are the fallback colours chosen from
    // the application palette.
    const ThemeColors &colors = ThemeController::current();
    // The arguments are title, message and whether it is an error.
    emit state().notificationRequested(QStringLiteral("first"), QStringLiteral("one"), true);
    // A server's error text may hold markup: it is shown as it stands.
    const QString hostile = QStringLiteral("<img src='file:///etc/passwd'><b>Bearer</b>");
    // A second error right after the first; only one notification may stay visible.
    emit state().notificationRequested(QStringLiteral("common.status.error"), hostile, true);
    // Lets the queued work of both requests run before counting.
    QCoreApplication::processEvents();
    const QList<Notification *> shown = m_page->window()->findChildren<Notification *>();
    QList<Notification *> visible;
    for (Notification *n : shown)
        if (n->isVisible())
            visible << n;
    ASSERT_EQ(visible.size(), 1) << "a newer notification replaces the shown one";
    Notification *notice = visible.first();
    // The message is kept exactly as sent.
    EXPECT_EQ(notice->message(), hostile);
    auto *label = notice->findChild<QLabel *>(QStringLiteral("notificationMessage"));
    ASSERT_NE(label, nullptr);
    // PlainText keeps the markup from being loaded or rendered.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // An error notification uses the error-container pair for background and text.
    EXPECT_EQ(notice->palette().color(QPalette::Window), colors.errorContainer);
    EXPECT_EQ(notice->palette().color(QPalette::WindowText), colors.onErrorContainer);

    emit state().notificationRequested(QStringLiteral("done"), QStringLiteral("ok"), false);
    // Older notification widgets are removed until one remains.
    QTRY_COMPARE(m_page->window()->findChildren<Notification *>().size(), 1);
    // A non-error notification uses the secondary container instead.
    EXPECT_EQ(m_page->window()->findChild<Notification *>()->palette().color(QPalette::Window),
              colors.secondaryContainer);
}

TEST_F(AIChatPageTest, ASchemeSwitchRepaintsTheSendButtonInTheNewPrimary)
{
    ThemeController theme;
    ThemeController::registerInstance(&theme);
    // A scope guard: its deleter unregisters the controller when the test ends, also after a
    // failed ASSERT returns early. It deletes nothing, since theme lives on the stack.
    const std::unique_ptr<ThemeController, void (*)(ThemeController *)> unregister(
        &theme, [](ThemeController *) { ThemeController::registerInstance(nullptr); });
    open();
    auto *send = child<QToolButton>("sendButton");
    ASSERT_TRUE(send->isEnabled());
    const QColor before = theme.colors().primary;
    // More than 10 of the button's pixels are close to the current primary.
    EXPECT_GT(pixelsNear(send->grab().toImage(), before), 10);

    theme.setScheme(QStringLiteral("green"));
    const QColor after = theme.colors().primary;
    // The two primaries must differ in hue by more than 30 degrees for the checks below to tell
    // them apart.
    ASSERT_GT(std::abs(before.hue() - after.hue()), 30);
    EXPECT_GT(pixelsNear(send->grab().toImage(), after), 10);
    // No pixel close to the old primary remains, so the button was fully repainted.
    EXPECT_EQ(pixelsNear(send->grab().toImage(), before), 0);
}

TEST_F(AIChatPageTest, CopyingFromTheItemOrTheKeyboardFillsTheClipboardAndUpRecallsTheQuestion)
{
    open();
    type(QStringLiteral("copy me"));
    QTest::keyClick(field(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!state().isBusy() && list()->count() == 2, 15000);
    // Emitted as the item's copy button would emit it.
    emit list()->copyRequested(1, list()->message(1).content);
    EXPECT_EQ(QApplication::clipboard()->text(), list()->message(1).content);
    auto *bar = m_page->findChild<MessageBar *>(QStringLiteral("messageBar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    // Copying confirms itself in the message bar with this text.
    EXPECT_EQ(bar->text(), QStringLiteral("Message copied to clipboard"));

    // From the keyboard: Ctrl+Shift+C copies the last reply, Up in an empty composer brings
    // the last question back, and does nothing once something is typed.
    script(pieces(2, 0, "second ", ""));
    type(QStringLiteral("second question"));
    QTest::keyClick(field(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!state().isBusy() && list()->count() == 4, 15000);
    // Cleared so that the check proves the shortcut wrote to the clipboard.
    QApplication::clipboard()->clear();
    // Ctrl+Shift+C copies the last reply.
    QTest::keyClick(field(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("second 0second 1"));
    QTest::keyClick(field(), Qt::Key_Up);
    EXPECT_EQ(field()->toPlainText(), QStringLiteral("second question"));
    // The cursor of the recalled question is at its end.
    EXPECT_EQ(field()->textCursor().position(), int(field()->toPlainText().size()));
    // A second Up, with text now in the composer, changes nothing.
    QTest::keyClick(field(), Qt::Key_Up);
    EXPECT_EQ(field()->toPlainText(), QStringLiteral("second question"));
    // The composer writes in the messages' text size.
    EXPECT_EQ(field()->font().pixelSize(),
              list()->itemAt(1)->findChild<MarkdownWidget *>()->document()->defaultFont().pixelSize());

    // Deleting at index 0 removes the first question with its reply, taking the list from 4 to 2;
    // doing it again leaves the chat empty.
    emit list()->deleteRequested(0);
    QTRY_COMPARE(list()->count(), 2);
    emit list()->deleteRequested(0);
    QTRY_COMPARE(child<QStackedWidget>("messageArea")->currentWidget()->objectName(),
                 QStringLiteral("conversationEmpty"));
}

TEST_F(AIChatPageTest, TheCustomModelEntryAsksForTheModelsPageAndKeepsTheSelection)
{
    open();
    auto *picker = child<QComboBox>("modelPicker");
    const QString before = state().selectedModel()->id();
    QSignalSpy spy(m_page.get(), &AIChatPage::settingsDialogRequested);
    // Setting the index and emitting activated together reproduce a user's choice; activated is
    // the signal the page reacts to.
    picker->setCurrentIndex(picker->count() - 1);
    emit picker->activated(picker->count() - 1);
    ASSERT_EQ(spy.size(), 1);
    // The argument 1 names the settings page to show, which the refused-model test below finds to
    // be the models page.
    EXPECT_EQ(spy.first().first().toInt(), 1);
    // The custom entry changes no selection, and the picker goes back to the model in use.
    EXPECT_EQ(state().selectedModel()->id(), before);
    EXPECT_EQ(picker->currentData().toString(), before);

    picker->setCurrentIndex(1);
    emit picker->activated(1);
    // Choosing a real model selects it.
    EXPECT_EQ(state().selectedModel()->id(), picker->itemData(1).toString());
}

// Stepping through the closed picker stops at the last model; the custom entry is reached
// only by choosing it in the open list, and the keys typed next go to the settings panel.
TEST_F(AIChatPageTest, SteppingPastTheLastModelNeverOpensTheSettings)
{
    open();
    auto *picker = child<QComboBox>("modelPicker");
    // The last entry is the custom one, so the last model sits just above it.
    const int lastModel = picker->count() - 2;
    ASSERT_GE(lastModel, 1);
    QSignalSpy spy(m_page.get(), &AIChatPage::settingsDialogRequested);
    picker->setFocus();
    // End stops on the last model, not on the custom entry.
    QTest::keyClick(picker, Qt::Key_End);
    EXPECT_EQ(picker->currentIndex(), lastModel);
    EXPECT_EQ(state().selectedModel()->id(), picker->itemData(lastModel).toString());
    QTest::keyClick(picker, Qt::Key_Down);
    QTest::keyClick(picker, Qt::Key_PageDown);
    // One notch of the wheel turned down: an angle delta of -120.
    QWheelEvent wheel(QPointF(5, 5), picker->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(picker, &wheel);
    // No key or wheel step past the last model asked for settings or moved the selection.
    EXPECT_EQ(spy.size(), 0);
    EXPECT_EQ(picker->currentIndex(), lastModel);
    EXPECT_EQ(state().selectedModel()->id(), picker->itemData(lastModel).toString());
    // openOver finds no settings panel over the page.
    EXPECT_EQ(SettingsDialog::openOver(m_page.get()), nullptr);
    // Up still steps, to the model before the last.
    QTest::keyClick(picker, Qt::Key_Up);
    EXPECT_EQ(state().selectedModel()->id(), picker->itemData(lastModel - 1).toString());

    picker->showPopup();
    QAbstractItemView *popup = picker->view();
    QTRY_VERIFY(popup->isVisible());
    // In the open list, the custom entry can be made current and chosen with Return.
    popup->setCurrentIndex(popup->model()->index(picker->count() - 1, 0));
    QTest::keyClick(popup, Qt::Key_Return);
    EXPECT_EQ(spy.size(), 1);
    SettingsDialog *settings = SettingsDialog::openOver(m_page.get());
    ASSERT_NE(settings, nullptr);
    // With the panel over the page, the typed keys do not reach the composer.
    QTest::keyClicks(field(), QStringLiteral("after"));
    EXPECT_TRUE(field()->toPlainText().isEmpty());
    // The model chosen before stays selected.
    EXPECT_EQ(state().selectedModel()->id(), picker->itemData(lastModel - 1).toString());
}

TEST_F(AIChatPageTest, TheDividerStopsAt280AndWhereTheConversationWouldGoBelow600)
{
    open();
    auto *pane = child<QWidget>("chatListPane");
    auto *divider = child<QWidget>("paneDivider");
    // Press at x = 1 on the divider, then drag 400 pixels to the left.
    QTest::mousePress(divider, Qt::LeftButton, {}, QPoint(1, 100));
    QTest::mouseMove(divider, QPoint(-400, 100));
    QTest::mouseRelease(divider, Qt::LeftButton, {}, QPoint(-400, 100));
    // The pane cannot go below 280 pixels.
    EXPECT_EQ(pane->width(), 280);
    QTest::mousePress(divider, Qt::LeftButton, {}, QPoint(1, 100));
    QTest::mouseMove(divider, QPoint(2000, 100));
    QTest::mouseRelease(divider, Qt::LeftButton, {}, QPoint(2000, 100));
    // Dragging far right stops where the conversation keeps 600 of the 1400-pixel window: 1400 -
    // 44 - 2 - 600 = 754.
    EXPECT_EQ(pane->width(), 1400 - 44 - 2 - 600);
}

// Pictures of the workspace for people to look at: written to VELMORA_SCREENSHOT_DIR when it
// is set (docs/screenshots/ comes from here), checked for size either way.
TEST_F(AIChatPageTest, ScreenshotsOfAStreamingReplyAndTheItemMenu)
{
    m_db.initialize();
    m_db.createLocalNotebook(kBook);
    // Two nested folders with chats plus two chats at the top level, so the list looks full.
    const QString work = insert(QStringLiteral("Work"), QStringLiteral("0"), true, 30);
    const QString projects = insert(QStringLiteral("Projects"), work, true, 20);
    insert(QStringLiteral("Quarterly report outline"), projects, false, 10);
    insert(QStringLiteral("Release checklist for version 2.0 and the migration notes of the old storage"), projects,
           false, 9);
    insert(QStringLiteral("Meeting notes"), work, false, 8);
    insert(QStringLiteral("Trip to Lisbon"), QStringLiteral("0"), false, 40);
    insert(QStringLiteral("Recipe ideas"), QStringLiteral("0"), false, 50);
    open();
    // Both folders are expanded so their chats appear in the picture.
    for (const QString &folder : {work, projects})
        state()._toggleFolderExpansion_new(m_db.getNote(kBook, folder));
    // Selects the first note of the list before a new chat is made.
    state()._selectNote(m_db.getNote(kBook, state().notes().first().id.value_or(QString())));

    ProviderScript demo = ProviderScript::demo();
    // The demo script sped up to 5 ms per piece.
    demo.delayMs = 5;
    demo.expectedKey.clear();
    script(demo);
    // A new chat for the demo question, so the conversation starts empty.
    state()._createNewNote();
    QTRY_VERIFY(field()->isEnabled());
    type(QStringLiteral("Explain the Fourier transform with a short Python example"));
    QTest::keyClick(field(), Qt::Key_Return);
    // Waits for two messages and a reply over 400 characters long; on a timeout the message prints
    // the reply, the last request path, the busy state and the selection.
    QTRY_VERIFY_WITH_TIMEOUT(list()->count() == 2 && list()->message(1).content.size() > 400, 15000)
        << list()->count() << " messages: " << (list()->count() > 1 ? list()->message(1).content.toStdString() : "")
        << ", path " << (m_server.requests().empty() ? std::string() : m_server.requests().back().path) << ", busy "
        << state().isBusy() << ", selected " << state().selectedNote().value_or(Note()).title.toStdString();
    list()->scrollToEnd(false);
    QTest::qWait(300);

    const QImage streaming = m_page->grab().toImage();
    // The image is in device pixels: the page size times the device pixel ratio.
    EXPECT_EQ(streaming.size(), m_page->size() * m_page->devicePixelRatio());
    // Escape stops the demo reply before the menu picture is taken.
    QTest::keyClick(field(), Qt::Key_Escape);
    EXPECT_FALSE(state().isBusy());

    QMenu *menu = m_page->showNoteContextMenu(m_db.getNote(kBook, projects), m_page->mapToGlobal(QPoint(180, 150)));
    QTRY_VERIFY(menu->isVisible());
    QImage withMenu = m_page->grab().toImage();
    {
        QPainter painter(&withMenu);
        painter.drawImage(m_page->mapFromGlobal(menu->pos()), menu->grab().toImage());
    }
    menu->close();
    EXPECT_FALSE(withMenu.isNull());

    const QByteArray dir = qgetenv("VELMORA_SCREENSHOT_DIR");
    // Files are written only when the directory variable is set; the checks above run either way.
    if (!dir.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(dir));
        EXPECT_TRUE(streaming.save(QString::fromLocal8Bit(dir) + QStringLiteral("/workspace-streaming.png")));
        EXPECT_TRUE(withMenu.save(QString::fromLocal8Bit(dir) + QStringLiteral("/workspace-item-menu.png")));
    }
}

// A built-in model that cannot be reached or refuses leads to the user's own model; a
// reply that broke off after its text began does not.
TEST_F(AIChatPageTest, ARefusedBuiltInModelOffersYourOwnModel)
{
    open();
    // The default selected model goes through the relay, which the scripts below answer.
    ASSERT_TRUE(state().selectedModel() && state().selectedModel()->usesRelay());
    // The window's visible notification, or nullptr when none is shown.
    auto visibleNotification = [this]() -> Notification * {
        for (Notification *n : m_page->window()->findChildren<Notification *>()) {
            if (n->isVisible())
                return n;
        }
        return nullptr;
    };

    ProviderScript midStream = piecesOf(3, 0);
    // The reply breaks off after its text has begun.
    midStream.outcome = ProviderScript::Outcome::MidStreamError;
    script(midStream);
    type(QStringLiteral("first"));
    QTest::keyClick(field(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!state().isBusy(), 15000);
    // Lets any queued notification appear before checking that none did.
    QCoreApplication::processEvents();
    EXPECT_EQ(visibleNotification(), nullptr);

    ProviderScript refused = piecesOf(3, 0);
    // The request is refused before any text arrives, with HTTP 503.
    refused.outcome = ProviderScript::Outcome::PreStreamError;
    refused.errorStatus = 503;
    script(refused);
    type(QStringLiteral("second"));
    QTest::keyClick(field(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(visibleNotification() != nullptr, 15000);
    Notification *notice = visibleNotification();
    // The message names the failure and the status the server answered.
    EXPECT_TRUE(notice->message().startsWith(QStringLiteral("The built-in model could not be reached. The server "
                                                            "answered HTTP 503.")))
        << notice->message().toStdString();
    auto *action = notice->findChild<QPushButton *>(QStringLiteral("notificationAction"));
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), QStringLiteral("Use your own model…"));
    QSignalSpy spy(m_page.get(), &AIChatPage::settingsDialogRequested);
    // The action asks for settings page 1, which opens the models page with its dialog in add
    // mode.
    QTest::mouseClick(action, Qt::LeftButton);
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy.first().first().toInt(), 1);
    auto *settings = m_page->window()->findChild<SettingsDialog *>();
    ASSERT_NE(settings, nullptr);
    auto *models = qobject_cast<AIModelsPage *>(settings->currentPage());
    ASSERT_NE(models, nullptr);
    ASSERT_NE(models->modelDialog(), nullptr);
    EXPECT_EQ(models->modelDialog()->mode(), ModelCatalog::DialogMode::add);
    // The dialog and the panel are closed so nothing stays open after the test.
    models->modelDialog()->reject();
    settings->close();
}

// The last reply offers regenerate (and only it does); the button and Ctrl+R show a new reply
// in its place, a stop keeps the previous one and hands nothing back to the composer.
TEST_F(AIChatPageTest, RegenerateShowsANewReplyAndAStopKeepsThePreviousOne)
{
    open();
    type(QStringLiteral("Name a colour"));
    QTest::keyClick(field(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!state().isBusy() && list()->count() == 2 && list()->itemAt(1), 15000);
    // The chat id and title are kept to check that regenerating stores into this chat and renames
    // nothing.
    const QString chatId = state().selectedChat()->id.value_or(QString());
    const QString title = child<QLabel>("chatTitle")->text();
    MessageItemWidget *question = list()->itemAt(0);
    MessageItemWidget *reply = list()->itemAt(1);
    // Hovering shows each item's actions, so their visibility can be checked.
    reply->setHovered(true);
    question->setHovered(true);
    // Regenerate appears on the reply only; edit appears on the question only.
    ASSERT_TRUE(reply->regenerateButton()->isVisible());
    EXPECT_FALSE(reply->editButton()->isVisible());
    EXPECT_FALSE(question->regenerateButton()->isVisible());
    EXPECT_TRUE(question->editButton()->isVisible());
    EXPECT_EQ(reply->regenerateButton()->accessibleName(), QStringLiteral("Regenerate reply"));

    script(pieces(2, 0, "teal ", ""));
    QTest::mouseClick(reply->regenerateButton(), Qt::LeftButton);
    // The new reply, 'teal 0teal 1', takes the shown place, and the list still has two messages.
    QTRY_VERIFY_WITH_TIMEOUT(!state().isBusy() && list()->message(1).content == QStringLiteral("teal 0teal 1"), 15000);
    EXPECT_EQ(list()->count(), 2);
    // The new reply is stored in the chat's message list.
    EXPECT_TRUE(storedMessages(m_db, chatId).contains(QStringLiteral("\"content\":\"teal 0teal 1\"")));
    // The earlier reply stays as version 1 of 2.
    EXPECT_EQ(list()->message(1).versionCount, 2);
    EXPECT_EQ(list()->message(1).versionShown, 2);

    // Ctrl+R, then a stop while it streams: the previous reply stays, stored as it was.
    const QString before = storedMessages(m_db, chatId);
    script(piecesOf(60, 80));
    // Ctrl+R in the composer regenerates the last reply.
    field()->setFocus();
    QTest::keyClick(field(), Qt::Key_R, Qt::ControlModifier);
    QTRY_VERIFY(state().isBusy());
    // Waits until the new reply's first piece is shown, so the stop lands mid-stream.
    QTRY_VERIFY_WITH_TIMEOUT(list()->message(1).content.startsWith(QStringLiteral("**p0**")), 15000);
    QTest::keyClick(field(), Qt::Key_Escape);
    EXPECT_FALSE(state().isBusy());
    // Stopping puts the previous reply back.
    QTRY_COMPARE(list()->message(1).content, QStringLiteral("teal 0teal 1"));
    EXPECT_EQ(list()->count(), 2);
    // The stored list is identical to what it was before the regenerate.
    EXPECT_EQ(storedMessages(m_db, chatId), before);
    EXPECT_TRUE(field()->toPlainText().isEmpty()) << "the question stays in the chat";
    EXPECT_EQ(child<QLabel>("chatTitle")->text(), title);
}

// A question opens in place as an editor. Cancel changes nothing; saving sends the new text as
// a new version of the question, the earlier one keeping the messages that followed it.
TEST_F(AIChatPageTest, EditAndResendKeepsTheEarlierQuestionAsAVersion)
{
    open();
    for (const QString &q : {QStringLiteral("first"), QStringLiteral("second")}) {
        type(q);
        QTest::keyClick(field(), Qt::Key_Return);
        // 2 messages after the first question, 4 after the second.
        QTRY_VERIFY_WITH_TIMEOUT(!state().isBusy() && list()->count() == (q == QLatin1String("first") ? 2 : 4), 15000);
    }
    const QString chatId = state().selectedChat()->id.value_or(QString());
    // The stored list is kept to prove that Cancel and Escape store nothing.
    const QString stored = storedMessages(m_db, chatId);
    QTRY_VERIFY(list()->itemAt(0));
    MessageItemWidget *item = list()->itemAt(0);
    item->setHovered(true);
    // The edit button turns the message into an editor in place of its body, filled with its text.
    QTest::mouseClick(item->editButton(), Qt::LeftButton);
    ASSERT_TRUE(item->isEditing());
    EXPECT_TRUE(item->editor()->isVisible());
    EXPECT_FALSE(item->body()->isVisible());
    EXPECT_EQ(item->editor()->toPlainText(), QStringLiteral("first"));
    EXPECT_FALSE(item->editor()->accessibleName().isEmpty());
    // Text typed here is discarded by Cancel.
    QTest::keyClicks(item->editor(), QStringLiteral(" draft"));
    QTest::mouseClick(item->cancelEditButton(), Qt::LeftButton);
    EXPECT_FALSE(item->isEditing());
    EXPECT_TRUE(item->body()->isVisible());
    EXPECT_EQ(list()->count(), 4);
    EXPECT_EQ(storedMessages(m_db, chatId), stored);

    // Escape in the editor closes it unchanged, like Cancel.
    QTest::mouseClick(item->editButton(), Qt::LeftButton);
    QTest::keyClick(item->editor(), Qt::Key_Escape);
    EXPECT_FALSE(item->isEditing());

    // Looks the item up again each time, since saving may rebuild the list; hovering shows the
    // edit button.
    auto saveEdit = [&](const QString &text) {
        MessageItemWidget *target = list()->itemAt(0);
        target->setHovered(true);
        QTest::mouseClick(target->editButton(), Qt::LeftButton);
        target->editor()->setPlainText(text);
        QTest::mouseClick(target->saveEditButton(), Qt::LeftButton);
    };
    // pieces(1, 0, 'fresh', '') makes the reply 'fresh0'.
    script(pieces(1, 0, "fresh", ""));
    saveEdit(QStringLiteral("first, edited"));
    // Two messages remain, the edited question and its new reply; what followed the old question
    // is kept only in its earlier version.
    QTRY_VERIFY_WITH_TIMEOUT(
        !state().isBusy() && list()->count() == 2 && list()->message(1).content == QStringLiteral("fresh0"), 15000);
    EXPECT_EQ(m_page->findChild<QMessageBox *>(QStringLiteral("editConfirm")), nullptr) << "nothing is lost: no asking";
    EXPECT_EQ(list()->message(0).content, QStringLiteral("first, edited"));
    // The edited question is shown as version 2 of 2.
    EXPECT_EQ(list()->message(0).versionCount, 2);
    EXPECT_EQ(list()->message(0).versionShown, 2);
    const QString after = storedMessages(m_db, chatId);
    // The stored list opens with the edited question as a user message.
    EXPECT_TRUE(after.startsWith(QStringLiteral("[{\"role\":\"user\",\"content\":\"first, edited\"")))
        << after.toStdString();
    EXPECT_TRUE(after.contains(QStringLiteral("\"content\":\"second\""))) << "kept in the earlier version";

    // A question nothing follows is sent again without asking.
    const QString lonely = insert(QStringLiteral("Lonely"));
    // A chat whose only message is a user question.
    m_db.saveConversation(kBook, lonely, QString(), QStringLiteral(R"([{"role":"user","content":"alone"}])"));
    state()._selectNote(m_db.getNote(kBook, lonely));
    QTRY_VERIFY(list()->count() == 1 && list()->itemAt(0));
    saveEdit(QStringLiteral("alone, again"));
    QTRY_VERIFY_WITH_TIMEOUT(!state().isBusy() && list()->count() == 2, 15000);
    EXPECT_EQ(m_page->findChild<QMessageBox *>(QStringLiteral("editConfirm")), nullptr);
    EXPECT_EQ(list()->message(0).content, QStringLiteral("alone, again"));
}

// Export… writes through the file dialog's answer (the format from the chosen filter or the
// name's extension), a folder as a folder of files; Import… adds our JSON as a new chat in the
// folder and refuses anything else with a message, changing nothing.
TEST_F(AIChatPageTest, ExportAndImportGoThroughTheFileDialogs)
{
    m_db.initialize();
    m_db.createLocalNotebook(kBook);
    const QString folder = insert(QStringLiteral("Maths"), QStringLiteral("0"), true, 10);
    const QString chat = insert(QStringLiteral("Circles: area?"), folder, false, 5);
    // A stored list with an image reference, a math span and a code block, which the JSON export
    // must write back byte for byte.
    const QString stored =
        QStringLiteral(R"([{"role":"user","content":"Area?","timestamp":1,"images":["ab.png"]},)"
                       R"({"role":"assistant","content":"It is $\\pi r^2$.\n\n```c\nint x = 1;\n```","timestamp":2}])");
    m_db.saveConversation(kBook, chat, QStringLiteral("m"), stored);
    open();
    QTemporaryDir dir;
    QString answer;
    QString filter;
    QString askedPath;
    // The dialogs are replaced by functions. save records the suggested path, checks the filter is
    // offered, reports it as chosen and returns answer; open returns answer. An empty answer acts
    // as a cancelled dialog.
    AIChatPage::FileDialogs dialogs;
    dialogs.save = [&](QWidget *, const QString &, const QString &path, const QString &filters, QString *chosen) {
        askedPath = path;
        EXPECT_TRUE(filters.contains(filter)) << filters.toStdString();
        *chosen = filter;
        return answer;
    };
    dialogs.open = [&](QWidget *, const QString &, const QString &) { return answer; };
    m_page->setFileDialogs(dialogs);
    // exportFinished carries an error text that is empty on success; its count tells how many
    // exports ended.
    QSignalSpy finished(m_page.get(), &AIChatPage::exportFinished);

    // The menu's Export… of the chat, as a web page: the extension comes from the filter.
    const Note chatNote = m_db.getNote(kBook, chat);
    QMenu *menu = m_page->showNoteContextMenu(chatNote, m_page->mapToGlobal(QPoint(100, 100)));
    // No extension, so the chosen Web page filter supplies .html.
    answer = dir.filePath(QStringLiteral("page"));
    filter = QStringLiteral("Web page (*.html)");
    menu->findChild<QAction *>(QStringLiteral("exportAction"))->trigger();
    menu->close();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    EXPECT_EQ(finished.at(0).at(0).toString(), QString());
    // The suggested name comes from the title with ':' and '?' turned into '_': 'Circles: area?'
    // gives 'Circles_ area_.md'.
    EXPECT_TRUE(askedPath.endsWith(QStringLiteral("/Circles_ area_.md"))) << askedPath.toStdString();
    QFile page(dir.filePath(QStringLiteral("page.html")));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QByteArray html = page.readAll();
    // The web page holds no script element and does hold SVG.
    EXPECT_FALSE(html.contains("<script"));
    EXPECT_TRUE(html.contains("<svg"));

    // The title bar's button, as JSON by the name's extension whatever the filter.
    state()._selectNote(chatNote);
    QTRY_VERIFY(child<QToolButton>("exportChatButton")->isVisible());
    // The .json extension decides the format even with the Markdown filter chosen.
    answer = dir.filePath(QStringLiteral("chat.json"));
    filter = QStringLiteral("Markdown (*.md)");
    QTest::mouseClick(child<QToolButton>("exportChatButton"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 30000);
    QFile json(answer);
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    // The JSON export is the stored list, byte for byte.
    EXPECT_EQ(json.readAll(), stored.toUtf8());

    // A folder becomes a folder of files named from the titles.
    answer = dir.filePath(QStringLiteral("All maths"));
    filter = QStringLiteral("Markdown (*.md)");
    // A folder goes to a directory named by the answer, with one file per chat named from its
    // title.
    m_page->exportItem(m_db.getNote(kBook, folder));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 3, 30000);
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("All maths/Circles_ area_.md"))));

    // A target that cannot be written: a clear message naming it.
    answer = dir.filePath(QStringLiteral("chat.json/inside.md"));
    m_page->exportItem(chatNote);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 4, 30000);
    EXPECT_TRUE(finished.at(3).at(0).toString().startsWith(QStringLiteral("Could not write ")));
    Notification *notice = nullptr;
    QTRY_VERIFY((notice = m_page->window()->findChild<Notification *>()) && notice->isVisible());
    // The failure is shown with the same text that exportFinished reported.
    EXPECT_EQ(notice->message(), finished.at(3).at(0).toString());

    // Import of our JSON into the folder: a new chat holding the list byte for byte, selected.
    const auto folderNote = m_db.getNote(kBook, folder);
    answer = dir.filePath(QStringLiteral("chat.json"));
    // Import reads the file chosen through the open dialog.
    m_page->importInto(folderNote);
    const auto children = m_db.getTree(kBook, folder, DatabaseService::orderingClauses().first());
    // The folder now holds the original chat and the imported one.
    ASSERT_EQ(children.size(), 2);
    ASSERT_TRUE(state().selectedChat());
    // The new chat is selected and titled after the file name without its extension.
    EXPECT_EQ(state().selectedChat()->title, QStringLiteral("chat"));
    EXPECT_EQ(state().selectedChat()->parentId, folder);
    EXPECT_EQ(storedMessages(m_db, *state().selectedChat()->id), stored);

    // A damaged file is refused with a message; nothing is added.
    QFile cut(dir.filePath(QStringLiteral("cut.json")));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    // Only the first 40 bytes are written, so the JSON is cut off mid-list.
    cut.write(stored.toUtf8().left(40));
    cut.close();
    answer = cut.fileName();
    m_page->importInto(folderNote);
    QTRY_VERIFY((notice = m_page->window()->findChild<Notification *>()) &&
                notice->message() == QStringLiteral("The file is damaged or incomplete; nothing was imported."));
    // Still two children, so nothing was added.
    EXPECT_EQ(m_db.getTree(kBook, folder, DatabaseService::orderingClauses().first()).size(), 2);

    // Cancelled dialogs do nothing.
    answer.clear();
    m_page->importInto(folderNote);
    m_page->exportItem(chatNote);
    // A short wait gives anything queued time to run before the counts are checked.
    QTest::qWait(50);
    EXPECT_EQ(finished.size(), 4);
    EXPECT_EQ(m_db.getTree(kBook, folder, DatabaseService::orderingClauses().first()).size(), 2);
}

TEST_F(AIChatPageTest, ScreenshotsOfTheRegenerateActionAndTheQuestionEditor)
{
    open();
    ProviderScript demo = ProviderScript::demo();
    demo.expectedKey.clear();
    script(demo);
    type(QStringLiteral("Explain the Fourier transform with a short Python example"));
    QTest::keyClick(field(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!state().isBusy() && list()->count() == 2, 15000);
    // The view is scrolled to the end before the reply item is hovered.
    list()->scrollToEnd(false);
    QTRY_VERIFY(list()->itemAt(1));
    list()->itemAt(1)->setHovered(true);
    QTRY_VERIFY(list()->itemAt(1)->regenerateButton()->isVisible());
    QTest::qWait(300);
    const QImage regenerate = m_page->grab().toImage();
    EXPECT_FALSE(regenerate.isNull());
    list()->itemAt(1)->setHovered(false);

    QTRY_VERIFY(list()->itemAt(0));
    // Scrolled to the end and then to the top, where the question item sits.
    list()->scrollToEnd(false);
    list()->verticalScrollBar()->setValue(0);
    list()->itemAt(0)->setHovered(true);
    // Opens the question's editor for the second picture.
    QTest::mouseClick(list()->itemAt(0)->editButton(), Qt::LeftButton);
    QTRY_VERIFY(list()->itemAt(0)->editor()->isVisible());
    QTest::qWait(300);
    const QImage editor = m_page->grab().toImage();
    EXPECT_FALSE(editor.isNull());

    const QByteArray dir = qgetenv("VELMORA_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(dir));
        EXPECT_TRUE(regenerate.save(QString::fromLocal8Bit(dir) + QStringLiteral("/regenerate-action.png")));
        EXPECT_TRUE(editor.save(QString::fromLocal8Bit(dir) + QStringLiteral("/edit-question.png")));
    }
}

// "role:content" of each message of a stored list, as a reader that knows only the plain
// list sees it.
static QStringList plainStoredList(const QString &stored)
{
    QStringList out;
    // Text that is not a JSON array yields an empty array, so the result is an empty list.
    for (const QJsonValue &message : QJsonDocument::fromJson(stored.toUtf8()).array())
        out << message[QStringLiteral("role")].toString() + QLatin1Char(':') +
                   message[QStringLiteral("content")].toString();
    return out;
}

// A reply with three versions, the first with a follow-up exchange of its own.
static const char *const kVersionedChat =
    R"([{"role":"user","content":"Name a colour"},{"role":"assistant","content":"Green","versions":{"shown":2,)"
    R"("others":[[{"role":"assistant","content":"Red"},{"role":"user","content":"Why red?"},)"
    R"({"role":"assistant","content":"It is warm."}],[{"role":"assistant","content":"Blue"}]]}}])";

// "◀ 2/3 ▶" on a message with versions: the arrows, and Alt+Left/Alt+Right while the message
// has the focus, show another version with what followed it, and each switch is stored as
// the plain list.
TEST_F(AIChatPageTest, TheVersionSwitcherWorksByMouseAndKeyboard)
{
    ThemeController theme;
    ThemeController::registerInstance(&theme);
    // The same scope guard as in the scheme-switch test: it unregisters the controller on every
    // exit.
    const std::unique_ptr<ThemeController, void (*)(ThemeController *)> unregister(
        &theme, [](ThemeController *) { ThemeController::registerInstance(nullptr); });
    m_db.initialize();
    m_db.createLocalNotebook(kBook);
    const QString chatId = insert(QStringLiteral("Versions"));
    // The stored list shows the reply 'Green' as version 2, with two others stored beside it:
    // 'Red' with a follow-up, and 'Blue'.
    m_db.saveConversation(kBook, chatId, QString(), QString::fromUtf8(kVersionedChat));
    open();
    state()._selectNote(m_db.getNote(kBook, chatId));
    QTRY_VERIFY(list()->count() == 2 && list()->itemAt(1) && list()->itemAt(1)->versionSwitcher());
    VersionSwitcher *switcher = list()->itemAt(1)->versionSwitcher();
    QTRY_VERIFY(switcher->isVisible());
    // 2/3 means the shown version is the second of three.
    EXPECT_EQ(switcher->label()->text(), QStringLiteral("2/3"));
    EXPECT_EQ(switcher->accessibleName(), QStringLiteral("Version 2 of 3"));
    EXPECT_EQ(switcher->previousButton()->accessibleName(), QStringLiteral("Previous version"));
    EXPECT_EQ(switcher->nextButton()->accessibleName(), QStringLiteral("Next version"));
    EXPECT_EQ(list()->itemAt(0)->versionSwitcher(), nullptr) << "no switcher without versions";

    list()->itemAt(1)->setHovered(true);
    QTest::qWait(300);
    // A light-mode picture, taken with the switcher visible on hover.
    const QImage light = m_page->grab().toImage();

    QTest::mouseClick(switcher->previousButton(), Qt::LeftButton);
    // Version 1 brings its follow-up along, making 4 messages.
    QTRY_COMPARE(list()->count(), 4);
    EXPECT_EQ(list()->message(1).content, QStringLiteral("Red"));
    EXPECT_EQ(list()->message(3).content, QStringLiteral("It is warm."));
    // The stored list is rewritten as the plain messages of the version now shown.
    EXPECT_EQ(plainStoredList(storedMessages(m_db, chatId)),
              (QStringList{"user:Name a colour", "assistant:Red", "user:Why red?", "assistant:It is warm."}));
    QTRY_VERIFY(list()->itemAt(1) && list()->itemAt(1)->versionSwitcher());
    EXPECT_EQ(list()->itemAt(1)->versionSwitcher()->label()->text(), QStringLiteral("1/3"));
    // At 1/3 there is no earlier version to go to.
    EXPECT_FALSE(list()->itemAt(1)->versionSwitcher()->previousButton()->isEnabled());

    // The keys on the focused message: to 2/3, to 3/3, past the end nothing, back to 2/3.
    auto pressOnReply = [&](Qt::Key key) {
        QTRY_VERIFY(list()->itemAt(1));
        MarkdownWidget *body = list()->itemAt(1)->body();
        body->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(body, key, Qt::AltModifier);
    };
    pressOnReply(Qt::Key_Right);
    // Back to version 2, which has no follow-up, so 2 messages.
    QTRY_COMPARE(list()->count(), 2);
    QTRY_COMPARE(list()->message(1).content, QStringLiteral("Green"));
    pressOnReply(Qt::Key_Right);
    QTRY_COMPARE(list()->message(1).content, QStringLiteral("Blue"));
    EXPECT_EQ(plainStoredList(storedMessages(m_db, chatId)), (QStringList{"user:Name a colour", "assistant:Blue"}));
    const QString atEnd = storedMessages(m_db, chatId);
    // Past 3/3 nothing changes, either in the list or in storage.
    pressOnReply(Qt::Key_Right);
    EXPECT_EQ(list()->message(1).versionShown, 3);
    EXPECT_EQ(storedMessages(m_db, chatId), atEnd);
    pressOnReply(Qt::Key_Left);
    QTRY_COMPARE(list()->message(1).content, QStringLiteral("Green"));
    EXPECT_EQ(list()->message(1).versionShown, 2);

    // A dark-mode picture of the same state, after which the mode goes back to light.
    theme.setDark(true);
    QTRY_VERIFY(list()->itemAt(1));
    list()->itemAt(1)->setHovered(true);
    QTest::qWait(300);
    const QImage dark = m_page->grab().toImage();
    theme.setDark(false);
    EXPECT_FALSE(light.isNull());
    EXPECT_FALSE(dark.isNull());
    if (const QByteArray dir = qgetenv("VELMORA_SCREENSHOT_DIR"); !dir.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(dir));
        EXPECT_TRUE(light.save(QString::fromLocal8Bit(dir) + QStringLiteral("/message-versions.png")));
        EXPECT_TRUE(dark.save(QString::fromLocal8Bit(dir) + QStringLiteral("/message-versions-dark.png")));
    }
}

// Deleting a message with versions asks first (Cancel is the default) and then takes only
// the shown version; "Fork from here" makes a new chat beside it, selected, and leaves the
// original as it was.
TEST_F(AIChatPageTest, DeletingAVersionAsksAndForkMakesASelectedCopy)
{
    m_db.initialize();
    m_db.createLocalNotebook(kBook);
    const QString folder = insert(QStringLiteral("Folder"), QStringLiteral("0"), true);
    const QString chatId = insert(QStringLiteral("Colours"), folder);
    m_db.saveConversation(kBook, chatId, QString(), QString::fromUtf8(kVersionedChat));
    open();
    state()._selectNote(m_db.getNote(kBook, chatId));
    QTRY_VERIFY(list()->count() == 2 && list()->itemAt(1));

    MessageItemWidget *reply = list()->itemAt(1);
    reply->setHovered(true);
    QTest::mouseClick(reply->deleteButton(), Qt::LeftButton);
    QMessageBox *box = nullptr;
    QTRY_VERIFY((box = m_page->findChild<QMessageBox *>(QStringLiteral("deleteVersionConfirm"))) != nullptr);
    // Cancel is the default button, so the Return below cancels.
    EXPECT_EQ(box->defaultButton(), box->findChild<QPushButton *>(QStringLiteral("deleteVersionCancel")));
    QTest::keyClick(box, Qt::Key_Return);
    QTRY_VERIFY(!m_page->findChild<QMessageBox *>(QStringLiteral("deleteVersionConfirm")));
    // Cancelled, so the stored list is untouched.
    EXPECT_EQ(storedMessages(m_db, chatId), QString::fromUtf8(kVersionedChat));

    QTRY_VERIFY(list()->itemAt(1));
    list()->itemAt(1)->setHovered(true);
    QTest::mouseClick(list()->itemAt(1)->deleteButton(), Qt::LeftButton);
    QTRY_VERIFY((box = m_page->findChild<QMessageBox *>(QStringLiteral("deleteVersionConfirm"))) != nullptr);
    // Confirming removes only the shown version.
    QTest::mouseClick(box->findChild<QPushButton *>(QStringLiteral("deleteVersionYes")), Qt::LeftButton);
    // Version 2 (Green) is gone; version 1 with its follow-up is shown, Blue kept as 2/2.
    QTRY_COMPARE(list()->count(), 4);
    EXPECT_EQ(list()->message(1).content, QStringLiteral("Red"));
    EXPECT_EQ(list()->message(1).versionCount, 2);
    // Green is gone from storage and Blue is kept.
    const QString afterDelete = storedMessages(m_db, chatId);
    EXPECT_FALSE(afterDelete.contains(QStringLiteral("Green")));
    EXPECT_TRUE(afterDelete.contains(QStringLiteral("Blue")));

    QTRY_VERIFY(list()->itemAt(2));
    list()->itemAt(2)->setHovered(true);
    ASSERT_TRUE(list()->itemAt(2)->moreButton()->isVisible());
    EXPECT_EQ(list()->itemAt(2)->moreButton()->accessibleName(), QStringLiteral("More actions"));
    // The menu of message 2, the question 'Why red?', built and shown from code.
    QMenu *menu = m_page->showMessageMenu(2, m_page->mapToGlobal(QPoint(600, 300)));
    ASSERT_NE(menu, nullptr);
    QTRY_VERIFY(menu->isVisible());
    EXPECT_EQ(menu->findChild<QMenu *>(QStringLiteral("regenerateWithMenu")), nullptr) << "only on the last reply";
    auto *fork = menu->findChild<QAction *>(QStringLiteral("forkAction"));
    ASSERT_NE(fork, nullptr);
    EXPECT_EQ(fork->text(), QStringLiteral("Fork from here"));
    fork->trigger();
    menu->close();
    // The fork is titled after the chat with ' (fork)' added, and it is selected.
    QTRY_COMPARE(state().selectedChat().value_or(Note()).title, QStringLiteral("Colours (fork)"));
    const Note forked = *state().selectedChat();
    // It is made beside the original, in the same folder, with a new id.
    EXPECT_EQ(forked.parentId, folder);
    EXPECT_NE(forked.id, chatId);
    // The fork holds the messages up to and including message 2.
    EXPECT_EQ(plainStoredList(storedMessages(m_db, forked.id.value_or(QString()))),
              (QStringList{"user:Name a colour", "assistant:Red", "user:Why red?"}));
    // The fork stores no versions.
    EXPECT_FALSE(storedMessages(m_db, forked.id.value_or(QString())).contains(QStringLiteral("versions")));
    // The original chat is as it was after the delete.
    EXPECT_EQ(storedMessages(m_db, chatId), afterDelete);
}
