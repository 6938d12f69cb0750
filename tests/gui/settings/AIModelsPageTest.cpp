/*
 * Drives the AI models settings page through its widgets, found by object name, and checks
 * listing, adding, validating, duplicating, editing, enabling and deleting models against what
 * AIModel and AppSetting store. The fixture sets the app language to en_US and registers its
 * TranslationController in SetUp, and unregisters it in TearDown, so trText gives the texts the
 * page shows. Helpers find the cards of a tab by the modelCard object name and the modelId
 * property. Another helper opens the add dialog from the custom tab with a form that passes
 * validation. Tests change a field, press confirm or cancel, and wait with QTRY_VERIFY until the
 * page no longer holds a dialog.
 */
#include "gui/settings/AIModelsPage.h"
#include "gui/settings/ModelDialog.h"
#include "gui/widgets/MessageBar.h"

#include "LogCapture.h"
#include "TestProfile.h"
#include "core/catalogue/AIModel.h"
#include "core/i18n/TranslationController.h"
#include "core/settings/AppSetting.h"
#include "gui/theme/ThemeController.h"
#include "gui/widgets/ToggleSwitch.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

class AIModelsPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The language is stored before initTranslations runs, so the controller starts in en_US,
        // the language the text expectations compare against.
        AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("en_US"));
        m_translations.initTranslations();
        TranslationController::registerInstance(&m_translations);
    }
    // Unregistering means nothing reaches this fixture's controller after it is destroyed.
    void TearDown() override { TranslationController::registerInstance(nullptr); }

    // Tab 0 holds the built-in models and tab 1 the custom ones; cards are matched by object name
    // anywhere under the tab.
    static QList<QWidget *> cards(AIModelsPage &page, bool custom)
    {
        QWidget *tab = page.tabs()->widget(custom ? 1 : 0);
        return tab->findChildren<QWidget *>(QStringLiteral("modelCard"));
    }

    // Built-in cards are searched before custom ones; the result is nullptr when no card carries
    // id.
    static QWidget *cardOf(AIModelsPage &page, const QString &id)
    {
        for (bool custom : {false, true}) {
            for (QWidget *card : cards(page, custom)) {
                if (card->property("modelId").toString() == id)
                    return card;
            }
        }
        return nullptr;
    }

    static QLineEdit *field(ModelDialog *dialog, const char *name)
    {
        return dialog->findChild<QLineEdit *>(QString::fromUtf8(name));
    }

    // Opens the add dialog from the custom tab and fills a valid form.
    static ModelDialog *openFilledAddDialog(AIModelsPage &page)
    {
        page.tabs()->setCurrentIndex(1);
        QTest::mouseClick(page.findChild<QPushButton *>(QStringLiteral("addModelButton")), Qt::LeftButton);
        ModelDialog *dialog = page.modelDialog();
        // nullptr means the click opened no dialog; callers assert on it.
        if (!dialog)
            return nullptr;
        field(dialog, "displayNameField")->setText(QStringLiteral("Local"));
        field(dialog, "modelIdField")->setText(QStringLiteral("llama"));
        // A loopback base URL, so the key may be left empty; the empty-key case moves the URL
        // elsewhere first.
        field(dialog, "baseUrlField")->setText(QStringLiteral("http://127.0.0.1:8080/v1"));
        field(dialog, "apiKeyField")->setText(QStringLiteral("sk-page-secret-123"));
        return dialog;
    }

    static void confirm(ModelDialog *dialog)
    {
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("confirmButton")), Qt::LeftButton);
    }

    // Declared before m_translations, so the profile is constructed before the controller and
    // destroyed after it.
    TestProfile m_profile;
    TranslationController m_translations;
};

} // namespace

TEST_F(AIModelsPageTest, ListsBothTabsWithTheirCards)
{
    AIModelsPage page;
    page.show();
    EXPECT_EQ(page.tabs()->tabText(0), trText("settings.ai_models.default_models"));
    EXPECT_EQ(page.tabs()->tabText(1), trText("settings.ai_models.custom_models"));
    const QList<QWidget *> builtIn = cards(page, false);
    // The built-in list has 22 cards, and the first one starts switched on.
    ASSERT_EQ(builtIn.size(), 22);
    EXPECT_EQ(builtIn.first()->findChild<QLabel *>("modelName")->text(), QStringLiteral("Claude Sonnet 5"));
    EXPECT_EQ(builtIn.first()->findChild<QLabel *>("modelPublisher")->text(), QStringLiteral("Anthropic"));
    EXPECT_TRUE(builtIn.first()->findChild<ToggleSwitch *>("modelSwitch")->isChecked());
    EXPECT_TRUE(cards(page, true).isEmpty());
}

