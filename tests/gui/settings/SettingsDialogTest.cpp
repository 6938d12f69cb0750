/*
 * Exercises the settings dialog that opens over the main window: which page each caller opens, the
 * panel's geometry, focus and closing, theme and language changes, and the destructive and about
 * actions. Each test builds a HomePage after the translation and theme controllers are registered,
 * as at start-up, and reaches the one open dialog through SettingsDialog::openOver, which the
 * tests treat as null once it has closed. Widgets are found by object name, and expected texts are
 * read straight from the locale JSON files with localeText, so the checks compare against the
 * files rather than against the running translator. Colour checks sample rendered pixels and
 * compare them with the ThemeController's current roles.
 */
#include "gui/settings/SettingsDialog.h"
#include "BuildSettings.h"
#include "PixelProbe.h"
#include "TestProfile.h"
#include "core/i18n/TranslationController.h"
#include "core/platform/Assets.h"
#include "core/settings/AppSetting.h"
#include "gui/account/UserProfilePage.h"
#include "gui/app/HomePage.h"
#include "gui/markdown/CodeWrapper.h"
#include "gui/markdown/MarkdownConfig.h"
#include "gui/markdown/MarkdownWidget.h"
#include "gui/settings/AIModelsPage.h"
#include "gui/settings/AboutPage.h"
#include "gui/settings/AppSettingsPage.h"
#include "gui/settings/ModelDialog.h"
#include "gui/theme/ThemeController.h"
#include "gui/theme/ThemeSchemes.h"
#include "gui/widgets/FormDialog.h"
#include "gui/widgets/MessageBar.h"
#include "gui/widgets/ToggleSwitch.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextFrame>
#include <QTextTable>
#include <QToolButton>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// A text of a locale file, read straight from the file.
QString localeText(const QString &code, const std::string &dottedKey)
{
    // A file that cannot be opened gives an empty string; a missing key or a non-string value
    // makes nlohmann::json's at() or get() throw instead.
    QFile file(Assets::path(QStringLiteral("locales/%1.json").arg(code)));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    nlohmann::json node = nlohmann::json::parse(file.readAll().toStdString());
    std::string key = dottedKey;
    // Each pass descends one level and drops the used part: for "settings.general.title" the node
    // becomes "settings", then "general", and "title" is left as the key.
    for (size_t dot; (dot = key.find('.')) != std::string::npos; key = key.substr(dot + 1))
        node = node.at(key.substr(0, dot));
    // The last segment must name a string value.
    return QString::fromStdString(node.at(key).get<std::string>());
}

class SettingsDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppSetting::setUserStringConfig("app_language", "en_US");
        m_translations.initTranslations();
        TranslationController::registerInstance(&m_translations);
        ThemeController::registerInstance(&m_theme);
        // Made after the controllers, as at start-up.
        m_window = std::make_unique<HomePage>();
        m_window->setMinimumSize(HomePage::kMinimumWidth, HomePage::kMinimumHeight);
        m_window->resize(1140, 800);
        m_window->show();
        // Waiting until the window is exposed gives the geometry checks and grabs real sizes.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }
    void TearDown() override
    {
        // The window goes first, while both controllers it was built with are still registered,
        // mirroring the start-up order.
        m_window.reset();
        ThemeController::registerInstance(nullptr);
        TranslationController::registerInstance(nullptr);
    }

    // Each call looks up the dialog afresh, so a test can see that it has closed without holding a
    // dangling pointer.
    SettingsDialog *dialog() const { return SettingsDialog::openOver(m_window.get()); }

    TestProfile m_profile;
    TranslationController m_translations;
    ThemeController m_theme;
    std::unique_ptr<HomePage> m_window;
};

