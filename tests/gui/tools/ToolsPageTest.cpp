// The Tools page driven through its widgets: states of real servers (our fake one, a
// missing program, a disabled one), switching a server and a tool off, importing pasted
// mcp.json text. Writes the page's screenshots when VELMORA_SCREENSHOT_DIR is set.
#include "gui/tools/ToolsPage.h"
#include "gui/tools/ToolImportDialog.h"

#include "TestProfile.h"
#include "core/i18n/TranslationController.h"
#include "core/platform/SecretStore.h"
#include "core/settings/AppSetting.h"
#include "core/tools/ToolServerManager.h"
#include "core/tools/ToolServerRegistry.h"
#include "gui/theme/ThemeController.h"

#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Full path of node found on the PATH, or an empty string when there is none; SetUp stops each
// test in that case.
QString nodeForToolsPage()
{
    return QStandardPaths::findExecutable(QStringLiteral("node"));
}

// Only name, command and arguments are set; every other field keeps the default of
// ToolServerConfig.
ToolServerConfig stdioServer(const QString &name, const QString &command, const QStringList &arguments)
{
    ToolServerConfig config;
    config.name = name;
    config.command = command;
    config.arguments = arguments;
    return config;
}

class ToolsPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The tests start node scripts, so without node there is nothing to run.
        ASSERT_FALSE(nodeForToolsPage().isEmpty());
        SecretStore::setFileOnly(true);
        SecretStore::instance().resetForTesting();
        // QCoro::waitFor blocks until the store's load finishes, so nothing that follows runs
        // against a store still loading.
        QCoro::waitFor(SecretStore::instance().load());
        m_registry.load();
        // Pages built from here on use the fixture's manager; TearDown sets it back to null.
        ToolsPage::useManager(&m_manager);
    }
    void TearDown() override
    {
        // Servers are stopped while the page still points at this manager and before the manager
        // is destroyed with the fixture.
        m_manager.stopAll();
        ToolsPage::useManager(nullptr);
    }

    // Linear search of the top-level rows by the name in column 0; nullptr when no row has it.
    QTreeWidgetItem *row(QTreeWidget *list, const QString &name)
    {
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(0) == name)
                return list->topLevelItem(i);
        return nullptr;
    }

    TestProfile m_profile;
    QNetworkAccessManager m_network;
    // m_registry is declared before m_manager, which takes its address, so it is built first and
    // destroyed last.
    ToolServerRegistry m_registry{ToolServerRegistry::defaultPath()};
    ToolServerManager m_manager{&m_registry, &m_network};
};

