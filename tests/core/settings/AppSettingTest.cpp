/*
 * Tests AppSetting's typed reading and writing of the user preference file by working through the
 * file on disk. One helper overwrites preferences.json in PreferenceStore's default directory and
 * forces a reload, and another reads the raw bytes back. The tests check how each stored JSON kind
 * converts in typed reads, which reads log and fall back to the caller's default, and that writes
 * keep their JSON kind across a reload. They also check that a Batch defers the file write to its
 * end, that a damaged or oddly typed file is set aside as preferences.json.bad on the first write,
 * and that a failed write still changes the value in memory.
 */
#include "core/settings/AppSetting.h"
#include "LogCapture.h"
#include "TestProfile.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// Writes a raw preference file and makes the store read it again.
void writePreferenceFile(const QByteArray &content)
{
    const QString dir = PreferenceStore::defaultDirectory();
    // The directory may not exist yet in a fresh profile, so it is created before the file is
    // opened.
    QDir().mkpath(dir);
    QFile file(dir + QStringLiteral("/preferences.json"));
    // ASSERT_TRUE in a void helper returns only from the helper, so the calling test keeps running
    // and reports its own failures on top of this one.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    // Without the reload the store would keep answering from the contents it already read, and the
    // new file would go unseen.
    AppSetting::reloadForTesting();
}

