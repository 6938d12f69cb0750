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

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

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
    TestProfile profile;
    AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("en_US"));
    TranslationController translations;
    translations.initTranslations();
    TranslationController::registerInstance(&translations);

    ModelForm form;
    form.displayName = QStringLiteral("Local Llama");
    form.modelId = QStringLiteral("llama-3.3-70b");
    form.baseUrl = QStringLiteral("http://127.0.0.1:8080/v1");
    form.apiKey = QStringLiteral("sk-local");
    ModelCatalog catalog;
    catalog.loadAllModels();
    catalog.saveModel(form, ModelCatalog::DialogMode::add);
    form.displayName = QStringLiteral("Claude (own key)");
    form.modelId = QStringLiteral("claude-sonnet-5");
    form.type = ModelType::claude;
    catalog.saveModel(form, ModelCatalog::DialogMode::add);

    {
        AIModelsPage page;
        page.resize(684, 720);
        page.show();
        QCoreApplication::processEvents();
        save(&page, QStringLiteral("settings-models-builtin.png"));
        page.tabs()->setCurrentIndex(1);
        QCoreApplication::processEvents();
        save(&page, QStringLiteral("settings-models-custom.png"));
        page._showModelDialog(catalog.customModels().first(), false);
        ASSERT_TRUE(page.modelDialog());
        page.modelDialog()->findChild<QLineEdit *>("temperatureField")->setText(QStringLiteral("1.5"));
        page.modelDialog()->findChild<QPushButton *>("confirmButton")->click();
        QCoreApplication::processEvents();
        save(page.modelDialog(), QStringLiteral("settings-model-dialog.png"));
    }

    QDir().mkpath(PromptLibrary::promptsDir());
    QFile file(QDir(PromptLibrary::promptsDir()).filePath(QStringLiteral("Code reviewer.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Review the code I send you. Point out bugs first, then risky patterns, then style. "
               "Quote the lines you mean and suggest a fix for each finding.");
    file.close();
    {
        PromptsPage page;
        page.resize(684, 720);
        page.show();
        QTRY_COMPARE(page.findChild<QListWidget *>("promptList")->count(), 3);
        page.findChild<QListWidget *>("promptList")->setCurrentRow(0);
        QTRY_COMPARE(page.editor()->selectedIndex(), 0);
        save(&page, QStringLiteral("settings-prompts.png"));
    }
    {
        QWidget window;
        window.setAutoFillBackground(true);
        window.resize(1140, 800);
        window.show();
        UsePromptPage *picker = UsePromptPage::showFor(&window);
        QTRY_COMPARE(picker->findChildren<QWidget *>(QStringLiteral("promptCard")).size(), 3);
        QCoreApplication::processEvents();
        save(&window, QStringLiteral("prompt-picker.png"));
    }
    PromptLibrary::waitForBackgroundWork();
    TranslationController::registerInstance(nullptr);
}
