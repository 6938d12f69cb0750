#pragma once

#include <QDialog>
#include <QPointer>

class LoginFormState;
class QCheckBox;
class QGraphicsOpacityEffect;
class QLabel;
class QLineEdit;
class QPropertyAnimation;
class QPushButton;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;
class SpinnerRing;

// The sign-in dialog: sign-in and sign-up modes sharing one form, the password reset, and
// the sign-up success dialog. Its logic lives in LoginFormState; the dialog shows it and
// forwards. Modal; open it with open(): it finishes with Accepted after a sign-in and with
// Rejected from its close button (also while a request runs; the request then completes
// in the background and its result is dropped).
class LoginDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kFadeMs = 300;

    explicit LoginDialog(QWidget *parent = nullptr);
    ~LoginDialog() override;

    LoginFormState *state() const { return m_state; }

private:
    void buildHeader(QVBoxLayout *column);
    void buildFields(QVBoxLayout *column);
    void buildErrorAndTerms(QVBoxLayout *column);
    void buildActions(QVBoxLayout *column);
    void connectForm();
    void _buildTextField(QLineEdit *edit, QLabel *message, const QString &iconName);
    void render();
    void retranslate();
    void _submitForm();
    void _askForResetPassword();
    void _resetPassword();
    void _switchMode();
    void _showSignUpSuccess();
    void fade(bool in, std::function<void()> then = {});

    LoginFormState *m_state;
    QWidget *m_content = nullptr;
    QGraphicsOpacityEffect *m_opacity = nullptr;
    QPointer<QPropertyAnimation> m_animation;
    QLabel *m_icon = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_emailLabel = nullptr;
    QLineEdit *m_email = nullptr;
    QLabel *m_emailMessage = nullptr;
    QLabel *m_passwordLabel = nullptr;
    QLineEdit *m_password = nullptr;
    QToolButton *m_eye = nullptr;
    QLabel *m_passwordMessage = nullptr;
    QLabel *m_error = nullptr;
    QWidget *m_termsRow = nullptr;
    QCheckBox *m_terms = nullptr;
    QLabel *m_termsText = nullptr;
    QPushButton *m_submit = nullptr;
    SpinnerRing *m_spinner = nullptr;
    QPushButton *m_switch = nullptr;
    QPushButton *m_forgot = nullptr;
    QToolButton *m_close = nullptr;
};
