#include "core/i18n/TranslationController.h"
#include "LogCapture.h"
#include "TestProfile.h"
#include "core/settings/AppSetting.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <set>

namespace {

// A private asset folder with hand-written locale files.
class TranslationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_previousAssets = qgetenv("VELMORA_ASSETS_DIR");
        QDir(m_assets.path()).mkpath("locales");
        qputenv("VELMORA_ASSETS_DIR", m_assets.path().toUtf8());
        writeLocale("en_US", R"({"common": {"ok": "OK", "cancel": "Cancel"}, "hello": "Hello @name"})");
        writeLocale("de_DE", R"({"common": {"ok": "Gut"}, "hello": "Hallo @name"})");
        writeLocale("de_AT", R"({"common": {"cancel": "Abbrechen"}})");
        writeLocale("ja_JP", R"({"common.ok": "了解"})");
        TranslationController::registerInstance(&m_controller);
    }
    void TearDown() override
    {
        TranslationController::registerInstance(nullptr);
        qputenv("VELMORA_ASSETS_DIR", m_previousAssets);
    }
    void writeLocale(const QString &code, const QByteArray &json)
    {
        QFile file(m_assets.path() + "/locales/" + code + ".json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
    }

    TestProfile m_profile;
    QTemporaryDir m_assets;
    QByteArray m_previousAssets;
    TranslationController m_controller;
};

TEST_F(TranslationTest, NestedAndFlatFilesGiveTheSameTable)
{
    TranslationController::Table nested, flat;
    TranslationController::_flattenMap(
        {}, nlohmann::ordered_json::parse(R"({"a": {"b": {"c": "x"}, "n": 3, "z": null, "t": true}})"), nested);
    TranslationController::_flattenMap({}, nlohmann::ordered_json::parse(R"({"a.b.c": "x", "a.n": 3, "a.t": true})"),
                                       flat);
    EXPECT_EQ(nested, flat);
    EXPECT_EQ(nested.value("a.n"), "3");
    EXPECT_EQ(nested.value("a.t"), "true");
    EXPECT_FALSE(nested.contains("a.z"));
    // A later member with the same full key wins.
    TranslationController::Table later;
    TranslationController::_flattenMap({}, nlohmann::ordered_json::parse(R"({"a": {"b": "1"}, "a.b": "2"})"), later);
    EXPECT_EQ(later.value("a.b"), "2");
}

TEST_F(TranslationTest, FirstRunChoosesTheSystemLanguageWhenAFileExists)
{
    const struct
    {
        const char *system;
        const char *stored;
    } cases[] = {{"de_DE", "de_DE"}, {"fr_CA", "en_US"}, {"ja_JP", "ja_JP"}, {"pt_PT", "en_US"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.system);
        m_profile.resetPreferences();
        TranslationController controller;
        controller.initTranslations(QLocale(QString::fromLatin1(c.system)));
        EXPECT_EQ(AppSetting::getUserStringConfig("app_language", ""), c.stored);
        EXPECT_EQ(controller.currentLocale(), c.stored);
    }
}

TEST_F(TranslationTest, StoredChoiceWinsOverTheSystemLanguage)
{
    AppSetting::setUserStringConfig("app_language", "ja_JP");
    m_controller.initTranslations(QLocale("de_DE"));
    EXPECT_EQ(m_controller.currentLocale(), "ja_JP");
    EXPECT_EQ(trText("common.ok"), "了解");
}

TEST_F(TranslationTest, LookupFallsBackToSameLanguageThenEnglishThenTheKey)
{
    AppSetting::setUserStringConfig("app_language", "de_AT");
    m_controller.initTranslations();
    // Only de_AT is loaded after start-up; nothing else to fall back to.
    EXPECT_EQ(trText("common.cancel"), "Abbrechen");
    EXPECT_EQ(trText("common.ok"), "common.ok");

    // A broken file loads English as the fallback table.
    writeLocale("it_IT", "{broken");
    m_profile.resetPreferences();
    AppSetting::setUserStringConfig("app_language", "it_IT");
    LogCapture log;
    TranslationController controller;
    TranslationController::registerInstance(&controller);
    controller.initTranslations();
    EXPECT_TRUE(log.contains("Error loading locale file it_IT: "));
    EXPECT_EQ(controller.currentLocale(), "it_IT");
    EXPECT_EQ(trText("common.ok"), "OK");
    EXPECT_EQ(trText("missing.key"), "missing.key");
    TranslationController::registerInstance(&m_controller);
}