TEST_F(AIModelsPageTest, AddedModelIsOnAndReachesThePickerWithoutRestart)
{
    // The workspace's picker reloads through the change listener.
    QStringList pickerIds;
    // Rebuilds the list of enabled ids on every change notification, the way the picker reloads.
    const int listener = AIModel::addModelsChangedListener([&pickerIds] {
        pickerIds.clear();
        for (const AIModel &model : AIModel::getAllEnabledModels())
            pickerIds << model.id();
    });
    // Captures log output so the typed API key can be checked never to appear in it.
    LogCapture log;
    AIModelsPage page;
    page.show();
    ModelDialog *dialog = openFilledAddDialog(page);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), trText("settings.ai_models.add_model"));
    EXPECT_EQ(field(dialog, "apiKeyField")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field(dialog, "temperatureField")->text(), QStringLiteral("0.7"));
    EXPECT_EQ(field(dialog, "maxTokensField")->text(), QStringLiteral("409600"));
    auto *provider = dialog->findChild<QComboBox *>(QStringLiteral("providerField"));
    EXPECT_EQ(provider->count(), 5);
    provider->setCurrentIndex(2); // claude
    confirm(dialog);
    // QTRY_VERIFY keeps processing events until the page no longer has a dialog.
    QTRY_VERIFY(!page.modelDialog());
    // Removed only after the save has notified it.
    AIModel::removeModelsChangedListener(listener);

    const QList<QWidget *> custom = cards(page, true);
    ASSERT_EQ(custom.size(), 1);
    const QString id = custom.first()->property("modelId").toString();
    // New custom models get an id with the custom_ prefix.
    EXPECT_TRUE(id.startsWith(QLatin1String("custom_")));
    EXPECT_EQ(custom.first()->findChild<QLabel *>("modelSubtitle")->text(), QStringLiteral("llama"));
    EXPECT_TRUE(custom.first()->findChild<ToggleSwitch *>("modelSwitch")->isChecked());
    // 22 built-in models plus the new one, which is enabled and listed last.
    EXPECT_EQ(pickerIds.size(), 23);
    EXPECT_EQ(pickerIds.last(), id);
    // The provider chosen in the combo box is stored as the model type.
    EXPECT_EQ(AIModel::getCustomModels().first().type(), ModelType::claude);
    // No logged line may contain the API key typed into the form.
    for (const QString &line : log.lines())
        EXPECT_FALSE(line.contains(QLatin1String("sk-page-secret-123"))) << line.toStdString();
}

