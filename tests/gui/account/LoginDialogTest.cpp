// The sign-in dialog driven through its widgets against the stand-in account backend.
#include "AccountGuiFixture.h"

#include "core/account/AuthException.h"
#include "core/account/LoginFormState.h"
#include "gui/account/LoginDialog.h"
#include "gui/theme/ThemeController.h"

#include <QCheckBox>
#include <QGraphicsEffect>
#include <QPushButton>
#include <QSignalSpy>

class LoginDialogTest : public AccountGuiFixture
{
protected:
    // Shows the member host and opens a dialog parented to it, which is deleted on close. EXPECT
    // is used rather than ASSERT because a fatal assertion cannot return the pointer.
    LoginDialog *openLogin()
    {
        m_host.resize(900, 700);
        m_host.show();
        auto *dialog = new LoginDialog(&m_host);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
        return dialog;
    }

    // Each click toggles the mode, so toLogin must be the opposite of the current mode or the wait
    // times out.
    void switchMode(LoginDialog *dialog, bool toLogin)
    {
        click(dialog, "modeSwitchButton");
        QTRY_COMPARE(dialog->state()->loginMode, toLogin);
    }

    QWidget m_host;
};

TEST_F(LoginDialogTest, FieldValidatorsRunOnSubmitInBothModes)
{
    struct Case
    {
        QString email, password, emailMessage, passwordMessage;
    };
    // Each row gives the message expected under each field; an empty string means that field's
    // message label is absent.
    const Case cases[] = {
        {"", "", tr("auth.login.validation.email_required"), tr("auth.login.validation.password_required")},
        {"not-an-address", "123456", tr("auth.login.validation.email_invalid"), ""},
        {"a@b", "123456", tr("auth.login.validation.email_invalid"), ""},
        {kEmail, "12345", "", tr("auth.login.validation.password_length")},
    };
    LoginDialog *dialog = openLogin();
    // Runs every case in sign-in mode first, then switches once to sign-up, so both modes must
    // give the same messages.
    for (const bool loginMode : {true, false}) {
        if (!loginMode)
            switchMode(dialog, false);
        for (const Case &c : cases) {
            SCOPED_TRACE((c.email + " / " + c.password).toStdString());
            type(dialog, "emailInput", c.email);
            type(dialog, "passwordInput", c.password);
            click(dialog, "submitButton");
            // A missing label is compared as an empty string, which matches the empty expectations
            // in the table.
            EXPECT_EQ(child<QLabel>(dialog, "emailMessage") ? labelText(dialog, "emailMessage") : QString(),
                      c.emailMessage);
            EXPECT_EQ(child<QLabel>(dialog, "passwordMessage") ? labelText(dialog, "passwordMessage") : QString(),
                      c.passwordMessage);
        }
    }
    // None of the rows pass validation, so nothing may reach the backend.
    EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(LoginDialogTest, SignInPrefillsTheLastAddressAndAcceptsOnSuccess)
{
    // Stored before the dialog is built, so the address is there to be prefilled when the dialog
    // opens.
    AppSetting::setUserStringConfig(QStringLiteral("last_login_email"), kEmail);
    LoginDialog *dialog = openLogin();
    EXPECT_EQ(child<QLineEdit>(dialog, "emailInput")->text(), kEmail);
    auto *password = child<QLineEdit>(dialog, "passwordInput");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    click(dialog, "passwordVisibilityButton");
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);

    // A 6-character password passes the validator and reaches the backend.
    type(dialog, "passwordInput", QStringLiteral("wrong1"));
    click(dialog, "submitButton");
    // The backend's refusal is shown in loginError, and the submit button is enabled again so the
    // user can retry.
    QTRY_COMPARE(labelText(dialog, "loginError"), QStringLiteral("Invalid login credentials"));
    EXPECT_TRUE(child<QPushButton>(dialog, "submitButton")->isEnabled());

    QSignalSpy accepted(dialog, &QDialog::accepted);
    type(dialog, "passwordInput", kPassword);
    click(dialog, "submitButton");
    // Checked right after the click, before the event loop runs, so it sees the button disabled
    // while the request is in flight.
    EXPECT_FALSE(child<QPushButton>(dialog, "submitButton")->isEnabled()); // loading
    QTRY_COMPARE(accepted.count(), 1);
    EXPECT_TRUE(auth().isAuthenticated());
}

