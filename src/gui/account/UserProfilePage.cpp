/*
 * A settings page that shows the signed-in user's email, or a not-signed-in note, with a sign-in
 * or sign-out button and tiles for changing the password, changing the email and, when signed in,
 * deleting the account. redraw() throws the whole body away and rebuilds it from UserProfileState
 * and the current theme, so each visible change is made by calling it. Each tile opens a
 * FormDialog; on confirm, a run* coroutine shows a progress dialog, awaits the matching
 * UserProfileState call, finishes the progress dialog and reports the Outcome in a Notification.
 * The coroutines hold the page in a QPointer because it may be deleted during the await, and
 * isActionRunning() checks refuse to start a second action while one is running.
 */
#include "gui/account/UserProfilePage.h"

#include "gui/account/LoginDialog.h"
#include "gui/app/Icons.h"
#include "gui/settings/SettingsDialog.h"
#include "gui/theme/ThemeController.h"
#include "gui/widgets/FormDialog.h"
#include "gui/widgets/Notification.h"

#include "core/account/AuthService.h"
#include "core/account/UserProfileState.h"
#include "core/i18n/TranslationController.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// One clickable row: icon, title over description, chevron.
class ActionTile : public QFrame
{
public:
    // The callback is moved in and owned by the tile; mouse release and the activation keys both
    // run it.
    ActionTile(std::function<void()> action, QWidget *parent = nullptr)
        : QFrame(parent)
        , m_action(std::move(action))
    {
        // The pointing cursor and StrongFocus let the tile be reached by Tab and triggered from
        // the keyboard, not only by the mouse.
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Fires on release and only while the pointer is still inside the tile, so pressing and
        // then dragging off cancels the click; other buttons do nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_action();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        // Return, keypad Enter and Space activate; any other key goes to QFrame so focus
        // navigation keeps working.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
            m_action();
        else
            QFrame::keyPressEvent(event);
    }

private:
    std::function<void()> m_action;
};

} // namespace

UserProfilePage::UserProfilePage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("userProfilePage"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(24, 24, 24, 24);
    // While hidden, a session change is ignored; showEvent redraws on every show, so the page
    // catches up then.
    connect(&AuthService::instance(), &AuthService::sessionChanged, this, [this] {
        if (isVisible())
            redraw();
    });
    // Builds the body once so the page has content before its first show.
    redraw();
}

void UserProfilePage::showEvent(QShowEvent *event)
{
    // Rebuilds before the base handler runs, so a sign-in or email change made while the page was
    // hidden shows on the first frame.
    redraw();
    QWidget::showEvent(event);
}

void UserProfilePage::redraw()
{
    if (m_body) {
        // Taken out of the layout first so the old and new bodies never sit in the layout at the
        // same time.
        m_layout->removeWidget(m_body);
        m_body->hide(); // gone at once, though deleted later (a tile may be handling a click)
        m_body->deleteLater();
    }
    // Created without a parent; addWidget at the end of redraw reparents it into this page.
    m_body = new QWidget;
    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto *heading = new QLabel(trText("settings.userpage.title"));
    heading->setObjectName(QStringLiteral("userPageTitle"));
    QFont font = heading->font();
    // Scales the default size, e.g. 10 pt becomes 15 pt.
    font.setPointSizeF(font.pointSizeF() * 1.5);
    font.setBold(true);
    heading->setFont(font);
    column->addWidget(heading);
    column->addWidget(_buildUserInfoPanel());
    column->addSpacing(8);

    // The colours are read at each rebuild, so a theme change appears after the next redraw.
    const QPalette pal = palette();
    const QColor text = pal.color(QPalette::WindowText);
    const QColor muted = ThemeController::current().onSurfaceVariant;
    // The security tiles are shown even when signed out; their handlers then return without
    // opening anything.
    column->addWidget(
        _buildSectionHeader(trText("settings.userpage.account_security"), QStringLiteral("accountSecurityHeader")));
    column->addWidget(_buildActionTile(
        trText("settings.userpage.change_password"), trText("settings.userpage.change_password_description"),
        QStringLiteral("lock"), [this] { _clickChangePassword(); }, text, muted, QStringLiteral("changePasswordTile")));
    column->addWidget(_buildActionTile(
        trText("settings.userpage.change_email"), trText("settings.userpage.change_email_description"),
        QStringLiteral("mail"), [this] { _clickChangeEmail(); }, text, muted, QStringLiteral("changeEmailTile")));
    // The destructive section exists only for a signed-in user.
    if (UserProfileState::isSignedIn()) {
        column->addSpacing(8);
        column->addWidget(_buildSectionHeader(trText("settings.userpage.account_operations"),
                                              QStringLiteral("accountOperationsHeader")));
        // The error colour is used for both title and icon so the delete tile stands apart from
        // the others.
        const QColor error = ThemeController::current().error;
        column->addWidget(_buildActionTile(
            trText("settings.userpage.delete_account"), trText("settings.userpage.delete_account_description"),
            QStringLiteral("delete"), [this] { _clickDeleteAccount(); }, error, error,
            QStringLiteral("deleteAccountTile")));
    }
    // The stretch keeps all content packed at the top of the page.
    column->addStretch(1);
    m_layout->addWidget(m_body);
}