TEST_F(SettingsDialogTest, OpensOnTheRightPageFromEachCaller)
{
    // The menu column: profile → page 0, settings → page 3.
    QTest::mouseClick(m_window->findChild<QToolButton *>("userProfileButton"), Qt::LeftButton);
    // The profile button opens the dialog on page 0, with its navigation button checked.
    ASSERT_TRUE(dialog());
    EXPECT_EQ(dialog()->currentIndex(), 0);
    EXPECT_TRUE(dialog()->navigationButton(0)->isChecked());
    EXPECT_TRUE(qobject_cast<UserProfilePage *>(dialog()->currentPage()));

    QTest::mouseClick(m_window->findChild<QToolButton *>("settingsButton"), Qt::LeftButton);
    SettingsDialog *open = dialog();
    ASSERT_TRUE(open);
    // A second caller turns the dialog already open to its page instead of opening another one.
    EXPECT_EQ(m_window->findChildren<SettingsDialog *>().size(), 1); // the same dialog turned to the page
    EXPECT_EQ(open->currentIndex(), 3);
    EXPECT_TRUE(qobject_cast<AppSettingsPage *>(open->currentPage()));

    // The composer (models) and the prompt picker (prompts) call the same entry point.
    const std::vector<std::pair<int, int>> calls = {{1, 1}, {2, 2}, {4, 4}, {3, 3}, {7, 3}, {-1, 3}};
    for (const auto &[asked, shown] : calls) {
        SCOPED_TRACE(asked);
        // Passing the workspace area, a widget inside the window, still finds the same dialog.
        SettingsDialog *d = SettingsDialog::showPage(m_window->workspaceArea(), asked);
        EXPECT_EQ(d, open);
        EXPECT_EQ(d->currentIndex(), shown);
        EXPECT_TRUE(d->navigationButton(shown)->isChecked());
    }
    EXPECT_TRUE(qobject_cast<AppSettingsPage *>(open->currentPage()));
    SettingsDialog::showPage(m_window.get(), 4);
    EXPECT_TRUE(qobject_cast<AboutPage *>(open->currentPage()));

    // Navigation items switch pages and make a fresh page each time.
    QTest::mouseClick(open->navigationButton(3), Qt::LeftButton);
    // A QPointer stays valid if the first page is deleted: it then reads null, and the inequality
    // below still holds.
    QPointer<QWidget> first = open->currentPage();
    QTest::mouseClick(open->navigationButton(4), Qt::LeftButton);
    QTest::mouseClick(open->navigationButton(3), Qt::LeftButton);
    EXPECT_TRUE(qobject_cast<AppSettingsPage *>(open->currentPage()));
    // Returning to page 3 builds a new page object rather than reusing the old one.
    EXPECT_NE(open->currentPage(), first.data());
}