TEST_F(AIModelsPageTest, DialogRefusesInvalidFieldsWithTheirErrorsAndStoresNothing)
{
    // Each case changes one field of an otherwise valid form; fixed is typed afterwards to check
    // that the error goes away at once.
    struct Case
    {
        const char *field;
        const char *value;
        const char *error; // the error label, or nullptr when accepted
        const char *key;
        const char *fixed; // a valid value typed afterwards: the error goes at once
    };
    const Case cases[] = {
        {"temperatureField", "1.5", "temperatureError", "settings.ai_models.model_info.temperature_error", "0.5"},
        {"temperatureField", "-1", "temperatureError", "settings.ai_models.model_info.temperature_error", "1"},
        {"temperatureField", "", "temperatureError", "common.errors.required", "0"},
        {"maxTokensField", "0", "maxTokensError", "settings.ai_models.model_info.max_tokens_error", "10"},
        {"baseUrlField", "ht tp://example.com", "baseUrlError", "settings.ai_models.model_info.base_url_error",
         "http://example.com"},
        {"baseUrlField", "javascript:alert(1)", "baseUrlError", "settings.ai_models.model_info.base_url_error",
         "https://example.com"},
        {"baseUrlField", "file:///etc/passwd", "baseUrlError", "settings.ai_models.model_info.base_url_error",
         "https://example.com"},
        {"displayNameField", "", "displayNameError", "settings.ai_models.model_info.display_name_error", "N"},
        {"apiKeyField", "", "apiKeyError", "settings.ai_models.model_info.api_key_error", "k"},
        {"temperatureField", "0", nullptr, nullptr, nullptr},
        {"temperatureField", "1", nullptr, nullptr, nullptr},
        {"baseUrlField", "example.com/v1", nullptr, nullptr, nullptr},
    };
    AIModelsPage page;
    page.show();
    // Counts the custom models stored so far: each accepted case adds one, each refused case adds
    // none.
    int stored = 0;
    for (const Case &c : cases) {
        ModelDialog *dialog = openFilledAddDialog(page);
        ASSERT_TRUE(dialog);
        // A server on this computer may go without a key; any other server needs one.
        if (c.field == std::string("apiKeyField"))
            field(dialog, "baseUrlField")->setText(QStringLiteral("https://api.example.com/v1"));
        field(dialog, c.field)->setText(QString::fromUtf8(c.value));
        confirm(dialog);
        // Refused: the dialog stays open, the field's error label shows the translated key in the
        // theme's error colour with role error, and the stored count is unchanged.
        if (c.error) {
            EXPECT_TRUE(dialog->isVisible()) << c.field << "=" << c.value;
            auto *error = dialog->findChild<QLabel *>(QString::fromUtf8(c.error));
            EXPECT_TRUE(error->isVisible()) << c.field << "=" << c.value;
            EXPECT_EQ(error->text(), trText(QString::fromUtf8(c.key)));
            EXPECT_EQ(error->palette().color(QPalette::WindowText), ThemeController::current().error);
            EXPECT_EQ(error->property("role").toString(), "error");
            EXPECT_EQ(AIModel::getCustomModels().size(), stored);
            // Another field's change leaves it; a valid value in its own field takes it away.
            field(dialog, c.field == std::string("displayNameField") ? "modelIdField" : "displayNameField")
                ->setText(QStringLiteral("Other"));
            // For the display name case the other field is modelIdField, because editing
            // displayNameField there would change the failing field itself.
            EXPECT_TRUE(error->isVisible()) << c.field;
            field(dialog, c.field)->setText(QString::fromUtf8(c.fixed));
            EXPECT_FALSE(error->isVisible()) << c.field << "=" << c.fixed;
            // Cancel closes the dialog without storing anything, so the next case opens a fresh
            // one.
            QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
        } else {
            // Accepted: confirming stored the model, including a base URL given without a scheme.
            ++stored;
            EXPECT_EQ(AIModel::getCustomModels().size(), stored) << c.field << "=" << c.value;
        }
        // Both branches must end with no dialog before the next case opens one.
        QTRY_VERIFY(!page.modelDialog());
    }
}

TEST_F(AIModelsPageTest, DuplicateAddsACopyAndEditKeepsTheId)
{
    AIModelsPage page;
    page.show();
    ModelDialog *dialog = openFilledAddDialog(page);
    ASSERT_TRUE(dialog);
    confirm(dialog);
    QTRY_VERIFY(!page.modelDialog());
    // The only custom model so far.
    const QString id = AIModel::getCustomModels().first().id();

    // Duplicate opens a dialog titled as edit whose confirm button adds; the name gets a Copy
    // suffix and the key is carried over.
    QTest::mouseClick(cardOf(page, id)->findChild<QToolButton *>("duplicateButton"), Qt::LeftButton);
    dialog = page.modelDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), trText("settings.ai_models.edit_model"));
    EXPECT_EQ(dialog->findChild<QPushButton *>("confirmButton")->text(), trText("settings.ai_models.add_model"));
    EXPECT_EQ(field(dialog, "displayNameField")->text(), QStringLiteral("Local Copy"));
    EXPECT_EQ(field(dialog, "apiKeyField")->text(), QStringLiteral("sk-page-secret-123"));
    confirm(dialog);
    QTRY_VERIFY(!page.modelDialog());
    ASSERT_EQ(cards(page, true).size(), 2);
    // The copy is stored second, with a new custom_ id.
    const QString copyId = AIModel::getCustomModels().at(1).id();
    EXPECT_NE(copyId, id);
    EXPECT_TRUE(copyId.startsWith(QLatin1String("custom_")));

    // Editing the original keeps its id, stores the new name and temperature, and updates its card
    // label.
    QTest::mouseClick(cardOf(page, id)->findChild<QToolButton *>("editButton"), Qt::LeftButton);
    dialog = page.modelDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->findChild<QPushButton *>("confirmButton")->text(), trText("settings.ai_models.actions.save"));
    field(dialog, "displayNameField")->setText(QStringLiteral("Renamed"));
    field(dialog, "temperatureField")->setText(QStringLiteral("1"));
    confirm(dialog);
    QTRY_VERIFY(!page.modelDialog());
    const AIModel edited = AIModel::getCustomModels().first();
    EXPECT_EQ(edited.id(), id);
    EXPECT_EQ(edited.productName(), QStringLiteral("Renamed"));
    EXPECT_EQ(edited.temperature(), 1.0);
    EXPECT_EQ(cardOf(page, id)->findChild<QLabel *>("modelName")->text(), QStringLiteral("Renamed"));
}

