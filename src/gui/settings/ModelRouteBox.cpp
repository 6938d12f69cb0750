/*
 * Builds a model's own network route editor: a route choice, a proxy block (URL, user, password)
 * that is only visible for the manual route, and an extra certificate-authority file with a browse
 * button. setValue() fills the widgets from stored settings, and value() reads them back. value()
 * parses the proxy and checks the CA file, shows each refusal under its field, and returns nothing
 * if either one fails. The proxy block's visibility follows the combo through syncVisibility(),
 * which runs on every index change and after each setValue().
 */
#include "gui/settings/ModelRouteBox.h"

#include "core/i18n/TranslationController.h"
#include "gui/settings/NetworkFields.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

ModelRouteBox::ModelRouteBox(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("modelRouteBox"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    m_route = new QComboBox(this);
    m_route->setObjectName(QStringLiteral("modelRouteField"));
    // Each item stores its enum as int item data, so setValue() and value() map through
    // findData/currentData rather than through item positions.
    m_route->addItem(trText(QStringLiteral("settings.network.model_inherit")), int(NetworkRoutes::ModelRoute::Inherit));
    m_route->addItem(trText(QStringLiteral("settings.network.model_manual")), int(NetworkRoutes::ModelRoute::Manual));
    m_route->addItem(trText(QStringLiteral("settings.network.model_direct")), int(NetworkRoutes::ModelRoute::Direct));
    NetworkFields::labelled(column, QStringLiteral("settings.network.model_route"), m_route, this);

    // The proxy fields share one container so that syncVisibility() can hide or show them
    // together.
    m_manual = new QWidget(this);
    auto *manual = new QVBoxLayout(m_manual);
    manual->setContentsMargins(0, 0, 0, 0);
    manual->setSpacing(4);
    m_proxyUrl =
        NetworkFields::lineEdit(QStringLiteral("modelProxyUrlField"), QStringLiteral("settings.network.proxy_url"),
                                QStringLiteral("settings.network.proxy_url_hint"), m_manual);
    manual->addWidget(m_proxyUrl);
    m_proxyError = NetworkFields::errorLabel(QStringLiteral("modelProxyUrlError"), m_manual);
    manual->addWidget(m_proxyError);
    m_user = NetworkFields::lineEdit(QStringLiteral("modelProxyUserField"), QStringLiteral("settings.network.user"),
                                     QStringLiteral("settings.network.user"), m_manual);
    m_password =
        NetworkFields::lineEdit(QStringLiteral("modelProxyPasswordField"), QStringLiteral("settings.network.password"),
                                QStringLiteral("settings.network.password"), m_manual);
    m_password->setEchoMode(QLineEdit::Password);
    auto *credentials = new QHBoxLayout();
    credentials->addWidget(m_user);
    credentials->addWidget(m_password);
    manual->addLayout(credentials);
    column->addWidget(m_manual);

    m_caFile =
        NetworkFields::lineEdit(QStringLiteral("modelCaFileField"), QStringLiteral("settings.network.model_ca_file"),
                                QStringLiteral("settings.network.model_ca_file"), this);
    column->addLayout(NetworkFields::withBrowse(m_caFile, this));
    m_caError = NetworkFields::errorLabel(QStringLiteral("modelCaFileError"), this);
    column->addWidget(m_caError);

    connect(m_route, &QComboBox::currentIndexChanged, this, &ModelRouteBox::syncVisibility);
    // The signal is connected only after the items are added, so the initial Inherit selection
    // emitted nothing here. This call hides the proxy block from the start.
    syncVisibility();
}

void ModelRouteBox::syncVisibility()
{
    // Hiding the block keeps its text, so switching back to Manual shows the earlier entries
    // again.
    m_manual->setVisible(m_route->currentData().toInt() == int(NetworkRoutes::ModelRoute::Manual));
}

void ModelRouteBox::setValue(const NetworkRoutes::ForModel &settings)
{
    m_route->setCurrentIndex(m_route->findData(int(settings.route)));
    // Without a stored proxy, all three fields are cleared so that text from an earlier value does
    // not remain.
    m_proxyUrl->setText(settings.proxy ? settings.proxy->url() : QString());
    m_user->setText(settings.proxy ? settings.proxy->user : QString());
    m_password->setText(settings.proxy ? settings.proxy->password : QString());
    m_caFile->setText(settings.caFile);
    // setCurrentIndex emits no change when the index stays the same, so visibility is synced
    // explicitly.
    syncVisibility();
}

std::optional<NetworkRoutes::ForModel> ModelRouteBox::value()
{
    NetworkRoutes::ForModel settings;
    settings.route = NetworkRoutes::ModelRoute(m_route->currentData().toInt());
    QString proxyError;
    // The proxy is parsed only for the manual route. For the other routes the proxy text is
    // ignored, so a bad URL left in the hidden field does not refuse the value.
    if (settings.route == NetworkRoutes::ModelRoute::Manual) {
        settings.proxy = ProxyAddress::parse(m_proxyUrl->text(), &proxyError);
        // Credentials are attached only to a parsed proxy with a non-empty user. A password with
        // an empty user is dropped.
        if (settings.proxy && !m_user->text().isEmpty()) {
            settings.proxy->user = m_user->text();
            settings.proxy->password = m_password->text();
        }
    }
    QString caError;
    settings.caFile = m_caFile->text().trimmed();
    // An empty path means no extra certificate authority. Otherwise the file is read here to fill
    // caError.
    if (!settings.caFile.isEmpty())
        NetworkRoutes::readCaFile(settings.caFile, &caError);
    // Both labels are rewritten on every call, so a field that is now accepted loses its old
    // error. The errors are translation keys.
    NetworkFields::showError(m_proxyError, proxyError);
    NetworkFields::showError(m_caError, caError);
    // Either error refuses the whole value.
    if (!proxyError.isEmpty() || !caError.isEmpty())
        return std::nullopt;
    return settings;
}
