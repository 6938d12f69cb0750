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

    HomePage *homePage() const { return m_homePage.get(); }
    void show();

private:
    std::unique_ptr<HomePage> m_homePage;
};
