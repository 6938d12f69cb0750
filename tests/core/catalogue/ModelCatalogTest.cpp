/*
 * Tests model catalogue behaviour: ModelForm field checks, and how ModelCatalog adds, edits,
 * duplicates, switches and deletes models through stored preferences. Each test starts from a
 * reset preference profile and counts models-changed notifications through a listener that the
 * fixture registers and removes. A test usually builds a ModelCatalog and calls loadAllModels
 * before anything else. It then checks the catalogue's own state and also what the static AIModel
 * readers and AppSetting return, so changes must be visible to other readers without a restart.
 * Several tests cover the rule that at least one model always stays switched on, including repair
 * of preference files where none is.
 */
#include "core/catalogue/ModelCatalog.h"
#include "core/platform/EncryptionUtil.h"
#include "core/platform/Logging.h"
#include "core/settings/AppSetting.h"

#include "LogCapture.h"
#include "TestProfile.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Field = ModelForm::Field;

class ModelCatalogTest : public ::testing::Test
{
protected:
    // Preferences are reset before the listener is added, so m_notified starts at zero and counts
    // only changes made by the test body.
    void SetUp() override
    {
        m_profile.resetPreferences();
        m_listener = AIModel::addModelsChangedListener([this] { ++m_notified; });
    }
    // The listener lambda captures this, so it must be removed before the fixture is destroyed or
    // a later notification would reach a dead object.
    void TearDown() override { AIModel::removeModelsChangedListener(m_listener); }

    // Builds a form that passes every check: the "valid" case below expects no errors. Temperature
    // and max tokens are left at the form's defaults, which also pass.
    static ModelForm validForm()
    {
        ModelForm form;
        form.displayName = QStringLiteral("Mine");
        form.modelId = QStringLiteral("gpt-x");
        form.baseUrl = QStringLiteral("https://api.example.com/v1");
        form.apiKey = QStringLiteral("sk-catalog-secret");
        form.type = ModelType::claude;
        return form;
    }

    // Switches off every built-in model but `keep`.
    static void keepOnlyOn(ModelCatalog &catalog, const QString &keep)
    {
        for (const AIModel &model : catalog.defaultModels()) {
            if (model.id() != keep) {
                // A failed assertion here returns only from this helper; the calling test keeps
                // running.
                ASSERT_TRUE(catalog._toggleModel(model.id(), false));
            }
        }
    }

    TestProfile m_profile;
    // Handle returned by addModelsChangedListener, needed to unregister in TearDown.
    int m_listener = 0;
    // Number of models-changed notifications seen since SetUp.
    int m_notified = 0;
};

// Reduces errors to their fields and drops the message keys, keeping their order, for tests that
// care only which fields failed.
QList<Field> fields(const QList<ModelForm::Error> &errors)
{
    QList<Field> result;
    for (const auto &error : errors)
        result.append(error.first);
    return result;
}

} // namespace

