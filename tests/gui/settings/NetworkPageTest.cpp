// Settings → Network and the model dialog's route, driven through their widgets: refused
// addresses keep the form open with the reason under the field, applied settings reach
// every next request at once, and the tests say which way a request went. Writes the
// page's screenshots (light and dark) when VELMORA_SCREENSHOT_DIR names a folder.
#include "gui/settings/NetworkPage.h"
#include "gui/settings/AIModelsPage.h"
#include "gui/settings/ModelDialog.h"

#include "StandinServer.h"
#include "StandinService.h"
#include "TestProfile.h"
#include "core/i18n/TranslationController.h"
#include "core/network/NetworkRoutes.h"
#include "core/network/NetworkSettings.h"
#include "core/settings/AppSetting.h"
#include "gui/theme/ThemeController.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class NetworkPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("en_US"));
        m_translations.initTranslations();
        TranslationController::registerInstance(&m_translations);
        ThemeController::registerInstance(&m_theme);
        NetworkRoutes::instance().resetForTesting();
        // An empty process environment keeps proxy variables of the machine running the tests out
        // of routeFor.
        NetworkRoutes::instance().setEnvironmentForTesting(QProcessEnvironment());
        // The page and the dialog share the fixture's manager, so TearDown can clear its
        // connections before the server stops.
        NetworkPage::useNetwork(&m_network);
        ModelDialog::useNetwork(&m_network);
        m_service.install(m_server);
        ASSERT_TRUE(m_server.start());
    }
    void TearDown() override
    {
        m_network.clearConnectionCache();
        m_server.stop();
        NetworkPage::useNetwork(nullptr);
        ModelDialog::useNetwork(nullptr);
        // Clears routes applied during the test, so a proxy set here does not reach later tests.
        NetworkRoutes::instance().resetForTesting();
        ThemeController::registerInstance(nullptr);
        TranslationController::registerInstance(nullptr);
    }

    QString url(const std::string &path) const { return QString::fromStdString(m_server.baseUrl() + path); }
    // Defaults to QLineEdit because most lookups are form fields; a null result means no child has
    // that name.
    template <typename T = QLineEdit> static T *child(QWidget *parent, const char *name)
    {
        return parent->findChild<T *>(QString::fromUtf8(name));
    }

    TestProfile m_profile;
    TranslationController m_translations;
    ThemeController m_theme;
    QNetworkAccessManager m_network;
    StandinService m_service;
    StandinServer m_server;
};

} // namespace