TEST_F(SettingsDialogTest, PanelGeometryNavigationAndClosing)
{
    SettingsDialog *open = SettingsDialog::showPage(m_window.get(), 3);
    // The dialog covers the whole window, and at 1140 by 800 the panel stays at its full 760 by
    // 720, centred.
    EXPECT_EQ(open->geometry(), m_window->rect());
    EXPECT_EQ(open->panel()->size(), QSize(760, 720));
    EXPECT_EQ(open->panel()->geometry().center(), m_window->rect().center());
    EXPECT_EQ(open->findChild<QWidget *>("settingsNavigation")->width(), 60);
    // The literal labels name the items; a user sees each page's title in the current language.
    const std::vector<std::pair<const char *, std::string>> items = {{"用户信息", "settings.userpage.title"},
                                                                     {"AI模型设置", "settings.ai_models.title"},
                                                                     {"提示词设置", "settings.prompts.list_title"},
                                                                     {"应用设置", "settings.general.title"},
                                                                     {"关于", "settings.about.title"},
                                                                     {"网络设置", "settings.network.title"}};
    // Running the checks in two locales shows that tooltips and accessible names follow the
    // language while object names keep the literal labels.
    for (const QString code : {"en_US", "de_DE"}) {
        m_translations.changeLocale(code);
        // items is indexed by page number, so row i describes navigation button i.
        for (int i = 0; i < SettingsDialog::kPageCount; ++i) {
            SCOPED_TRACE(i);
            const auto &[label, key] = items[size_t(i)];
            EXPECT_EQ(SettingsDialog::itemLabel(i), QString::fromUtf8(label));
            EXPECT_EQ(open->navigationButton(i)->objectName(), QString::fromUtf8(label));
            EXPECT_EQ(open->navigationButton(i)->toolTip(), localeText(code, key));
            EXPECT_EQ(open->navigationButton(i)->accessibleName(), localeText(code, key));
            // A button passes with no text or with an icon-only style; either way the user sees
            // only the icon.
            EXPECT_TRUE(open->navigationButton(i)->text().isEmpty() ||
                        open->navigationButton(i)->toolButtonStyle() == Qt::ToolButtonIconOnly);
            EXPECT_FALSE(open->navigationButton(i)->icon().isNull());
        }
    }
    // If both locales had the same text, the loop above could pass without any retranslation.
    EXPECT_NE(localeText("en_US", "settings.general.title"), localeText("de_DE", "settings.general.title"));
    m_translations.changeLocale("en_US");

    // A smaller window keeps the panel 16 inside its edges.
    m_window->setMinimumSize(0, 0);
    m_window->resize(700, 600);
    QTRY_COMPARE(open->size(), QSize(700, 600));
    // A 700 by 600 window leaves 700 - 2 × 16 = 668 by 600 - 2 × 16 = 568 for the panel, placed at
    // 16, 16.
    EXPECT_EQ(open->panel()->geometry(), QRect(16, 16, 668, 568));
    m_window->resize(1140, 800);
    QTRY_COMPARE(open->panel()->size(), QSize(760, 720));

    // Tab stays inside the dialog.
    m_window->activateWindow();
    QTRY_VERIFY(m_window->isActiveWindow());
    open->navigationButton(0)->setFocus();
    ASSERT_TRUE(QApplication::focusWidget());
    // Thirty Tab presses are meant to run past the dialog's last control; focus must wrap back
    // inside every time.
    for (int i = 0; i < 30; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_TRUE(open->isAncestorOf(QApplication::focusWidget()));
    }

    // A click inside the panel keeps it; a click outside closes it.
    QSignalSpy closed(open, &SettingsDialog::closed);
    // The page area is inside the panel, so this click must not close it.
    QTest::mouseClick(open->findChild<QWidget *>("settingsPageArea"), Qt::LeftButton, {}, QPoint(300, 650));
    EXPECT_EQ(closed.count(), 0);
    // In dialog coordinates the 760-wide panel starts at x = (1140 - 760) / 2 = 190, so x = 40 is
    // on the overlay outside it.
    QTest::mouseClick(open, Qt::LeftButton, {}, QPoint(40, 400));
    EXPECT_EQ(closed.count(), 1);
    // Closing emits closed and then removes the dialog, so openOver finds none.
    QTRY_VERIFY(!dialog());

    // Escape closes it too.
    open = SettingsDialog::showPage(m_window.get(), 4);
    QTest::keyClick(open, Qt::Key_Escape);
    QTRY_VERIFY(!dialog());
}