TEST_F(ToolsPageTest, ShowsStatesAndSwitchesServersAndToolsOff)
{
    ASSERT_TRUE(m_registry.put(stdioServer(QStringLiteral("fake"), nodeForToolsPage(),
                                           {QStringLiteral(VELMORA_TEST_DATA_DIR "/tools/fake-tool-server.js")})));
    ASSERT_TRUE(m_registry.put(stdioServer(QStringLiteral("missing"), QStringLiteral("velmora-no-such-program"), {})));
    ToolServerConfig off = stdioServer(QStringLiteral("off"), QStringLiteral("true"), {});
    off.enabled = false;
    ASSERT_TRUE(m_registry.put(off));

    ToolsPage page;
    page.resize(760, 560);
    page.show();
    auto *list = page.findChild<QTreeWidget *>(QStringLiteral("toolServerList"));
    ASSERT_NE(list, nullptr);
    // One row per stored server, the disabled one included.
    ASSERT_EQ(list->topLevelItemCount(), 3);
    // The status is in column 2; the 20-second limits leave time for a process to start or fail.
    QTRY_COMPARE_WITH_TIMEOUT(row(list, QStringLiteral("fake"))->text(2), QStringLiteral("ready with 5 tools"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(
        row(list, QStringLiteral("missing"))->text(2),
        QStringLiteral("failed: could not start: \"velmora-no-such-program\" was not found on the PATH"), 20000);
    EXPECT_EQ(row(list, QStringLiteral("off"))->text(2), QStringLiteral("disabled"));
    EXPECT_EQ(m_manager.existingClient(QStringLiteral("off")), nullptr); // a disabled server never starts

    // The selected server's tools, each with its switch; and its log.
    page.selectServer(QStringLiteral("fake"));
    auto *tools = page.findChild<QListWidget *>(QStringLiteral("toolList"));
    QTRY_COMPARE(tools->count(), 5);
    EXPECT_TRUE(page.findChild<QPlainTextEdit *>(QStringLiteral("toolServerLog"))
                    ->toPlainText()
                    .contains(QStringLiteral("connected to fake")));
    // Unchecking a tool's row is stored at once in the registry; here the first row is the add
    // tool.
    tools->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(m_registry.server(QStringLiteral("fake")).toolEnabled(QStringLiteral("add")));
    // Only the unchecked tool changes; the others stay enabled.
    EXPECT_TRUE(m_registry.server(QStringLiteral("fake")).toolEnabled(QStringLiteral("media")));

    // Switching the server off stops it and shows it disabled.
    row(list, QStringLiteral("fake"))->setCheckState(0, Qt::Unchecked);
    EXPECT_FALSE(m_registry.server(QStringLiteral("fake")).enabled);
    // The status changes after the stop, so it is polled rather than read once.
    QTRY_COMPARE(row(list, QStringLiteral("fake"))->text(2), QStringLiteral("disabled"));
    // No client remains for a server switched off.
    EXPECT_EQ(m_manager.existingClient(QStringLiteral("fake")), nullptr);
}

TEST_F(ToolsPageTest, ImportsPastedMcpJsonAndRefusesTextWithoutServers)
{
    ToolsPage page;
    page.show();
    page.findChild<QPushButton *>(QStringLiteral("toolServerImport"))->click();
    auto *dialog = page.findChild<ToolImportDialog *>(QStringLiteral("toolImportDialog"));
    ASSERT_NE(dialog, nullptr);
    auto *confirm = dialog->findChild<QPushButton *>(QStringLiteral("toolImportConfirm"));
    // The confirm button is the default, so Return in the dialog imports.
    EXPECT_TRUE(confirm->isDefault());

    dialog->textEdit()->setPlainText(QStringLiteral("{\"servers\": {}}"));
    confirm->click();
    // A text without an mcpServers object leaves the dialog open with the problem shown in it.
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("toolImportProblem"))->text(),
              QStringLiteral("The text has no \"mcpServers\" object."));

    dialog->textEdit()->setPlainText(
        QStringLiteral("{\"mcpServers\": {\"remote\": {\"url\": \"http://127.0.0.1:9/mcp\"}}}"));
    confirm->click();
    // A successful import closes the dialog; findChild stops finding it once it is gone.
    QTRY_VERIFY(!page.findChild<ToolImportDialog *>(QStringLiteral("toolImportDialog")));
    EXPECT_TRUE(m_registry.contains(QStringLiteral("remote")));
    auto *list = page.findChild<QTreeWidget *>(QStringLiteral("toolServerList"));
    QTRY_VERIFY(row(list, QStringLiteral("remote")) != nullptr);
    // Column 1 shows the transport; an entry given only a url is listed as http.
    EXPECT_EQ(row(list, QStringLiteral("remote"))->text(1), QStringLiteral("http"));
}

TEST_F(ToolsPageTest, Screenshots)
{
    // Without the variable the test is skipped, so ordinary runs write no files.
    if (qEnvironmentVariableIsEmpty("VELMORA_SCREENSHOT_DIR"))
        GTEST_SKIP() << "set VELMORA_SCREENSHOT_DIR to write the screenshots";
    AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("en_US"));
    TranslationController translations;
    translations.initTranslations();
    // Translations and theme are registered for this test only and unregistered at its end.
    TranslationController::registerInstance(&translations);
    ThemeController theme;
    ThemeController::registerInstance(&theme);
    ASSERT_TRUE(m_registry.put(
        stdioServer(QStringLiteral("everything"), nodeForToolsPage(),
                    {QStringLiteral(VELMORA_SOURCE_DIR
                                    "/tests/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js"),
                     QStringLiteral("stdio")})));
    ASSERT_TRUE(m_registry.put(stdioServer(QStringLiteral("broken"), QStringLiteral("uvx-not-installed"), {})));
    ToolServerConfig remote;
    remote.name = QStringLiteral("remote-disabled");
    remote.transport = ToolServerConfig::Transport::StreamableHttp;
    remote.url = QStringLiteral("https://tools.example.com/mcp");
    remote.enabled = false;
    ASSERT_TRUE(m_registry.put(remote));

    // One page per mode, each given that mode's sheet before it is shown.
    for (const bool dark : {false, true}) {
        theme.setDark(dark);
        ToolsPage page;
        theme.applyStyleSheet(&page);
        page.resize(760, 600);
        page.show();
        auto *list = page.findChild<QTreeWidget *>(QStringLiteral("toolServerList"));
        // Waits for three rows and for the everything server to be ready before the picture is
        // taken.
        QTRY_VERIFY_WITH_TIMEOUT(list->topLevelItemCount() == 3 && row(list, "everything")->text(2).startsWith("ready"),
                                 20000);
        page.selectServer(QStringLiteral("everything"));
        // Lets the selected server's tools and log fill in before grab().
        QCoreApplication::processEvents();
        const QString dir = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR");
        EXPECT_TRUE(page.grab().save(QDir(dir).filePath(dark ? QStringLiteral("settings-tools-dark.png")
                                                             : QStringLiteral("settings-tools.png"))));
    }
    // Back to light before unregistering, so the stored dark_mode preference ends up false.
    theme.setDark(false);
    TranslationController::registerInstance(nullptr);
    ThemeController::registerInstance(nullptr);
}

} // namespace