TEST_F(NetworkPageTest, AManualProxyIsCheckedAppliedAtOnceAndStoredWithoutItsPassword)
{
    NetworkPage page;
    // System is the first mode, and the proxy field stays off until manual is chosen.
    EXPECT_TRUE(child<QRadioButton>(&page, "networkMode_system")->isChecked()) << "System is the default";
    EXPECT_FALSE(child(&page, "proxyUrlField")->isEnabled());
    child<QRadioButton>(&page, "networkMode_manual")->click();
    ASSERT_TRUE(child(&page, "proxyUrlField")->isEnabled());

    // Each refused address is paired with the reason shown under the field: a space, an
    // unsupported scheme, a missing port.
    const std::pair<const char *, const char *> refused[] = {
        {"http://proxy corp:3128", "A proxy address cannot contain spaces"},
        {"gopher://proxy:70", "Use an address that starts with http:// or socks5://"},
        {"http://proxy.corp", "Add the proxy's port, e.g. :8080"},
    };
    for (const auto &[text, reason] : refused) {
        child(&page, "proxyUrlField")->setText(QString::fromUtf8(text));
        QTest::mouseClick(child<QPushButton>(&page, "networkApplyButton"), Qt::LeftButton);
        EXPECT_EQ(child<QLabel>(&page, "proxyUrlError")->text(), QString::fromUtf8(reason)) << text;
        EXPECT_TRUE(child<QLabel>(&page, "proxyUrlError")->isVisibleTo(&page)) << text;
        // After each refusal, an outside address still goes directly, so nothing was applied.
        EXPECT_TRUE(NetworkRoutes::instance().routeFor(QUrl("https://api.openai.com")).direct()) << "nothing applied";
    }
    // A certificate path under the profile root that does not exist is refused as well.
    child(&page, "caFileField")->setText(m_profile.root() + QStringLiteral("/absent.pem"));
    QTest::mouseClick(child<QPushButton>(&page, "networkApplyButton"), Qt::LeftButton);
    EXPECT_EQ(child<QLabel>(&page, "caFileError")->text(), QStringLiteral("The certificate file does not exist"));
    // Cleared so the missing file does not block the valid apply below.
    child(&page, "caFileField")->clear();

    child(&page, "proxyUrlField")->setText(QStringLiteral("socks5://proxy.corp:1080"));
    child(&page, "proxyUserField")->setText(QStringLiteral("alice"));
    child(&page, "proxyPasswordField")->setText(QStringLiteral("Page-Secret-9"));
    child(&page, "noProxyField")->setText(QStringLiteral("intranet.corp"));
    QTest::mouseClick(child<QPushButton>(&page, "networkApplyButton"), Qt::LeftButton);
    // A valid apply hides the error left by the earlier refusals.
    EXPECT_FALSE(child<QLabel>(&page, "proxyUrlError")->isVisibleTo(&page));
    EXPECT_EQ(child<QLabel>(&page, "networkStatusLabel")->text(), QStringLiteral("Network settings applied"));

    const NetworkRoutes::Route route = NetworkRoutes::instance().routeFor(QUrl("https://api.openai.com/v1"));
    EXPECT_EQ(route.proxy.type(), QNetworkProxy::Socks5Proxy);
    // address gives host:port; here it is proxy.corp:1080 from the socks5 URL.
    EXPECT_EQ(NetworkRoutes::address(route.proxy), QStringLiteral("proxy.corp:1080"));
    EXPECT_EQ(route.proxy.user(), QStringLiteral("alice"));
    // The applied route keeps the password in memory for the proxy.
    EXPECT_EQ(route.proxy.password(), QStringLiteral("Page-Secret-9"));
    // The no-proxy entry intranet.corp also sends its subdomain wiki.intranet.corp directly.
    EXPECT_TRUE(NetworkRoutes::instance().routeFor(QUrl("https://wiki.intranet.corp/")).direct());

    QFile prefs(m_profile.configDir() + QStringLiteral("/preferences.json"));
    ASSERT_TRUE(prefs.open(QIODevice::ReadOnly));
    // The password is kept out of preferences.json.
    EXPECT_FALSE(prefs.readAll().contains("Page-Secret-9"));

    NetworkPage reopened;
    EXPECT_TRUE(child<QRadioButton>(&reopened, "networkMode_manual")->isChecked());
    EXPECT_EQ(child(&reopened, "proxyUrlField")->text(), QStringLiteral("socks5://proxy.corp:1080"));
    // A new page shows the password even though preferences.json does not hold it.
    EXPECT_EQ(child(&reopened, "proxyPasswordField")->text(), QStringLiteral("Page-Secret-9"));
    // Shown masked.
    EXPECT_EQ(child(&reopened, "proxyPasswordField")->echoMode(), QLineEdit::Password);
}