// Each case changes one field of a valid form and compares the whole error list, so both the order
// and the number of (field, key) pairs matter. Temperature is accepted from 0 to 1 inclusive; 1.5,
// -0.1, nan and text are refused. An empty value yields the required key instead of the range key.
// Max tokens must be a positive whole decimal: 0, 2.5 and 0x10 are refused, 1 passes. A URL with
// no scheme, plain http or upper-case HTTPS passes, while other schemes are refused.
TEST_F(ModelCatalogTest, FormChecksRefuseWithTheirKeys)
{
    struct Case
    {
        const char *what;
        std::function<void(ModelForm &)> change;
        QList<ModelForm::Error> errors;
    };
    const QString tempError = QStringLiteral("settings.ai_models.model_info.temperature_error");
    const QString tokensError = QStringLiteral("settings.ai_models.model_info.max_tokens_error");
    const QString required = QStringLiteral("common.errors.required");
    const QList<Case> cases = {
        {"valid", [](ModelForm &) {}, {}},
        {"temperature 0", [](ModelForm &f) { f.temperature = "0"; }, {}},
        {"temperature 1", [](ModelForm &f) { f.temperature = "1"; }, {}},
        {"temperature 1.5", [](ModelForm &f) { f.temperature = "1.5"; }, {{Field::temperature, tempError}}},
        {"temperature -1", [](ModelForm &f) { f.temperature = "-1"; }, {{Field::temperature, tempError}}},
        {"temperature -0.1", [](ModelForm &f) { f.temperature = "-0.1"; }, {{Field::temperature, tempError}}},
        {"temperature nan", [](ModelForm &f) { f.temperature = "nan"; }, {{Field::temperature, tempError}}},
        {"temperature text", [](ModelForm &f) { f.temperature = "warm"; }, {{Field::temperature, tempError}}},
        {"temperature empty", [](ModelForm &f) { f.temperature = ""; }, {{Field::temperature, required}}},
        {"max tokens 0", [](ModelForm &f) { f.maxTokens = "0"; }, {{Field::maxTokens, tokensError}}},
        {"max tokens 1", [](ModelForm &f) { f.maxTokens = "1"; }, {}},
        {"max tokens 2.5", [](ModelForm &f) { f.maxTokens = "2.5"; }, {{Field::maxTokens, tokensError}}},
        {"max tokens hex", [](ModelForm &f) { f.maxTokens = "0x10"; }, {{Field::maxTokens, tokensError}}},
        {"max tokens empty", [](ModelForm &f) { f.maxTokens = ""; }, {{Field::maxTokens, required}}},
        {"url without scheme", [](ModelForm &f) { f.baseUrl = "api.example.com/v1"; }, {}},
        {"plain http", [](ModelForm &f) { f.baseUrl = "http://127.0.0.1:8080/v1"; }, {}},
        {"upper-case https", [](ModelForm &f) { f.baseUrl = "HTTPS://api.example.com/v1"; }, {}},
        {"file:",
         [](ModelForm &f) { f.baseUrl = "file:///etc/passwd"; },
         {{Field::baseUrl, "settings.ai_models.model_info.base_url_error"}}},
        {"javascript:",
         [](ModelForm &f) { f.baseUrl = "javascript:alert(1)"; },
         {{Field::baseUrl, "settings.ai_models.model_info.base_url_error"}}},
        {"ftp:",
         [](ModelForm &f) { f.baseUrl = "ftp://files.example.com/v1"; },
         {{Field::baseUrl, "settings.ai_models.model_info.base_url_error"}}},
        {"data:",
         [](ModelForm &f) { f.baseUrl = "data:text/plain,hello"; },
         {{Field::baseUrl, "settings.ai_models.model_info.base_url_error"}}},
        {"space in scheme",
         [](ModelForm &f) { f.baseUrl = "ht tp://api.example.com"; },
         {{Field::baseUrl, "settings.ai_models.model_info.base_url_error"}}},
        {"all empty",
         [](ModelForm &f) { f = ModelForm(); },
         {{Field::displayName, "settings.ai_models.model_info.display_name_error"},
          {Field::modelId, "settings.ai_models.model_info.model_name_error"},
          {Field::baseUrl, "settings.ai_models.model_info.base_url_error"},
          {Field::apiKey, "settings.ai_models.model_info.api_key_error"}}},
    };
    for (const Case &c : cases) {
        // A fresh valid form for each case keeps one case's change from leaking into the next.
        ModelForm form = validForm();
        c.change(form);
        // The case label is printed on failure so the failing row can be found.
        EXPECT_EQ(form.validate(), c.errors) << c.what;
    }
}

// A refused save must leave no trace: no model, only the temperature error, no stored custom list
// and no notification.
TEST_F(ModelCatalogTest, RefusedFormStoresNothing)
{
    ModelCatalog catalog;
    catalog.loadAllModels();
    ModelForm form = validForm();
    form.temperature = QStringLiteral("1.5");
    const auto result = catalog.saveModel(form, ModelCatalog::DialogMode::add);
    EXPECT_FALSE(result.model);
    EXPECT_EQ(fields(result.errors), QList<Field>{Field::temperature});
    EXPECT_FALSE(AppSetting::isConfigExist(QStringLiteral("keyCustomModels")));
    EXPECT_TRUE(catalog.customModels().isEmpty());
    EXPECT_EQ(m_notified, 0);
}