// The name is a parameter so the tests can also read the preferences.json.bad copy that a damaged
// file is moved to.
QByteArray readPreferenceFile(const QString &name = QStringLiteral("preferences.json"))
{
    QFile file(PreferenceStore::defaultDirectory() + QLatin1Char('/') + name);
    // A missing file reads as an empty array, so "isEmpty" checks cannot tell a missing file from
    // an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class AppSettingTest : public ::testing::Test
{
protected:
    // Each test gets its own TestProfile, built before the test body and destroyed after it, so
    // preference files do not carry over between tests.
    TestProfile profile;
};

struct TypedReadCase
{
    const char *storedJson; // the value as it stands in the file
    const char *kind;       // "bool" or "int"
    qint64 expected;        // bool as 0/1
    const char *logLine;    // expected log line, or nullptr
};

TEST_F(AppSettingTest, TypedReadsConvertStoredValues)
{
    // Worked cases from the table: a bool read of the string "yes" gives false and logs nothing,
    // while 1.5 logs and keeps the default true. An int read parses "0x1F" as 31 and truncates 4.9
    // toward zero to 4 and -4.9 to -4. The strings "4.2", "" and a 20-digit number that overflows
    // are refused with a log line and give the default 99.
    const TypedReadCase cases[] = {
        {"\"TRUE\"", "bool", 1, nullptr},
        {"\"true\"", "bool", 1, nullptr},
        {"\"yes\"", "bool", 0, nullptr},
        {"true", "bool", 1, nullptr},
        {"0", "bool", 0, nullptr},
        {"7", "bool", 1, nullptr},
        {"1.5", "bool", 1, "Invalid type for bool config: double"}, // default true
        {"\"42\"", "int", 42, nullptr},
        {"\"  -17 \"", "int", -17, nullptr},
        {"\"+8\"", "int", 8, nullptr},
        {"\"0x1F\"", "int", 31, nullptr},
        {"\"4.2\"", "int", 99, "Invalid type for int config: String"},
        {"\"\"", "int", 99, "Invalid type for int config: String"},
        {"4.9", "int", 4, nullptr},
        {"-4.9", "int", -4, nullptr},
        {"12", "int", 12, nullptr},
        {"true", "int", 99, "Invalid type for int config: bool"},
        {"\"99999999999999999999\"", "int", 99, "Invalid type for int config: String"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.storedJson);
        // Each case writes a one-key file such as {"k": "TRUE"} and reloads it.
        writePreferenceFile(QByteArray("{\"k\": ") + c.storedJson + "}");
        // The capture starts after the file is written, so it holds only the lines logged by the
        // typed read itself.
        LogCapture log;
        if (QByteArray(c.kind) == "bool")
            EXPECT_EQ(AppSetting::getUserBoolConfig(QStringLiteral("k"), true), c.expected != 0);
        else
            EXPECT_EQ(AppSetting::getUserIntConfig(QStringLiteral("k"), 99), c.expected);
        if (c.logLine)
            EXPECT_TRUE(log.contains(QString::fromUtf8(c.logLine))) << log.lines().join('\n').toStdString();
        else
            EXPECT_TRUE(log.lines().isEmpty());
    }
}

TEST_F(AppSettingTest, StringReadsGiveTheTextFormOfAnyKind)
{
    writePreferenceFile(R"({"b": true, "f": false, "i": 5, "r": 4.9, "w": 5.0, "s": "x"})");
    EXPECT_EQ(AppSetting::getUserStringConfig("b", "d"), "true");
    EXPECT_EQ(AppSetting::getUserStringConfig("f", "d"), "false");
    EXPECT_EQ(AppSetting::getUserStringConfig("i", "d"), "5");
    EXPECT_EQ(AppSetting::getUserStringConfig("r", "d"), "4.9");
    // A stored 5.0 reads as "5.0", not "5", so a float keeps its decimal point in text form even
    // when it has no fraction.
    EXPECT_EQ(AppSetting::getUserStringConfig("w", "d"), "5.0");
    EXPECT_EQ(AppSetting::getUserStringConfig("s", "d"), "x");
    // Only a missing key gives the caller's default; every present kind above is turned into text
    // instead.
    EXPECT_EQ(AppSetting::getUserStringConfig("absent", "d"), "d");
}

TEST_F(AppSettingTest, WritesKeepTheirKindAndSurviveAReload)
{
    // The profile starts without the key, so the later isConfigExist check shows that the write
    // created it.
    EXPECT_FALSE(AppSetting::isConfigExist("start_max_window"));
    EXPECT_TRUE(AppSetting::setUserBoolConfig("start_max_window", true));
    EXPECT_TRUE(AppSetting::setUserIntConfig("notes_order_by", 3));
    EXPECT_TRUE(AppSetting::setUserStringConfig("theme_scheme", "blue"));
    // Read right after the write, then from a fresh store reading the file.
    EXPECT_TRUE(AppSetting::getUserBoolConfig("start_max_window", false));
    // Before the reload, the read is answered from memory. After it, every check depends on what
    // actually reached the file.
    AppSetting::reloadForTesting();
    EXPECT_TRUE(AppSetting::isConfigExist("start_max_window"));
    EXPECT_TRUE(AppSetting::getUserBoolConfig("start_max_window", false));
    EXPECT_EQ(AppSetting::getUserIntConfig("notes_order_by", 0), 3);
    EXPECT_EQ(AppSetting::getUserStringConfig("theme_scheme", "gold"), "blue");
    const auto raw = nlohmann::json::parse(readPreferenceFile().toStdString());
    // The raw file is checked directly: the bool must be stored as a JSON boolean and the int as a
    // JSON integer, not as text.
    EXPECT_TRUE(raw["start_max_window"].is_boolean());
    EXPECT_TRUE(raw["notes_order_by"].is_number_integer());
}

#ifdef Q_OS_UNIX
TEST_F(AppSettingTest, TheFileIsReadableByTheOwnerOnly)
{
    EXPECT_TRUE(AppSetting::setUserStringConfig("theme_scheme", "blue"));
    const QString file = PreferenceStore::defaultDirectory() + QStringLiteral("/preferences.json");
    // The User flags describe the running user and are masked out. What remains must be exactly
    // owner read and write, with no group, other or owner-execute bits.
    EXPECT_EQ(QFile::permissions(file) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}
#endif

TEST_F(AppSettingTest, BatchWritesTheFileOnceAtTheEnd)
{
    {
        // The Batch object holds back file writes until it leaves the enclosing scope.
        AppSetting::Batch batch;
        AppSetting::setUserStringConfig("a", "1");
        AppSetting::setUserStringConfig("b", "2");
        // Inside the batch, nothing has been written to disk yet. A read of "b" is still answered
        // with the new value from memory.
        EXPECT_TRUE(readPreferenceFile().isEmpty());
        EXPECT_EQ(AppSetting::getUserStringConfig("b", ""), "2");
    }
    // Both values appear in the file once the batch has been destroyed.
    const auto raw = nlohmann::json::parse(readPreferenceFile().toStdString());
    EXPECT_EQ(raw["a"], "1");
    EXPECT_EQ(raw["b"], "2");
}

TEST_F(AppSettingTest, DamagedFileGivesDefaultsAndIsKeptUntilTheFirstWrite)
{
    const QByteArray damaged = "{\"dark_mode\": tru";
    writePreferenceFile(damaged);
    LogCapture log;
    EXPECT_FALSE(AppSetting::getUserBoolConfig("dark_mode", false));
    // Reading a damaged file returns the default but leaves the damaged bytes on disk unchanged.
    EXPECT_EQ(readPreferenceFile(), damaged);

    EXPECT_TRUE(AppSetting::setUserBoolConfig("dark_mode", true));
    // The first write moves the damaged bytes, byte for byte, to preferences.json.bad and writes a
    // new file, which the reload then reads.
    EXPECT_EQ(readPreferenceFile("preferences.json.bad"), damaged);
    AppSetting::reloadForTesting();
    EXPECT_TRUE(AppSetting::getUserBoolConfig("dark_mode", false));
}

TEST_F(AppSettingTest, ValuesOfUnexpectedKindsReadAsDefaults)
{
    writePreferenceFile(R"({"dark_mode": [1, 2], "theme_scheme": "blue", "n": null})");
    // An array under a bool key reads as the default. A null value makes the key count as absent,
    // while the other keys of the same file still read normally.
    EXPECT_FALSE(AppSetting::getUserBoolConfig("dark_mode", false));
    EXPECT_FALSE(AppSetting::isConfigExist("n"));
    EXPECT_EQ(AppSetting::getUserStringConfig("theme_scheme", "gold"), "blue");
    AppSetting::setUserIntConfig("x", 1);
    // Because the file held values of unexpected kinds, it counts as damaged, and the first write
    // keeps a .bad copy of it.
    EXPECT_FALSE(readPreferenceFile("preferences.json.bad").isEmpty());
}

TEST_F(AppSettingTest, UnwritableFolderAnswersFalseButKeepsTheValueInMemory)
{
    // A file where the folder should be makes every write fail.
    const QString blocked = profile.root() + QStringLiteral("/blocked");
    // The empty regular file created here makes blocked/config impossible to create as a
    // directory.
    QFile(blocked).open(QIODevice::WriteOnly);
    // The environment variable points the store at the impossible directory, and the reload makes
    // it use that directory.
    qputenv("VELMORA_CONFIG_DIR", (blocked + QStringLiteral("/config")).toUtf8());
    AppSetting::reloadForTesting();
    LogCapture log;
    EXPECT_FALSE(AppSetting::setUserStringConfig("theme_scheme", "red"));
    EXPECT_TRUE(log.contains("Error setting string config: "));
    // The write failed on disk, yet the new value is still returned from memory.
    EXPECT_EQ(AppSetting::getUserStringConfig("theme_scheme", "gold"), "red");
    // The profile's own directory is restored and reloaded, so later tests do not inherit a store
    // that cannot write.
    qputenv("VELMORA_CONFIG_DIR", profile.configDir().toUtf8());
    AppSetting::reloadForTesting();
}

} // namespace
