/*
 * Tests HomePage layout and behaviour: the minimum size it takes from the free screen area and the
 * window frame, fitting on a small offscreen screen, the width split between the menu and the
 * workspace, menu tooltips and the settings pages the buttons request, retranslation on a locale
 * switch, and placement that waits for the refresher. The fixture sets English, loads the
 * translations and registers the controller before each test. TearDown unregisters it, so no later
 * test sees a controller that has been destroyed.
 */
#include "gui/app/HomePage.h"
#include "TestProfile.h"
#include "core/catalogue/BackgroundService.h"
#include "core/i18n/TranslationController.h"
#include "core/settings/AppSetting.h"
#include "gui/app/MyApp.h"

#include <QNetworkAccessManager>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

class HomePageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppSetting::setUserStringConfig("app_language", "en_US");
        m_translations.initTranslations();
        TranslationController::registerInstance(&m_translations);
    }
    void TearDown() override { TranslationController::registerInstance(nullptr); }

    TestProfile m_profile;
    TranslationController m_translations;
};

TEST(HomePageMinimum, HoldsWhereTheScreenHoldsItElseShrinksToTheFreeArea)
{
    struct Case
    {
        QSize available, frame, expected;
    };
    // The minimum is 1140 x 800 unless the free area minus the frame is smaller; for example 1280
    // x 688 with a 0 x 30 frame keeps width 1140 and gives height 688 - 30 = 658, and 800 x 470
    // with a 2 x 30 frame gives 798 x 440. An empty area falls back to the full minimum.
    const Case cases[] = {
        {{1920, 1040}, {0, 0}, {1140, 800}},
        {{1280, 688}, {0, 30}, {1140, 658}}, // a 1280 x 720 screen with a panel, a framed window
        {{800, 470}, {2, 30}, {798, 440}},   // 1600 x 1000 at 2x scale
        {{1140, 800}, {0, 0}, {1140, 800}},
        {{0, 0}, {0, 0}, {1140, 800}}, // no screen information
    };
    for (const Case &c : cases)
        EXPECT_EQ(HomePage::minimumSizeFor(c.available, c.frame), c.expected) << c.available.width();
}

// The offscreen screen (800 x 600) is smaller than the minimum: the window shrinks to it and
// every control of the workspace stays inside the window.
TEST_F(HomePageTest, OnASmallScreenTheWindowFitsAndEveryControlStaysReachable)
{
    QNetworkAccessManager network;
    MyApp root(&network);
    HomePage *page = root.homePage();
    EXPECT_EQ(page->windowTitle(), "Velmora");
    root.show();
    QTRY_VERIFY(page->isVisible());
    const QSize available = page->screen()->availableGeometry().size();
    // Asking for 100 x 100 pushes the window below its minimum, so it settles at exactly the
    // minimum computed for this screen.
    page->resize(100, 100);
    // The frame size is the frame geometry less the client size, the same input minimumSizeFor
    // takes.
    QTRY_COMPARE(page->size(), HomePage::minimumSizeFor(available, page->frameGeometry().size() - page->size()));
    EXPECT_LE(page->width(), available.width());
    EXPECT_LE(page->height(), available.height());
    for (const char *name : {"sendButton", "modelPicker", "messageField", "newChatButton", "settingsButton",
                             "userProfileButton", "chatTree"}) {
        auto *control = page->findChild<QWidget *>(QString::fromLatin1(name));
        ASSERT_NE(control, nullptr) << name;
        if (!control->isVisibleTo(page))
            continue; // shown once the models are in
        // Each control's rectangle is mapped into page coordinates so it can be compared with the
        // page's own rect.
        const QRect box(control->mapTo(page, QPoint(0, 0)), control->size());
        EXPECT_TRUE(page->rect().contains(box))
            << name << " at " << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
    }
}

