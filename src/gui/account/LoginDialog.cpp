/*
 * Builds the modal sign-in and sign-up dialog on top of LoginFormState. Widgets write each edit
 * into the state, and the state's changed signal drives render(), which rewrites every widget from
 * the state. The state's success and notice signals close the dialog or show messages. The content
 * sits under an opacity effect so fade() can hide it while the mode switches and show it again,
 * and the Close button floats over the content outside the layout.
 */
#include "gui/account/LoginDialog.h"

#include "gui/widgets/AccessibleRoles.h"
#include "gui/widgets/ScreenReaderAnnouncer.h"

#include "gui/app/Icons.h"
#include "gui/theme/ThemeController.h"
#include "gui/widgets/FormDialog.h"
#include "gui/widgets/Notification.h"
#include "gui/widgets/SpinnerRing.h"

#include "BuildSettings.h"
#include "core/account/LoginFormState.h"
#include "core/i18n/TranslationController.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace {

} // namespace

LoginDialog::LoginDialog(QWidget *parent)
    : QDialog(parent)
    , m_state(new LoginFormState(this))
{
    setObjectName(QStringLiteral("loginDialog"));
    setModal(true);
    // A fixed width of 450 pixels; the height follows the content through adjustSize() in
    // render().
    setFixedWidth(450);
    const QPalette pal = palette();

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("closeButton"));
    m_close->setIcon(Icons::asset(QStringLiteral("close"), pal.color(QPalette::WindowText), 20));
    m_close->setAutoRaise(true);
    m_close->setFixedSize(32, 32);
    // Close rejects the dialog; it is in no layout, and render() places it by hand.
    connect(m_close, &QToolButton::clicked, this, &QDialog::reject);

    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("loginContent"));
    m_opacity = new QGraphicsOpacityEffect(m_content);
    // The content starts invisible and fades in at the end of construction.
    m_opacity->setOpacity(0);
    m_content->setGraphicsEffect(m_opacity);
    outer->addWidget(m_content);

    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(10);

    buildHeader(column);
    buildFields(column);
    buildErrorAndTerms(column);
    buildActions(column);
    // The builders run before connectForm() because it connects the fields they create.
    connectForm();

    retranslate();
    // retranslate() runs first so the labels and terms text exist. The state then loads its
    // defaults, and render() copies them into the widgets once, whatever the state emits.
    m_state->loadDefaultValues();
    render();
    // Raised again because the content widget was created after the button and would otherwise
    // cover it.
    m_close->raise();
    // The first field, not the Close button that comes first in the chain.
    m_email->setFocus(Qt::OtherFocusReason);
    fade(true);
}

LoginDialog::~LoginDialog() = default;

