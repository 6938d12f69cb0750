#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <exception>

// What the sign-in dialog knows and does, without widgets: its fields, the validators,
// submitting in either mode, the password reset and the translated error texts. The
// dialog shows this state and forwards the user's actions; tests drive it directly too.
class LoginFormState : public QObject
{
    Q_OBJECT
public:
    enum class NoticeKind
    {
        Success,        // primary container colours
        ErrorContainer, // error container colours
    };

    explicit LoginFormState(QObject *parent = nullptr);

    // Pre-fills the e-mail with "last_login_email".
    void loadDefaultValues();

    QString email;
    QString password;
    bool loginMode = true;
    bool loading = false;
    QString errorText;
    bool passwordHidden = true;
    bool termsAgreed = false;
    // The validators' messages under the fields ("" when valid).
    QString emailMessage;
    QString passwordMessage;

    // The e-mail checks and every request use the address without surrounding blanks.
    static bool isValidEmail(const QString &email);
    static QString validateEmail(const QString &email);
    static QString validatePassword(const QString &password);
    // Runs both validators and keeps their messages; answers whether both passed.
    bool validate();

    // A backend refusal is matched against the table of known messages (case-insensitive);
    // any other failure shows its own text.
    static QString localizedErrorMessage(const std::exception &error);

    // The terms line from "auth.signup.terms_agreement": the text before "{{terms}}" and the
    // text between it and "{{privacy}}"; text after "{{privacy}}" is not shown.
    struct TermsPieces
    {
        QString before;
        QString between;
    };
    static TermsPieces termsPieces(const QString &agreement);

    // Flips the mode and clears the error text (the dialog fades around this).
    void switchMode();

    QCoro::Task<> submitForm();
    // Answers whether to ask for confirmation; false when the e-mail is missing or malformed
    // (the error text says so).
    bool askForResetPassword();
    QCoro::Task<> resetPassword();

signals:
    void changed();
    void signInSucceeded();
    void signUpSucceeded();
    void notice(const QString &title, const QString &message, LoginFormState::NoticeKind kind);
};
