/*
 * Tests the theme controller, its colour schemes and the tonal palette under a live QApplication.
 * The fixture's start() builds a controller from whatever preferences are stored and registers it
 * as the running one. Calling start() again acts as a restart, and TearDown unregisters the
 * controller so the next test sees only the fallback colours. The controller tests check the
 * application palette, style sheets, stored preferences and fonts after each switch. The scheme
 * tests walk every scheme in both modes for contrast, surface order and hue, and the palette tests
 * pin tone luminance and how roles map onto QPalette.
 */
#include "gui/theme/ThemeController.h"
#include "TestProfile.h"
#include "core/settings/AppSetting.h"
#include "gui/theme/ThemeSchemes.h"
#include "gui/theme/TonalPalette.h"

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QSignalSpy>
#include <QToolTip>
#include <gtest/gtest.h>

#include <set>

namespace {

// Fixture for the tests that need a running controller; the ThemeSchemes and TonalPalette tests
// use plain TEST and do without it.
class ThemeControllerTest : public ::testing::Test
{
protected:
    // Clears the registration so the next test starts with no running controller and current()
    // falls back to palette-based colours; m_controller itself is destroyed with the fixture.
    void TearDown() override { ThemeController::registerInstance(nullptr); }

    // A controller registered as start-up does, on the preferences stored so far.
    ThemeController &start()
    {
        // Each call builds a new controller that reads the preferences stored so far, so a second
        // call within one test acts as a restart; the earlier controller is released when the
        // pointer is reassigned.
        m_controller = std::make_unique<ThemeController>();
        // Registering is what makes current() answer with this controller's colours instead of a
        // fallback.
        ThemeController::registerInstance(m_controller.get());
        return *m_controller;
    }