TEST_F(AIModelsPageTest, LastEnabledModelStaysOnAndBlocksDeleting)
{
    // A first page adds a custom model; then every model except one built-in is switched off in
    // the settings before a second page reads them.
    AIModelsPage seed;
    seed.show();
    ModelDialog *dialog = openFilledAddDialog(seed);
    ASSERT_TRUE(dialog);
    confirm(dialog);
    QTRY_VERIFY(!seed.modelDialog());
    const QString customId = AIModel::getCustomModels().first().id();
    // The setting is keyed by model id, and only the one matching id is set to true, the custom
    // model included among those turned off.
    for (const AIModel &model : AIModel::getAllModels())
        AppSetting::setUserBoolConfig(model.id(), model.id() == QLatin1String("Grok 4.6"));

    // A new page, so the settings just written are the ones it shows.
    AIModelsPage page;
    page.show();
    auto *last = cardOf(page, QStringLiteral("Grok 4.6"))->findChild<ToggleSwitch *>("modelSwitch");
    ASSERT_TRUE(last->isChecked());
    // Clicking the only enabled switch is refused: the switch stays on and the setting stays true.
    QTest::mouseClick(last, Qt::LeftButton);
    EXPECT_TRUE(last->isChecked());
    EXPECT_TRUE(AppSetting::getUserBoolConfig(QStringLiteral("Grok 4.6"), false));

    page.tabs()->setCurrentIndex(1);
    // While only one model is on, deleting the switched-off custom model is refused with no
    // confirmation and nothing removed.
    QTest::mouseClick(cardOf(page, customId)->findChild<QToolButton *>("deleteButton"), Qt::LeftButton);
    EXPECT_FALSE(page.deleteConfirmation());
    EXPECT_EQ(AIModel::getCustomModels().size(), 1);

    // With a second model on, deleting asks first; cancelling keeps the model.
    auto *second = cardOf(page, customId)->findChild<ToggleSwitch *>("modelSwitch");
    // Switching the custom model on leaves two models enabled, which allows deleting.
    QTest::mouseClick(second, Qt::LeftButton);
    EXPECT_TRUE(second->isChecked());
    QTest::mouseClick(cardOf(page, customId)->findChild<QToolButton *>("deleteButton"), Qt::LeftButton);
    ASSERT_TRUE(page.deleteConfirmation());
    // Cancel closes the confirmation and keeps the model.
    QTest::mouseClick(page.deleteConfirmation()->findChild<QPushButton *>("cancelButton"), Qt::LeftButton);
    QTRY_VERIFY(!page.deleteConfirmation());
    EXPECT_EQ(AIModel::getCustomModels().size(), 1);
    QTest::mouseClick(cardOf(page, customId)->findChild<QToolButton *>("deleteButton"), Qt::LeftButton);
    ASSERT_TRUE(page.deleteConfirmation());
    // Confirming removes the model from storage, and its card goes once the page has rebuilt the
    // list.
    QTest::mouseClick(page.deleteConfirmation()->findChild<QPushButton *>("confirmDeleteButton"), Qt::LeftButton);
    QTRY_VERIFY(!page.deleteConfirmation());
    EXPECT_TRUE(AIModel::getCustomModels().isEmpty());
    QTRY_COMPARE(cards(page, true).size(), 0);
}

