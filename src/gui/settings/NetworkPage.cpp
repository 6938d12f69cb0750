/*
 * Implements the global network settings page. Its controls are a mode choice (system, manual,
 * none), a proxy URL and credentials that are editable only in manual mode, a no-proxy list, a CA
 * file, an Apply button and a test URL. The constructor builds the widgets and then loads the
 * stored NetworkForm. form() collects the fields, and apply() validates and applies them through
 * NetworkForm::apply, showing field errors and a success line. test() is a coroutine: it applies
 * first, then checks the URL through the shared network manager and shows the outcome.
 */
#include "gui/settings/NetworkPage.h"
#include "gui/settings/ScrollingPage.h"

#include "core/i18n/TranslationController.h"
#include "core/network/NetworkCheck.h"
#include "gui/settings/NetworkFields.h"
#include "gui/settings/PageFonts.h"
#include "gui/theme/ThemeController.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Holds one manager for every page through a function-local static. The QPointer reads as null
// once the manager is destroyed. useNetwork() sets it.
QPointer<QNetworkAccessManager> &sharedNetwork()
{
    static QPointer<QNetworkAccessManager> network;
    return network;
}

QLabel *plainLine(const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    // Causes quote servers and proxies: shown, never rendered.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->hide();
    return label;
}

} // namespace

void NetworkPage::useNetwork(QNetworkAccessManager *network)
{
    sharedNetwork() = network;
}

NetworkPage::NetworkPage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("networkPage"));
    const auto [scroll, content, column] = ScrollingPage::build(this, QStringLiteral("settings.network.title"));

    auto *modeLabel = new QLabel(trText(QStringLiteral("settings.network.mode")), content);
    modeLabel->setFont(sizedFont(font(), 16, QFont::DemiBold));
    column->addWidget(modeLabel);
    m_mode = new QButtonGroup(this);
    struct ModeItem
    {
        NetworkRoutes::Mode mode;
        const char *name;
        QString text;
    };
    // Each mode's enum value becomes its button id in the group, so checkedId() maps straight back
    // to the mode in form() and syncEnabled().
    const ModeItem modes[] = {
        {NetworkRoutes::Mode::System, "system", trText(QStringLiteral("settings.network.mode_system"))},
        {NetworkRoutes::Mode::Manual, "manual", trText(QStringLiteral("settings.network.mode_manual"))},
        {NetworkRoutes::Mode::None, "none", trText(QStringLiteral("settings.network.mode_none"))},
    };
    for (const ModeItem &item : modes) {
        auto *radio = new QRadioButton(item.text, content);
        radio->setObjectName(QStringLiteral("networkMode_") + QLatin1String(item.name));
        radio->setAccessibleName(radio->text());
        m_mode->addButton(radio, int(item.mode));
        column->addWidget(radio);
    }

    m_proxyUrl = NetworkFields::lineEdit(QStringLiteral("proxyUrlField"), QStringLiteral("settings.network.proxy_url"),
                                         QStringLiteral("settings.network.proxy_url_hint"), content);
    NetworkFields::labelled(column, QStringLiteral("settings.network.proxy_url"), m_proxyUrl, content);
    m_proxyError = NetworkFields::errorLabel(QStringLiteral("proxyUrlError"), content);
    column->addWidget(m_proxyError);
    m_user = NetworkFields::lineEdit(QStringLiteral("proxyUserField"), QStringLiteral("settings.network.user"),
                                     QStringLiteral("settings.network.user"), content);
    m_password =
        NetworkFields::lineEdit(QStringLiteral("proxyPasswordField"), QStringLiteral("settings.network.password"),
                                QStringLiteral("settings.network.password"), content);
    m_password->setEchoMode(QLineEdit::Password);
    // These hints ask input methods not to predict or remember the password.
    m_password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    auto *credentials = new QHBoxLayout();
    credentials->addWidget(m_user);
    credentials->addWidget(m_password);
    column->addLayout(credentials);

    column->addSpacing(8);
    m_noProxy = NetworkFields::lineEdit(QStringLiteral("noProxyField"), QStringLiteral("settings.network.no_proxy"),
                                        QStringLiteral("settings.network.no_proxy_hint"), content);
    // The hint is escaped because tooltips may be rendered as rich text.
    m_noProxy->setToolTip(trText(QStringLiteral("settings.network.no_proxy_hint")).toHtmlEscaped());
    NetworkFields::labelled(column, QStringLiteral("settings.network.no_proxy"), m_noProxy, content);

    m_caFile = NetworkFields::lineEdit(QStringLiteral("caFileField"), QStringLiteral("settings.network.ca_file"),
                                       QStringLiteral("settings.network.ca_file_hint"), content);
    auto *caLabel = new QLabel(trText(QStringLiteral("settings.network.ca_file")), content);
    caLabel->setBuddy(m_caFile);
    column->addWidget(caLabel);
    column->addLayout(NetworkFields::withBrowse(m_caFile, content));
    m_caError = NetworkFields::errorLabel(QStringLiteral("caFileError"), content);
    column->addWidget(m_caError);

    auto *applyRow = new QHBoxLayout();
    auto *applyButton = new QPushButton(trText(QStringLiteral("settings.network.apply")), content);
    applyButton->setObjectName(QStringLiteral("networkApplyButton"));
    applyButton->setAccessibleName(applyButton->text());
    applyButton->setDefault(true);
    connect(applyButton, &QPushButton::clicked, this, &NetworkPage::apply);
    m_status = plainLine(QStringLiteral("networkStatusLabel"), content);
    applyRow->addWidget(applyButton);
    applyRow->addWidget(m_status, 1);
    column->addLayout(applyRow);

    column->addSpacing(16);
    m_testUrl =
        NetworkFields::lineEdit(QStringLiteral("networkTestUrlField"), QStringLiteral("settings.network.test_url"),
                                QStringLiteral("settings.network.test_url"), content);
    m_testUrl->setText(QStringLiteral("https://api.openai.com/v1/models"));
    auto *testRow = new QHBoxLayout();
    testRow->addWidget(m_testUrl, 1);
    m_testButton = new QPushButton(trText(QStringLiteral("settings.network.test")), content);
    m_testButton->setObjectName(QStringLiteral("networkTestButton"));
    m_testButton->setAccessibleName(m_testButton->text());
    m_testButton->setAutoDefault(false);
    connect(m_testButton, &QPushButton::clicked, this, &NetworkPage::test);
    testRow->addWidget(m_testButton);
    column->addLayout(testRow);
    m_testResult = plainLine(QStringLiteral("networkTestResult"), content);
    column->addWidget(m_testResult);
    column->addStretch(1);
    scroll->setWidget(content);

    // Stored values are loaded only after every widget exists. The stored mode selects its button
    // by id.
    const NetworkForm stored = NetworkForm::load();
    m_mode->button(int(stored.mode))->setChecked(true);
    m_proxyUrl->setText(stored.proxyUrl);
    m_user->setText(stored.user);
    m_password->setText(stored.password);
    m_noProxy->setText(stored.noProxy);
    m_caFile->setText(stored.caFile);
    // The toggle signal is connected after the initial check, so syncEnabled() is called once by
    // hand to set the starting state.
    connect(m_mode, &QButtonGroup::idToggled, this, &NetworkPage::syncEnabled);
    syncEnabled();
}