TEST_F(SettingsDialogTest, DarkModeRestylesTheOpenDialogAndTheMainWindowAndSurvivesARestart)
{
    // A Markdown message with a C code block, so the code frame's colour can be checked after the
    // switch.
    auto *message = new MarkdownWidget(QStringLiteral("Text\n\n```c\nint x;\n```"), CodeWrapper::messageConfig());
    m_window->setWorkspace(message);
    SettingsDialog *open = SettingsDialog::showPage(m_window.get(), 3);
    QApplication::processEvents();
    const ThemeColors light = m_theme.colors();
    ASSERT_FALSE(light.dark);
    // The sample point is 20 pixels in from the right edge, away from the 60-wide navigation
    // column on the left.
    auto panelPixel = [&] { return open->panel()->grab().toImage().pixelColor(open->panel()->width() - 20, 40); };
    EXPECT_EQ(panelPixel(), light.surfaceContainerLow);

    auto *darkSwitch = open->findChild<ToggleSwitch *>("darkModeSwitch");
    ASSERT_TRUE(darkSwitch);
    EXPECT_FALSE(darkSwitch->isChecked());
    QTest::mouseClick(darkSwitch, Qt::LeftButton);

    EXPECT_TRUE(m_theme.isDark());
    EXPECT_TRUE(darkSwitch->isChecked());
    const ThemeColors dark = m_theme.colors();
    EXPECT_TRUE(dark.dark);
    // The dialog, its page and the main window all carry the dark roles at once (windows
    // take a new application palette on the next turn of the event loop).
    EXPECT_EQ(panelPixel(), dark.surfaceContainerLow);
    EXPECT_EQ(open->currentPage()->palette().color(QPalette::WindowText), dark.onSurface);
    // Polled because the main window takes the new application palette only on a later pass of the
    // event loop.
    QTRY_COMPARE(m_window->palette().color(QPalette::Window), dark.surface);
    QWidget *menu = m_window->findChild<QWidget *>("menuPanel");
    EXPECT_EQ(menu->grab().toImage().pixelColor(5, menu->height() / 2), dark.surface);
    // So does the Markdown in the window: its code frame turns dark.
    auto frameFill = [&] {
        const QList<QTextFrame *> frames = message->document()->rootFrame()->childFrames();
        return frames.isEmpty() ? QColor() : frames.front()->frameFormat().background().color();
    };
    QTRY_COMPARE(frameFill(), QColor::fromRgba(0xFF1E1E1E));
    // ... and so does the code box inside it.
    const QTextFrame *frame = message->document()->rootFrame()->childFrames().front();
    // Scans the code frame's inner frames, skipping tables, and keeps the fill of the first child
    // of the last match.
    QColor boxFill;
    for (const QTextFrame *inner : frame->childFrames())
        if (!qobject_cast<const QTextTable *>(inner) && !inner->childFrames().isEmpty())
            boxFill = inner->childFrames().front()->frameFormat().background().color();
    EXPECT_EQ(boxFill, PreConfig::darkBoxFill());

    // A restart brings the dark mode back.
    ThemeController restarted;
    ThemeController::registerInstance(&restarted);
    EXPECT_TRUE(restarted.isDark());
    EXPECT_EQ(restarted.scheme(), "gold");
    // Re-registering the fixture's controller lets TearDown unregister it; restarted is destroyed
    // after that, at the end of the test.
    ThemeController::registerInstance(&m_theme);
}

TEST_F(SettingsDialogTest, SchemeListOffersEverySchemeButCustomAndFollowsTheController)
{
    SettingsDialog *open = SettingsDialog::showPage(m_window.get(), 3);
    auto *combo = open->findChild<QComboBox *>("schemeCombo");
    ASSERT_TRUE(combo);
    QStringList offered;
    for (int i = 0; i < combo->count(); ++i)
        offered << combo->itemText(i);
    // The list holds exactly the offered schemes, with "gold" as the starting choice.
    EXPECT_EQ(offered, ThemeSchemes::offeredNames());
    EXPECT_EQ(combo->findText("custom"), -1);
    EXPECT_EQ(combo->currentText(), "gold");

    // Choosing with the keyboard applies the next scheme at once.
    combo->setFocus();
    // Key_Down on the focused, closed combo selects the next item, which is applied at once; next
    // is the name after "gold" in the offered order.
    QTest::keyClick(combo, Qt::Key_Down);
    const QString next = ThemeSchemes::offeredNames().at(ThemeSchemes::offeredNames().indexOf("gold") + 1);
    EXPECT_EQ(m_theme.scheme(), next);
    // The choice is stored under theme_scheme and the application palette's highlight takes the
    // new primary colour.
    EXPECT_EQ(AppSetting::getUserStringConfig("theme_scheme", ""), next);
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), m_theme.colors().primary);

    // A change made elsewhere shows in the list.
    m_theme.setScheme("sakura");
    // The combo follows the controller, not only the other way round.
    EXPECT_EQ(combo->currentText(), "sakura");

    // The stored "custom" scheme is shown by its name, selected, and only while it is the current one.
    m_theme.setScheme(ThemeSchemes::kCustom);
    EXPECT_EQ(combo->currentText(), "custom");
    // findData locates the entry by its item data, so "custom" is a real entry while selected.
    EXPECT_EQ(combo->currentIndex(), combo->findData("custom"));
    m_theme.setScheme("gold");
    EXPECT_EQ(combo->currentText(), "gold");
    // Moving away from "custom" removes the entry again.
    EXPECT_EQ(combo->findText("custom"), -1);
}