TEST_F(TranslationTest, SameLanguageOtherCountryIsUsedWhenLoaded)
{
    m_controller._loadLocale("de_DE"); // loaded before start-up, but not the current language
    AppSetting::setUserStringConfig("app_language", "de_AT");
    m_controller.initTranslations();
    EXPECT_EQ(trText("common.ok"), "Gut");
    EXPECT_EQ(trText("common.cancel"), "Abbrechen");
}

TEST_F(TranslationTest, SwitchingStoresDropsThePreviousTableAndLeavesNoEnglishFallback)
{
    AppSetting::setUserStringConfig("app_language", "de_DE");
    m_controller.initTranslations();
    QString seen;
    QObject::connect(&m_controller, &TranslationController::currentLocaleChanged, [&](const QString &c) { seen = c; });
    m_controller.changeLocale("ja_JP");
    EXPECT_EQ(seen, "ja_JP");
    EXPECT_EQ(AppSetting::getUserStringConfig("app_language", ""), "ja_JP");
    EXPECT_FALSE(m_controller.translations().contains("de_DE"));
    EXPECT_EQ(trText("common.ok"), "了解");
    EXPECT_EQ(trText("common.cancel"), "common.cancel");
}

TEST_F(TranslationTest, SwitchingToABrokenFileKeepsTheCurrentLanguage)
{
    AppSetting::setUserStringConfig("app_language", "de_DE");
    m_controller.initTranslations();
    writeLocale("ko_KR", "[1, 2]");
    m_controller.changeLocale("ko_KR");
    EXPECT_EQ(m_controller.currentLocale(), "de_DE");
    EXPECT_EQ(AppSetting::getUserStringConfig("app_language", ""), "de_DE");
    EXPECT_EQ(trText("common.ok"), "Gut");
}

TEST_F(TranslationTest, ParametersReplaceTheirPlaceholders)
{
    AppSetting::setUserStringConfig("app_language", "en_US");
    m_controller.initTranslations();
    EXPECT_EQ(trText("hello", {{"name", "Ada"}}), "Hello Ada");
}

TEST_F(TranslationTest, CodeWithoutCountryFallsBackToEnglish)
{
    AppSetting::setUserStringConfig("app_language", "de");
    m_controller.initTranslations();
    EXPECT_EQ(m_controller.currentLocale(), "en_US");
    EXPECT_EQ(trText("common.ok"), "OK");
}

// The shipped locale files: all ten hold the same keys, and every key the code looks up.
TEST(ShippedLocales, EveryFileHasTheSameKeysAndEveryKeyUsedInTheCode)
{
    const QString assets = QStringLiteral(VELMORA_SOURCE_DIR) + "/assets/locales/";
    std::map<QString, std::set<QString>> keysByFile;
    for (const QString &code : TranslationController::kSupportedLocales) {
        QFile file(assets + code + ".json");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << code.toStdString();
        TranslationController::Table table;
        TranslationController::_flattenMap({}, nlohmann::ordered_json::parse(file.readAll().toStdString()), table);
        for (auto it = table.cbegin(); it != table.cend(); ++it) {
            EXPECT_FALSE(it.value().trimmed().isEmpty()) << code.toStdString() << " " << it.key().toStdString();
            keysByFile[code].insert(it.key());
        }
        for (const QString &other : TranslationController::kSupportedLocales)
            EXPECT_TRUE(table.contains("settings.general.language.locales." + other)) << code.toStdString();
    }
    const auto &english = keysByFile.at("en_US");
    for (const auto &[code, keys] : keysByFile)
        EXPECT_EQ(keys, english) << code.toStdString() << " differs from en_US";

    const QRegularExpression use(QStringLiteral("trText\\(\\s*(?:QStringLiteral\\()?\"([^\"]+)\""));
    int uses = 0;
    QDirIterator it(QStringLiteral(VELMORA_SOURCE_DIR) + "/src", {"*.cpp", "*.h"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile source(it.next());
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(source.readAll());
        for (auto m = use.globalMatch(text); m.hasNext();) {
            const QString key = m.next().captured(1);
            // A prefix completed at run time ("...locales." + code) is checked per locale above.
            if (key.endsWith(QLatin1Char('.')))
                continue;
            ++uses;
            EXPECT_TRUE(english.count(key)) << key.toStdString() << " used in " << it.filePath().toStdString();
        }
    }
    EXPECT_GT(uses, 0);
}

} // namespace