// An added model is expected in AIModel's static readers right away, in full, flagged on, with
// exactly one notification.
TEST_F(ModelCatalogTest, AddedModelIsStoredOnAndOfferedWithoutRestart)
{
    ModelCatalog catalog;
    catalog.loadAllModels();
    ModelForm form = validForm();
    form.temperature = QStringLiteral("0.25");
    form.maxTokens = QStringLiteral("4096");
    const auto result = catalog.saveModel(form, ModelCatalog::DialogMode::add);
    ASSERT_TRUE(result.model);
    EXPECT_TRUE(result.model->id().startsWith(QLatin1String("custom_")));
    EXPECT_EQ(m_notified, 1);

    // What a fresh reader (the workspace's picker) sees.
    const QList<AIModel> enabled = AIModel::getAllEnabledModels();
    // After the reset the profile gives 22 other enabled models, so 23 means the new model was
    // added and nothing else changed.
    ASSERT_EQ(enabled.size(), 23);
    // Custom models are listed after the others, so the new one is last.
    const AIModel &stored = enabled.last();
    EXPECT_EQ(stored, *result.model);
    EXPECT_EQ(stored.publisher(), QStringLiteral("Custom"));
    EXPECT_EQ(stored.temperature(), 0.25);
    EXPECT_EQ(stored.maxTokens(), 4096);
    EXPECT_EQ(stored.type(), ModelType::claude);
    EXPECT_EQ(stored.apiKey(), QStringLiteral("sk-catalog-secret"));
    // The on flag is stored under the model's own id.
    EXPECT_TRUE(AppSetting::getUserBoolConfig(stored.id(), false));
    // The key is stored enciphered only.
    EXPECT_FALSE(AppSetting::getUserStringConfig(QStringLiteral("keyCustomModels"), QString())
                     .contains(QLatin1String("sk-catalog-secret")));

    // Two adds within one millisecond still get distinct ids.
    const auto second = catalog.saveModel(form, ModelCatalog::DialogMode::add);
    ASSERT_TRUE(second.model);
    EXPECT_NE(second.model->id(), result.model->id());
}

// An edit keeps the id and the on flag; a duplicate gets a new custom_ id, starts on and carries
// the same key.
TEST_F(ModelCatalogTest, EditKeepsTheIdAndDuplicateAddsACopy)
{
    ModelCatalog catalog;
    catalog.loadAllModels();
    const AIModel original = *catalog.saveModel(validForm(), ModelCatalog::DialogMode::add).model;
    // Switched off first so the edit can be shown to keep the flag.
    ASSERT_TRUE(catalog._toggleModel(original.id(), false));

    ModelForm edit = ModelCatalog::formFor(original, ModelCatalog::DialogMode::edit);
    EXPECT_EQ(edit.displayName, QStringLiteral("Mine"));
    // validForm leaves temperature unset, so the saved default reads back through formFor as
    // "0.7".
    EXPECT_EQ(edit.temperature, QStringLiteral("0.7"));
    edit.displayName = QStringLiteral("Renamed");
    const auto edited = catalog.saveModel(edit, ModelCatalog::DialogMode::edit, original.id());
    ASSERT_TRUE(edited.model);
    EXPECT_EQ(edited.model->id(), original.id());
    EXPECT_FALSE(catalog.isOn(original.id())); // its flag stays with it

    const ModelForm copy = ModelCatalog::formFor(*edited.model, ModelCatalog::DialogMode::duplicate);
    // formFor in duplicate mode appends " Copy" to the display name.
    EXPECT_EQ(copy.displayName, QStringLiteral("Renamed Copy"));
    const auto duplicated = catalog.saveModel(copy, ModelCatalog::DialogMode::duplicate);
    ASSERT_TRUE(duplicated.model);
    EXPECT_NE(duplicated.model->id(), original.id());
    EXPECT_TRUE(duplicated.model->id().startsWith(QLatin1String("custom_")));
    EXPECT_TRUE(catalog.isOn(duplicated.model->id()));

    // The stored list keeps insertion order: the edited original first, the copy second.
    const QList<AIModel> stored = AIModel::getCustomModels();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].id(), original.id());
    EXPECT_EQ(stored[0].productName(), QStringLiteral("Renamed"));
    EXPECT_EQ(stored[1].productName(), QStringLiteral("Renamed Copy"));
    EXPECT_EQ(stored[1].apiKey(), original.apiKey());

    // Editing a model that is no longer listed stores nothing.
    const int before = m_notified;
    // The result carries no model.
    EXPECT_FALSE(catalog.saveModel(edit, ModelCatalog::DialogMode::edit, QStringLiteral("custom_0")).model);
    EXPECT_EQ(m_notified, before);
}