TEST_F(LoginDialogTest, BackendMessagesAreTranslatedCaseInsensitivelyAndSwitchingModesClearsThem)
{
    backend().addUser("new@example.com", "password1", /*confirmed=*/false);
    // The injected 400 for the token path carries an upper-case message, and the expected
    // translated text shows that matching ignores case.
    backend().addFault({"/auth/v1/token", 400, R"({"code":"x","message":"EMAIL NOT CONFIRMED yet"})"});
    LoginDialog *dialog = openLogin();
    type(dialog, "emailInput", QStringLiteral("new@example.com"));
    type(dialog, "passwordInput", QStringLiteral("password1"));
    click(dialog, "submitButton");
    QTRY_COMPARE(labelText(dialog, "loginError"), tr("auth.errors.email_not_confirmed"));

    // The account-disabled refusal is already translated.
    backend().setStatusMode(AuthBackend::StatusMode::Inactive);
    // The second submit reuses the fields already typed; only the backend's status mode has
    // changed.
    click(dialog, "submitButton");
    QTRY_COMPARE(labelText(dialog, "loginError"), tr("auth.errors.account_disabled"));

    switchMode(dialog, false);
    // Switching modes removes the error label but keeps both typed fields.
    EXPECT_EQ(child<QLabel>(dialog, "loginError"), nullptr);
    EXPECT_EQ(child<QLineEdit>(dialog, "emailInput")->text(), QStringLiteral("new@example.com"));
    EXPECT_EQ(child<QLineEdit>(dialog, "passwordInput")->text(), QStringLiteral("password1"));

    // The rows vary in case. The last row shows that an unmatched message is returned unchanged.
    const std::pair<const char *, QString> table[] = {
        {"Invalid credentials", tr("auth.errors.invalid_credentials")},
        {"User not found", tr("auth.errors.user_not_found")},
        {"Weak Password", tr("auth.errors.weak_password")},
        {"email already exists", tr("auth.errors.email_already_exists")},
        {"User is not active", tr("auth.errors.account_disabled")},
        {"Something Else Entirely", QStringLiteral("Something Else Entirely")},
    };
    for (const auto &[message, shown] : table)
        EXPECT_EQ(LoginFormState::localizedErrorMessage(AuthException(QString::fromLatin1(message))), shown) << message;
}