QWidget *UserProfilePage::_buildUserInfoPanel()
{
    const QPalette pal = palette();
    auto *panel = new QFrame;
    panel->setObjectName(QStringLiteral("userInfoPanel"));
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setAutoFillBackground(true);
    panel->setBackgroundRole(QPalette::AlternateBase);
    auto *row = new QHBoxLayout(panel);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(16);

    // The fixed 48 by 48 size with a 24 px radius, half the side, makes the badge a circle.
    auto *badge = new QLabel(QStringLiteral("Me"));
    badge->setObjectName(QStringLiteral("userBadge"));
    badge->setFixedSize(48, 48);
    badge->setAlignment(Qt::AlignCenter);
    // HexArgb keeps the alpha of the theme colours inside the style sheet.
    badge->setStyleSheet(QStringLiteral("QLabel { border-radius: 24px; background: %1; color: %2; font-weight: bold; }")
                             .arg(ThemeController::current().primaryContainer.name(QColor::HexArgb),
                                  ThemeController::current().onPrimaryContainer.name(QColor::HexArgb)));
    row->addWidget(badge);

    auto *names = new QVBoxLayout;
    auto *user = new QLabel(QStringLiteral("User"));
    QFont bold = user->font();
    bold.setBold(true);
    user->setFont(bold);
    names->addWidget(user);
    // Read once so the email label and the button below agree on the same state.
    const bool signedIn = UserProfileState::isSignedIn();
    auto *email = new QLabel(signedIn ? UserProfileState::email() : trText("settings.userpage.not_logged_in"));
    email->setObjectName(QStringLiteral("userEmail"));
    // Plain text so an address is always shown literally and never parsed as rich text.
    email->setTextFormat(Qt::PlainText);
    email->setForegroundRole(QPalette::PlaceholderText);
    names->addWidget(email);
    row->addLayout(names, 1);

    // The button's text, icon and slot are chosen at build time; the next redraw replaces it after
    // the state flips.
    auto *button = new QPushButton;
    if (signedIn) {
        button->setObjectName(QStringLiteral("logoutButton"));
        button->setText(trText("settings.userpage.logout"));
        button->setIcon(Icons::asset(QStringLiteral("logout"), pal.color(QPalette::ButtonText), 18));
        connect(button, &QPushButton::clicked, this, &UserProfilePage::_showLogoutConfirmation);
    } else {
        button->setObjectName(QStringLiteral("signInRegisterButton"));
        button->setText(trText("settings.userpage.sign_in_register"));
        button->setIcon(Icons::asset(QStringLiteral("login"), pal.color(QPalette::ButtonText), 18));
        connect(button, &QPushButton::clicked, this, &UserProfilePage::_showToLoginORRegister);
    }
    row->addWidget(button);
    return panel;
}