// Switching off and deleting are both refused while only one model is on; once a second model is
// on, both work.
TEST_F(ModelCatalogTest, LastEnabledModelCannotBeSwitchedOffNorAnyCustomModelDeleted)
{
    ModelCatalog catalog;
    catalog.loadAllModels();
    const AIModel custom = *catalog.saveModel(validForm(), ModelCatalog::DialogMode::add).model;
    // The custom model is switched off first so that the kept built-in model becomes the only one
    // on.
    ASSERT_TRUE(catalog._toggleModel(custom.id(), false));
    keepOnlyOn(catalog, QStringLiteral("GPT-5 Mini"));
    EXPECT_EQ(catalog.onCount(), 1);

    const int before = m_notified;
    // The refused switch must change neither the catalogue's state nor the stored flag.
    EXPECT_FALSE(catalog._toggleModel(QStringLiteral("GPT-5 Mini"), false));
    EXPECT_TRUE(catalog.isOn(QStringLiteral("GPT-5 Mini")));
    EXPECT_TRUE(AppSetting::getUserBoolConfig(QStringLiteral("GPT-5 Mini"), true));
    // Even a custom model that is off cannot be deleted now.
    EXPECT_FALSE(catalog._deleteCustomModel(custom));
    EXPECT_EQ(AIModel::getCustomModels().size(), 1);
    EXPECT_EQ(m_notified, before);

    // With a second model on, both work, and the deleted model's flag goes with it.
    ASSERT_TRUE(catalog._toggleModel(QStringLiteral("Grok 4.6"), true));
    EXPECT_TRUE(catalog._deleteCustomModel(custom));
    EXPECT_TRUE(AIModel::getCustomModels().isEmpty());
    EXPECT_FALSE(AppSetting::isConfigExist(custom.id()));
    EXPECT_TRUE(catalog._toggleModel(QStringLiteral("GPT-5 Mini"), false));

    // A new catalogue reads only stored preferences, so this shows that the delete and the switch
    // were persisted.
    ModelCatalog reloaded;
    reloaded.loadAllModels();
    EXPECT_EQ(reloaded.onCount(), 1);
    EXPECT_TRUE(reloaded.isOn(QStringLiteral("Grok 4.6")));
}

// One built-in and one custom model on: deleting the custom one leaves the built-in one
// as the last model on, so it cannot be switched off.
TEST_F(ModelCatalogTest, ADeletedCustomModelNoLongerCountsAsOn)
{
    ModelCatalog catalog;
    catalog.loadAllModels();
    keepOnlyOn(catalog, QStringLiteral("GPT-5 Mini"));
    const AIModel custom = *catalog.saveModel(validForm(), ModelCatalog::DialogMode::add).model;
    // Two means the kept built-in model plus the new custom model, which starts on.
    ASSERT_EQ(catalog.onCount(), 2);

    ASSERT_TRUE(catalog._deleteCustomModel(custom));
    EXPECT_EQ(catalog.onCount(), 1);
    // With one model on, canDeleteCustomModel reports false, matching the refusal checked in the
    // test above.
    EXPECT_FALSE(catalog.canDeleteCustomModel());
    EXPECT_FALSE(catalog._toggleModel(QStringLiteral("GPT-5 Mini"), false));
    EXPECT_TRUE(catalog.isOn(QStringLiteral("GPT-5 Mini")));

    // The flag is gone from the file too; the other flags are still read back.
    AppSetting::reloadForTesting();
    EXPECT_FALSE(AppSetting::isConfigExist(custom.id()));
    const QList<AIModel> enabled = AIModel::getAllEnabledModels();
    ASSERT_EQ(enabled.size(), 1);
    EXPECT_EQ(enabled.first().id(), QStringLiteral("GPT-5 Mini"));
}

