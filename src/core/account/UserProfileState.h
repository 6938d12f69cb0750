#pragma once

#include <QCoro/QCoroTask>
#include <QString>

// What the user profile page knows and does, without widgets: the form validators of its
// dialogs and each account action, answered as the notification to show. The page owns the
// dialogs and forwards; an action keeps running if the page goes away meanwhile, and the page
// decides whether its notification is still shown.
class UserProfileState
{
public:
    struct Outcome
    {
        bool shown = false; // false: no notification (for example, nobody signed in)
        bool success = false;
        QString title;
        QString message;
        bool redraw = false;
    };

    static bool isSignedIn();
    // The signed-in user's e-mail ("" when signed out or absent).
    static QString email();

    // The validators of the dialogs: a translated message, or "" when the input passes.
    static QString validateRequiredPassword(const QString &password);
    static QString validateNewPassword(const QString &password);
    static QString validateConfirmPassword(const QString &confirm, const QString &newPassword);
    static QString validateNewEmail(const QString &email);
    // "^[\w-\.]+@([\w-]+\.)+[\w-]{2,4}$" over ASCII letters, digits, "_" and "-".
    static bool matchesEmailPattern(const QString &email);

    // One account action with a progress dialog at a time: while one runs, another answers an
    // outcome that shows nothing, without calling the backend.
    static bool isActionRunning();

    static QCoro::Task<> signOut();
    static QCoro::Task<Outcome> changePassword(QString currentPassword, QString newPassword);
    static QCoro::Task<Outcome> changeEmail(QString newEmail, QString currentPassword);
    static QCoro::Task<Outcome> deleteAccount(QString email, QString password);
};
