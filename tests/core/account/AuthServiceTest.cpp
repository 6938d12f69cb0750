// The account service against the stand-in account backend over loopback: each operation's
// main path and failure rows, and the exact requests it sends.
#include "AccountFixture.h"
#include "FloodServer.h"
#include "LogCapture.h"

#include "BuildSettings.h"
#include "core/account/AuthException.h"
#include "core/i18n/TranslationController.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <nlohmann/json.hpp>

using Json = nlohmann::json;

namespace {

// Parses a recorded body as JSON. An empty body becomes null, so comparing it with an object fails
// instead of throwing.
Json bodyOf(const StandinServer::RecordedRequest &r)
{
    return Json::parse(r.body.empty() ? std::string("null") : r.body);
}

// Runs the call and returns the text AuthService::errorText makes of any std::exception it throws,
// or a marker when it succeeds. This lets each test compare a failure as one string.
template <typename F> QString failureText(F &&call)
{
    try {
        call();
    } catch (const std::exception &e) {
        return AuthService::errorText(e);
    }
    return QStringLiteral("<no failure>");
}

} // namespace

class AuthServiceTest : public AccountFixture
{
};

TEST_F(AuthServiceTest, SignInChecksTheStatusThenSignsInWithTheExactRequests)
{
    EXPECT_FALSE(auth().isAuthenticated());
    // While signed out, getUserId answers "0".
    EXPECT_EQ(awaitTask(auth().getUserId()), QStringLiteral("0"));
    // Captures log lines from this point on.
    LogCapture log;
    const AuthResponse response = awaitTask(auth().signInWithPassword(kEmail, kPassword));
    ASSERT_TRUE(response.session);
    EXPECT_EQ(response.user->id, m_userId);
    EXPECT_TRUE(auth().isAuthenticated());
    EXPECT_EQ(auth().currentUser()->email, kEmail);
    EXPECT_EQ(awaitTask(auth().getUserId()), m_userId);
    // The token depends on the user, the device and today's UTC date, so the test compares it with
    // tokenFor rather than with a fixed value.
    EXPECT_EQ(awaitTask(auth().generateToken()),
              AuthService::tokenFor(m_userId, kDevice, QDateTime::currentDateTimeUtc().date()));
    // A successful sign-in saves the last address and the login flag to the user settings.
    EXPECT_EQ(AppSetting::getUserStringConfig(QStringLiteral("last_login_email"), {}), kEmail);
    EXPECT_TRUE(AppSetting::getUserBoolConfig(QStringLiteral("kUserLogin"), false));
    EXPECT_TRUE(log.contains(QStringLiteral("User status check response: {\"is_active\":true}")));

    // The status check is the first request and the token exchange is the second, with nothing
    // else sent.
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto &status = requests[0];
    EXPECT_EQ(status.method, "POST");
    EXPECT_EQ(status.path, "/rest/v1/rpc/check_user_status");
    EXPECT_EQ(bodyOf(status), Json({{"p_user_email", kEmail.toStdString()}}));
    const auto &token = requests[1];
    EXPECT_EQ(token.path, "/auth/v1/token");
    EXPECT_EQ(token.query, "grant_type=password");
    EXPECT_EQ(bodyOf(token), Json({{"email", kEmail.toStdString()}, {"password", kPassword.toStdString()}}));
    // Every request, including the token exchange, uses the build's public key as both apikey and
    // bearer, because no session exists yet.
    for (const auto &r : requests) {
        EXPECT_EQ(header(r, "apikey"), BuildSettings::kAuthPublicKey);
        EXPECT_EQ(header(r, "Authorization"), std::string("Bearer ") + BuildSettings::kAuthPublicKey);
        EXPECT_EQ(header(r, "Content-Type"), "application/json;charset=UTF-8");
    }
}

