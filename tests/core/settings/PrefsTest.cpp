/*
 * Tests Prefs, the typed preference entries, by writing raw values through AppSetting and reading
 * them back through Prefs, and the reverse. One test covers the fallback order for the current
 * model id. Another covers typed entries that read text values and entry families whose members
 * map to separate keys. A source scan fails if any file under src, tools or bench calls an
 * AppSetting accessor with a string literal as its key.
 */
#include "core/settings/Prefs.h"
#include "TestProfile.h"
#include "core/settings/AppSetting.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

class PrefsTest : public ::testing::Test
{
protected:
    TestProfile profile;
};

// The model of a new chat: the chosen one, else the configuration's default, else the
// built-in default.
TEST_F(PrefsTest, CurrentModelFollowsTheChainOfPreferences)
{
    struct Case
    {
        const char *modelId;        // nullptr: not stored
        const char *defaultModelId; // nullptr: not stored
        const char *expected;
    };
    // The first case has neither key stored and expects the built-in default. The others show that
    // a stored modelId wins over defaultModelId, and defaultModelId is used only when modelId is
    // absent.
    const Case cases[] = {
        {nullptr, nullptr, "Gemini-2.0-exp"},
        {nullptr, "GPT-5 Mini", "GPT-5 Mini"},
        {"Claude", "GPT-5 Mini", "Claude"},
        {"Claude", nullptr, "Claude"},
    };
    for (const Case &c : cases) {
        // Preferences are cleared for every case, so keys stored by an earlier case cannot change
        // the result.
        profile.resetPreferences();
        if (c.modelId) {
            ASSERT_TRUE(AppSetting::setUserStringConfig(QStringLiteral("modelId"), QString::fromUtf8(c.modelId)));
        }
        if (c.defaultModelId) {
            ASSERT_TRUE(
                AppSetting::setUserStringConfig(QStringLiteral("defaultModelId"), QString::fromUtf8(c.defaultModelId)));
        }
        EXPECT_EQ(Prefs::currentModelId(), QString::fromUtf8(c.expected))
            << (c.modelId ? c.modelId : "-") << " / " << (c.defaultModelId ? c.defaultModelId : "-");
    }
}

// The remote configuration stores every value as text; the typed entries read it in their
// own type, and a family's members are separate keys of the same file.
TEST_F(PrefsTest, TypedEntriesReadTextValuesAndFamiliesKeepTheirOwnKeys)
{
    // Both values are stored as text, which is how the remote configuration stores them.
    ASSERT_TRUE(AppSetting::setUserStringConfig(QStringLiteral("dark_mode"), QStringLiteral("true")));
    ASSERT_TRUE(AppSetting::setUserStringConfig(QStringLiteral("proxyurl_index"), QStringLiteral("2")));
    EXPECT_TRUE(Prefs::darkMode.value());
    EXPECT_EQ(Prefs::proxyUrlIndex.value(), 2);

    // A model that has never been stored reads as enabled.
    EXPECT_TRUE(Prefs::modelEnabled(QStringLiteral("A")).value());
    ASSERT_TRUE(Prefs::modelEnabled(QStringLiteral("A")).set(false));
    // The entry for model "A" is stored under the key "A" itself, so the raw bool read at that key
    // sees the new false.
    EXPECT_FALSE(AppSetting::getUserBoolConfig(QStringLiteral("A"), true));
    // Writing "A" leaves "B" at its default, so each family member is a separate key.
    EXPECT_TRUE(Prefs::modelEnabled(QStringLiteral("B")).value());

    ASSERT_TRUE(Prefs::lastNoteId(QStringLiteral("Work")).set(QStringLiteral("n1")));
    // A lastNoteId member is stored under "last_note_id_" followed by the given name.
    EXPECT_EQ(AppSetting::getUserStringConfig(QStringLiteral("last_note_id_Work"), QString()), QStringLiteral("n1"));
    EXPECT_TRUE(Prefs::lastNoteId(QStringLiteral("Home")).value().isEmpty());
}

// Every preference is read and written through the key table, so a key is spelled once.
TEST(PrefsSources, NoPreferenceIsReadOrWrittenWithAStringLiteralKey)
{
    static const QRegularExpression literalKey(QStringLiteral(
        R"((?:[gs]etUser\w*Config|isConfigExist)\s*\(\s*(?:QStringLiteral\s*\(\s*|QLatin1String\s*\(\s*|u)?")"));
    QStringList offenders;
    int scanned = 0;
    for (const char *folder : {"src", "tools", "bench"}) {
        QDirIterator it(QStringLiteral(VELMORA_SOURCE_DIR "/") + QLatin1String(folder), {"*.cpp", "*.h"}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // Files under node_modules are skipped.
            if (path.contains(QLatin1String("/node_modules/")))
                continue;
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            ++scanned;
            const QString text = QString::fromUtf8(file.readAll());
            auto match = literalKey.globalMatch(text);
            while (match.hasNext()) {
                const auto m = match.next();
                offenders << path + QLatin1Char(':') + QString::number(text.left(m.capturedStart()).count('\n') + 1);
            }
        }
    }
    // Requiring more than 100 scanned files keeps a wrong source directory from passing the test
    // with nothing scanned.
    EXPECT_GT(scanned, 100);
    EXPECT_TRUE(offenders.isEmpty()) << offenders.join(QLatin1Char('\n')).toStdString();
}

} // namespace