TEST_F(LoginDialogTest, SignUpNeedsTheTermsAndEndsInSignInModeWithTheFieldsKept)
{
    LoginDialog *dialog = openLogin();
    switchMode(dialog, false);
    // The terms label holds HTML with "terms" and "privacy" links. The translated title is
    // HTML-escaped before the search because it appears inside that markup.
    const QString terms = labelText(dialog, "termsText");
    EXPECT_TRUE(terms.contains(QStringLiteral("href=\"terms\"")));
    EXPECT_TRUE(terms.contains(QStringLiteral("href=\"privacy\"")));
    EXPECT_TRUE(terms.contains(tr("auth.signup.terms_of_service").toHtmlEscaped()));
    // The reset link is hidden in sign-up mode, so child() finds nothing.
    EXPECT_EQ(child<QAbstractButton>(dialog, "forgotPasswordButton"), nullptr);

    // The spaces around the address are later checked to be trimmed from the request body.
    type(dialog, "emailInput", QStringLiteral("  bob@example.com "));
    type(dialog, "passwordInput", QStringLiteral("s3cret!"));
    click(dialog, "submitButton");
    // Without the terms box ticked, only a notification appears and no request is sent.
    EXPECT_TRUE(notifications(dialog).contains(tr("auth.signup.terms_required")));
    EXPECT_TRUE(m_server.requests().empty());

    child<QCheckBox>(dialog, "termsCheckBox")->click();
    click(dialog, "submitButton");
    FormDialog *success = openDialog(dialog, "signUpSuccessDialog");
    ASSERT_TRUE(success);
    const auto signup = requestsTo("/auth/v1/signup");
    ASSERT_EQ(signup.size(), 1u);
    // The body is raw JSON text, so the exact key/value fragment is searched for.
    EXPECT_NE(signup[0].body.find("\"email\":\"bob@example.com\""), std::string::npos); // trimmed
    QTest::keyClick(success, Qt::Key_Escape);                                           // only its button closes it
    EXPECT_TRUE(success->isVisible());
    success->confirmButton()->click();
    // After the success dialog is confirmed, the dialog returns to sign-in mode with the password
    // kept. Signing up does not sign the user in.
    QTRY_VERIFY(dialog->state()->loginMode);
    EXPECT_EQ(child<QLineEdit>(dialog, "passwordInput")->text(), QStringLiteral("s3cret!"));
    EXPECT_FALSE(auth().isAuthenticated());
}

TEST_F(LoginDialogTest, ForgotPasswordAsksForAValidAddressThenConfirmation)
{
    LoginDialog *dialog = openLogin();
    // Both an empty address and one without a domain are refused by the reset check. The refusal
    // shows in loginError, not in the field message.
    for (const QString &email : {QString(), QStringLiteral("nope@")}) {
        type(dialog, "emailInput", email);
        click(dialog, "forgotPasswordButton");
        EXPECT_EQ(labelText(dialog, "loginError"), tr("auth.login.reset_password.email_required"));
        EXPECT_EQ(child<FormDialog>(dialog, "resetPasswordConfirmDialog"), nullptr);
        EXPECT_EQ(child<QLabel>(dialog, "emailMessage"), nullptr); // the form validators did not run
    }
    type(dialog, "emailInput", kEmail);
    click(dialog, "forgotPasswordButton");
    FormDialog *confirm = openDialog(dialog, "resetPasswordConfirmDialog");
    ASSERT_TRUE(confirm);
    // Cancelling the confirmation sends no recover request.
    confirm->cancelButton()->click();
    EXPECT_TRUE(requestsTo("/auth/v1/recover").empty());

    click(dialog, "forgotPasswordButton");
    confirm = openDialog(dialog, "resetPasswordConfirmDialog");
    ASSERT_TRUE(confirm);
    confirm->confirmButton()->click();
    QTRY_VERIFY(notifications(dialog).contains(tr("auth.login.reset_password.success")));
    EXPECT_EQ(requestsTo("/auth/v1/recover").size(), 1u);

    // A failure shows its own text, untranslated.
    backend().addFault(
        {"/auth/v1/recover", 429, R"({"code":"over_email_send_rate_limit","message":"email rate limit exceeded"})"});
    click(dialog, "forgotPasswordButton");
    openDialog(dialog, "resetPasswordConfirmDialog")->confirmButton()->click();
    QTRY_COMPARE(labelText(dialog, "loginError"), QStringLiteral("email rate limit exceeded"));
}

TEST_F(LoginDialogTest, ClosingWhileSigningInAnswersFalseAndTheSignInStillCompletes)
{
    // The 400 ms delay keeps the sign-in in flight while the close button is clicked.
    backend().setDelayMs(400);
    LoginDialog *dialog = openLogin();
    // The QPointer becomes null once the dialog is deleted, which shows that closing it led to its
    // deletion.
    QPointer<LoginDialog> guard(dialog);
    QSignalSpy rejected(dialog, &QDialog::rejected);
    type(dialog, "emailInput", kEmail);
    type(dialog, "passwordInput", kPassword);
    click(dialog, "submitButton");
    // Unlike submit, the close button stays enabled while loading.
    EXPECT_TRUE(child<QAbstractButton>(dialog, "closeButton")->isEnabled());
    click(dialog, "closeButton");
    EXPECT_EQ(rejected.count(), 1);
    QTRY_VERIFY(guard.isNull());
    // The request outlives the dialog; the wait allows up to 5000 ms for the sign-in to finish.
    QTRY_VERIFY_WITH_TIMEOUT(auth().isAuthenticated(), 5000);
}

