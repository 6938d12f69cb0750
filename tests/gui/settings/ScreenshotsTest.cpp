// Writes the settings pages' screenshots when VELMORA_SCREENSHOT_DIR names a folder
// (docs/screenshots); skipped otherwise.
#include "gui/settings/AIModelsPage.h"
#include "gui/settings/ModelDialog.h"
#include "gui/settings/PromptsPage.h"
#include "gui/settings/UsePromptPage.h"

#include "TestProfile.h"
#include "core/i18n/TranslationController.h"
#include "core/prompts/PromptEditor.h"
#include "core/prompts/PromptLibrary.h"
#include "core/prompts/PromptPicker.h"
#include "core/settings/AppSetting.h"
#include "gui/theme/ThemeController.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The folder comes from the same environment variable the test checks before calling this; EXPECT
// lets a failed write be reported while later shots are still taken.
void save(QWidget *widget, const QString &name)
{
    const QString dir = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR");
    EXPECT_TRUE(widget->grab().save(QDir(dir).filePath(name)));
}

} // namespace

TEST(SettingsScreenshots, ModelsAndPromptPages)
{
    if (qEnvironmentVariableIsEmpty("VELMORA_SCREENSHOT_DIR"))
        GTEST_SKIP() << "set VELMORA_SCREENSHOT_DIR to write the screenshots";
    // Made before any setting is written, so the settings and files below go into this profile.
    TestProfile profile;
    AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("en_US"));
    TranslationController translations;
    translations.initTranslations();
    TranslationController::registerInstance(&translations);
    // The pages as the settings dialog shows them: the theme's palette and sheet.
    ThemeController theme;
    ThemeController::registerInstance(&theme);

    // The form is reused for the second model, so only the name, id and type change and the base
    // URL and key carry over from the first.
    ModelForm form;
    form.displayName = QStringLiteral("Local Llama");
    form.modelId = QStringLiteral("llama-3.3-70b");
    form.baseUrl = QStringLiteral("http://127.0.0.1:8080/v1");
    form.apiKey = QStringLiteral("sk-local");
    ModelCatalog catalog;
    // The catalog loads what is stored before the two custom models are added to it.
    catalog.loadAllModels();
    catalog.saveModel(form, ModelCatalog::DialogMode::add);
    form.displayName = QStringLiteral("Claude (own key)");
    form.modelId = QStringLiteral("claude-sonnet-5");
    form.type = ModelType::claude;
    catalog.saveModel(form, ModelCatalog::DialogMode::add);

    {
        // The block destroys the models page before the prompt pages are built.
        AIModelsPage page;
        theme.applyStyleSheet(&page);
        page.resize(684, 720);
        page.show();
        // Lets pending layout and paint events run so the grab shows the finished page.
        QCoreApplication::processEvents();
        save(&page, QStringLiteral("settings-models-builtin.png"));
        page.tabs()->setCurrentIndex(1);
        // One model off, to show both states of the switches.
        const QList<QWidget *> cards = page.tabs()->widget(1)->findChildren<QWidget *>(QStringLiteral("modelCard"));
        ASSERT_FALSE(cards.isEmpty());
        // Clicking the switch of the last custom card turns that model off, so the shot shows both
        // switch states.
        cards.last()->findChild<QAbstractButton *>(QStringLiteral("modelSwitch"))->click();
        QCoreApplication::processEvents();
        save(&page, QStringLiteral("settings-models-custom.png"));
        // Opens the dialog for the first custom model; the test expects it to stay open after the
        // confirm click below, so the shot shows the dialog with a temperature of 1.5 entered.
        page._showModelDialog(catalog.customModels().first(), false);
        ASSERT_TRUE(page.modelDialog());
        page.modelDialog()->findChild<QLineEdit *>("temperatureField")->setText(QStringLiteral("1.5"));
        page.modelDialog()->findChild<QPushButton *>("confirmButton")->click();
        QCoreApplication::processEvents();
        save(page.modelDialog(), QStringLiteral("settings-model-dialog.png"));
        // Rejecting closes the dialog; it is then gone, as the poll checks.
        page.modelDialog()->reject();
        QTRY_VERIFY(!page.modelDialog());
        // This only opens the confirmation; rejecting it below leaves the model in place.
        page._deleteCustomModel(catalog.customModels().first());
        ASSERT_TRUE(page.deleteConfirmation());
        QTRY_VERIFY(page.deleteConfirmation()->isVisible());
        QCoreApplication::processEvents();
        save(page.deleteConfirmation(), QStringLiteral("settings-model-delete-confirmation.png"));
        page.deleteConfirmation()->reject();
    }

    QDir().mkpath(PromptLibrary::promptsDir());
    QFile file(QDir(PromptLibrary::promptsDir()).filePath(QStringLiteral("Code reviewer.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Review the code I send you. Point out bugs first, then risky patterns, then style. "
               "Quote the lines you mean and suggest a fix for each finding.");
    // Closing flushes the text before the prompts page loads the folder.
    file.close();
    for (const bool dark : {false, true}) {
        theme.setDark(dark);
        PromptsPage page;
        theme.applyStyleSheet(&page);
        page.resize(684, 720);
        page.show();
        // Three rows are the two defaults plus the written prompt.
        QTRY_COMPARE(page.findChild<QListWidget *>("promptList")->count(), 3);
        // Selecting the first row fills the edit form, so the shot shows a filled editor in both
        // themes.
        page.findChild<QListWidget *>("promptList")->setCurrentRow(0);
        QTRY_COMPARE(page.editor()->selectedIndex(), 0);
        QCoreApplication::processEvents();
        save(&page, dark ? QStringLiteral("settings-prompts-dark.png") : QStringLiteral("settings-prompts.png"));
    }
    // Back to light so the picker shot matches the light prompts shot.
    theme.setDark(false);
    {
        QWidget window;
        // Without autofill the plain window's background would not be drawn into the grab behind
        // the picker.
        window.setAutoFillBackground(true);
        window.resize(1140, 800);
        window.show();
        UsePromptPage *picker = UsePromptPage::showFor(&window);
        QTRY_COMPARE(picker->findChildren<QWidget *>(QStringLiteral("promptCard")).size(), 3);
        QCoreApplication::processEvents();
        save(&window, QStringLiteral("prompt-picker.png"));
    }
    // Waits for prompt file work before unregistering the controllers, the reverse of the order
    // they were registered.
    PromptLibrary::waitForBackgroundWork();
    ThemeController::registerInstance(nullptr);
    TranslationController::registerInstance(nullptr);
}
