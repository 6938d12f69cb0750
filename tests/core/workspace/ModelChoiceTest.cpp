// The workspace's model choice: the chain of remembered models and catalogue changes.
#include "TestProfile.h"

#include "core/catalogue/AIModel.h"
#include "core/platform/EncryptionUtil.h"
#include "core/settings/AppSetting.h"
#include "core/workspace/ModelChoice.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// A downloaded built-in list of three models, the second under the built-in default's id.
QList<AIModel> storeThreeModelsWithTheDefaultSecond()
{
    QList<AIModel> builtIn = AIModel::builtInModels().mid(0, 3);
    AIModel::Json list = AIModel::Json::array();
    for (int i = 0; i < builtIn.size(); ++i) {
        AIModel::Json json = builtIn.at(i).toJson();
        if (i == 1)
            json["id"] = "Gemini-2.0-exp";
        list.push_back(json);
    }
    AppSetting::setUserStringConfig(QStringLiteral("keyDefaultModels"),
                                    EncryptionUtil::encryptAES(QString::fromStdString(list.dump())));
    return AIModel::getDefaultModels();
}

} // namespace

class ModelChoiceTest : public ::testing::Test
{
protected:
    void SetUp() override { m_profile.resetPreferences(); }

    TestProfile m_profile;
};

TEST_F(ModelChoiceTest, ThePickThenTheChainThenTheDefaultModelThenTheFirst)
{
    const QList<AIModel> models = storeThreeModelsWithTheDefaultSecond();
    ASSERT_EQ(models.size(), 3);
    AppSetting::setUserStringConfig(QStringLiteral("modelId"), QStringLiteral("no-such-model"));
    ModelChoice choice;
    QSignalSpy changed(&choice, &ModelChoice::changed);
    choice.loadModels();
    choice.selectRemembered();
    ASSERT_TRUE(choice.selected());
    EXPECT_EQ(choice.selected()->id(), QStringLiteral("Gemini-2.0-exp"));
    EXPECT_EQ(changed.count(), 2); // the list, then the selection

    AppSetting::setUserBoolConfig(QStringLiteral("Gemini-2.0-exp"), false);
    choice.loadModels();
    choice.selectRemembered();
    EXPECT_EQ(choice.selected()->id(), models.first().id());
    EXPECT_EQ(AppSetting::getUserStringConfig(QStringLiteral("selected_model_id"), QString()), QString())
        << "only the user's picks are remembered";

    // "modelId" naming an enabled model wins.
    AppSetting::setUserStringConfig(QStringLiteral("modelId"), models.at(2).id());
    choice.selectRemembered();
    EXPECT_EQ(choice.selected()->id(), models.at(2).id());

    // The user's pick wins over the chain.
    choice.pick(models.first());
    EXPECT_EQ(AppSetting::getUserStringConfig(QStringLiteral("selected_model_id"), QString()), models.first().id());
    choice.select(models.at(2));
    choice.selectRemembered();
    EXPECT_EQ(choice.selected()->id(), models.first().id());
}

// Every flag off (a damaged preference file) switches the first model back on; only an
// empty catalogue leaves nothing to select, and a send is refused.
TEST_F(ModelChoiceTest, WithoutModelsNothingIsSelectedAndASendIsRefused)
{
    for (const AIModel &model : AIModel::getAllModels())
        AppSetting::setUserBoolConfig(model.id(), false);
    ModelChoice choice;
    choice.loadModels();
    choice.selectRemembered();
    ASSERT_TRUE(choice.models());
    ASSERT_EQ(choice.models()->size(), 1);
    EXPECT_TRUE(choice.ensureSelected());
    EXPECT_EQ(choice.selected()->id(), AIModel::getAllModels().first().id());

    AppSetting::setUserStringConfig(QStringLiteral("keyDefaultModels"),
                                    EncryptionUtil::encryptAES(QStringLiteral("[]")));
    ModelChoice empty;
    empty.loadModels();
    empty.selectRemembered();
    ASSERT_TRUE(empty.models());
    EXPECT_TRUE(empty.models()->isEmpty());
    EXPECT_FALSE(empty.selected());
    EXPECT_FALSE(empty.ensureSelected());
}

TEST_F(ModelChoiceTest, CatalogueChangesReachTheListenerUntilItStops)
{
    int calls = 0;
    {
        ModelChoice choice;
        choice.listenToCatalogue([&] { ++calls; });
        AIModel::notifyModelsChanged();
        EXPECT_EQ(calls, 1);
        choice.stopListening();
        AIModel::notifyModelsChanged();
        EXPECT_EQ(calls, 1);
        choice.listenToCatalogue([&] { ++calls; });
    }
    // Gone with the choice.
    AIModel::notifyModelsChanged();
    EXPECT_EQ(calls, 1);
}
