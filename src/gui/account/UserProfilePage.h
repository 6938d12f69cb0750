#pragma once

#include <QWidget>

#include <QCoro/QCoroTask>

class ProgressDialog;
class QLabel;
class QPushButton;
class QVBoxLayout;

// Page 0 of the settings dialog: who is signed in, and every account action except
// sign-up and password reset (those live in the sign-in dialog). The rules and the calls
// are in UserProfileState; this page builds the panel and the dialogs and forwards.
class UserProfilePage : public QWidget
{
    Q_OBJECT
public:
    explicit UserProfilePage(QWidget *parent = nullptr);

    // Draws the page again from the account service's current user.
    void redraw();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *_buildUserInfoPanel();
    QLabel *_buildSectionHeader(const QString &text, const QString &objectName);
    QWidget *_buildActionTile(const QString &title, const QString &description, const QString &icon,
                              std::function<void()> action, const QColor &textColor, const QColor &iconColor,
                              const QString &objectName);
    void _showToLoginORRegister();
    void _showLogoutConfirmation();
    void _clickChangePassword();
    void _clickChangeEmail();
    void _clickDeleteAccount();
    void _showDeleteAccountPasswordConfirmation();
    ProgressDialog *_showLoadingDialog(const QString &text);

    QCoro::Task<> runChangePassword(QString current, QString next);
    QCoro::Task<> runChangeEmail(QString email, QString password);
    QCoro::Task<> runDeleteAccount(QString email, QString password);

    QVBoxLayout *m_layout = nullptr;
    QWidget *m_body = nullptr;
};