    // Declared before m_controller, so it is destroyed after the controller, in reverse order of
    // declaration.
    TestProfile m_profile;
    std::unique_ptr<ThemeController> m_controller;
};

TEST_F(ThemeControllerTest, FreshInstallShowsLightGoldAndAppliesItToTheApplication)
{
    ThemeController &theme = start();
    // With nothing stored, the scheme is gold in light mode.
    EXPECT_EQ(theme.scheme(), "gold");
    EXPECT_FALSE(theme.isDark());
    EXPECT_FALSE(theme.colors().dark);
    const QPalette palette = QApplication::palette();
    // start() has already pushed the scheme onto the application palette: window, text, highlight
    // and base each carry one role of the colours.
    EXPECT_EQ(palette.color(QPalette::Window), theme.colors().surface);
    EXPECT_EQ(palette.color(QPalette::Text), theme.colors().onSurface);
    EXPECT_EQ(palette.color(QPalette::Highlight), theme.colors().primary);
    EXPECT_EQ(palette.color(QPalette::Base), theme.colors().surfaceContainerLowest);
    // The style sheet is built from the same colours, so it holds the primary colour's #rrggbb
    // name.
    EXPECT_TRUE(theme.appStyleSheet().contains(theme.colors().primary.name()));
    // A widget that takes the sheet follows each switch.
    QWidget panel;
    theme.applyStyleSheet(&panel);
    theme.setScheme("money");
    // The panel's sheet now begins with the sheet of the new scheme and holds its primary, so
    // applyStyleSheet keeps the widget in step instead of copying the sheet once.
    EXPECT_TRUE(panel.styleSheet().startsWith(theme.appStyleSheet()));
    EXPECT_TRUE(panel.styleSheet().contains(theme.colors().primary.name()));
}

// Every widget reads its roles from one place: the running controller's, or one fallback
// (the default scheme in the palette's mode) where no controller runs.
TEST_F(ThemeControllerTest, EveryScreenTakesItsColoursFromOneSource)
{
    for (const bool darkPalette : {false, true}) {
        SCOPED_TRACE(darkPalette);
        // With no controller registered, the application palette's mode decides which fallback
        // current() returns; setting the palette from a fallback fixes that mode, light on the
        // first pass and dark on the second.
        QApplication::setPalette(ThemeController::palette(ThemeController::fallback(darkPalette)));
        // Same address, not just equal values: current() hands out the fallback object itself.
        EXPECT_EQ(&ThemeController::current(), &ThemeController::fallback(darkPalette));
        EXPECT_EQ(ThemeController::current().dark, darkPalette);
        EXPECT_EQ(ThemeController::current().primary,
                  ThemeSchemes::colors(*ThemeSchemes::find("gold"), darkPalette).primary);
    }
    ThemeController &theme = start();
    for (const char *scheme : {"gold", "sakura"}) {
        theme.setScheme(QString::fromLatin1(scheme));
        // toggleTheme runs in the loop step, so pass 0 sees the starting mode and pass 1 the
        // other; the step after pass 1 toggles back, so each scheme begins in light mode.
        for (int pass = 0; pass < 2; ++pass, theme.toggleTheme()) {
            SCOPED_TRACE(std::string(scheme) + (theme.isDark() ? " dark" : " light"));
            // With a controller registered, current() is that controller's colours object,
            // whatever the scheme or mode.
            EXPECT_EQ(&ThemeController::current(), &theme.colors());
            EXPECT_EQ(ThemeController::current().error,
                      ThemeSchemes::colors(*ThemeSchemes::find(scheme), theme.isDark()).error);
            QLabel label;
            // setRole paints the label's WindowText with the named role; a label built after each
            // switch gets the error colour of that scheme and mode.
            ThemeController::setRole(&label, QStringLiteral("error"));
            EXPECT_EQ(label.palette().color(QPalette::WindowText), theme.colors().error);
        }
    }
}

TEST_F(ThemeControllerTest, StoredSchemeNamesMatchExactlyElseGold)
{
    // Matching is exact and case-sensitive with no trimming: 'Sakura', 'SAKURA' and ' sakura' all
    // fall back to gold, as do the empty and unknown names, while 'custom' is kept as stored.
    const std::vector<std::pair<QString, QString>> cases = {
        {"sakura", "sakura"}, {"shadZinc", "shadZinc"}, {"custom", "custom"}, {"Sakura", "gold"},
        {"SAKURA", "gold"},   {"nonsense", "gold"},     {"", "gold"},         {" sakura", "gold"},
    };
    for (const auto &[stored, expected] : cases) {
        SCOPED_TRACE(stored.toStdString());
        AppSetting::setUserStringConfig("theme_scheme", stored);
        // A fresh controller for each case reads the value just written.
        EXPECT_EQ(start().scheme(), expected);
    }
}

TEST_F(ThemeControllerTest, ToggleTwiceReturnsToLightAndStoresEachStep)
{
    ThemeController &theme = start();
    QSignalSpy changed(&theme, &ThemeController::themeChanged);
    // Kept to show that two toggles restore the very same light window colour.
    const QColor lightWindow = QApplication::palette().color(QPalette::Window);

    theme.toggleTheme();
    EXPECT_TRUE(theme.isDark());
    EXPECT_TRUE(AppSetting::getUserBoolConfig("dark_mode", false));
    EXPECT_TRUE(theme.colors().dark);
    // Lightness is on Qt's 0 to 255 scale, so below 64 is a dark window.
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 64);

    theme.toggleTheme();
    EXPECT_FALSE(theme.isDark());
    // Turning dark mode off writes false rather than removing the key; otherwise the default of
    // true on the next line would come back.
    EXPECT_TRUE(AppSetting::isConfigExist("dark_mode"));
    EXPECT_FALSE(AppSetting::getUserBoolConfig("dark_mode", true));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), lightWindow);
    // themeChanged fires once per toggle, two in all.
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(ThemeControllerTest, ChoiceSurvivesARestartAndUnknownSchemesAreRefused)
{
    ThemeController &theme = start();
    theme.setScheme("sakura");
    theme.setDark(true);
    theme.setScheme("Sakura"); // not a scheme: nothing changes, nothing is stored
    EXPECT_EQ(theme.scheme(), "sakura");
    // The refused name leaves the stored value alone as well as the shown one.
    EXPECT_EQ(AppSetting::getUserStringConfig("theme_scheme", ""), "sakura");

    // A second start() builds a new controller from the stored preferences, as after a restart.
    ThemeController &restarted = start();
    EXPECT_EQ(restarted.scheme(), "sakura");
    EXPECT_TRUE(restarted.isDark());
    // The restored scheme and mode reach the application palette at start-up, not only the
    // controller's getters.
    EXPECT_EQ(QApplication::palette().color(QPalette::Window),
              ThemeSchemes::colors(*ThemeSchemes::find("sakura"), true).surface);
}