void NetworkPage::syncEnabled()
{
    const bool manual = m_mode->checkedId() == int(NetworkRoutes::Mode::Manual);
    // Only the proxy URL and credentials depend on manual mode. The no-proxy list and CA file stay
    // editable in every mode.
    for (QWidget *field :
         {static_cast<QWidget *>(m_proxyUrl), static_cast<QWidget *>(m_user), static_cast<QWidget *>(m_password)})
        field->setEnabled(manual);
}

NetworkForm NetworkPage::form() const
{
    NetworkForm form;
    form.mode = NetworkRoutes::Mode(m_mode->checkedId());
    form.proxyUrl = m_proxyUrl->text();
    form.user = m_user->text();
    form.password = m_password->text();
    form.noProxy = m_noProxy->text();
    form.caFile = m_caFile->text();
    return form;
}

bool NetworkPage::apply()
{
    NetworkForm::Errors errors;
    // The errors come back as translation keys, one per field, and an empty key means that field
    // passed.
    const bool applied = form().apply(&errors);
    NetworkFields::showError(m_proxyError, errors.proxyUrl);
    NetworkFields::showError(m_caError, errors.caFile);
    // The status line shows only on success. On failure it is hidden, and the reasons appear under
    // the fields instead.
    const QString text = applied ? trText(QStringLiteral("settings.network.applied")) : QString();
    m_status->setText(text);
    m_status->setAccessibleName(text);
    m_status->setVisible(applied);
    return applied;
}

QCoro::Task<> NetworkPage::test()
{
    // The page may be destroyed while the check is awaited. This guard is tested after resuming
    // and before touching any member.
    QPointer<NetworkPage> self(this);
    // Applying first makes the check use the settings just entered. A refused form still emits
    // testFinished so that anything waiting on it is released.
    if (!apply()) {
        emit testFinished();
        co_return;
    }
    // The button stays disabled during the check so that two tests cannot overlap.
    m_testButton->setEnabled(false);
    const NetworkCheck::Result result =
        co_await NetworkCheck::run(sharedNetwork(), QUrl::fromUserInput(m_testUrl->text().trimmed()));
    // If the page is gone, the coroutine returns without emitting testFinished.
    if (!self)
        co_return;
    m_testButton->setEnabled(true);
    m_testResult->setText(result.text);
    m_testResult->setAccessibleName(result.text);
    // The role is cleared when the server was reached, so an earlier error colour does not carry
    // over to a later success.
    ThemeController::setRole(m_testResult, result.reached ? QString() : QStringLiteral("error"));
    m_testResult->show();
    emit testFinished();
}