// The mode's icon and title.
void LoginDialog::buildHeader(QVBoxLayout *column)
{
    m_icon = new QLabel;
    m_icon->setObjectName(QStringLiteral("loginIcon"));
    m_icon->setAlignment(Qt::AlignCenter);
    column->addWidget(m_icon);
    m_title = new QLabel;
    m_title->setObjectName(QStringLiteral("loginTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    QFont titleFont = m_title->font();
    // The title is bold and half again the font's point size.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    column->addWidget(m_title);
    column->addSpacing(8);
}

// E-mail and password, each with its message line; the eye shows the password.
void LoginDialog::buildFields(QVBoxLayout *column)
{
    m_emailLabel = new QLabel;
    m_email = new QLineEdit;
    m_email->setObjectName(QStringLiteral("emailInput"));
    m_emailMessage = new QLabel;
    m_emailMessage->setObjectName(QStringLiteral("emailMessage"));
    column->addWidget(m_emailLabel);
    _buildTextField(m_email, m_emailMessage, QStringLiteral("mail"));
    column->addWidget(m_email);
    column->addWidget(m_emailMessage);

    m_passwordLabel = new QLabel;
    m_password = new QLineEdit;
    m_password->setObjectName(QStringLiteral("passwordInput"));
    m_passwordMessage = new QLabel;
    m_passwordMessage->setObjectName(QStringLiteral("passwordMessage"));
    column->addWidget(m_passwordLabel);
    _buildTextField(m_password, m_passwordMessage, QStringLiteral("lock"));
    // The eye button is owned by the password field and shown inside it, at its trailing end,
    // through a widget action.
    m_eye = new QToolButton(m_password);
    m_eye->setObjectName(QStringLiteral("passwordVisibilityButton"));
    m_eye->setAutoRaise(true);
    m_eye->setCursor(Qt::PointingHandCursor);
    auto *eyeAction = new QWidgetAction(m_password);
    eyeAction->setDefaultWidget(m_eye);
    m_password->addAction(eyeAction, QLineEdit::TrailingPosition);
    connect(m_eye, &QToolButton::clicked, this, [this] {
        // The toggle goes straight to the state, and render() shows it as echo mode, icon and
        // accessible name.
        m_state->passwordHidden = !m_state->passwordHidden;
        render();
    });
    column->addWidget(m_password);
    column->addWidget(m_passwordMessage);
}

// The form's error line and, when signing up, the terms to agree to.
void LoginDialog::buildErrorAndTerms(QVBoxLayout *column)
{
    m_error = new QLabel;
    m_error->setObjectName(QStringLiteral("loginError"));
    AccessibleRoles::set(m_error, QAccessible::AlertMessage);
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    // Plain text keeps error messages from being read as markup.
    m_error->setTextFormat(Qt::PlainText);
    QPalette errorPalette = m_error->palette();
    errorPalette.setColor(QPalette::WindowText, ThemeController::current().error);
    m_error->setPalette(errorPalette);
    column->addWidget(m_error);

    m_termsRow = new QWidget;
    auto *termsLayout = new QHBoxLayout(m_termsRow);
    termsLayout->setContentsMargins(0, 0, 0, 0);
    m_terms = new QCheckBox;
    m_terms->setObjectName(QStringLiteral("termsCheckBox"));
    // The box writes into the state, and render() writes the state back with setChecked().
    connect(m_terms, &QCheckBox::toggled, this, [this](bool on) { m_state->termsAgreed = on; });
    m_termsText = new QLabel;
    m_termsText->setObjectName(QStringLiteral("termsText"));
    m_termsText->setWordWrap(true);
    m_termsText->setTextFormat(Qt::RichText);
    m_termsText->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // The link's href picks the address: "terms" opens the terms URL and any other link the
    // privacy URL; retranslate() writes those two hrefs.
    connect(m_termsText, &QLabel::linkActivated, this, [](const QString &link) {
        QDesktopServices::openUrl(QUrl(
            QString::fromUtf8(link == QLatin1String("terms") ? BuildSettings::kTermsUrl : BuildSettings::kPrivacyUrl)));
    });
    termsLayout->addWidget(m_terms, 0, Qt::AlignTop);
    termsLayout->addWidget(m_termsText, 1);
    column->addWidget(m_termsRow);
}

// Submit (with its spinner), the mode switch and the password reset.
void LoginDialog::buildActions(QVBoxLayout *column)
{
    column->addSpacing(8);
    m_submit = new QPushButton;
    m_submit->setObjectName(QStringLiteral("submitButton"));
    m_submit->setFixedSize(150, 44);
    m_submit->setDefault(true);
    auto *submitLayout = new QHBoxLayout(m_submit);
    submitLayout->setContentsMargins(0, 0, 0, 0);
    // The spinner lives centred inside the submit button's own layout, and render() empties the
    // button's text while loading so only the spinner shows.
    m_spinner = new SpinnerRing(20, QPalette::ButtonText, m_submit);
    m_spinner->setObjectName(QStringLiteral("submitSpinner"));
    submitLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    connect(m_submit, &QPushButton::clicked, this, &LoginDialog::_submitForm);
    column->addWidget(m_submit, 0, Qt::AlignHCenter);

    m_switch = new QPushButton;
    m_switch->setObjectName(QStringLiteral("modeSwitchButton"));
    m_switch->setFlat(true);
    connect(m_switch, &QPushButton::clicked, this, &LoginDialog::_switchMode);
    column->addWidget(m_switch, 0, Qt::AlignHCenter);

    m_forgot = new QPushButton;
    m_forgot->setObjectName(QStringLiteral("forgotPasswordButton"));
    m_forgot->setFlat(true);
    m_forgot->setProperty("role", QStringLiteral("muted"));
    QFont underlined = m_forgot->font();
    underlined.setUnderline(true);
    m_forgot->setFont(underlined);
    m_forgot->setForegroundRole(QPalette::PlaceholderText);
    QPalette forgotPalette = m_forgot->palette();
    forgotPalette.setColor(QPalette::ButtonText, ThemeController::current().onSurfaceVariant);
    m_forgot->setPalette(forgotPalette);
    connect(m_forgot, &QPushButton::clicked, this, &LoginDialog::_askForResetPassword);
    column->addWidget(m_forgot, 0, Qt::AlignHCenter);
}

// Input goes to the form state; its outcomes come back as a close, a notice or a new render.
void LoginDialog::connectForm()
{
    // Each keystroke updates the state directly, without a render.
    connect(m_email, &QLineEdit::textChanged, this, [this](const QString &text) { m_state->email = text; });
    connect(m_password, &QLineEdit::textChanged, this, [this](const QString &text) { m_state->password = text; });
    // Return in either field submits, just as the default submit button does.
    connect(m_email, &QLineEdit::returnPressed, this, &LoginDialog::_submitForm);
    connect(m_password, &QLineEdit::returnPressed, this, &LoginDialog::_submitForm);
    connect(m_state, &LoginFormState::changed, this, &LoginDialog::render);
    connect(m_state, &LoginFormState::signInSucceeded, this, [this] {
        // The dialog accepts only while shown, so a sign-in that completes after it was closed
        // does not accept it again.
        if (isVisible())
            accept();
    });
    connect(m_state, &LoginFormState::signUpSucceeded, this, &LoginDialog::_showSignUpSuccess);
    connect(m_state, &LoginFormState::notice, this,
            [this](const QString &title, const QString &message, LoginFormState::NoticeKind kind) {
                // Success notices use the primary container colours; every other kind uses the
                // error container colours.
                if (kind == LoginFormState::NoticeKind::Success)
                    Notification::show(this, title, message, ThemeController::current().primaryContainer,
                                       ThemeController::current().onPrimaryContainer);
                else
                    Notification::show(this, title, message, ThemeController::current().errorContainer,
                                       ThemeController::current().onErrorContainer);
            });
}

void LoginDialog::_buildTextField(QLineEdit *edit, QLabel *message, const QString &iconName)
{
    // The leading icon is a plain action, which retranslate() later names after the field.
    edit->addAction(Icons::asset(iconName, ThemeController::current().onSurfaceVariant, 20),
                    QLineEdit::LeadingPosition);
    edit->setMinimumHeight(36);
    // Messages are shown as plain text in the theme's error colour.
    message->setTextFormat(Qt::PlainText);
    QPalette p = message->palette();
    p.setColor(QPalette::WindowText, ThemeController::current().error);
    message->setPalette(p);
}

void LoginDialog::retranslate()
{
    setWindowTitle(trText("auth.login.title"));
    m_emailLabel->setText(trText("auth.login.email"));
    m_email->setAccessibleName(trText("auth.login.email"));
    m_passwordLabel->setText(trText("auth.login.password"));
    m_password->setAccessibleName(trText("auth.login.password"));
    // The buddies tie each label to its field.
    m_emailLabel->setBuddy(m_email);
    m_passwordLabel->setBuddy(m_password);
    // The fields' leading icons only show what the field is for: they say the same.
    for (QLineEdit *field : {m_email, m_password}) {
        for (QAction *action : field->actions()) {
            // The eye is a QWidgetAction and is skipped, since render() gives it its own show or
            // hide name.
            if (!qobject_cast<QWidgetAction *>(action))
                action->setText(field->accessibleName());
        }
    }
    m_close->setToolTip(trText("auth.login.close"));
    m_close->setAccessibleName(trText("auth.login.close"));
    m_forgot->setText(trText("auth.login.forgot_password"));
    m_terms->setAccessibleName(trText("auth.signup.terms_of_service"));
    // The agreement sentence is assembled as pieces.before, the terms link, pieces.between and the
    // privacy link. Every piece and link text is HTML-escaped because the label shows rich text.
    const LoginFormState::TermsPieces pieces = LoginFormState::termsPieces(trText("auth.signup.terms_agreement"));
    const QString link = QStringLiteral("<a href=\"%1\" style=\"color:%2; text-decoration:underline\">%3</a>");
    // The link colour is the theme's primary, written as #AARRGGBB.
    const QString primary = ThemeController::current().primary.name(QColor::HexArgb);
    m_termsText->setText(
        pieces.before.toHtmlEscaped() +
        link.arg(QStringLiteral("terms"), primary, trText("auth.signup.terms_of_service").toHtmlEscaped()) +
        pieces.between.toHtmlEscaped() +
        link.arg(QStringLiteral("privacy"), primary, trText("auth.signup.privacy_policy").toHtmlEscaped()));
}

void LoginDialog::render()
{
    const LoginFormState &s = *m_state;
    m_icon->setPixmap(Icons::asset(s.loginMode ? QStringLiteral("login") : QStringLiteral("person_add"),
                                   ThemeController::current().primary, 48)
                          .pixmap(48, 48));
    m_title->setText(s.loginMode ? trText("auth.login.title") : trText("auth.signup.title"));
    // Writing only a differing value keeps the cursor and selection of a field the user is typing
    // in, since render() runs after every state change.
    if (m_email->text() != s.email)
        m_email->setText(s.email);
    if (m_password->text() != s.password)
        m_password->setText(s.password);
    m_password->setEchoMode(s.passwordHidden ? QLineEdit::Password : QLineEdit::Normal);
    m_eye->setIcon(Icons::asset(s.passwordHidden ? QStringLiteral("visibility_off") : QStringLiteral("visibility"),
                                ThemeController::current().onSurfaceVariant, 20));
    m_eye->setAccessibleName(s.passwordHidden ? trText("accessibility.show_password")
                                              : trText("accessibility.hide_password"));
    // A field's error is its description, so a screen reader says it with the field.
    m_email->setAccessibleDescription(s.emailMessage);
    m_password->setAccessibleDescription(s.passwordMessage);
    // The comparison with the label's old text must come before m_error->setText below. That way
    // an error is announced once when it appears or changes, not on each render.
    if (!s.errorText.isEmpty() && s.errorText != m_error->text())
        ScreenReaderAnnouncer::announce(this, s.errorText, true);
    m_emailMessage->setText(s.emailMessage);
    m_emailMessage->setVisible(!s.emailMessage.isEmpty());
    m_passwordMessage->setText(s.passwordMessage);
    m_passwordMessage->setVisible(!s.passwordMessage.isEmpty());
    m_error->setText(s.errorText);
    m_error->setVisible(!s.errorText.isEmpty());
    m_termsRow->setVisible(!s.loginMode);
    m_terms->setChecked(s.termsAgreed);
    // While loading, the button has no text so the spinner shows alone; its accessible name still
    // names the action.
    m_submit->setText(s.loading ? QString()
                                : (s.loginMode ? trText("auth.login.sign_in") : trText("auth.signup.submit")));
    m_submit->setAccessibleName(s.loginMode ? trText("auth.login.sign_in") : trText("auth.signup.submit"));
    m_submit->setEnabled(!s.loading);
    m_spinner->setVisible(s.loading);
    m_switch->setText(s.loginMode ? trText("auth.login.no_account") : trText("auth.signup.has_account"));
    m_switch->setEnabled(!s.loading);
    m_forgot->setVisible(s.loginMode);
    m_forgot->setEnabled(!s.loading);
    // The Close button sits 8 pixels from the top right: with the width of 450 and its own 32,
    // that is x = 410.
    m_close->move(width() - m_close->width() - 8, 8);
    m_close->raise();
    // The height follows what is visible now: the terms row and the forgot button differ by mode,
    // and the message lines by content.
    adjustSize();
}

void LoginDialog::fade(bool in, std::function<void()> then)
{
    // A running fade is stopped, and the new one starts from the current opacity, so reversing
    // mid-way does not jump.
    if (m_animation)
        m_animation->stop();
    auto *animation = new QPropertyAnimation(m_opacity, "opacity", this);
    animation->setDuration(kFadeMs);
    animation->setStartValue(m_opacity->opacity());
    animation->setEndValue(in ? 1.0 : 0.0);
    animation->setEasingCurve(QEasingCurve::InCubic);
    // The follow-up runs when the animation reaches its end.
    if (then)
        connect(animation, &QPropertyAnimation::finished, this, then);
    m_animation = animation;
    // DeleteWhenStopped frees the animation once it ends or is stopped.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void LoginDialog::_switchMode()
{
    // Mode switches are ignored while a request is loading.
    if (m_state->loading)
        return;
    // The mode changes while the content is hidden, and only then does the content fade back in.
    fade(false, [this] {
        m_state->switchMode();
        fade(true);
    });
}

void LoginDialog::_submitForm()
{
    m_state->submitForm();
}

void LoginDialog::_showSignUpSuccess()
{
    auto *success = new FormDialog(trText("auth.login.sign_up_success_title"), this);
    success->setObjectName(QStringLiteral("signUpSuccessDialog"));
    success->addText(trText("auth.login.sign_up_success_message"), QStringLiteral("signUpSuccessMessage"));
    success->setButtons(QString(), trText("auth.login.ok"));
    success->cancelButton()->hide();
    success->setDismissible(false); // only its button closes it
    connect(success, &FormDialog::confirmed, this, [this] {
        // After confirming, a dialog still in sign-up mode switches to sign-in, and the content is
        // set to full opacity at once.
        if (!m_state->loginMode)
            m_state->switchMode();
        m_opacity->setOpacity(1);
    });
    success->open();
}

void LoginDialog::_askForResetPassword()
{
    // When the state answers false, no confirmation is shown.
    if (!m_state->askForResetPassword())
        return;
    auto *confirm = new FormDialog(trText("auth.login.reset_password.confirm_title"), this);
    confirm->setObjectName(QStringLiteral("resetPasswordConfirmDialog"));
    confirm->addText(trText("auth.login.reset_password.confirm_message"), QStringLiteral("resetPasswordMessage"));
    confirm->setButtons(trText("common.actions.cancel"), trText("common.actions.confirm"));
    // Only confirming the dialog asks the state to reset the password.
    connect(confirm, &FormDialog::confirmed, this, &LoginDialog::_resetPassword);
    confirm->open();
}

void LoginDialog::_resetPassword()
{
    m_state->resetPassword();
}