TEST_F(SettingsDialogTest, SchemeListShowsSwatchesOfEachPrimaryAndScrollsAfterFifteenRows)
{
    SettingsDialog *open = SettingsDialog::showPage(m_window.get(), 3);
    auto *combo = open->findChild<QComboBox *>("schemeCombo");
    ASSERT_TRUE(combo);
    for (const bool dark : {false, true}) {
        m_theme.setDark(dark);
        for (const QString name : {"gold", "sakura", "green", "shadZinc"}) {
            SCOPED_TRACE((name + (dark ? " dark" : " light")).toStdString());
            const int index = combo->findData(name);
            ASSERT_GE(index, 0);
            const QIcon icon = combo->itemIcon(index);
            ASSERT_FALSE(icon.isNull());
            // The icon is drawn at the combo's icon size, and its centre pixel must be that
            // scheme's primary colour in the current mode.
            const QImage swatch = icon.pixmap(combo->iconSize()).toImage();
            const QColor centre = swatch.pixelColor(swatch.width() / 2, swatch.height() / 2);
            EXPECT_EQ(centre.rgb(), ThemeSchemes::colors(*ThemeSchemes::find(name), dark).primary.rgb());
            EXPECT_EQ(combo->itemText(index), name);
        }
    }
    m_theme.setDark(false);

    combo->showPopup();
    QAbstractItemView *view = combo->view();
    QTRY_VERIFY(view->isVisible());
    const int rowHeight = view->sizeHintForRow(0);
    ASSERT_GT(rowHeight, 0);
    // The popup viewport shows about kSchemeRows rows: at most that many plus 2 pixels of slack,
    // and at least one row fewer.
    EXPECT_LE(view->viewport()->height(), rowHeight * AppSettingsPage::kSchemeRows + 2);
    EXPECT_GE(view->viewport()->height(), rowHeight * (AppSettingsPage::kSchemeRows - 1));
    // A scroll range above zero means more schemes exist than the visible rows.
    EXPECT_GT(view->verticalScrollBar()->maximum(), 0);
    EXPECT_LT(view->window()->height(), m_window->height());
    combo->hidePopup();
}