TEST_F(NetworkPageTest, TheTestSaysWhichWayTheRequestWent)
{
    NetworkPage page;
    child<QRadioButton>(&page, "networkMode_manual")->click();
    child(&page, "proxyUrlField")->setText(QStringLiteral("http://127.0.0.1:9"));
    child(&page, "networkTestUrlField")->setText(url("/openai/v1/models"));
    bool done = false;
    // Connected before the click, so a quick end signal is not missed.
    QObject::connect(&page, &NetworkPage::testFinished, &page, [&done] { done = true; });
    QTest::mouseClick(child<QPushButton>(&page, "networkTestButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
    const QString port = QString::number(QUrl(url("/")).port());
    EXPECT_EQ(child<QLabel>(&page, "networkTestResult")->text(),
              QStringLiteral("127.0.0.1:%1 answered (HTTP 401); the request went directly (a local address never goes "
                             "through a proxy).")
                  .arg(port));
    EXPECT_EQ(child<QLabel>(&page, "networkTestResult")->textFormat(), Qt::PlainText);

    // The screenshots below are written only when a folder is named.
    if (qEnvironmentVariableIsEmpty("VELMORA_SCREENSHOT_DIR"))
        return;
    // One shot per theme, each on a fresh page styled after setDark.
    for (const bool dark : {false, true}) {
        m_theme.setDark(dark);
        NetworkPage shown;
        m_theme.applyStyleSheet(&shown);
        shown.resize(684, 720);
        shown.show();
        // A refused address, so each shot shows the reason under the field.
        child(&shown, "proxyUrlField")->setText(QStringLiteral("http://proxy corp:3128"));
        QTest::mouseClick(child<QPushButton>(&shown, "networkApplyButton"), Qt::LeftButton);
        QCoreApplication::processEvents();
        EXPECT_TRUE(shown.grab().save(QDir(qEnvironmentVariable("VELMORA_SCREENSHOT_DIR"))
                                          .filePath(dark ? QStringLiteral("settings-network-dark.png")
                                                         : QStringLiteral("settings-network.png"))));
    }
    // Back to light, so later tests start from the light theme.
    m_theme.setDark(false);
}

// A model's own route: refused addresses keep the dialog open; a saved route is stored by
// the model's id and applies to its server at once; the test line names the route.
TEST_F(NetworkPageTest, AModelsRouteIsCheckedStoredAndNamedByItsTest)
{
    AIModelsPage page;
    page._showModelDialog(std::nullopt, false);
    ModelDialog *dialog = page.modelDialog();
    ASSERT_TRUE(dialog);
    child(dialog, "displayNameField")->setText(QStringLiteral("Routed"));
    child(dialog, "modelIdField")->setText(QStringLiteral("m"));
    child(dialog, "baseUrlField")->setText(url("/openai/v1"));
    child(dialog, "apiKeyField")->setText(QStringLiteral("sk-test"));
    auto *route = child<QComboBox>(dialog, "modelRouteField");
    // The route kinds are stored as int item data, so findData(int(Manual)) selects the manual
    // route.
    route->setCurrentIndex(route->findData(int(NetworkRoutes::ModelRoute::Manual)));
    // Choosing the manual route shows the model's proxy field.
    ASSERT_TRUE(child(dialog, "modelProxyUrlField")->isVisibleTo(dialog));
    child(dialog, "modelProxyUrlField")->setText(QStringLiteral("socks5://proxy"));
    QTest::mouseClick(child<QPushButton>(dialog, "confirmButton"), Qt::LeftButton);
    // The confirm was refused, so the page still holds the dialog.
    EXPECT_TRUE(page.modelDialog()) << "a proxy without a port keeps the dialog open";
    EXPECT_EQ(child<QLabel>(dialog, "modelProxyUrlError")->text(), QStringLiteral("Add the proxy's port, e.g. :8080"));

    // Switching to direct drops the need for a proxy address, so confirm can pass below.
    route->setCurrentIndex(route->findData(int(NetworkRoutes::ModelRoute::Direct)));
    bool tested = false;
    QObject::connect(dialog, &ModelDialog::testFinished, dialog, [&tested] { tested = true; });
    QTest::mouseClick(child<QPushButton>(dialog, "testConnectionButton"), Qt::LeftButton);
    // Waits up to 20 seconds for the connection test to end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tested; }, 20000));
    EXPECT_TRUE(child<QLabel>(dialog, "testResultLabel")
                    ->text()
                    .endsWith(QStringLiteral("The request went directly (a local "
                                             "address never goes through a "
                                             "proxy).")))
        << child<QLabel>(dialog, "testResultLabel")->text().toStdString();

    QTest::mouseClick(child<QPushButton>(dialog, "confirmButton"), Qt::LeftButton);
    QTRY_VERIFY(!page.modelDialog());
    const QList<AIModel> custom = AIModel::getCustomModels();
    // The profile held no custom model before, so this one is the only one.
    ASSERT_EQ(custom.size(), 1);
    // The route is stored under the model's id.
    EXPECT_EQ(NetworkSettings::loadModel(custom.first().id()).route, NetworkRoutes::ModelRoute::Direct);

    // Direct for its server, while everything else takes the global proxy.
    NetworkRoutes::instance().setGlobal(
        {.mode = NetworkRoutes::Mode::Manual, .manual = ProxyAddress::parse("http://p:1")});
    // Turns off sending local addresses directly, so the direct route below comes from the model's
    // stored route alone.
    NetworkRoutes::instance().setLocalDirectForTesting(false);
    EXPECT_TRUE(NetworkRoutes::instance().routeFor(QUrl(url("/openai/v1/chat/completions"))).direct());
    EXPECT_FALSE(NetworkRoutes::instance().routeFor(QUrl("https://api.openai.com/v1")).direct());

    // Editing shows the stored route.
    page._showModelDialog(custom.first(), false);
    ASSERT_TRUE(page.modelDialog());
    EXPECT_EQ(child<QComboBox>(page.modelDialog(), "modelRouteField")->currentData().toInt(),
              int(NetworkRoutes::ModelRoute::Direct));
    // Closes the edit form without saving.
    page.modelDialog()->reject();
}
