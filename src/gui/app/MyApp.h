#pragma once

#include <memory>

class AIChatPage;
class HomePage;
class QNetworkAccessManager;

// The application root: the style, the locale of the toolkit and the main window with
// its title and minimum size.
class MyApp
{
public:
    MyApp();
    ~MyApp();

    // The Fusion style the theme's palette is made for; set before the theme is applied.
    static void applyStyle();

    HomePage *homePage() const { return m_homePage.get(); }
    AIChatPage *chatPage() const { return m_chatPage; }
    void show();

private:
    // The UI thread's network access, shared by every conversation session.
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<HomePage> m_homePage;
    AIChatPage *m_chatPage = nullptr;
};