// Under the theme's sheet (as inside the settings dialog) the mode switch and the reset link
// are text buttons on the dialog's own background, the reset link in the muted colour.
TEST_F(LoginDialogTest, ModeSwitchAndForgotPasswordAreTextButtons)
{
    ThemeController theme;
    ThemeController::registerInstance(&theme);
    // The custom deleter unregisters the theme when the scope ends, including when an ASSERT
    // returns early, so no pointer to the local theme stays registered.
    const std::unique_ptr<ThemeController, void (*)(ThemeController *)> unregister(
        &theme, [](ThemeController *) { ThemeController::registerInstance(nullptr); });
    // The sheet is applied to the host, and the dialog is opened as a child of the host.
    theme.applyStyleSheet(&m_host);
    LoginDialog *dialog = openLogin();
    const ThemeColors &c = theme.colors();
    // The buttons as the dialog draws them (a text button has no fill of its own).
    // Past the content's fade-in.
    QTRY_COMPARE(child<QWidget>(dialog, "loginContent")->graphicsEffect()->property("opacity").toDouble(), 1.0);
    // The whole dialog is grabbed once. shotOf crops a button's rectangle, mapped into dialog
    // coordinates, out of that image.
    const QImage whole = dialog->grab().toImage();
    auto shotOf = [&](QPushButton *button) {
        return whole.copy(QRect(button->mapTo(dialog, QPoint(0, 0)), button->size()));
    };
    // Pixel (4, 4) is taken as the dialog background. It must differ from secondaryContainer, or a
    // button filled with that colour could not be told apart from it.
    const QColor background = whole.pixelColor(4, 4);
    ASSERT_NE(background.rgb(), c.secondaryContainer.rgb());
    for (const char *name : {"modeSwitchButton", "forgotPasswordButton"}) {
        SCOPED_TRACE(name);
        auto *button = child<QPushButton>(dialog, name);
        ASSERT_TRUE(button);
        const QImage shot = shotOf(button);
        // One sample sits near the left edge at mid-height and one near the top-right corner, both
        // away from the text. Each must equal the background, which shows the button has no fill.
        EXPECT_EQ(shot.pixelColor(3, shot.height() / 2).rgb(), background.rgb());
        EXPECT_EQ(shot.pixelColor(shot.width() - 3, 3).rgb(), background.rgb());
    }
    // The reset link's ink is the muted colour, the mode switch's the primary one.
    auto inkOf = [&](QPushButton *button) {
        const QImage shot = shotOf(button);
        QColor ink = background;
        int best = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor p = shot.pixelColor(x, y);
                const int d = std::abs(p.red() - background.red()) + std::abs(p.green() - background.green()) +
                              std::abs(p.blue() - background.blue());
                if (d > best) {
                    best = d;
                    ink = p;
                }
            }
        return ink;
    };
    // Allows a summed channel difference of up to 24 for antialiasing; for example, 8 off in each
    // channel just passes.
    auto near = [](const QColor &a, const QColor &b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= 24;
    };
    const QColor muted = inkOf(child<QPushButton>(dialog, "forgotPasswordButton"));
    const QColor primary = inkOf(child<QPushButton>(dialog, "modeSwitchButton"));
    EXPECT_TRUE(near(muted, c.onSurfaceVariant)) << muted.name().toStdString();
    EXPECT_TRUE(near(primary, c.primary)) << primary.name().toStdString();
}