// Colours the header through its palette with the theme's primary colour and makes it bold.
QLabel *UserProfilePage::_buildSectionHeader(const QString &text, const QString &objectName)
{
    auto *label = new QLabel(text);
    label->setObjectName(objectName);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, ThemeController::current().primary);
    label->setPalette(p);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// Builds an ActionTile holding an icon, a title over a smaller description, and a chevron; the
// action goes to the tile and runs on click or key.
QWidget *UserProfilePage::_buildActionTile(const QString &title, const QString &description, const QString &icon,
                                           std::function<void()> action, const QColor &textColor,
                                           const QColor &iconColor, const QString &objectName)
{
    auto *tile = new ActionTile(std::move(action));
    tile->setObjectName(objectName);
    // The accessible name and description repeat the visible texts for assistive tools.
    tile->setAccessibleName(title);
    tile->setAccessibleDescription(description);
    auto *row = new QHBoxLayout(tile);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(16);
    auto *iconLabel = new QLabel;
    // An invalid iconColor falls back to the theme's onSurfaceVariant.
    iconLabel->setPixmap(
        Icons::asset(icon, iconColor.isValid() ? iconColor : ThemeController::current().onSurfaceVariant)
            .pixmap(24, 24));
    row->addWidget(iconLabel);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *titleLabel = new QLabel(title);
    QPalette p = titleLabel->palette();
    p.setColor(QPalette::WindowText, textColor);
    titleLabel->setPalette(p);
    auto *descriptionLabel = new QLabel(description);
    QFont small = descriptionLabel->font();
    // The description is 0.9 of the default size, e.g. 10 pt becomes 9 pt.
    small.setPointSizeF(small.pointSizeF() * 0.9);
    descriptionLabel->setFont(small);
    descriptionLabel->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(titleLabel);
    texts->addWidget(descriptionLabel);
    row->addLayout(texts, 1);
    auto *chevron = new QLabel;
    chevron->setPixmap(
        Icons::asset(QStringLiteral("chevron_right"), ThemeController::current().onSurfaceVariant, 16).pixmap(16, 16));
    row->addWidget(chevron);
    return tile;
}

void UserProfilePage::_showToLoginORRegister()
{
    auto *dialog = new LoginDialog(this);
    // The dialog frees itself when closed, whether accepted or rejected.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<UserProfilePage> self(this);
    // Per LoginDialog, accepted comes only after a sign-in, so the rebuild then shows the
    // signed-in panel.
    connect(dialog, &QDialog::accepted, this, [self] {
        if (self)
            self->redraw();
    });
    // open() does not block; this method returns while the dialog is still showing.
    dialog->open();
}

void UserProfilePage::_showLogoutConfirmation()
{
    // Ignored while another account action is running.
    if (UserProfileState::isActionRunning())
        return;
    auto *dialog = new FormDialog(trText("settings.userpage.confirm_sign_out"), this);
    dialog->setObjectName(QStringLiteral("signOutDialog"));
    dialog->addText(trText("settings.userpage.confirm_sign_out_message"), QStringLiteral("signOutMessage"));
    dialog->setButtons(trText("common.actions.cancel"), trText("settings.userpage.sign_out"));
    QPointer<UserProfilePage> self(this);
    connect(dialog, &FormDialog::confirmed, this, [self] {
        // The page goes in as a coroutine parameter, which is copied into the coroutine frame; a
        // lambda capture would not outlive the handler. The task is not awaited here.
        [](QPointer<UserProfilePage> page) -> QCoro::Task<> {
            co_await UserProfileState::signOut();
            if (page)
                page->redraw();
        }(self);
    });
    dialog->open();
}

ProgressDialog *UserProfilePage::_showLoadingDialog(const QString &text)
{
    // Parented to the window rather than this page so it covers the whole window; callers keep a
    // QPointer and call finish() on it.
    auto *progress = new ProgressDialog(text, window());
    progress->open();
    return progress;
}

