// The user profile page driven through its widgets against the stand-in account backend.
#include "AccountGuiFixture.h"

#include "core/account/UserProfileState.h"
#include "gui/account/LoginDialog.h"
#include "gui/account/UserProfilePage.h"
#include "gui/settings/SettingsDialog.h"

#include <QCloseEvent>
#include <QDialog>
#include <QPushButton>

class UserProfilePageTest : public AccountGuiFixture
{
protected:
    // The page is deleted when closed, and m_page is a QPointer, so it turns null once TearDown
    // closes the window.
    UserProfilePage *showPage()
    {
        m_page = new UserProfilePage;
        m_page->setAttribute(Qt::WA_DeleteOnClose);
        m_page->resize(720, 640);
        m_page->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_page));
        return m_page;
    }

    // Clicks an action tile as a user does.
    void clickTile(const char *name)
    {
        // Tiles are plain widgets, so a mouse press at the centre is used instead of click(), and
        // no enabled check is made.
        QWidget *tile = child<QWidget>(m_page, name);
        ASSERT_TRUE(tile) << name;
        QTest::mouseClick(tile, Qt::LeftButton, {}, tile->rect().center());
    }

    // Passes once no visible progress dialog remains under the page; a hidden one that is not yet
    // deleted also counts as gone.
    void waitForProgressToClose() { QTRY_VERIFY(child<QDialog>(m_page, "progressDialog") == nullptr); }

    // Guarded so that it turns null when the page is deleted rather than dangling.
    QPointer<UserProfilePage> m_page;
};

TEST_F(UserProfilePageTest, SignedOutShowsThePanelWithoutAccountActionsAndSigningInUpdatesIt)
{
    showPage();
    EXPECT_EQ(labelText(m_page, "userEmail"), tr("settings.userpage.not_logged_in"));
    EXPECT_TRUE(child<QPushButton>(m_page, "signInRegisterButton"));
    EXPECT_FALSE(child<QWidget>(m_page, "deleteAccountTile"));
    EXPECT_FALSE(child<QWidget>(m_page, "accountOperationsHeader"));
    // While signed out, these tiles open nothing. The search below includes hidden widgets, so no
    // form dialog was even created.
    clickTile("changePasswordTile");
    clickTile("changeEmailTile");
    EXPECT_TRUE(m_page->findChildren<FormDialog *>().isEmpty());

    click(m_page, "signInRegisterButton");
    LoginDialog *login = nullptr;
    // The login dialog opens after the click, so the test waits for it under the page.
    QTRY_VERIFY((login = child<LoginDialog>(m_page, "loginDialog")) != nullptr);
    type(login, "emailInput", kEmail);
    type(login, "passwordInput", kPassword);
    click(login, "submitButton");
    // The page updates on its own after sign-in, with no redraw call.
    QTRY_COMPARE(labelText(m_page, "userEmail"), kEmail);
    EXPECT_TRUE(child<QPushButton>(m_page, "logoutButton"));
    EXPECT_TRUE(child<QWidget>(m_page, "deleteAccountTile"));
}

TEST_F(UserProfilePageTest, SignOutAsksFirstAndCancellingKeepsTheUserSignedIn)
{
    signIn();
    showPage();
    click(m_page, "logoutButton");
    FormDialog *confirm = openDialog(m_page, "signOutDialog");
    ASSERT_TRUE(confirm);
    // Cancelling the confirmation sends nothing, and the user stays signed in.
    confirm->cancelButton()->click();
    EXPECT_TRUE(auth().isAuthenticated());

    click(m_page, "logoutButton");
    openDialog(m_page, "signOutDialog")->confirmButton()->click();
    QTRY_COMPARE(labelText(m_page, "userEmail"), tr("settings.userpage.not_logged_in"));
    EXPECT_FALSE(auth().isAuthenticated());
}