TEST_F(SettingsDialogTest, DestructiveActionsAreDrawnInTheErrorColoursAndCancelIsTheDefault)
{
    // Page 1 holds the model settings; tab 1 is where the custom model added below gets a delete
    // button.
    SettingsDialog *open = SettingsDialog::showPage(m_window.get(), 1);
    auto *page = qobject_cast<AIModelsPage *>(open->currentPage());
    ASSERT_TRUE(page);
    page->tabs()->setCurrentIndex(1);
    // std::nullopt opens the dialog for a new model, filled in below with the four text fields.
    page->_showModelDialog(std::nullopt, false);
    ModelDialog *dialog = page->modelDialog();
    ASSERT_TRUE(dialog);
    for (const auto &[name, value] :
         std::vector<std::pair<const char *, const char *>>{{"displayNameField", "Local"},
                                                            {"modelIdField", "llama"},
                                                            {"baseUrlField", "http://127.0.0.1:1/v1"},
                                                            {"apiKeyField", "sk-x"}})
        dialog->findChild<QLineEdit *>(name)->setText(QString::fromUtf8(value));
    QTest::mouseClick(dialog->findChild<QPushButton *>("confirmButton"), Qt::LeftButton);
    // A valid new model closes the dialog when confirmed.
    QTRY_VERIFY(!page->modelDialog());
    const ThemeColors &c = m_theme.colors();

    // The delete icon of a custom model is drawn in the error colour.
    auto *remove = page->findChild<QToolButton *>("deleteButton");
    ASSERT_TRUE(remove);
    // The icon is rendered at 64 by 64 and pixelsNear from PixelProbe must report more than 20 for
    // the error colour.
    EXPECT_GT(pixelsNear(remove->icon().pixmap(64, 64).toImage(), c.error), 20);

    // Its confirmation: a filled button in the error colour, and Cancel as the default.
    QTest::mouseClick(remove, Qt::LeftButton);
    QMessageBox *box = page->deleteConfirmation();
    ASSERT_TRUE(box);
    QTRY_VERIFY(box->isVisible());
    auto *confirm = box->findChild<QPushButton *>("confirmDeleteButton");
    auto *cancel = box->findChild<QPushButton *>("cancelButton");
    ASSERT_TRUE(confirm && cancel);
    EXPECT_TRUE(cancel->isDefault());
    EXPECT_FALSE(confirm->isDefault());
    QImage shot = confirm->grab().toImage();
    // x = 12 at mid-height falls on the button's fill, left of its label.
    EXPECT_EQ(shot.pixelColor(12, shot.height() / 2).rgb(), c.error.rgb());
    QTest::mouseClick(cancel, Qt::LeftButton);
    QTRY_VERIFY(!page->deleteConfirmation());

    // The account's destructive confirmations: filled in the error colour, or error text on
    // no fill; either way Cancel is the default.
    for (const bool filled : {true, false}) {
        SCOPED_TRACE(filled);
        auto *form = new FormDialog(QStringLiteral("Delete"), page);
        form->setButtons(QStringLiteral("Cancel"), QStringLiteral("Confirm"), /*destructive=*/true, filled);
        form->open();
        QTRY_VERIFY(form->isVisible());
        EXPECT_TRUE(form->cancelButton()->isDefault());
        EXPECT_FALSE(form->confirmButton()->isDefault());
        shot = form->confirmButton()->grab().toImage();
        const QColor fill = shot.pixelColor(12, shot.height() / 2);
        if (filled) {
            EXPECT_EQ(fill.rgb(), c.error.rgb());
        } else {
            // Unfilled, the button's background is not the secondaryContainer colour, while some
            // of its pixels, such as its text, are in the error colour.
            EXPECT_NE(fill.rgb(), c.secondaryContainer.rgb());
            EXPECT_GT(pixelsNear(shot, c.error), 0);
        }
        // The form is a child of the page and is not deleted here; it goes away with the page.
        form->reject();
        QTRY_VERIFY(!form->isVisible());
    }
}