TEST_F(HomePageTest, WorkspaceAreaFillsTheWindowRightOfTheMenu)
{
    HomePage page;
    page.setMinimumSize(HomePage::kMinimumWidth, HomePage::kMinimumHeight);
    for (int width : {1140, 1500, 2000}) {
        page.resize(width, 900);
        page.show();
        QTRY_COMPARE(page.width(), width);
        // 57 is the 56-pixel menu panel plus the 1-pixel divider checked below, so the workspace
        // takes all the remaining width at every window width.
        QTRY_COMPARE(page.workspaceArea()->width(), width - 57);
        EXPECT_EQ(page.findChild<QWidget *>("menuPanel")->width(), 56);
        EXPECT_EQ(page.findChild<QWidget *>("menuDivider")->width(), 1);
    }
}

TEST_F(HomePageTest, MenuButtonsCarryTooltipsAndOpenTheRightSettingsPage)
{
    HomePage page;
    QSignalSpy spy(&page, &HomePage::settingsRequested);
    auto *profile = page.findChild<QToolButton *>("userProfileButton");
    auto *settings = page.findChild<QToolButton *>("settingsButton");
    auto *home = page.findChild<QToolButton *>("homeButton");
    ASSERT_TRUE(profile && settings && home);
    EXPECT_EQ(home->toolTip(), trText("aichatpage.home"));
    // A tooltip that differs from its key shows the key was translated rather than shown raw.
    EXPECT_NE(home->toolTip(), "aichatpage.home");
    EXPECT_NE(profile->toolTip(), "aichatpage.user_profile");
    EXPECT_NE(settings->toolTip(), "aichatpage.settings");

    QTest::mouseClick(profile, Qt::LeftButton);
    QTest::mouseClick(settings, Qt::LeftButton);
    ASSERT_EQ(spy.count(), 2);
    // The profile button asks for settings page 0 and the settings button for page 3.
    EXPECT_EQ(spy.at(0).at(0).toInt(), 0);
    EXPECT_EQ(spy.at(1).at(0).toInt(), 3);
}

TEST_F(HomePageTest, TooltipsFollowALanguageSwitch)
{
    HomePage page;
    auto *settings = page.findChild<QToolButton *>("settingsButton");
    const QString english = settings->toolTip();
    // Switching locale must retranslate the existing buttons without rebuilding the page.
    m_translations.changeLocale("de_DE");
    EXPECT_NE(settings->toolTip(), english);
    EXPECT_EQ(settings->toolTip(), trText("aichatpage.settings"));
}

TEST_F(HomePageTest, PlacementWaitsForTheRefresherThenMaximisesOrCentres)
{
    for (bool maximise : {true, false}) {
        SCOPED_TRACE(maximise);
        // Placement reads this setting to choose between maximising and centring, so both values
        // are run.
        AppSetting::setUserBoolConfig("start_max_window", maximise);
        // A refresher that is never started: the test reports its model list by hand.
        QNetworkAccessManager network;
        BackgroundService refresher(&network);
        HomePage page(&refresher, HomePage::RefresherControl::WatchOnly);
        page.setMinimumSize(HomePage::kMinimumWidth, HomePage::kMinimumHeight);
        page.resize(1200, 820);
        page.show();
        QSignalSpy placed(&page, &HomePage::placementFinished);
        // While the model list is not there, nothing is placed.
        EXPECT_FALSE(placed.wait(1500));
        EXPECT_FALSE(page.isMaximized());
        // Marking the refresher initialised by hand is what releases the placement.
        refresher._finishInitialize();
        QTRY_COMPARE_WITH_TIMEOUT(placed.count(), 1, 3000);
        EXPECT_EQ(page.isMaximized(), maximise);
        if (!maximise) {
            const QPoint screenCentre = page.screen()->availableGeometry().center();
            // The centres need only match within 8 pixels in Manhattan distance, leaving room for
            // rounding of the frame.
            EXPECT_LE((page.frameGeometry().center() - screenCentre).manhattanLength(), 8);
        }
    }
}

} // namespace