// A refused switch springs back on, and the page's message bar says why; so does a refused
// delete.
TEST_F(AIModelsPageTest, RefusalsOfTheLastModelSayWhy)
{
    // The custom model is saved through ModelCatalog instead of the dialog, then one built-in
    // model is left as the only one enabled.
    ModelCatalog seed;
    seed.loadAllModels();
    ModelForm form;
    form.displayName = QStringLiteral("Local");
    form.modelId = QStringLiteral("llama");
    form.baseUrl = QStringLiteral("http://127.0.0.1:8080/v1");
    form.apiKey = QStringLiteral("sk-x");
    const QString customId = seed.saveModel(form, ModelCatalog::DialogMode::add).model->id();
    for (const AIModel &model : AIModel::getAllModels())
        AppSetting::setUserBoolConfig(model.id(), model.id() == QLatin1String("Grok 4.6"));

    AIModelsPage page;
    page.resize(720, 640);
    page.show();
    // The bar starts hidden; the spy records each messageShown emission with its text.
    auto *bar = page.findChild<MessageBar *>(QStringLiteral("messageBar"));
    ASSERT_TRUE(bar);
    EXPECT_FALSE(bar->isVisible());
    QSignalSpy shown(bar, &MessageBar::messageShown);
    const QString why = trText("settings.ai_models.last_model_on");
    // If the translation were missing, trText would hand back the key, and the text comparisons
    // below would pass without a real message.
    ASSERT_NE(why, QStringLiteral("settings.ai_models.last_model_on"));

    // Looked up as a QAbstractButton; clicking the only enabled switch must be refused.
    auto *last = cardOf(page, QStringLiteral("Grok 4.6"))->findChild<QAbstractButton *>("modelSwitch");
    QTest::mouseClick(last, Qt::LeftButton);
    EXPECT_TRUE(last->isChecked());
    ASSERT_EQ(shown.count(), 1);
    EXPECT_EQ(shown.at(0).at(0).toString(), why);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->text(), why);

    // A refused delete of the custom model emits the same message a second time and shows no
    // confirmation.
    page.tabs()->setCurrentIndex(1);
    QTest::mouseClick(cardOf(page, customId)->findChild<QToolButton *>("deleteButton"), Qt::LeftButton);
    EXPECT_FALSE(page.deleteConfirmation());
    ASSERT_EQ(shown.count(), 2);
    EXPECT_EQ(shown.at(1).at(0).toString(), why);
}

TEST_F(AIModelsPageTest, UrlExampleFillsTheFieldAndLeavesTheClipboardAlone)
{
    // The clipboard is preset so the test can see that nothing wrote to it.
    QApplication::clipboard()->setText(QStringLiteral("untouched"));
    AIModelsPage page;
    page.show();
    ModelDialog *dialog = openFilledAddDialog(page);
    ASSERT_TRUE(dialog);
    auto *provider = dialog->findChild<QComboBox *>(QStringLiteral("providerField"));
    // The provider is chosen by its item data, the ModelType value, rather than by index.
    provider->setCurrentIndex(provider->findData(int(ModelType::gemini)));
    QTest::mouseClick(dialog->findChild<QToolButton *>("urlInfoButton"), Qt::LeftButton);
    QDialog *info = dialog->urlInfoDialog();
    ASSERT_TRUE(info);
    // The info dialog shows the form's example URL for the chosen provider.
    const QString example = info->findChild<QLabel *>("exampleUrl")->text();
    EXPECT_EQ(example, ModelForm::exampleBaseUrl(ModelType::gemini));
    // Using the example closes the info dialog and fills the base URL field, while the clipboard
    // and the add dialog stay as they were.
    QTest::mouseClick(info->findChild<QToolButton *>("useExampleButton"), Qt::LeftButton);
    QTRY_VERIFY(!dialog->urlInfoDialog());
    EXPECT_EQ(field(dialog, "baseUrlField")->text(), example);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("untouched"));
    EXPECT_TRUE(dialog->isVisible());
}

// A name from the remote model list or the user holding markup is shown as typed: read as
// rich text, "<img src=/dev/zero>" would load that file until the memory runs out.
TEST_F(AIModelsPageTest, MarkupInModelNamesIsShownAsTyped)
{
    const QString markup = QStringLiteral("<img src=/dev/zero>");
    // Stored directly, with markup in both the product name and the model id.
    ASSERT_TRUE(AIModel::saveCustomModels({AIModel({.id = QStringLiteral("custom_markup"),
                                                    .productName = markup,
                                                    .modelId = QStringLiteral("<b>id</b>"),
                                                    .baseUrl = QStringLiteral("https://api.example.com/v1"),
                                                    .apiKey = QStringLiteral("sk-x"),
                                                    .type = ModelType::openai})}));
    AIModelsPage page;
    page.show();
    QWidget *card = cardOf(page, QStringLiteral("custom_markup"));
    ASSERT_TRUE(card);
    // Both labels must use plain text format, not just show the right text.
    for (const char *name : {"modelName", "modelSubtitle"}) {
        auto *label = card->findChild<QLabel *>(QString::fromLatin1(name));
        ASSERT_TRUE(label) << name;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << name;
    }
    EXPECT_EQ(card->findChild<QLabel *>("modelName")->text(), markup);
    EXPECT_EQ(card->findChild<QLabel *>("modelSubtitle")->text(), QStringLiteral("<b>id</b>"));
    // The publisher label on built-in cards is plain text as well.
    EXPECT_EQ(cards(page, false).first()->findChild<QLabel *>("modelPublisher")->textFormat(), Qt::PlainText);
}
