#pragma once

#include <memory>

class HomePage;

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
    void show();

private:
    std::unique_ptr<HomePage> m_homePage;
};