void UserProfilePage::_clickChangePassword()
{
    // Needs a signed-in user with no action already running.
    if (!UserProfileState::isSignedIn() || UserProfileState::isActionRunning())
        return;
    auto *dialog = new FormDialog(trText("settings.userpage.change_password"), this);
    dialog->setObjectName(QStringLiteral("changePasswordDialog"));
    dialog->addInput(trText("settings.userpage.current_password"), QStringLiteral("currentPassword"), true,
                     &UserProfileState::validateRequiredPassword);
    dialog->addInput(trText("settings.userpage.new_password"), QStringLiteral("newPassword"), true,
                     &UserProfileState::validateNewPassword);
    dialog->addInput(trText("settings.userpage.confirm_password"), QStringLiteral("confirmPassword"), true,
                     [dialog](const QString &confirm) {
                         return UserProfileState::validateConfirmPassword(confirm,
                                                                          dialog->value(QStringLiteral("newPassword")));
                     });
    dialog->setButtons(trText("common.actions.cancel"), trText("common.actions.confirm"));
    // The values are read at confirm time and handed over by value to the coroutine.
    connect(dialog, &FormDialog::confirmed, this, [this, dialog] {
        runChangePassword(dialog->value(QStringLiteral("currentPassword")),
                          dialog->value(QStringLiteral("newPassword")));
    });
    dialog->open();
}

// The QString parameters are taken by value, so the coroutine frame owns copies that stay valid
// across the co_await.
QCoro::Task<> UserProfilePage::runChangePassword(QString current, QString next)
{
    // Checked again because another action may have started between opening the dialog and
    // confirming it.
    if (UserProfileState::isActionRunning())
        co_return;
    // Taken before the await; the page may be deleted while the request runs.
    QPointer<UserProfilePage> self(this);
    QPointer<ProgressDialog> progress = _showLoadingDialog(trText("settings.userpage.updating_password"));
    const UserProfileState::Outcome outcome = co_await UserProfileState::changePassword(current, next);
    // The progress dialog may be gone with its window, so it is finished only if it still exists.
    if (progress)
        progress->finish();
    // The result is dropped if the page is gone or hidden, or if the outcome is not meant to be
    // shown.
    if (!self || !self->isVisible() || !outcome.shown)
        co_return;
    if (outcome.success)
        Notification::showSuccess(self, outcome.title, outcome.message);
    else
        Notification::showFailure(self, outcome.title, outcome.message);
}

void UserProfilePage::_clickChangeEmail()
{
    if (!UserProfileState::isSignedIn() || UserProfileState::isActionRunning())
        return;
    auto *dialog = new FormDialog(trText("settings.userpage.change_email"), this);
    dialog->setObjectName(QStringLiteral("changeEmailDialog"));
    dialog->addInput(trText("settings.userpage.current_password"), QStringLiteral("currentPassword"), true,
                     &UserProfileState::validateRequiredPassword);
    QLineEdit *email = dialog->addInput(trText("settings.userpage.new_email"), QStringLiteral("newEmail"), false,
                                        &UserProfileState::validateNewEmail);
    // Tells input methods to offer email characters.
    email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    dialog->setButtons(trText("common.actions.cancel"), trText("common.actions.confirm"));
    connect(dialog, &FormDialog::confirmed, this, [this, dialog] {
        // The new email is passed first and the password second, the reverse of the field order,
        // to match runChangeEmail's parameters.
        runChangeEmail(dialog->value(QStringLiteral("newEmail")), dialog->value(QStringLiteral("currentPassword")));
    });
    dialog->open();
}

QCoro::Task<> UserProfilePage::runChangeEmail(QString email, QString password)
{
    if (UserProfileState::isActionRunning())
        co_return;
    QPointer<UserProfilePage> self(this);
    QPointer<ProgressDialog> progress = _showLoadingDialog(trText("settings.userpage.updating_email"));
    const UserProfileState::Outcome outcome = co_await UserProfileState::changeEmail(email, password);
    if (progress)
        progress->finish();
    if (!self || !self->isVisible() || !outcome.shown)
        co_return;
    // After a successful change the page is rebuilt so the panel shows the new address.
    if (outcome.success) {
        Notification::showSuccess(self, outcome.title, outcome.message);
        self->redraw();
    } else {
        Notification::showFailure(self, outcome.title, outcome.message);
    }
}