TEST_F(ThemeControllerTest, FontsCarryTheCjkFallbackList)
{
    start();
    const QStringList cjk = ThemeController::kCjkFallbackFamilies;
    // The fallback list is fixed in order; the font checks below compare against it as a tail.
    ASSERT_EQ(cjk, QStringList({"Noto Sans CJK SC", "Noto Sans CJK TC", "Noto Sans CJK JP", "Noto Sans CJK KR",
                                "Noto Serif CJK SC"}));
    auto endsWithCjk = [&](const QFont &font) {
        const QStringList families = font.families();
        // True only when the families hold more names than the list and end with it, so at least
        // one face comes before the CJK ones; the list alone would fail.
        return families.size() > cjk.size() && families.mid(families.size() - cjk.size()) == cjk;
    };
    // Both the application font and the tool-tip font are patched.
    EXPECT_TRUE(endsWithCjk(QApplication::font()));
    EXPECT_TRUE(endsWithCjk(QToolTip::font()));
    // The list only backs the system's face up: Latin text is not drawn (nor the CJK files
    // loaded) in a CJK face, which a generic first name ("Sans Serif") would let win.
    EXPECT_FALSE(cjk.contains(QFontInfo(QApplication::font()).family()))
        << QApplication::font().toString().toStdString();
    // A title made bold and large from a widget's font keeps the list.
    QLabel title;
    // A label's font starts from the application font, so this copy starts with the patched family
    // list.
    QFont big = title.font();
    big.setPixelSize(24);
    big.setBold(true);
    EXPECT_TRUE(endsWithCjk(big));
    // Patching twice does not repeat the list.
    EXPECT_EQ(ThemeController::_applyFallback(QApplication::font()).families(), QApplication::font().families());
}

TEST(ThemeSchemesTest, SixtySevenOfferedSchemesPlusCustom)
{
    const auto &all = ThemeSchemes::all();
    // 67 offered schemes plus 'custom', which comes last; 'material' comes first.
    ASSERT_EQ(all.size(), 68u);
    EXPECT_EQ(all.front().name, "material");
    EXPECT_EQ(all.back().name, "custom");
    std::set<QString> unique;
    for (const ThemeScheme &scheme : all)
        unique.insert(scheme.name);
    // The set drops repeats, so equal sizes mean each name appears once.
    EXPECT_EQ(unique.size(), all.size());
    const QStringList offered = ThemeSchemes::offeredNames();
    EXPECT_EQ(offered.size(), 67);
    EXPECT_FALSE(offered.contains("custom"));
    // The order is checked too: exactly one scheme sits between blumineBlue and materialBaseline,
    // sakura is at index 8 and shadZinc ends the list.
    EXPECT_EQ(offered.indexOf("blumineBlue") + 2, offered.indexOf("materialBaseline"));
    EXPECT_EQ(offered.indexOf("sakura"), 8);
    EXPECT_EQ(offered.last(), "shadZinc");
}