TEST_F(AuthServiceTest, TheStatusCheckRefusesOnlyAnInactiveAccount)
{
    struct Case
    {
        const char *name;
        AuthBackend::StatusMode mode;
        bool signedIn;
        const char *logLine;
    };
    // Only an inactive account blocks sign-in. A status procedure that is missing or fails is
    // logged, and sign-in goes on.
    const Case cases[] = {
        {"procedure missing", AuthBackend::StatusMode::Missing, true, "Error checking user status: "},
        {"procedure fails", AuthBackend::StatusMode::ErrorReply, true, "Error checking user status: "},
        {"inactive", AuthBackend::StatusMode::Inactive, false, "Error signing in: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts signed out.
        awaitTask(auth().signOut());
        backend().setStatusMode(c.mode);
        m_server.clearRequests();
        LogCapture log;
        const QString failure = failureText([&] { awaitTask(auth().signInWithPassword(kEmail, kPassword)); });
        EXPECT_EQ(auth().isAuthenticated(), c.signedIn);
        // The captured lines are filtered for the expected prefix, and at least one has to match.
        EXPECT_FALSE(log.lines().filter(QString::fromLatin1(c.logLine)).isEmpty());
        if (!c.signedIn) {
            EXPECT_EQ(failure, trText(QStringLiteral("auth.errors.account_disabled")));
            // An inactive account never reaches the token exchange.
            EXPECT_TRUE(requestsTo("/auth/v1/token").empty()); // the backend sign-in is not tried
        }
    }
}

TEST_F(AuthServiceTest, BackendRefusalsArriveAsOneAuthErrorFromEveryBodyShape)
{
    const AuthBackend::ErrorShape shapes[] = {AuthBackend::ErrorShape::Legacy, AuthBackend::ErrorShape::Current,
                                              AuthBackend::ErrorShape::OAuth};
    // This user is unconfirmed, which drives the second refusal in each shape.
    backend().addUser("new@example.com", "password1", /*confirmed=*/false);
    for (const auto shape : shapes) {
        SCOPED_TRACE(int(shape));
        backend().setErrorShape(shape);
        struct Case
        {
            QString email, password, message, code;
        };
        // Whatever the error body's shape, each refusal has to arrive as the same message, code
        // and status 400.
        for (const Case &c : {Case{kEmail, QStringLiteral("wrong-pass"), QStringLiteral("Invalid login credentials"),
                                   QStringLiteral("invalid_credentials")},
                              Case{QStringLiteral("new@example.com"), QStringLiteral("password1"),
                                   QStringLiteral("Email not confirmed"), QStringLiteral("email_not_confirmed")}}) {
            LogCapture log;
            try {
                awaitTask(auth().signInWithPassword(c.email, c.password));
                ADD_FAILURE() << "signed in";
            } catch (const AuthException &e) {
                EXPECT_EQ(e.message(), c.message);
                EXPECT_EQ(e.code(), c.code);
                EXPECT_EQ(e.status(), 400);
            }
            EXPECT_TRUE(log.contains(QStringLiteral("Error signing in: ") + c.message));
            EXPECT_FALSE(auth().isAuthenticated());
        }
    }
}

TEST_F(AuthServiceTest, RateLimitsServerPagesAndAnAbsentBackendFailWithoutLeakingThePage)
{
    // A 429 with a JSON body becomes an AuthException that carries the backend's message and
    // status.
    backend().addFault(
        {"/auth/v1/token", 429, R"({"code":"over_request_rate_limit","message":"Request rate limit reached"})"});
    try {
        awaitTask(auth().signInWithPassword(kEmail, kPassword));
        ADD_FAILURE() << "signed in";
    } catch (const AuthException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Request rate limit reached"));
        EXPECT_EQ(e.status(), 429);
    }

    // An HTML 502 page is not an AuthException. It arrives as a plain exception that names the
    // HTTP status and leaves out the page text.
    backend().addFault({"/auth/v1/token", 502, "<html><body>Bad gateway secret-page</body></html>", "text/html"});
    bool authError = false;
    QString text;
    try {
        awaitTask(auth().signInWithPassword(kEmail, kPassword));
    } catch (const AuthException &) {
        authError = true;
    } catch (const std::exception &e) {
        text = QString::fromUtf8(e.what());
    }
    EXPECT_FALSE(authError);
    EXPECT_TRUE(text.contains(QStringLiteral("HTTP 502"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("secret-page")));

    // With the server stopped, the connection failure has its own text, and the user stays signed
    // out.
    m_server.stop();
    text = failureText([&] { awaitTask(auth().signInWithPassword(kEmail, kPassword)); });
    EXPECT_TRUE(text.startsWith(QStringLiteral("Cannot reach the account service"))) << text.toStdString();
    EXPECT_FALSE(auth().isAuthenticated());
}

TEST_F(AuthServiceTest, SignUpRedirectsToConfirmAndResetToTheBareVerificationPage)
{
    LogCapture log;
    const AuthResponse response =
        awaitTask(auth().signUp(QStringLiteral("bob@example.com"), QStringLiteral("s3cret!")));
    // An unconfirmed sign-up returns a user but no session, so no one is signed in.
    EXPECT_FALSE(response.session);
    ASSERT_TRUE(response.user);
    EXPECT_FALSE(auth().isAuthenticated());
    const auto signup = requestsTo("/auth/v1/signup");
    ASSERT_EQ(signup.size(), 1u);
    // Sign-up appends "/confirm/" to the verification page, while reset sends the page alone.
    EXPECT_EQ(queryValue(signup[0], "redirect_to"), kVerify.toStdString() + "/confirm/");
    EXPECT_EQ(bodyOf(signup[0]),
              Json({{"email", "bob@example.com"}, {"password", "s3cret!"}, {"data", Json::object()}}));

    awaitTask(auth().resetPassword(kEmail));
    const auto recover = requestsTo("/auth/v1/recover");
    ASSERT_EQ(recover.size(), 1u);
    EXPECT_EQ(queryValue(recover[0], "redirect_to"), kVerify.toStdString());
    EXPECT_EQ(bodyOf(recover[0]), Json({{"email", kEmail.toStdString()}}));

    // A weak password: the backend's error, logged and passed on.
    const QString weak =
        failureText([&] { awaitTask(auth().signUp(QStringLiteral("c@example.com"), QStringLiteral("12345"))); });
    // The backend's message is passed on word for word.
    EXPECT_EQ(weak, QStringLiteral("Password should be at least 6 characters."));
    EXPECT_TRUE(log.contains(QStringLiteral("Error signing up: Password should be at least 6 characters.")));

    // Auto-confirmation: a session, so the user is signed in.
    backend().setAutoConfirm(true);
    const AuthResponse confirmed =
        awaitTask(auth().signUp(QStringLiteral("dan@example.com"), QStringLiteral("s3cret!")));
    EXPECT_TRUE(confirmed.session);
    EXPECT_EQ(auth().currentUser()->email, QStringLiteral("dan@example.com"));
}

TEST_F(AuthServiceTest, ResetPasswordKeepsBackendErrorsAndWrapsOthers)
{
    // A backend refusal keeps its message and code.
    backend().addFault(
        {"/auth/v1/recover", 429, R"({"code":"over_email_send_rate_limit","message":"email rate limit exceeded"})"});
    try {
        awaitTask(auth().resetPassword(kEmail));
        ADD_FAILURE();
    } catch (const AuthException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("email rate limit exceeded"));
        EXPECT_EQ(e.code(), QStringLiteral("over_email_send_rate_limit"));
    }
    m_server.stop();
    try {
        // An unreachable server is wrapped with the "Reset password failed: " prefix.
        awaitTask(auth().resetPassword(kEmail));
        ADD_FAILURE();
    } catch (const AuthException &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Reset password failed: Cannot reach the account service")))
            << e.message().toStdString();
    }
}

TEST_F(AuthServiceTest, SignedOutChangesAndDeletionAnswerWithoutCallingTheBackend)
{
    // Signed out, both updates return false and deletion returns a 401 error object, and no
    // request is sent.
    EXPECT_FALSE(awaitTask(auth().updateEmail(QStringLiteral("x@example.com"), kPassword)));
    EXPECT_FALSE(awaitTask(auth().updatePassword(kPassword, QStringLiteral("another1"))));
    const QJsonObject result = awaitTask(auth().deleteAccount(kEmail, kPassword));
    EXPECT_EQ(result, QJsonObject({{"error", "User not authenticated"}, {"status", "error"}, {"code", 401}}));
    EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(AuthServiceTest, ChangingTheEmailChecksThePasswordAgainFirst)
{
    signIn();
    // A wrong password fails at the re-check. No update is sent and the session is kept.
    EXPECT_FALSE(awaitTask(auth().updateEmail(QStringLiteral("ann2@example.com"), QStringLiteral("wrong-pass"))));
    EXPECT_TRUE(requestsTo("/auth/v1/user").empty());
    EXPECT_TRUE(auth().isAuthenticated());

    m_server.clearRequests();
    EXPECT_TRUE(awaitTask(auth().updateEmail(QStringLiteral("ann2@example.com"), kPassword)));
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/auth/v1/token"); // the password, checked again
    EXPECT_EQ(requests[1].method, "PUT");
    EXPECT_EQ(requests[1].path, "/auth/v1/user");
    EXPECT_EQ(bodyOf(requests[1]), Json({{"email", "ann2@example.com"}}));
    const std::string bearer = header(requests[1], "Authorization");
    // The update is sent with the session's access token, not the public key.
    EXPECT_EQ(bearer, "Bearer " + auth().client()->session()->accessToken.toStdString());
    EXPECT_NE(bearer, std::string("Bearer ") + BuildSettings::kAuthPublicKey);
    // The backend holds the new address until it is confirmed.
    EXPECT_EQ(backend().pendingEmailOf(kEmail.toStdString()), "ann2@example.com");
    EXPECT_EQ(auth().currentUser()->email, kEmail);
    EXPECT_EQ(auth().currentUser()->newEmail, QStringLiteral("ann2@example.com"));

    // Taken by another account: false.
    backend().addUser("taken@example.com", "whatever1");
    // An address already used by another account gives false.
    EXPECT_FALSE(awaitTask(auth().updateEmail(QStringLiteral("taken@example.com"), kPassword)));
}

TEST_F(AuthServiceTest, ChangingThePasswordReportsAWrongCurrentPassword)
{
    signIn();
    // A wrong current password fails with the prefixed message and sends no update. Reusing the
    // current password fails with its own message.
    EXPECT_EQ(failureText(
                  [&] { awaitTask(auth().updatePassword(QStringLiteral("wrong-pass"), QStringLiteral("n3w-pass"))); }),
              QStringLiteral("Failed to update password: Current password is incorrect"));
    EXPECT_TRUE(requestsTo("/auth/v1/user").empty());
    EXPECT_EQ(failureText([&] { awaitTask(auth().updatePassword(kPassword, kPassword)); }),
              QStringLiteral("Failed to update password: New password should be different from the old password."));

    EXPECT_TRUE(awaitTask(auth().updatePassword(kPassword, QStringLiteral("n3w-pass"))));
    // The backend now holds the new password, and the last update sent only the password.
    EXPECT_EQ(backend().passwordOf(kEmail.toStdString()), "n3w-pass");
    const auto put = requestsTo("/auth/v1/user");
    EXPECT_EQ(bodyOf(put.back()), Json({{"password", "n3w-pass"}}));
    EXPECT_TRUE(auth().isAuthenticated());
}

TEST_F(AuthServiceTest, DeletionSendsTheIdentityAndSignsOutOnlyOnSuccess)
{
    signIn();
    LogCapture log;
    // A wrong password at deletion returns a 401 error object, and the user stays signed in.
    QJsonObject result = awaitTask(auth().deleteAccount(kEmail, QStringLiteral("wrong-pass")));
    EXPECT_EQ(result, QJsonObject({{"error", "Invalid email or password"}, {"status", "error"}, {"code", 401}}));
    EXPECT_TRUE(auth().isAuthenticated());
    EXPECT_FALSE(log.lines().filter(QStringLiteral("Error authenticating user for deletion: ")).isEmpty());

    struct Case
    {
        const char *name;
        AuthBackend::RemoveMode mode;
        QJsonObject expected;
        const char *logLine;
    };
    // An error reply passes the backend's message on without a code. A null reply becomes a
    // generic error with code 500.
    const Case refusals[] = {
        {"error reply",
         AuthBackend::RemoveMode::ErrorReply,
         {{"error", "Deletion is not allowed for this account"}, {"status", "error"}},
         "Error from remove_user_end: Deletion is not allowed for this account"},
        {"no reply",
         AuthBackend::RemoveMode::NullReply,
         {{"error", "Failed to process account deletion"}, {"status", "error"}, {"code", 500}},
         "Response from remove_user_end: null"},
    };
    for (const Case &c : refusals) {
        SCOPED_TRACE(c.name);
        backend().setRemoveMode(c.mode);
        EXPECT_EQ(awaitTask(auth().deleteAccount(kEmail, kPassword)), c.expected);
        EXPECT_TRUE(auth().isAuthenticated());
        EXPECT_TRUE(log.contains(QString::fromLatin1(c.logLine)));
    }
    // A missing procedure gives a 500 error whose text names the procedure.
    backend().setRemoveMode(AuthBackend::RemoveMode::Missing);
    result = awaitTask(auth().deleteAccount(kEmail, kPassword));
    EXPECT_EQ(result.value("code").toInt(), 500);
    EXPECT_EQ(result.value("status").toString(), QStringLiteral("error"));
    EXPECT_TRUE(result.value("error").toString().contains(QStringLiteral("remove_user_end")));
    EXPECT_FALSE(log.lines().filter(QStringLiteral("Error in deleteAccount: ")).isEmpty());

    // In this mode deletion succeeds: the user is signed out and the account is gone at the
    // backend.
    backend().setRemoveMode(AuthBackend::RemoveMode::Check);
    m_server.clearRequests();
    result = awaitTask(auth().deleteAccount(kEmail, kPassword));
    EXPECT_EQ(result.value("status").toString(), QStringLiteral("success"));
    EXPECT_FALSE(auth().isAuthenticated());
    EXPECT_FALSE(backend().hasUser(kEmail.toStdString()));
    EXPECT_TRUE(log.contains(QStringLiteral("Calling remove_user_end with: userID=") + m_userId +
                             QStringLiteral(", email=") + kEmail));
    const auto rpc = requestsTo("/rest/v1/rpc/remove_user_end");
    ASSERT_EQ(rpc.size(), 1u);
    const std::string token =
        AuthService::tokenFor(m_userId, kDevice, QDateTime::currentDateTimeUtc().date()).toStdString();
    // The procedure receives the device, the user id, the dated token, the address and the product
    // id.
    EXPECT_EQ(bodyOf(rpc[0]), Json({{"p_device_id", kDevice.toStdString()},
                                    {"p_user_id", m_userId.toStdString()},
                                    {"p_token", token},
                                    {"p_email", kEmail.toStdString()},
                                    {"p_product_id", BuildSettings::kProductId}}));
    // The deletion call uses the session's token, not the public key.
    EXPECT_NE(header(rpc[0], "Authorization"), std::string("Bearer ") + BuildSettings::kAuthPublicKey);
    // A successful deletion also logs out at the backend, once.
    EXPECT_EQ(requestsTo("/auth/v1/logout").size(), 1u);
    EXPECT_FALSE(AppSetting::getUserBoolConfig(QStringLiteral("kUserLogin"), true));
}

TEST_F(AuthServiceTest, SignOutEndsTheSessionHereAndAtTheBackend)
{
    signIn();
    // The access token is kept so it can be compared with the bearer on the logout request.
    const std::string access = auth().client()->session()->accessToken.toStdString();
    awaitTask(auth().signOut());
    EXPECT_FALSE(auth().isAuthenticated());
    EXPECT_EQ(awaitTask(auth().getUserId()), QStringLiteral("0"));
    const auto logout = requestsTo("/auth/v1/logout");
    ASSERT_EQ(logout.size(), 1u);
    EXPECT_EQ(header(logout[0], "Authorization"), "Bearer " + access);
    EXPECT_EQ(backend().liveSessionCount(), 0);
    // The stored session is cleared too, so the restart below finds nothing to restore.
    EXPECT_TRUE(SecretStore::instance().value(SupabaseClient::sessionStoreKey()).isEmpty());
    restart();
    EXPECT_FALSE(auth().isAuthenticated());
}

// The password and tokens travel over https only: plain http is refused before anything is
// sent, except to this machine (the stand-in, as everywhere in these tests).
TEST_F(AuthServiceTest, APlainHttpBackendOutsideThisMachineGetsNothing)
{
    // A plain http address for a host other than this machine. The restart makes the service read
    // it.
    AppSetting::setUserStringConfig(QStringLiteral("authApiBaseUrl"), QStringLiteral("http://account.example.invalid"));
    restart();
    // The sign-in has to fail with the message that nothing was sent.
    const QString text = failureText([&] { awaitTask(auth().signInWithPassword(kEmail, kPassword)); });
    EXPECT_TRUE(text.contains(QStringLiteral("not https; nothing was sent"))) << text.toStdString();
    EXPECT_FALSE(auth().isAuthenticated());
}

// A fast backend sending an endless body is stopped at the answer's 1 MB cap with a clear
// error. (Qt's network thread keeps reading a fast server until the abort reaches it, so
// what the server gets out is recorded, not bounded.)
TEST_F(AuthServiceTest, AnEndlessAnswerIsStoppedNearItsCap)
{
    // The reply starts as JSON text and is padded in 64 KiB pieces. The test expects it to go past
    // the 1 MB limit.
    FloodServer flood("application/json", R"({"padding": ")", std::string(64 * 1024, 'p'), 1LL << 30);
    AppSetting::setUserStringConfig(QStringLiteral("authApiBaseUrl"), flood.url());
    restart();
    // One request: a procedure call.
    const QString text =
        failureText([&] { awaitTask(auth().client()->rpc(QStringLiteral("get_status"), QJsonObject())); });
    // The exact text: the reply is abandoned at the 1 MB limit and reported as a failure to reach
    // the service.
    EXPECT_EQ(text, QStringLiteral("Cannot reach the account service: The server's reply is larger than 1 MB; it "
                                   "was abandoned"));
    RecordProperty("bytesSent", std::to_string(flood.bytesSent()));
}