// Deletion takes two dialogs: this confirmation, then a password dialog.
void UserProfilePage::_clickDeleteAccount()
{
    if (!UserProfileState::isSignedIn() || UserProfileState::isActionRunning())
        return;
    auto *dialog = new FormDialog(trText("settings.userpage.delete_account"), this);
    dialog->setObjectName(QStringLiteral("deleteAccountDialog"));
    dialog->addText(trText("settings.userpage.confirm_delete_account"), QStringLiteral("deleteAccountMessage"));
    dialog->addText(trText("settings.userpage.delete_account_local_data_notice"), QStringLiteral("localDataNotice"),
                    true);
    dialog->setButtons(trText("common.actions.cancel"), trText("common.actions.confirm"), /*destructive=*/true);
    // Confirming here only opens the password step; nothing is sent yet.
    connect(dialog, &FormDialog::confirmed, this, &UserProfilePage::_showDeleteAccountPasswordConfirmation);
    dialog->open();
}

void UserProfilePage::_showDeleteAccountPasswordConfirmation()
{
    auto *dialog = new FormDialog(trText("settings.userpage.delete_account"), this);
    dialog->setObjectName(QStringLiteral("deleteAccountPasswordDialog"));
    dialog->addText(trText("settings.userpage.delete_account_description"), QStringLiteral("deleteAccountDescription"));
    dialog->addText(trText("settings.userpage.delete_account_local_data_notice"), QStringLiteral("localDataNotice"),
                    true);
    dialog->addInput(trText("settings.userpage.current_password"), QStringLiteral("currentPassword"), true,
                     &UserProfileState::validateRequiredPassword);
    dialog->setButtons(trText("common.actions.cancel"), trText("common.actions.confirm"), /*destructive=*/true,
                       /*filled=*/true);
    connect(dialog, &FormDialog::confirmed, this, [this, dialog] {
        // The address is read when the password is confirmed; if it is empty, no request is sent
        // and the dialog's confirm does nothing further.
        const QString email = UserProfileState::email();
        if (email.isEmpty())
            return;
        runDeleteAccount(email, dialog->value(QStringLiteral("currentPassword")));
    });
    dialog->open();
}

QCoro::Task<> UserProfilePage::runDeleteAccount(QString email, QString password)
{
    // Returns at once if another account action is still running.
    if (UserProfileState::isActionRunning())
        co_return;
    QPointer<UserProfilePage> self(this);
    // The window the settings dialog lies over; it outlives the dialog and this page.
    QPointer<QWidget> top = window();
    QPointer<ProgressDialog> progress = _showLoadingDialog(trText("settings.userpage.deleting_account"));
    const UserProfileState::Outcome outcome = co_await UserProfileState::deleteAccount(email, password);
    if (progress)
        progress->finish();
    // Shown in any case, on the main window once the settings dialog has gone.
    if (!outcome.success) {
        // A failure is shown on the page if it still exists, else on the outer window.
        Notification::showFailure(self ? self.data() : top.data(), outcome.title, outcome.message);
        co_return;
    }
    // Back to the main window: every other screen closes, the settings dialog (an overlay
    // inside the window, not a window of its own) included.
    if (SettingsDialog *settings = SettingsDialog::openOver(top))
        settings->close();
    // The outer window is the target unless it is itself a dialog; otherwise the first visible
    // top-level widget that is neither a dialog nor a Notification becomes the target.
    QWidget *mainWindow = top && !qobject_cast<QDialog *>(top) ? top.data() : nullptr;
    // Every visible top-level dialog is closed, so no window stays open over the main window.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!w->isVisible())
            continue;
        if (qobject_cast<QDialog *>(w))
            w->close();
        else if (!w->inherits("Notification") && !mainWindow)
            mainWindow = w;
    }
    // Shown, raised and activated so the success notice lands on a visible, focused window.
    if (mainWindow) {
        mainWindow->show();
        mainWindow->raise();
        mainWindow->activateWindow();
    }
    // When no target window was found, mainWindow is null and is passed as it is.
    Notification::showSuccess(mainWindow, outcome.title, outcome.message);
}
