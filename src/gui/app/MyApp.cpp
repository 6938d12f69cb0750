#include "gui/app/MyApp.h"

#include "core/catalogue/BackgroundService.h"
#include "core/platform/Assets.h"
#include "gui/app/HomePage.h"
#include "gui/workspace/AIChatPage.h"

#include <QApplication>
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
    QApplication::setWindowIcon(QIcon(Assets::path(QStringLiteral("icons/velmora.svg"))));

    m_homePage = std::make_unique<HomePage>(m_refresher.get());
    m_homePage->setWindowTitle(QStringLiteral("Velmora"));
    m_homePage->fitMinimumToScreen();
    m_chatPage = new AIChatPage(network, m_refresher.get());
    m_homePage->setWorkspace(m_chatPage);
}

// The window goes before the refresher it watches.
MyApp::~MyApp()
{
    m_homePage.reset();
}

void MyApp::show()
{
    m_homePage->show();
}