// Whatever a damaged or old preference file holds, a model stays usable: when no listed
// model is on, the first built-in one (else the first custom one) is switched on and logged.
TEST_F(ModelCatalogTest, WithNoModelOnTheFirstModelIsSwitchedOn)
{
    struct Case
    {
        const char *what;
        std::function<void()> prepare;
        QString expected;
    };
    // Writes an off flag for every built-in model id.
    auto allBuiltInsOff = [] {
        for (const AIModel &model : AIModel::builtInModels())
            AppSetting::setUserBoolConfig(model.id(), false);
    };
    const QList<Case> cases = {
        {"every built-in off", allBuiltInsOff, QStringLiteral("Claude Sonnet 5")},
        {"only a deleted model's flag on",
         [&] {
             allBuiltInsOff();
             AppSetting::setUserBoolConfig(QStringLiteral("custom_1"), true);
         },
         QStringLiteral("Claude Sonnet 5")},
        {"downloaded list all off",
         [] {
             // A downloaded default list replaces the built-in one. It lists B before A, so
             // choosing B shows that list order, not name order, decides.
             AppSetting::setUserStringConfig(QStringLiteral("keyDefaultModels"),
                                             EncryptionUtil::encryptAES(QStringLiteral(R"([{"id":"B"},{"id":"A"}])")));
             AppSetting::setUserBoolConfig(QStringLiteral("A"), false);
             AppSetting::setUserBoolConfig(QStringLiteral("B"), false);
         },
         QStringLiteral("B")},
        {"no built-in list, custom model off",
         [] {
             // An empty default list leaves only the custom model, which becomes the fallback. Its
             // id is known only after saving, hence the empty expected value.
             AppSetting::setUserStringConfig(QStringLiteral("keyDefaultModels"),
                                             EncryptionUtil::encryptAES(QStringLiteral("[]")));
             ModelCatalog seed;
             seed.loadAllModels();
             const QString id = seed.saveModel(validForm(), ModelCatalog::DialogMode::add).model->id();
             AppSetting::setUserBoolConfig(id, false);
         },
         QString()}, // the custom model's id
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case runs twice: once through a catalogue and once through
        // AIModel::getAllEnabledModels alone. The repair must happen in either reader.
        for (const bool throughCatalog : {true, false}) {
            // Reset on each pass because prepare writes preferences and the first pass's repair
            // would otherwise hide the second.
            m_profile.resetPreferences();
            c.prepare();
            const QString expected = c.expected.isEmpty() ? AIModel::getCustomModels().value(0).id() : c.expected;
            // Capture starts before any reader loads, so the repair's log line is seen.
            LogCapture log;
            QStringList on;
            if (throughCatalog) {
                ModelCatalog catalog;
                catalog.loadAllModels();
                EXPECT_EQ(catalog.onCount(), 1);
                EXPECT_TRUE(catalog.isOn(expected));
            }
            for (const AIModel &model : AIModel::getAllEnabledModels())
                on << model.id();
            EXPECT_EQ(on, QStringList{expected}) << (throughCatalog ? "catalog" : "workspace");
            // The repair is written back, not only applied in memory.
            EXPECT_TRUE(AppSetting::getUserBoolConfig(expected, false));
            // Exactly one matching log line per pass: the repair is logged once, not on every
            // read.
            EXPECT_EQ(log.lines().filter(QStringLiteral("switched on ") + expected).size(), 1)
                << log.lines().join('\n').toStdString();
        }
    }
}

// A stored custom list that cannot be read shows no custom models. The stored text is left alone
// by unrelated changes and replaced only when a custom model is saved.
TEST_F(ModelCatalogTest, DamagedCustomListShowsNothingAndIsKeptUntilASave)
{
    const QString damaged = EncryptionUtil::encryptAES(QStringLiteral("[{\"id\": \"x\", \"sort\": \"high\"}]"));
    AppSetting::setUserStringConfig(QStringLiteral("keyCustomModels"), damaged);
    ModelCatalog catalog;
    catalog.loadAllModels();
    EXPECT_TRUE(catalog.customModels().isEmpty());
    // Switching another model rewrites flags only; the damaged list must stay byte for byte.
    ASSERT_TRUE(catalog._toggleModel(QStringLiteral("Grok 4.6"), false));
    EXPECT_EQ(AppSetting::getUserStringConfig(QStringLiteral("keyCustomModels"), QString()), damaged);

    ASSERT_TRUE(catalog.saveModel(validForm(), ModelCatalog::DialogMode::add).model);
    // One model after the save means the damaged entry was replaced, not kept beside the new
    // model.
    EXPECT_EQ(AIModel::getCustomModels().size(), 1);
}

TEST_F(ModelCatalogTest, ExamplesAndLabelsCoverTheOfferedKinds)
{
    // Only these five types are offered in the form, in this order.
    EXPECT_EQ(ModelForm::offeredTypes(), (QList<ModelType>{ModelType::openai, ModelType::qwen, ModelType::claude,
                                                           ModelType::gemini, ModelType::deepseek}));
    // Every type in kAll, offered or not, has an example URL that passes the form's own URL check.
    for (const ModelType type : ModelTypes::kAll)
        EXPECT_TRUE(ModelForm::isValidBaseUrl(ModelForm::exampleBaseUrl(type))) << ModelTypes::name(type).toStdString();
    EXPECT_TRUE(ModelForm::exampleBaseUrl(ModelType::openrouter).endsWith(QLatin1String("/api/v1")));
    EXPECT_EQ(ModelForm::providerLabelKey(ModelType::qwen), QStringLiteral("settings.ai_models.providers.qwen"));
    // temperatureText always shows at least one decimal, so 1.0 gives "1.0" rather than "1".
    EXPECT_EQ(ModelForm::temperatureText(1.0), QStringLiteral("1.0"));
    EXPECT_EQ(ModelForm::temperatureText(0.7), QStringLiteral("0.7"));
}