TEST_F(UserProfilePageTest, ChangePasswordValidatesThenReportsTheOutcome)
{
    signIn();
    showPage();
    clickTile("changePasswordTile");
    FormDialog *dialog = openDialog(m_page, "changePasswordDialog");
    ASSERT_TRUE(dialog);
    struct Case
    {
        QString current, next, confirm;
        const char *field;
        QString message;
    };
    // Each row trips exactly one check on the named field. For example, "abcde" (5 characters) is
    // too short, while "abcdef" (6) passes the length check and only the mismatch is reported.
    const Case cases[] = {
        {"", "abcdef", "abcdef", "currentPasswordMessage", tr("settings.userpage.password_required")},
        {"x", "abcde", "abcde", "newPasswordMessage", tr("settings.userpage.password_too_short")},
        {"x", "abcdef", "abcdeg", "confirmPasswordMessage", tr("settings.userpage.passwords_do_not_match")},
        {"x", "abcdef", "", "confirmPasswordMessage", tr("settings.userpage.password_required")},
    };
    for (const Case &c : cases) {
        type(dialog, "currentPassword", c.current);
        type(dialog, "newPassword", c.next);
        type(dialog, "confirmPassword", c.confirm);
        dialog->confirmButton()->click();
        // A validation failure keeps the dialog open, so the same dialog is reused for the next
        // row.
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(labelText(dialog, c.field), c.message) << c.field;
    }
    // No row passed validation, so no user-update request was sent.
    EXPECT_TRUE(requestsTo("/auth/v1/user").empty());

    // Wrong current password: the service's text.
    type(dialog, "currentPassword", QStringLiteral("wrong-pass"));
    type(dialog, "newPassword", QStringLiteral("n3w-pass"));
    type(dialog, "confirmPassword", QStringLiteral("n3w-pass"));
    dialog->confirmButton()->click();
    // A failed change shows the service's text after a fixed prefix, in a notification on the
    // page.
    QTRY_VERIFY(
        notifications(m_page).contains(QStringLiteral("Failed to update password: Current password is incorrect")));
    // The progress dialog must be gone before the tile is clicked again.
    waitForProgressToClose();

    clickTile("changePasswordTile");
    dialog = openDialog(m_page, "changePasswordDialog");
    type(dialog, "currentPassword", kPassword);
    type(dialog, "newPassword", QStringLiteral("n3w-pass"));
    type(dialog, "confirmPassword", QStringLiteral("n3w-pass"));
    dialog->confirmButton()->click();
    QTRY_VERIFY(notifications(m_page).contains(tr("settings.userpage.password_updated")));
    waitForProgressToClose();
    // The stored password changed to the new one.
    EXPECT_EQ(backend().passwordOf(kEmail.toStdString()), "n3w-pass");
}

TEST_F(UserProfilePageTest, ChangeEmailChecksThePatternAndReportsAWrongPassword)
{
    struct Case
    {
        const char *email;
        bool valid;
    };
    // The accepted rows contain dots, a hyphen, an underscore and a multi-level domain. The
    // rejected rows contain a plus sign, a long top-level domain, no dot in the domain, or a
    // non-ASCII character.
    const Case patterns[] = {{"first.last-x@mail.example.co", true},
                             {"a_b@x.y.z.org", true},
                             {"a+b@example.com", false},
                             {"a@example.travel", false},
                             {"a@example", false},
                             {"ü@example.com", false}};
    // fromUtf8 keeps the non-ASCII character as one character.
    for (const Case &c : patterns)
        EXPECT_EQ(UserProfileState::matchesEmailPattern(QString::fromUtf8(c.email)), c.valid) << c.email;

    signIn();
    showPage();
    clickTile("changeEmailTile");
    FormDialog *dialog = openDialog(m_page, "changeEmailDialog");
    ASSERT_TRUE(dialog);
    type(dialog, "currentPassword", kPassword);
    type(dialog, "newEmail", QStringLiteral("a+b@example.com"));
    dialog->confirmButton()->click();
    // A pattern failure shows under the new-address field and keeps the dialog open for the next
    // attempt.
    EXPECT_EQ(labelText(dialog, "newEmailMessage"), tr("settings.userpage.invalid_email"));

    type(dialog, "currentPassword", QStringLiteral("wrong-pass"));
    type(dialog, "newEmail", QStringLiteral("ann.new@example.com"));
    dialog->confirmButton()->click();
    // A wrong password gives a generic translated failure here, unlike the password change, which
    // shows the service's text.
    QTRY_VERIFY(notifications(m_page).contains(tr("settings.userpage.email_update_failed")));
    waitForProgressToClose();

    clickTile("changeEmailTile");
    dialog = openDialog(m_page, "changeEmailDialog");
    type(dialog, "currentPassword", kPassword);
    type(dialog, "newEmail", QStringLiteral("ann.new@example.com"));
    dialog->confirmButton()->click();
    QTRY_VERIFY(notifications(m_page).contains(tr("settings.userpage.email_updated")));
    // The backend keeps the old address until the new one is confirmed (the panel is shown
    // again once the user has been read back).
    QTRY_COMPARE(labelText(m_page, "userEmail"), kEmail);
}