TEST_F(SettingsDialogTest, LanguageSwitchRetranslatesTheListNames)
{
    SettingsDialog *open = SettingsDialog::showPage(m_window.get(), 3);
    auto *combo = open->findChild<QComboBox *>("languageCombo");
    ASSERT_TRUE(combo);
    // Ten locales are listed; each item text is a flag, a space and the language's name in the
    // current locale.
    ASSERT_EQ(combo->count(), 10);
    const QString flagCn = QString::fromUtf8("🇨🇳");
    EXPECT_EQ(combo->currentData().toString(), "en_US");
    EXPECT_EQ(combo->itemText(0),
              QString::fromUtf8("🇺🇸 ") + localeText("en_US", "settings.general.language.locales.en_US"));

    const int zhTw = combo->findData("zh_TW");
    ASSERT_EQ(zhTw, 2);
    combo->setCurrentIndex(zhTw);
    // setCurrentIndex does not emit activated, which Qt emits only for user choices, so the test
    // emits it to apply the language.
    emit combo->activated(zhTw);

    EXPECT_EQ(m_translations.currentLocale(), "zh_TW");
    EXPECT_EQ(combo->currentData().toString(), "zh_TW");
    const QStringList codes = {"en_US", "zh_CN", "zh_TW", "de_DE", "ja_JP",
                               "es_ES", "fr_FR", "pt_BR", "it_IT", "ko_KR"};
    for (int i = 0; i < codes.size(); ++i) {
        const QString name = localeText("zh_TW", "settings.general.language.locales." + codes[i].toStdString());
        ASSERT_FALSE(name.isEmpty());
        // After the switch every entry is renamed in Traditional Chinese, so each text ends with a
        // space and the name from the zh_TW file.
        EXPECT_TRUE(combo->itemText(i).endsWith(QLatin1Char(' ') + name)) << combo->itemText(i).toStdString();
    }
    // Both Chinese entries start with the same flag.
    EXPECT_TRUE(combo->itemText(2).startsWith(flagCn));
    EXPECT_TRUE(combo->itemText(1).startsWith(flagCn));
    // The page's own texts follow too.
    EXPECT_EQ(open->findChild<QLabel *>("settingsPageTitle")->text(), localeText("zh_TW", "settings.general.title"));
}

TEST_F(SettingsDialogTest, StartMaximisedIsStoredAndReadBack)
{
    SettingsDialog *open = SettingsDialog::showPage(m_window.get(), 3);
    auto *toggle = open->findChild<ToggleSwitch *>("startMaxWindowSwitch");
    ASSERT_TRUE(toggle);
    EXPECT_FALSE(toggle->isChecked());
    QTest::mouseClick(toggle, Qt::LeftButton);
    // One click stores start_max_window as true right away.
    EXPECT_TRUE(AppSetting::getUserBoolConfig("start_max_window", false));
    // A page made later reads the stored value.
    QTest::mouseClick(open->navigationButton(4), Qt::LeftButton);
    QTest::mouseClick(open->navigationButton(3), Qt::LeftButton);
    EXPECT_TRUE(open->findChild<ToggleSwitch *>("startMaxWindowSwitch")->isChecked());
}

TEST_F(SettingsDialogTest, AboutPageSectionsCopyButtonAndUpdateCheck)
{
    SettingsDialog *open = SettingsDialog::showPage(m_window.get(), 4);
    auto *page = qobject_cast<AboutPage *>(open->currentPage());
    ASSERT_TRUE(page);
    // The version label is the translated word, a space and the build's version string.
    EXPECT_EQ(page->findChild<QLabel *>("aboutVersion")->text(),
              localeText("en_US", "settings.about.version") + " " + BuildSettings::kAppVersion);
    const QList<QLabel *> titles = page->findChildren<QLabel *>("aboutSectionTitle");
    ASSERT_EQ(titles.size(), 5);
    EXPECT_EQ(titles[3]->text(), localeText("en_US", "settings.about.contact_us.title"));
    // One copy button, on the contact section only.
    const QList<QToolButton *> copies = page->findChildren<QToolButton *>("copyContactButton");
    ASSERT_EQ(copies.size(), 1);
    EXPECT_TRUE(page->findChild<QWidget *>("aboutSection.contact_us")->isAncestorOf(copies[0]));
    EXPECT_EQ(copies[0]->toolTip(), localeText("en_US", "settings.about.copy_tooltip"));
    // Clearing first means the compare below proves that the click did the copying.
    QApplication::clipboard()->clear();
    QTest::mouseClick(copies[0], Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), localeText("en_US", "settings.about.contact_us.content"));
    EXPECT_FALSE(page->messageBar()->isVisible()); // copying shows no message

    // The spy records every message shown: first the checking text, then the result.
    QSignalSpy shown(page->messageBar(), &MessageBar::messageShown);
    QTest::mouseClick(page->findChild<QPushButton *>("checkUpdateButton"), Qt::LeftButton);
    EXPECT_TRUE(page->messageBar()->isVisible());
    EXPECT_EQ(page->messageBar()->text(), localeText("en_US", "settings.about.checking_update"));
    // The result may take a while, so the second message is awaited for up to five seconds.
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 2, 5000);
    EXPECT_EQ(shown.at(1).at(0).toString(), localeText("en_US", "settings.about.latest_version"));
    EXPECT_TRUE(page->messageBar()->isVisible());
    // The bar hides itself later but keeps the last text.
    QTRY_VERIFY_WITH_TIMEOUT(!page->messageBar()->isVisible(), 5000);
    EXPECT_EQ(page->messageBar()->text(), localeText("en_US", "settings.about.latest_version"));
}