// Every text role against every background it is drawn on, both modes, every scheme.
TEST(ThemeSchemesTest, TextMeetsContrastOnItsBackgroundInBothModes)
{
    for (const ThemeScheme &scheme : ThemeSchemes::all()) {
        for (const bool dark : {false, true}) {
            SCOPED_TRACE((scheme.name + (dark ? " dark" : " light")).toStdString());
            // Colours are derived per scheme and mode, and the dark flag must match the mode asked
            // for.
            const ThemeColors c = ThemeSchemes::colors(scheme, dark);
            EXPECT_EQ(c.dark, dark);
            const std::vector<std::tuple<const char *, QColor, QColor>> text = {
                {"onPrimary", c.onPrimary, c.primary},
                {"onPrimaryContainer", c.onPrimaryContainer, c.primaryContainer},
                {"onSecondary", c.onSecondary, c.secondary},
                {"onSecondaryContainer", c.onSecondaryContainer, c.secondaryContainer},
                {"onTertiary", c.onTertiary, c.tertiary},
                {"onTertiaryContainer", c.onTertiaryContainer, c.tertiaryContainer},
                {"onError", c.onError, c.error},
                {"onErrorContainer", c.onErrorContainer, c.errorContainer},
                {"onSurfaceVariant/surfaceVariant", c.onSurfaceVariant, c.surfaceVariant},
                {"primary/surface (links)", c.primary, c.surface},
                {"primary/highest (links)", c.primary, c.surfaceContainerHighest},
                {"error/surface", c.error, c.surface},
                {"onSurface/selected row", c.onSurface, ThemeController::selectedRow(c)},
            };
            // Each text role must reach a contrast ratio of 4.5 against the background it is drawn
            // on; the name in the failure message tells which pair fell short.
            for (const auto &[name, fg, bg] : text)
                EXPECT_GE(TonalPalette::contrast(fg, bg), 4.5) << name;
            // Plain surface text must hold on every container level, since any of them can sit
            // behind it.
            for (const QColor &bg : {c.surface, c.surfaceContainerLowest, c.surfaceContainerLow, c.surfaceContainer,
                                     c.surfaceContainerHigh, c.surfaceContainerHighest}) {
                EXPECT_GE(TonalPalette::contrast(c.onSurface, bg), 4.5) << bg.name().toStdString();
                EXPECT_GE(TonalPalette::contrast(c.onSurfaceVariant, bg), 4.5) << bg.name().toStdString();
                // Outlines are not text: 3:1 is what a boundary needs.
                EXPECT_GE(TonalPalette::contrast(c.outline, bg), 3.0) << bg.name().toStdString();
            }
            // The surfaces step the right way: darker towards "highest" in light mode, lighter in dark.
            const double low = TonalPalette::luminance(c.surfaceContainerLowest);
            const double high = TonalPalette::luminance(c.surfaceContainerHighest);
            // Relative luminance of lowest against highest: in light mode lowest is the brighter,
            // so low < high is false; in dark mode it is true. The comparison must therefore equal
            // dark.
            EXPECT_EQ(dark, low < high);
        }
    }
}

TEST(ThemeSchemesTest, EachSchemeKeepsTheColourItsNameSays)
{
    // Hue in degrees and chroma of a colour in OKLCH; the lightness is computed but dropped.
    auto hueOf = [](const QColor &color) {
        double l = 0, c = 0, h = 0;
        TonalPalette::toOklch(color, l, c, h);
        return std::pair(h, c);
    };
    auto hueDistance = [](double a, double b) {
        const double d = std::fabs(a - b);
        // Distance around the hue circle: 350 and 10 differ by 340, and 360 - 340 = 20 is the
        // shorter way round.
        return std::min(d, 360 - d);
    };
    for (const ThemeScheme &scheme : ThemeSchemes::all()) {
        SCOPED_TRACE(scheme.name.toStdString());
        const auto [seedHue, seedChroma] = hueOf(scheme.seed);
        for (const bool dark : {false, true}) {
            const auto [hue, chroma] = hueOf(ThemeSchemes::colors(scheme, dark).primaryContainer);
            // A seed with chroma under 0.005 has no reliable hue, so only greyness is checked; any
            // other seed's primary container must stay within 20 degrees of its hue in both modes.
            if (seedChroma < 0.005) {
                EXPECT_LT(chroma, 0.01); // grey seeds make grey schemes
            } else {
                EXPECT_LT(hueDistance(hue, seedHue), 20.0) << hue << " vs " << seedHue;
            }
        }
    }
    // Spot checks of the names against plain colour words.
    const QColor sakura = ThemeSchemes::colors(*ThemeSchemes::find("sakura"), false).primary;
    EXPECT_GT(sakura.red(), sakura.green());
    // Red and blue both above green reads as pink; orange would have green above blue.
    EXPECT_GT(sakura.blue(), sakura.green()); // pink, not orange
    const QColor money = ThemeSchemes::colors(*ThemeSchemes::find("money"), false).primary;
    EXPECT_GT(money.green(), money.red());
    EXPECT_GT(money.green(), money.blue());
    const QColor greys = ThemeSchemes::colors(*ThemeSchemes::find("greys"), false).primary;
    // The largest gap between the channels of the greys primary is at most 4 of 255.
    EXPECT_LE(
        std::max({greys.red(), greys.green(), greys.blue()}) - std::min({greys.red(), greys.green(), greys.blue()}), 4);
}

