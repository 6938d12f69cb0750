/*
 * Implements the profile page's logic as static calls over AuthService. Sign-in state and e-mail
 * are read from the service's current user. The dialog validators return a translated message, or
 * an empty string when the input passes. Three account actions await the service and turn its
 * answer or exception into an Outcome. A file-wide flag, set and cleared by a scope object living
 * in each action's coroutine frame, lets only one action reach the backend at a time; an action
 * started meanwhile returns a default Outcome, which shows nothing.
 */
#include "core/account/UserProfileState.h"

#include "core/account/AuthService.h"
#include "core/i18n/TranslationController.h"

#include <QJsonObject>
#include <QRegularExpression>

namespace {

// Builds a shown, successful Outcome whose title is the translated generic success status and
// whose message translates messageKey. redraw is passed through, and only the e-mail change and
// the deletion set it.
UserProfileState::Outcome success(const char *messageKey, bool redraw = false)
{
    return {true, true, trText(QStringLiteral("common.status.success")), trText(QString::fromLatin1(messageKey)),
            redraw};
}

// A shown failure whose message is used as given, so callers either translate it first or pass the
// service's error text. redraw is always false.
UserProfileState::Outcome failedOutcome(const QString &message)
{
    return {true, false, trText(QStringLiteral("common.status.failed")), message, false};
}

// Shared by all three actions and read by isActionRunning. Only AccountActionScope writes it.
bool g_accountActionRunning = false;

// Marks an account action as running for the life of its coroutine frame.
class AccountActionScope
{
public:
    AccountActionScope() { g_accountActionRunning = true; }
    ~AccountActionScope() { g_accountActionRunning = false; }
    AccountActionScope(const AccountActionScope &) = delete;
    AccountActionScope &operator=(const AccountActionScope &) = delete;
};

} // namespace

bool UserProfileState::isSignedIn()
{
    return AuthService::instance().currentUser().has_value();
}

QString UserProfileState::email()
{
    const auto user = AuthService::instance().currentUser();
    return user ? user->email : QString();
}

QString UserProfileState::validateRequiredPassword(const QString &password)
{
    return password.isEmpty() ? trText(QStringLiteral("settings.userpage.password_required")) : QString();
}

QString UserProfileState::validateNewPassword(const QString &password)
{
    if (password.isEmpty())
        return trText(QStringLiteral("settings.userpage.password_required"));
    // size() counts UTF-16 code units, so "abcde" gets the too-short message and "abcdef" passes.
    if (password.size() < 6)
        return trText(QStringLiteral("settings.userpage.password_too_short"));
    return {};
}

QString UserProfileState::validateConfirmPassword(const QString &confirm, const QString &newPassword)
{
    if (confirm.isEmpty())
        return trText(QStringLiteral("settings.userpage.password_required"));
    if (confirm != newPassword)
        return trText(QStringLiteral("settings.userpage.passwords_do_not_match"));
    return {};
}

bool UserProfileState::matchesEmailPattern(const QString &email)
{
    // \w limited to ASCII, as in the pattern's own definition.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^[A-Za-z0-9_\-.]+@([A-Za-z0-9_\-]+\.)+[A-Za-z0-9_\-]{2,4}$)"));
    return pattern.match(email).hasMatch();
}

QString UserProfileState::validateNewEmail(const QString &email)
{
    if (email.isEmpty())
        return trText(QStringLiteral("settings.userpage.email_required"));
    if (!matchesEmailPattern(email))
        return trText(QStringLiteral("settings.userpage.invalid_email"));
    return {};
}

bool UserProfileState::isActionRunning()
{
    return g_accountActionRunning;
}

QCoro::Task<> UserProfileState::signOut()
{
    co_await AuthService::instance().signOut();
}

QCoro::Task<UserProfileState::Outcome> UserProfileState::changePassword(QString currentPassword, QString newPassword)
{
    // This return comes before the scope is built, so the flag held by the action already running
    // stays set.
    if (g_accountActionRunning)
        co_return Outcome{};
    // Lives in the coroutine frame, so the flag stays set across the co_await and is cleared on
    // every exit, including the exception path.
    const AccountActionScope running;
    QString error;
    try {
        const bool ok = co_await AuthService::instance().updatePassword(currentPassword, newPassword);
        if (ok)
            co_return success("settings.userpage.password_updated");
        // A false answer without an exception yields a default Outcome, so no notification is
        // shown.
        co_return Outcome{};
    } catch (const std::exception &e) {
        // Only the error text is kept here; the failure outcome is returned after the handler
        // ends.
        error = AuthService::errorText(e);
    }
    co_return failedOutcome(error);
}

QCoro::Task<UserProfileState::Outcome> UserProfileState::changeEmail(QString newEmail, QString currentPassword)
{
    if (g_accountActionRunning)
        co_return Outcome{};
    const AccountActionScope running;
    QString error;
    try {
        const bool ok = co_await AuthService::instance().updateEmail(newEmail, currentPassword);
        if (ok)
            co_return success("settings.userpage.email_updated", true);
        co_return failedOutcome(trText(QStringLiteral("settings.userpage.email_update_failed")));
    } catch (const std::exception &e) {
        error = AuthService::errorText(e);
    }
    co_return failedOutcome(error);
}

QCoro::Task<UserProfileState::Outcome> UserProfileState::deleteAccount(QString email, QString password)
{
    if (g_accountActionRunning)
        co_return Outcome{};
    const AccountActionScope running;
    QString error;
    try {
        const QJsonObject result = co_await AuthService::instance().deleteAccount(email, password);
        // The deletion counts as done only when the reply's "status" is exactly "success".
        // Otherwise the reply's "error" text is shown, or a translated fallback when that text is
        // missing or empty.
        if (result.value(QStringLiteral("status")).toString() == QLatin1String("success"))
            co_return success("settings.userpage.account_deleted", true);
        const QString message = result.value(QStringLiteral("error")).toString();
        co_return failedOutcome(message.isEmpty() ? trText(QStringLiteral("settings.userpage.account_delete_failed"))
                                                  : message);
    } catch (const std::exception &e) {
        error = AuthService::errorText(e);
    }
    co_return failedOutcome(error);
}
