#pragma once

#include <memory>

class AIChatPage;
class BackgroundService;
class HomePage;
class QNetworkAccessManager;
class ToolServerManager;
class ToolServerRegistry;

// The application root: the style, the locale of the toolkit and the main window with
// its title and minimum size.
class MyApp
{
public:
    // `network` is the UI thread's one manager: the refresher and every conversation use it.
    explicit MyApp(QNetworkAccessManager *network);
    ~MyApp();

    // The Fusion style the theme's palette is made for; set before the theme is applied.
    static void applyStyle();

    HomePage *homePage() const { return m_homePage.get(); }
    AIChatPage *chatPage() const { return m_chatPage; }
    void show();

private:
    std::unique_ptr<BackgroundService> m_refresher;
    std::unique_ptr<HomePage> m_homePage;
    // Tool servers: stopped (their process groups ended) before the window goes.
    std::unique_ptr<ToolServerRegistry> m_toolRegistry;
    std::unique_ptr<ToolServerManager> m_tools;
    AIChatPage *m_chatPage = nullptr;
};
