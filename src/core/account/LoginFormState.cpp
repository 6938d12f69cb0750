/*
 * Holds the sign-in dialog's field values and messages and turns the user's actions into
 * AuthService calls, emitting changed after each state change so the dialog can redraw. The static
 * validators and text helpers need no instance, while validate, submitForm and resetPassword write
 * their results into the public fields. Both coroutines set loading before their first co_await
 * and return at once while it is set. After each await they touch members only if the object still
 * exists.
 */
#include "core/account/LoginFormState.h"

#include "core/account/AuthException.h"
#include "core/account/AuthService.h"
#include "core/i18n/TranslationController.h"
#include "core/settings/Prefs.h"

#include <QPointer>
#include <QRegularExpression>

LoginFormState::LoginFormState(QObject *parent)
    : QObject(parent)
{
}

void LoginFormState::loadDefaultValues()
{
    email = Prefs::lastLoginEmail.value();
    emit changed();
}

bool LoginFormState::isValidEmail(const QString &typed)
{
    // Every request sends the address without surrounding blanks, so they do not make it invalid.
    const QString email = typed.trimmed();
    // Internet mail syntax as users write it: one "@", a local part without blanks, a domain
    // of dot-separated labels ending in a label of two or more letters.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\.)+[A-Za-z]{2,}$)"));
    if (email.size() > 254 || email.startsWith(QLatin1Char('.')) || email.contains(QStringLiteral("..")) ||
        email.contains(QStringLiteral(".@")))
        return false;
    return pattern.match(email).hasMatch();
}

QString LoginFormState::validateEmail(const QString &typed)
{
    const QString email = typed.trimmed();
    if (email.isEmpty())
        return trText(QStringLiteral("auth.login.validation.email_required"));
    // Empty is checked first, so a blank field gets the required message rather than the invalid
    // one.
    if (!isValidEmail(email))
        return trText(QStringLiteral("auth.login.validation.email_invalid"));
    return {};
}

QString LoginFormState::validatePassword(const QString &password)
{
    if (password.isEmpty())
        return trText(QStringLiteral("auth.login.validation.password_required"));
    // QString::size counts UTF-16 units, so "abc12" (5) fails and any six characters pass.
    if (password.size() < 6)
        return trText(QStringLiteral("auth.login.validation.password_length"));
    return {};
}

bool LoginFormState::validate()
{
    // Both validators always run, so both field messages appear together.
    emailMessage = validateEmail(email);
    passwordMessage = validatePassword(password);
    emit changed();
    return emailMessage.isEmpty() && passwordMessage.isEmpty();
}

QString LoginFormState::localizedErrorMessage(const std::exception &error)
{
    const auto *auth = dynamic_cast<const AuthException *>(&error);
    if (!auth)
        return QString::fromUtf8(error.what());
    const QString lower = auth->message().toLower();
    static const std::pair<const char *, const char *> table[] = {
        {"email not confirmed", "auth.errors.email_not_confirmed"},
        {"invalid credentials", "auth.errors.invalid_credentials"},
        {"user not found", "auth.errors.user_not_found"},
        {"weak password", "auth.errors.weak_password"},
        {"email already exists", "auth.errors.email_already_exists"},
        {"user is not active", "auth.errors.account_disabled"},
        {"account disabled", "auth.errors.account_disabled"},
    };
    // The first row whose phrase occurs in the lowercased message wins; "Invalid credentials
    // provided" gives auth.errors.invalid_credentials. A refusal that matches no row keeps the
    // backend's own text and case.
    for (const auto &[needle, key] : table) {
        if (lower.contains(QLatin1String(needle)))
            return trText(QString::fromLatin1(key));
    }
    return auth->message();
}

LoginFormState::TermsPieces LoginFormState::termsPieces(const QString &agreement)
{
    const QString terms = QStringLiteral("{{terms}}");
    const QString privacy = QStringLiteral("{{privacy}}");
    TermsPieces pieces;
    const qsizetype first = agreement.indexOf(terms);
    if (first < 0) {
        pieces.before = agreement;
        return pieces;
    }
    pieces.before = agreement.left(first);
    const qsizetype last = agreement.lastIndexOf(terms);
    const qsizetype afterTerms = last + terms.size();
    const qsizetype privacyAt = agreement.indexOf(privacy, afterTerms);
    pieces.between = privacyAt < 0 ? agreement.mid(afterTerms) : agreement.mid(afterTerms, privacyAt - afterTerms);
    return pieces;
}

void LoginFormState::switchMode()
{
    loginMode = !loginMode;
    errorText.clear();
    emit changed();
}

QCoro::Task<> LoginFormState::submitForm()
{
    // A second submit while one is running does nothing. Validation runs before the terms check,
    // so the field messages update even when sign-up is then refused.
    if (loading || !validate())
        co_return;
    if (!loginMode && !termsAgreed) {
        emit notice(trText(QStringLiteral("common.status.error")), trText(QStringLiteral("auth.signup.terms_required")),
                    NoticeKind::ErrorContainer);
        co_return;
    }
    loading = true;
    errorText = QString();
    emit changed();
    // The form may be destroyed while a request is awaited; self then turns null, and each later
    // step checks it before using members.
    QPointer<LoginFormState> self(this);
    QString failure;
    try {
        if (loginMode) {
            co_await AuthService::instance().signInWithPassword(email.trimmed(), password);
            if (self)
                emit self->signInSucceeded();
            co_return;
        }
        const AuthResponse response = co_await AuthService::instance().signUp(email.trimmed(), password);
        if (!self)
            co_return;
        loading = false;
        // Sign-up counts as failed only when the answer has neither a user nor a session; either
        // one alone is success.
        if (!response.user && !response.session) {
            errorText = trText(QStringLiteral("auth.errors.signup_failed"));
            emit changed();
            co_return;
        }
        emit changed();
        emit signUpSucceeded();
        co_return;
    } catch (const std::exception &e) {
        // The text is applied after the try block, where one self check guards the member writes.
        failure = localizedErrorMessage(e);
    }
    if (!self)
        co_return;
    loading = false;
    errorText = failure;
    emit changed();
}

bool LoginFormState::askForResetPassword()
{
    // isValidEmail also rejects an empty address, because the pattern needs characters before "@".
    if (!isValidEmail(email)) {
        errorText = trText(QStringLiteral("auth.login.reset_password.email_required"));
        emit changed();
        return false;
    }
    return true;
}

QCoro::Task<> LoginFormState::resetPassword()
{
    if (loading)
        co_return;
    loading = true;
    errorText = QString();
    emit changed();
    QPointer<LoginFormState> self(this);
    QString failure;
    bool ok = false;
    try {
        co_await AuthService::instance().resetPassword(email.trimmed());
        ok = true;
    } catch (const std::exception &e) {
        // Failures here are worded by AuthService::errorText, not by localizedErrorMessage.
        failure = AuthService::errorText(e);
    }
    if (!self)
        co_return;
    if (ok)
        emit notice(trText(QStringLiteral("common.status.success")),
                    trText(QStringLiteral("auth.login.reset_password.success")), NoticeKind::Success);
    else
        errorText = failure;
    loading = false;
    emit changed();
}
