// Custom-model API keys live in the secret store; the stored model list keeps its format
// with an empty "apiKey", and keys an older version left in it move over on the next start.
#include "AccountFixture.h"

#include "core/catalogue/AIModel.h"
#include "core/platform/EncryptionUtil.h"

#include <QFile>

namespace {

AIModel custom(const char *id, const char *key)
{
    return AIModel({.id = QString::fromLatin1(id),
                    .productName = QStringLiteral("Mine"),
                    .modelId = QStringLiteral("gpt-x"),
                    .baseUrl = QStringLiteral("https://api.example.com/v1"),
                    .apiKey = QString::fromLatin1(key),
                    .type = ModelType::openai});
}

AIModel::Json storedList()
{
    const QString stored = AppSetting::getUserStringConfig(QStringLiteral("keyCustomModels"), QString());
    return AIModel::Json::parse(EncryptionUtil::decryptAES(stored).toStdString());
}

QByteArray preferenceFile(const TestProfile &profile)
{
    QFile file(profile.configDir() + QStringLiteral("/preferences.json"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(CustomModelKeys, SavedKeysGoToTheSecretStoreAndTheListKeepsAnEmptyKey)
{
    TestProfile profile;
    ASSERT_TRUE(AIModel::saveCustomModels({custom("a", "sk-alpha-1111"), custom("b", "sk-beta-2222")}));
    const AIModel::Json list = storedList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["apiKey"], "");
    EXPECT_EQ(list[0].size(), 12u); // the stored format is unchanged
    EXPECT_EQ(AIModel::storedApiKey(QStringLiteral("b")), QStringLiteral("sk-beta-2222"));

    SecretStore::instance().resetForTesting(); // a new process
    const QList<AIModel> models = AIModel::getCustomModels();
    ASSERT_EQ(models.size(), 2);
    EXPECT_EQ(models[0].apiKey(), QStringLiteral("sk-alpha-1111"));

    // A model removed from the list takes its key with it.
    ASSERT_TRUE(AIModel::saveCustomModels({custom("a", "sk-alpha-1111")}));
    EXPECT_EQ(AIModel::storedApiKey(QStringLiteral("b")), QString());
    EXPECT_FALSE(preferenceFile(profile).contains("sk-alpha-1111"));
}

TEST(CustomModelKeys, KeysFoundInTheStoredListMoveToTheSecretStoreOnTheNextStart)
{
    TestProfile profile;
    AIModel::Json list = AIModel::Json::array();
    list.push_back(custom("old", "sk-legacy-3333").toJson());
    AppSetting::setUserStringConfig(QStringLiteral("keyCustomModels"),
                                    EncryptionUtil::encryptAES(QString::fromStdString(list.dump())));

    awaitTask(AIModel::moveStoredApiKeysToSecretStore());
    EXPECT_EQ(storedList()[0]["apiKey"], "");
    EXPECT_EQ(AIModel::storedApiKey(QStringLiteral("old")), QStringLiteral("sk-legacy-3333"));
    EXPECT_EQ(AIModel::getCustomModels().value(0).apiKey(), QStringLiteral("sk-legacy-3333"));
    // Nothing left to move: the list stays as it is.
    awaitTask(AIModel::moveStoredApiKeysToSecretStore());
    EXPECT_EQ(AIModel::getCustomModels().size(), 1);
}