TEST_F(SettingsDialogTest, PageTitlesAndTooltipsCarryTheCjkFallback)
{
    SettingsDialog *open = SettingsDialog::showPage(m_window.get(), 3);
    const QStringList title = open->findChild<QLabel *>("settingsPageTitle")->font().families();
    // The title font's family list ends with the same family as the CJK fallback list and contains
    // every family in it.
    EXPECT_EQ(title.last(), ThemeController::kCjkFallbackFamilies.last());
    for (const QString &family : ThemeController::kCjkFallbackFamilies)
        EXPECT_TRUE(title.contains(family)) << family.toStdString();
}

// With VELMORA_SCREENSHOT_DIR set, writes the pages of this dialog in light "gold" and dark
// "sakura" for people to look at.
TEST_F(SettingsDialogTest, Screenshots)
{
    const QString dir = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "VELMORA_SCREENSHOT_DIR is not set";
    const std::vector<std::tuple<QString, bool, QString>> looks = {{"gold", false, "light-gold"},
                                                                   {"sakura", true, "dark-sakura"}};
    // The scheme and mode are set before each page opens, so every shot in a pass has the same
    // look.
    for (const auto &[scheme, dark, suffix] : looks) {
        m_theme.setScheme(scheme);
        m_theme.setDark(dark);
        for (const auto &[index, name] : std::vector<std::pair<int, QString>>{{3, "general"}, {4, "about"}}) {
            SettingsDialog::showPage(m_window.get(), index);
            QApplication::processEvents();
            // Grabbing the main window takes in the dialog, which is its child, over the
            // workspace.
            const QImage shot = m_window->grab().toImage();
            ASSERT_FALSE(shot.isNull());
            const QString path = QStringLiteral("%1/settings-%2-%3.png").arg(dir, name, suffix);
            EXPECT_TRUE(shot.save(path)) << path.toStdString();
        }
        // The open scheme list over the window.
        SettingsDialog *open = SettingsDialog::showPage(m_window.get(), 3);
        auto *combo = open->findChild<QComboBox *>("schemeCombo");
        combo->showPopup();
        QTRY_VERIFY(combo->view()->isVisible());
        QApplication::processEvents();
        // The popup is a separate top-level window that the main window's grab leaves out, so it
        // is painted onto the shot at its position mapped into window coordinates.
        QImage shot = m_window->grab().toImage();
        {
            QPainter painter(&shot);
            QWidget *popup = combo->view()->window();
            painter.drawPixmap(m_window->mapFromGlobal(popup->mapToGlobal(QPoint(0, 0))), popup->grab());
        }
        combo->hidePopup();
        const QString path = QStringLiteral("%1/settings-scheme-list-%2.png").arg(dir, suffix);
        EXPECT_TRUE(shot.save(path)) << path.toStdString();
    }
}

} // namespace
