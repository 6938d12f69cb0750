// The account forms against the stand-in backend: the address that is checked is the address
// that is sent, and only one account action runs at a time.
#include "AccountFixture.h"

#include "core/account/LoginFormState.h"
#include "core/account/UserProfileState.h"
#include "core/i18n/TranslationController.h"

#include <functional>

class AccountFormsTest : public AccountFixture
{
};

TEST_F(AccountFormsTest, EveryFormChecksAndSendsTheTrimmedAddress)
{
    // Each case holds a form, its untrimmed address, the path its request goes to, and the steps
    // that submit it.
    struct Case
    {
        const char *what;
        QString email;
        std::string path;
        std::function<void(LoginFormState &)> run;
    };
    const QList<Case> cases = {
        {"sign-in", kEmail, "/auth/v1/token", [](LoginFormState &s) { awaitTask(s.submitForm()); }},
        {"sign-up", QStringLiteral("bob@example.com"), "/auth/v1/signup",
         [](LoginFormState &s) {
             s.switchMode();
             s.termsAgreed = true;
             awaitTask(s.submitForm());
         }},
        {"reset", kEmail, "/auth/v1/recover",
         [](LoginFormState &s) {
             ASSERT_TRUE(s.askForResetPassword());
             awaitTask(s.resetPassword());
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        m_server.clearRequests();
        LoginFormState state;
        // The address is padded with a space and a tab before it and two spaces after it, so
        // trimming is checked both by validate and in the body that is sent.
        state.email = QStringLiteral(" \t") + c.email + QStringLiteral("  ");
        state.password = kPassword;
        EXPECT_TRUE(state.validate());
        EXPECT_EQ(state.emailMessage, QString());
        c.run(state);
        EXPECT_EQ(state.errorText, QString());
        const auto sent = requestsTo(c.path);
        ASSERT_EQ(sent.size(), 1u);
        // The body has to contain the trimmed address exactly, as a JSON string.
        EXPECT_NE(sent[0].body.find("\"email\":\"" + c.email.toStdString() + "\""), std::string::npos) << sent[0].body;
    }
    // The sign-in case leaves the session in place through the later cases.
    EXPECT_TRUE(auth().isAuthenticated());

    // Blanks alone are no address.
    EXPECT_EQ(LoginFormState::validateEmail(QStringLiteral("   ")),
              trText(QStringLiteral("auth.login.validation.email_required")));
    LoginFormState blank;
    blank.email = QStringLiteral("   ");
    // An address of blanks alone is refused before any reset is attempted.
    EXPECT_FALSE(blank.askForResetPassword());
}

TEST_F(AccountFormsTest, ASecondAccountActionIsRefusedWhileOneRuns)
{
    signIn();
    // A 300 ms delay keeps the first change running while the second action is tried.
    backend().setDelayMs(300);
    // The task is not awaited yet, but it has already started and holds the running flag.
    QCoro::Task<UserProfileState::Outcome> first =
        UserProfileState::changePassword(kPassword, QStringLiteral("new-secret-1"));
    ASSERT_TRUE(UserProfileState::isActionRunning());

    const UserProfileState::Outcome refused = awaitTask(UserProfileState::deleteAccount(kEmail, kPassword));
    // The refused action shows nothing and sends no deletion request.
    EXPECT_FALSE(refused.shown);
    EXPECT_TRUE(requestsTo("/rest/v1/rpc/remove_user_end").empty());

    EXPECT_TRUE(awaitTask(std::move(first)).success);
    EXPECT_FALSE(UserProfileState::isActionRunning());
    // The account still exists, so the refused deletion never ran.
    EXPECT_TRUE(backend().hasUser(kEmail.toStdString()));
    // Once it has ended, the next action runs.
    EXPECT_TRUE(
        awaitTask(UserProfileState::changePassword(QStringLiteral("new-secret-1"), QStringLiteral("new-secret-2")))
            .success);
}