TEST(TonalPaletteTest, TonesFixTheLuminanceWhateverTheHue)
{
    // Tone is L*: 50 is 18.4 % luminance for any hue and chroma sRGB can show.
    for (const double hue : {0.0, 90.0, 150.0, 264.0, 330.0}) {
        const TonalPalette palette(hue, 0.15);
        // Worked value: Y = ((50 + 16) / 116)^3 = 0.569^3 = 0.1842; the 0.004 tolerance covers
        // rounding to 8-bit channels.
        EXPECT_NEAR(TonalPalette::luminance(palette.tone(50)), 0.1842, 0.004) << hue;
        // The ends of the tone range are pure black and white whatever the hue.
        EXPECT_EQ(palette.tone(0), QColor(Qt::black));
        EXPECT_EQ(palette.tone(100), QColor(Qt::white));
    }
    // (1 + 0.05) / (0 + 0.05) = 21, the largest ratio possible.
    EXPECT_NEAR(TonalPalette::contrast(Qt::black, Qt::white), 21.0, 1e-9);
    // 0x77 is 119 of 255, linear 0.1845; 1.05 / (0.1845 + 0.05) = 4.48, just under the 4.5 the
    // scheme tests require.
    EXPECT_NEAR(TonalPalette::contrast(QColor(0x777777), Qt::white), 4.48, 0.01);
}

TEST(ThemePaletteTest, RolesMapOntoThePalette)
{
    // The blue scheme in dark mode is one sample; the mapping checked does not depend on which.
    const ThemeColors c = ThemeSchemes::colors(*ThemeSchemes::find("blue"), true);
    const QPalette p = ThemeController::palette(c);
    const std::vector<std::pair<QPalette::ColorRole, QColor>> roles = {
        {QPalette::Window, c.surface},
        {QPalette::WindowText, c.onSurface},
        {QPalette::Text, c.onSurface},
        {QPalette::Base, c.surfaceContainerLowest},
        {QPalette::AlternateBase, c.surfaceContainer},
        {QPalette::Button, c.surfaceContainerHigh},
        {QPalette::Highlight, c.primary},
        {QPalette::HighlightedText, c.onPrimary},
        {QPalette::PlaceholderText, c.onSurfaceVariant},
        {QPalette::Link, c.primary},
    };
    for (const auto &[role, color] : roles) {
        // Active and Inactive carry the same colour, so an unfocused window keeps its colours.
        EXPECT_EQ(p.color(QPalette::Active, role), color) << role;
        EXPECT_EQ(p.color(QPalette::Inactive, role), color) << role;
    }
    // Disabled text is dimmed but still distinguishable from its background.
    const QColor disabled = p.color(QPalette::Disabled, QPalette::Text);
    EXPECT_NE(disabled, c.onSurface);
    // A ratio above 1.5 against the surface keeps disabled text readable, while the previous check
    // keeps it apart from onSurface.
    EXPECT_GT(TonalPalette::contrast(disabled, c.surface), 1.5);
    // Every role placeholder of the sheet was filled in.
    EXPECT_FALSE(ThemeController::styleSheet(c).contains('@'));
}

} // namespace
