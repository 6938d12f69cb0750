/*
 * Tests PreferenceStore directly on a file named prefs.json in the test profile's config
 * directory, without going through AppSetting. A fixture helper writes raw bytes to that path
 * before each store is built on it. The tests cover a file larger than kMaxFileBytes, whose
 * leading keys survive while the rest is dropped and the file counts as damaged. They also cover a
 * file of 20000 keys with a repeated key and a nested value, rewritten in one batch with the key
 * order kept, and top-level JSON that is not a single complete object.
 */
#include "core/settings/PreferenceStore.h"
#include "LogCapture.h"
#include "TestProfile.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

class PreferenceStoreTest : public ::testing::Test
{
protected:
    // The store is constructed on this explicit path, so these tests do not depend on the default
    // preference directory.
    QString path() const { return profile.configDir() + QStringLiteral("/prefs.json"); }
    void write(const QByteArray &content) const
    {
        QFile file(path());
        // ASSERT_TRUE here returns only from write(), so the test continues after a failed write
        // and then fails on its own checks.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    TestProfile profile;
};

} // namespace

// One huge value (once pushed by a remote configuration) costs only itself: the keys
// before it are read, the file counts as damaged and is kept aside on the next write.
TEST_F(PreferenceStoreTest, AFilePastTheSizeLimitKeepsItsKeysWithinTheLimitAndIsKeptAside)
{
    QByteArray huge = R"({"dark_mode": true, "keyCustomModels": "enciphered", "answer": 42, "padding": ")";
    // The padding alone is kMaxFileBytes long, so the file is over the limit no matter how short
    // the leading keys are.
    huge += QByteArray(PreferenceStore::kMaxFileBytes, 'p');
    huge += "\", \"after\": 1}";
    write(huge);
    LogCapture log;
    PreferenceStore store(path());
    EXPECT_TRUE(store.wasDamaged());
    EXPECT_EQ(store.value(QStringLiteral("dark_mode")), PreferenceStore::Json(true));
    EXPECT_EQ(store.value(QStringLiteral("keyCustomModels")), PreferenceStore::Json("enciphered"));
    EXPECT_EQ(store.value(QStringLiteral("answer")), PreferenceStore::Json(42));
    // The oversized value is dropped, and so is every key after it, even though "after" itself is
    // small.
    EXPECT_FALSE(store.contains(QStringLiteral("padding")));
    EXPECT_FALSE(store.contains(QStringLiteral("after")));
    EXPECT_TRUE(log.contains(QStringLiteral("Preference file larger than 10 MB, reading its first keys only: ")));

    ASSERT_TRUE(store.setValue(QStringLiteral("theme_scheme"), "blue"));
    // The .bad copy has exactly the original size, so the oversized file is kept aside whole
    // rather than cut down.
    EXPECT_EQ(QFile(path() + QStringLiteral(".bad")).size(), huge.size());
    // The rewritten file holds only the three kept keys plus theme_scheme, which fits well under
    // 200 bytes.
    EXPECT_LT(QFile(path()).size(), 200);
    PreferenceStore reread(path());
    // The rewrite is valid and within the limit, so reading it again no longer counts as damaged,
    // and the kept keys are still there.
    EXPECT_FALSE(reread.wasDamaged());
    EXPECT_EQ(reread.value(QStringLiteral("theme_scheme")), PreferenceStore::Json("blue"));
    EXPECT_EQ(reread.value(QStringLiteral("keyCustomModels")), PreferenceStore::Json("enciphered"));
}

TEST_F(PreferenceStoreTest, ManyKeysKeepTheirOrderAndARepeatedKeyItsLastValue)
{
    QByteArray text = "{";
    const int count = 20000;
    for (int i = 0; i < count; ++i)
        text += "\"k" + QByteArray::number(i) + "\": " + QByteArray::number(i) + ",";
    text += R"("k7": "again", "nested": {"a": [1, {"b": 2}]}, "last": false})";
    write(text);
    PreferenceStore store(path());
    EXPECT_TRUE(store.wasDamaged()); // the nested value
    // k7 appears twice in the file, and the later value "again" replaces the number 7.
    EXPECT_EQ(store.value(QStringLiteral("k7")), PreferenceStore::Json("again"));
    EXPECT_EQ(store.value(QStringLiteral("k19999")), PreferenceStore::Json(19999));
    EXPECT_EQ(store.value(QStringLiteral("last")), PreferenceStore::Json(false));
    // The nested object is dropped whole, and its inner key "a" does not become a top-level key.
    EXPECT_FALSE(store.contains(QStringLiteral("nested")));
    EXPECT_FALSE(store.contains(QStringLiteral("a")));

    // Inside the batch, the 20000 setValue calls change memory only. endBatch writes the file once
    // and returns whether that write succeeded.
    store.beginBatch();
    for (int i = 0; i < count; ++i)
        store.setValue(QStringLiteral("r%1").arg(i), std::to_string(i));
    ASSERT_TRUE(store.endBatch());
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    const nlohmann::json saved = nlohmann::json::parse(written.toStdString());
    // 20000 k keys plus "last", with the repeated k7 counted once and "nested" dropped, plus 20000
    // new r keys: 2 × 20000 + 1 = 40001.
    EXPECT_EQ(saved.size(), 2u * count + 1);
    EXPECT_EQ(saved["k7"], "again");
    EXPECT_EQ(saved["r123"], "123");
    // First-stored order: the file's keys, then the new ones.
    const qsizetype k0 = written.indexOf("\"k0\""), k7 = written.indexOf("\"k7\""), last = written.indexOf("\"last\""),
                    r0 = written.indexOf("\"r0\"");
    // "0 < k0" also rules out indexOf returning -1, because position 0 holds the opening brace.
    EXPECT_TRUE(0 < k0 && k0 < k7 && k7 < last && last < r0);
    // The repeated key is written only once.
    EXPECT_EQ(written.count("\"k7\""), 1);
}

TEST_F(PreferenceStoreTest, OnlyATopLevelObjectIsRead)
{
    // Arrays, a bare string, a bare number, an object cut off after a comma, and an object
    // followed by extra text all count as damaged.
    for (const QByteArray &bad : {QByteArray("[1, 2]"), QByteArray("\"text\""), QByteArray("42"),
                                  QByteArray("{\"a\": 1,"), QByteArray("{\"a\": 1} trailing")}) {
        write(bad);
        PreferenceStore store(path());
        EXPECT_TRUE(store.wasDamaged()) << bad.constData();
        // Unlike the oversized file above, which kept its leading keys, the cut-off and
        // trailing-text objects keep no keys at all, not even "a".
        EXPECT_FALSE(store.contains(QStringLiteral("a"))) << bad.constData();
    }
}