TEST_F(UserProfilePageTest, DeletionConfirmsTwiceReportsAWrongPasswordAndSignsOutOnSuccess)
{
    signIn();
    showPage();
    clickTile("deleteAccountTile");
    FormDialog *first = openDialog(m_page, "deleteAccountDialog");
    ASSERT_TRUE(first);
    // The first confirmation shows the local-data notice before any password is asked for.
    EXPECT_EQ(labelText(first, "localDataNotice"), tr("settings.userpage.delete_account_local_data_notice"));
    first->confirmButton()->click();
    FormDialog *second = openDialog(m_page, "deleteAccountPasswordDialog");
    ASSERT_TRUE(second);
    second->confirmButton()->click();
    // An empty password is caught in the dialog, and the dialog stays open.
    EXPECT_EQ(labelText(second, "currentPasswordMessage"), tr("settings.userpage.password_required"));
    type(second, "currentPassword", QStringLiteral("wrong-pass"));
    second->confirmButton()->click();
    // The service's refusal text is shown verbatim, and the user stays signed in.
    QTRY_VERIFY(notifications(m_page).contains(QStringLiteral("Invalid email or password")));
    waitForProgressToClose();
    EXPECT_TRUE(auth().isAuthenticated());

    clickTile("deleteAccountTile");
    openDialog(m_page, "deleteAccountDialog")->confirmButton()->click();
    second = openDialog(m_page, "deleteAccountPasswordDialog");
    type(second, "currentPassword", kPassword);
    second->confirmButton()->click();
    QTRY_VERIFY(!auth().isAuthenticated());
    QTRY_VERIFY(notifications(m_page).contains(tr("settings.userpage.account_deleted")));
    QTRY_COMPARE(labelText(m_page, "userEmail"), tr("settings.userpage.not_logged_in"));
    // After a successful deletion, the user is gone from the backend and the page shows the
    // signed-out state.
    EXPECT_FALSE(backend().hasUser(kEmail.toStdString()));
}

// After a successful deletion every screen closes, the settings dialog over the window
// included; the window shows the notification, and the profile page opens signed out.
TEST_F(UserProfilePageTest, ASuccessfulDeletionClosesTheSettingsDialog)
{
    signIn();
    QWidget window;
    window.resize(900, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The settings dialog opens over the window on page 0, which the cast requires to be the
    // profile page; the cast yields null otherwise.
    SettingsDialog *settings = SettingsDialog::showPage(&window, 0);
    ASSERT_TRUE(settings);
    m_page = qobject_cast<UserProfilePage *>(settings->currentPage());
    ASSERT_TRUE(m_page);
    // The delete tile is only shown when signed in, so the test waits for the signed-in panel.
    QTRY_VERIFY(child<QWidget>(m_page, "deleteAccountTile"));

    clickTile("deleteAccountTile");
    // Searched from the window, which covers the settings dialog and everything opened beneath it.
    FormDialog *first = openDialog(&window, "deleteAccountDialog");
    ASSERT_TRUE(first);
    first->confirmButton()->click();
    FormDialog *second = openDialog(&window, "deleteAccountPasswordDialog");
    ASSERT_TRUE(second);
    type(second, "currentPassword", kPassword);
    second->confirmButton()->click();
    QTRY_VERIFY(!auth().isAuthenticated());
    // openOver yields null once no settings dialog is open over the window.
    QTRY_VERIFY(SettingsDialog::openOver(&window) == nullptr);
    QTRY_VERIFY(notifications(&window).contains(tr("settings.userpage.account_deleted")));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(child<QDialog>(&window, "progressDialog"), nullptr);

    // Reopening the settings dialog shows the profile page signed out.
    settings = SettingsDialog::showPage(&window, 0);
    ASSERT_TRUE(settings);
    QTRY_COMPARE(labelText(settings, "userEmail"), tr("settings.userpage.not_logged_in"));
    settings->close();
}

// While its flow runs nothing else closes the progress dialog: not a close event (the
// window's close button, Alt+F4), not close(), reject() or Escape.
TEST_F(UserProfilePageTest, ABusyProgressDialogRefusesToClose)
{
    QWidget host;
    host.show();
    // Built directly, with no WA_DeleteOnClose set, so its deletion later can only come from its
    // own finish.
    auto *progress = new ProgressDialog(QStringLiteral("Working"), &host);
    QPointer<ProgressDialog> guard(progress);
    progress->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(progress));

    // A QCloseEvent starts out accepted, so finding it not accepted shows the dialog ignored it.
    QCloseEvent event;
    QApplication::sendEvent(progress, &event);
    EXPECT_FALSE(event.isAccepted());
    // close() returns false when the close is refused.
    EXPECT_FALSE(progress->close());
    progress->reject();
    QTest::keyClick(progress, Qt::Key_Escape);
    // qWait also runs deferred deletions, so a deletion scheduled by any of the calls above would
    // have happened before the guard is checked.
    QTest::qWait(0);
    ASSERT_TRUE(guard);
    EXPECT_TRUE(progress->isVisible());

    // Once finished, the dialog is no longer busy and deletes itself, which turns the guard null.
    progress->finish();
    EXPECT_FALSE(progress->isBusy());
    QTRY_VERIFY(guard.isNull());
}
