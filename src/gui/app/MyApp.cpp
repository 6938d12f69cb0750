/*
 * Creates and wires the application's long-lived objects: the Fusion style, the background
 * service, the main window, the tool-server registry and manager, and the chat page. The window
 * receives the service pointer and drives it in its default StartAndStop mode, starting it now and
 * stopping it when the window goes. The chat page is handed to the window, which owns it from then
 * on. Tool-server dialogs and the quit shortcut both route through the window, which the
 * destructor ends first.
 */
#include "gui/app/MyApp.h"

#include "core/catalogue/BackgroundService.h"
#include "core/platform/Assets.h"
#include "core/platform/StartupTrace.h"
#include "core/tools/ToolServerManager.h"
#include "core/tools/ToolServerRegistry.h"
#include "core/workspace/AIChatPageState.h"
#include "gui/app/HomePage.h"
#include "gui/app/Shortcuts.h"
#include "gui/tools/ElicitationDialog.h"
#include "gui/tools/ToolsPage.h"
#include "gui/widgets/AccessibleRoles.h"
#include "gui/widgets/ReturnPressesButtons.h"
#include "gui/workspace/AIChatPage.h"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QStyle>
#include <QStyleFactory>

void MyApp::applyStyle()
{
    // Setting the style again would drop the palette the theme applied.
    if (QApplication::style()->name().compare(QStringLiteral("fusion"), Qt::CaseInsensitive) != 0)
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

MyApp::MyApp(QNetworkAccessManager *network)
    : m_refresher(std::make_unique<BackgroundService>(network))
{
    applyStyle();
    ReturnPressesButtons::install();
    AccessibleRoles::install();
    QApplication::setWindowIcon(QIcon(Assets::path(QStringLiteral("icons/velmora.svg"))));

    // Built with the default StartAndStop mode, so the service starts here and stops in the
    // window's destructor.
    m_homePage = std::make_unique<HomePage>(m_refresher.get());
    // Nothing starts here: a server starts when it is first needed.
    m_toolRegistry = std::make_unique<ToolServerRegistry>(ToolServerRegistry::defaultPath());
    m_toolRegistry->load();
    m_tools = std::make_unique<ToolServerManager>(m_toolRegistry.get(), network);
    // Each elicitation opens a dialog with an empty title, parented to the main window.
    m_tools->setElicitationHandler([window = m_homePage.get()](QString message, QJsonObject schema) {
        return ElicitationDialog::ask(QString(), message, schema, window);
    });
    ToolsPage::useManager(m_tools.get());
    m_homePage->setWindowTitle(QStringLiteral("Velmora"));
    // Called before show, when no frame exists, so the window's showEvent fits the minimum again
    // with the real frame.
    m_homePage->fitMinimumToScreen();
    StartupTrace::mark("home-built");
    m_chatPage = new AIChatPage(network, m_refresher.get());
    // The window takes ownership; m_chatPage is a borrowed pointer that MyApp never deletes.
    m_homePage->setWorkspace(m_chatPage);
    Shortcuts::installDialogCloser(m_homePage.get(), m_homePage.get());
    // Running replies are stopped before the event loop quits; the chat page as context ends the
    // connection with it.
    QObject::connect(m_homePage.get(), &HomePage::quitRequested, m_chatPage, [this] {
        m_chatPage->state()->stopAllReplies();
        QCoreApplication::quit();
    });
}

// The window goes before the refresher it watches.
MyApp::~MyApp()
{
    // Reverse declaration order would destroy the tool manager and registry first; resetting here
    // ends the window and the chat page it owns before them.
    m_homePage.reset();
}

void MyApp::show()
{
    m_homePage->show();
}
