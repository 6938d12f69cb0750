/*
 * Checks how AIModel builds its catalogue after TestProfile has reset the preferences. It covers
 * the compiled built-in table, the stored default and custom lists (enciphered JSON under
 * "keyDefaultModels" and "keyCustomModels"), JSON conversion both ways, equality and hashing,
 * change listeners, and the thinking switch set through ModelForm. Each test begins from fresh
 * preferences. A Logging sink records every message text, so tests can require either a silent
 * read or exactly one error line per unreadable list. Lists are placed in storage with storeList,
 * which enciphers them the way the loaders expect to read them.
 */
#include "core/catalogue/AIModel.h"
#include "core/catalogue/ModelForm.h"
#include "core/platform/EncryptionUtil.h"
#include "core/platform/Logging.h"
#include "core/settings/AppSetting.h"

#include "TestProfile.h"

#include <QObject>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Json = AIModel::Json;

class AIModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Resetting first makes each test a fresh install: no stored lists and no per-model enable
        // flags left over from an earlier test.
        m_profile.resetPreferences();
        // The lambda captures this, so the sink id is kept and removed in TearDown; otherwise
        // later messages would be appended to a destroyed fixture's m_log.
        m_sink = Logging::addSink([this](QtMsgType, const QString &, const QString &message) { m_log << message; });
    }
    void TearDown() override { Logging::removeSink(m_sink); }

    static void storeList(const QString &key, const QString &json)
    {
        // The loaders decrypt what they read, so the JSON is enciphered here; a plain string
        // counts as unreadable (see the "not enciphered" case below).
        AppSetting::setUserStringConfig(key, EncryptionUtil::encryptAES(json));
    }

    TestProfile m_profile;
    QStringList m_log;
    int m_sink = 0;
};

// Sets each of the twelve fields to a non-default value, so a round trip or comparison that drops
// any one field shows up.
AIModel sample()
{
    return AIModel({
        .id = QStringLiteral("custom_1765000000000"),
        .productName = QStringLiteral("My Model"),
        .modelId = QStringLiteral("gpt-x"),
        .baseUrl = QStringLiteral("http://127.0.0.1:9/v1"),
        .publisher = QStringLiteral("Custom"),
        .apiKey = QStringLiteral("sk-test-secret"),
        .temperature = 0.3,
        .maxTokens = 2048,
        .type = ModelType::claude,
        .feature = 1,
        .limit = 2,
        .sort = 3,
    });
}

} // namespace

TEST_F(AIModelTest, FreshInstallListsTheBuiltInTableAllEnabled)
{
    // With nothing stored, the enabled list is the whole compiled table in table order, since no
    // flag disables a model.
    const QList<AIModel> enabled = AIModel::getAllEnabledModels();
    ASSERT_EQ(enabled.size(), 22);
    EXPECT_EQ(enabled, AIModel::builtInModels());
    EXPECT_TRUE(AIModel::getCustomModels().isEmpty());
    EXPECT_EQ(enabled.front().id(), QStringLiteral("Claude Sonnet 5"));
    EXPECT_EQ(enabled.back().id(), QStringLiteral("Solar Pro 4"));
    EXPECT_EQ(enabled.at(5).modelId(), QStringLiteral("z-ai/glm-5.2:free"));
    // Every built-in shares the same key text, temperature 0.7 and sort 0, and only openrouter and
    // cloudflare kinds occur.
    for (const AIModel &model : enabled) {
        EXPECT_EQ(model.apiKey(), QStringLiteral("key"));
        EXPECT_EQ(model.temperature(), 0.7);
        EXPECT_EQ(model.sort(), 0);
        EXPECT_TRUE(model.type() == ModelType::openrouter || model.type() == ModelType::cloudflare);
        if (model.type() == ModelType::openrouter) {
            EXPECT_TRUE(model.baseUrl().endsWith(QStringLiteral("/api/v1"))) << model.id().toStdString();
        }
    }
    // Index 20 is checked field by field as one cloudflare entry with its own token limit and
    // publisher.
    const AIModel qwen = enabled.at(20);
    EXPECT_EQ(qwen.id(), QStringLiteral("Qwen3 30B A3B"));
    EXPECT_EQ(qwen.type(), ModelType::cloudflare);
    EXPECT_EQ(qwen.maxTokens(), 12000);
    EXPECT_EQ(qwen.publisher(), QStringLiteral("Alibaba"));
    // Reading the table must log nothing; any line here means a read took the error path.
    EXPECT_TRUE(m_log.isEmpty());
}

TEST_F(AIModelTest, StoredDefaultListReplacesTheTableWholeAndForcesKey)
{
    // The stored list holds only B and A and gives B the key "sk-real" and the claude type, so
    // this tests replacement, forcing of the key and parsing of the type text.
    storeList(QStringLiteral("keyDefaultModels"),
              QStringLiteral(R"([{"id":"B","apiKey":"sk-real","type":"ModelType.claude"},{"id":"A"}])"));
    AppSetting::setUserBoolConfig(QStringLiteral("A"), false);
    // A flag for a built-in that is absent from the stored list cannot bring it back: the enabled
    // list is drawn only from the stored defaults.
    AppSetting::setUserBoolConfig(QStringLiteral("Claude Sonnet 5"), true);
    const QList<AIModel> models = AIModel::getDefaultModels();
    ASSERT_EQ(models.size(), 2);
    EXPECT_EQ(models.at(0).id(), QStringLiteral("B"));
    // Default models always get the key "key", whatever key the stored list carries; custom models
    // keep theirs (see the next test).
    EXPECT_EQ(models.at(0).apiKey(), QStringLiteral("key"));
    EXPECT_EQ(models.at(0).type(), ModelType::claude);
    EXPECT_EQ(models.at(1).apiKey(), QStringLiteral("key"));
    const QList<AIModel> enabled = AIModel::getAllEnabledModels();
    // A is off by its flag and the built-ins are gone, so only B remains.
    ASSERT_EQ(enabled.size(), 1);
    EXPECT_EQ(enabled.front().id(), QStringLiteral("B"));

    // An empty array is a valid list: it yields no defaults rather than falling back to the table,
    // and it logs nothing.
    storeList(QStringLiteral("keyDefaultModels"), QStringLiteral("[]"));
    EXPECT_TRUE(AIModel::getDefaultModels().isEmpty());
    EXPECT_TRUE(m_log.isEmpty());
}

// A stored list that cannot be read yields the compiled table (built-in) or nothing
// (custom), logs one line and is left as it is.
TEST_F(AIModelTest, UnreadableStoredListsFallBackAndStayStored)
{
    // Each case is a stored string that must be rejected. A limit given as text or a sort given as
    // a real makes fromJson throw, so one bad element sinks the whole list.
    const struct
    {
        const char *name;
        QString stored;
    } cases[] = {
        {"text limit", EncryptionUtil::encryptAES(QStringLiteral(R"([{"id":"A"},{"id":"B","limit":"3"}])"))},
        {"not enciphered", QStringLiteral("plain text")},
        {"not JSON", EncryptionUtil::encryptAES(QStringLiteral("[{\"id\":"))},
        {"not an array", EncryptionUtil::encryptAES(QStringLiteral(R"({"id":"A"})"))},
        {"element not an object", EncryptionUtil::encryptAES(QStringLiteral(R"([{"id":"A"}, 5])"))},
        {"real sort", EncryptionUtil::encryptAES(QStringLiteral(R"([{"id":"A","sort":1.5}])"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m_log.clear();
        // The same string goes under both keys so that one pass exercises both loaders.
        AppSetting::setUserStringConfig(QStringLiteral("keyDefaultModels"), c.stored);
        AppSetting::setUserStringConfig(QStringLiteral("keyCustomModels"), c.stored);
        EXPECT_EQ(AIModel::getDefaultModels(), AIModel::builtInModels());
        EXPECT_TRUE(AIModel::getCustomModels().isEmpty());
        // Exactly two lines are expected, default first, because getDefaultModels is called before
        // getCustomModels.
        ASSERT_EQ(m_log.size(), 2);
        EXPECT_TRUE(m_log.at(0).startsWith(QStringLiteral("Error loading default models from file: ")))
            << m_log.at(0).toStdString();
        EXPECT_TRUE(m_log.at(1).startsWith(QStringLiteral("Error loading custom models from file: ")))
            << m_log.at(1).toStdString();
        // After the fallback, the stored string must be unchanged, so a read error never
        // overwrites the user's data.
        EXPECT_EQ(AppSetting::getUserStringConfig(QStringLiteral("keyDefaultModels"), QString()), c.stored);
        EXPECT_EQ(AppSetting::getUserStringConfig(QStringLiteral("keyCustomModels"), QString()), c.stored);
    }
}

TEST_F(AIModelTest, CustomModelsKeepTheirKeyAndFollowTheBuiltIns)
{
    const AIModel custom = sample();
    // Stored as a JSON array of toJson objects, which is the form the loader reads back.
    storeList(QStringLiteral("keyCustomModels"), QString::fromStdString(Json::array({custom.toJson()}).dump()));
    const QList<AIModel> all = AIModel::getAllModels();
    // Custom models come after the 22 built-ins, so the list has 23 entries with the custom one
    // last.
    ASSERT_EQ(all.size(), 23);
    EXPECT_EQ(all.back(), custom);
    EXPECT_EQ(all.back().apiKey(), QStringLiteral("sk-test-secret"));
    // The key entered the program: it must never reach a log line.
    EXPECT_FALSE(Logging::redact(QStringLiteral("key sk-test-secret")).contains(QStringLiteral("sk-test-secret")));
}

TEST_F(AIModelTest, FromJsonConversions)
{
    const struct
    {
        const char *json;
        QString text;
        double temperature;
        qint64 maxTokens;
        ModelType type;
    } cases[] = {
        {R"({})", QString(), 0.7, 409600, ModelType::openai},
        {R"({"id":null,"temperature":null,"maxTokens":null,"type":null})", QString(), 0.7, 409600, ModelType::openai},
        {R"({"id":42,"temperature":1,"maxTokens":1.9,"type":"ModelType.qwen"})", QStringLiteral("42"), 1.0, 1,
         ModelType::qwen},
        {R"({"id":"x","temperature":"0.25","maxTokens":"123","type":"ModelType.openrouter"})", QStringLiteral("x"),
         0.25, 123, ModelType::openrouter},
        {R"({"id":1.5,"temperature":"abc","maxTokens":"12x","type":"openai"})", QStringLiteral("1.5"), 0.7, 409600,
         ModelType::openai},
        {R"({"id":true,"temperature":true,"maxTokens":[1],"type":"ModelType.nothing"})", QStringLiteral("true"), 0.7,
         409600, ModelType::openai},
        {R"({"id":"m","temperature":0.9,"maxTokens":-7.9,"type":"ModelType.cloudflare"})", QStringLiteral("m"), 0.9, -7,
         ModelType::cloudflare},
        {R"({"temperature":{},"maxTokens":50000,"type":"ModelType.gemini"})", QString(), 0.7, 50000, ModelType::gemini},
        {R"({"type":"ModelType.deepseek"})", QString(), 0.7, 409600, ModelType::deepseek},
        {R"({"type":"ModelType.claude"})", QString(), 0.7, 409600, ModelType::claude},
        {R"({"type":5})", QString(), 0.7, 409600, ModelType::openai},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        const AIModel model = AIModel::fromJson(Json::parse(c.json));
        EXPECT_EQ(model.id(), c.text);
        EXPECT_EQ(model.temperature(), c.temperature);
        EXPECT_EQ(model.maxTokens(), c.maxTokens);
        EXPECT_EQ(model.type(), c.type);
    }
    // The integer fields accept null as 0 and keep negative values as they are.
    const AIModel ints = AIModel::fromJson(Json::parse(R"({"feature":null,"limit":-4,"sort":9})"));
    EXPECT_EQ(ints.feature(), 0);
    EXPECT_EQ(ints.limit(), -4);
    EXPECT_EQ(ints.sort(), 9);
    // Unlike temperature and maxTokens, the integer fields throw on text, reals, booleans and
    // arrays, and a non-object document throws too; this throw is what makes a whole stored list
    // unreadable.
    for (const char *bad : {R"({"feature":"1"})", R"({"limit":1.0})", R"({"sort":true})", R"({"sort":[]})", R"([])"})
        EXPECT_THROW(AIModel::fromJson(Json::parse(bad)), std::runtime_error) << bad;
}

TEST_F(AIModelTest, ToJsonKeyOrderAndRoundTrip)
{
    const AIModel model = sample();
    // The dump is compared as exact text, so the key order id through sort is part of the stored
    // form.
    EXPECT_EQ(
        model.toJson().dump(),
        R"({"id":"custom_1765000000000","productName":"My Model","modelId":"gpt-x","baseUrl":"http://127.0.0.1:9/v1",)"
        R"("publisher":"Custom","apiKey":"sk-test-secret","temperature":0.3,"maxTokens":2048,"type":"ModelType.claude",)"
        R"("feature":1,"limit":2,"sort":3})");
    EXPECT_EQ(AIModel::fromJson(model.toJson()), model);
    EXPECT_EQ(AIModel::fromJson(Json::parse(model.toJson().dump())), model);
    for (const AIModel &builtIn : AIModel::builtInModels())
        EXPECT_EQ(AIModel::fromJson(Json::parse(builtIn.toJson().dump())), builtIn);
    // A whole temperature stays a real in the stored form.
    EXPECT_TRUE(AIModel({.temperature = 1.0}).toJson()["temperature"].is_number_float());
}

TEST_F(AIModelTest, EqualityAndHashCoverAllTwelveFields)
{
    const AIModel base = sample();
    EXPECT_EQ(base, sample());
    EXPECT_EQ(qHash(base), qHash(sample()));
    // Each lambda changes exactly one field. The loop requires both inequality and a different
    // hash, and reports the field index when a check fails.
    const QList<std::function<void(AIModel::Fields &)>> changes = {
        [](auto &f) { f.id += 'x'; },
        [](auto &f) { f.productName += 'x'; },
        [](auto &f) { f.modelId += 'x'; },
        [](auto &f) { f.baseUrl += 'x'; },
        [](auto &f) { f.publisher += 'x'; },
        [](auto &f) { f.apiKey += 'x'; },
        [](auto &f) { f.temperature += 0.1; },
        [](auto &f) { f.maxTokens += 1; },
        [](auto &f) { f.type = ModelType::qwen; },
        [](auto &f) { f.feature += 1; },
        [](auto &f) { f.limit += 1; },
        [](auto &f) { f.sort += 1; },
    };
    for (qsizetype i = 0; i < changes.size(); ++i) {
        AIModel::Fields f = base.fields();
        changes[i](f);
        const AIModel changed(f);
        EXPECT_NE(changed, base) << "field " << i;
        EXPECT_NE(qHash(changed), qHash(base)) << "field " << i;
    }
    QList<AIModel> list = {AIModel::builtInModels().front(), base};
    // removeOne finds the element by equality, so a fresh sample() removes base and leaves only
    // the built-in.
    EXPECT_TRUE(list.removeOne(sample()));
    EXPECT_EQ(list.size(), 1);
    // Positive and negative zero temperatures compare equal, so their hashes must match too, or
    // hashing would disagree with equality.
    EXPECT_EQ(AIModel({.temperature = 0.0}), AIModel({.temperature = -0.0}));
    EXPECT_EQ(qHash(AIModel({.temperature = 0.0})), qHash(AIModel({.temperature = -0.0})));
}

TEST_F(AIModelTest, ChangeListenersRunInOrderAndCanBeRemoved)
{
    QStringList calls;
    const int first = AIModel::addModelsChangedListener([&] { calls << QStringLiteral("first"); });
    // Declared and zeroed before the call so the lambda, which captures by reference, reads the id
    // assigned once add returns.
    int second = 0;
    second = AIModel::addModelsChangedListener([&] {
        calls << QStringLiteral("second");
        AIModel::removeModelsChangedListener(second); // removing itself during the walk is safe
    });
    auto context = std::make_unique<QObject>();
    // This listener is tied to context and must be dropped when that object is destroyed.
    const int third = AIModel::addModelsChangedListener(context.get(), [&] { calls << QStringLiteral("third"); });

    AIModel::notifyModelsChanged();
    // Listeners run in the order they were added.
    EXPECT_EQ(calls, QStringList({"first", "second", "third"}));

    calls.clear();
    context.reset();
    AIModel::notifyModelsChanged();
    // Only first is left: second removed itself during the previous walk and third went with its
    // context.
    EXPECT_EQ(calls, QStringList({"first"}));

    calls.clear();
    // third is already gone with its context, so removing it again must be harmless.
    AIModel::removeModelsChangedListener(first);
    AIModel::removeModelsChangedListener(third);
    AIModel::notifyModelsChanged();
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(AIModelTest, TheThinkingSwitchIsStoredOnlyWhenOnAndReadLeniently)
{
    const AIModel plain({.id = QStringLiteral("c"), .type = ModelType::claude});
    // A model with the switch off writes only the twelve base keys, so older stored forms stay
    // identical.
    EXPECT_FALSE(plain.toJson().contains("thinking"));
    EXPECT_EQ(plain.toJson().size(), 12u);

    ModelForm form = ModelForm::fromModel(plain);
    form.thinking = true;
    form.thinkingBudget = 4096;
    // The form carries the switch and budget into the model; toModel takes the id to give the
    // result.
    const AIModel on = form.toModel(QStringLiteral("c"));
    const AIModel::Json json = on.toJson();
    EXPECT_EQ(json["thinking"], true);
    EXPECT_EQ(json["thinkingBudget"], 4096);
    EXPECT_EQ(AIModel::fromJson(json), on);
    // The thinking fields take part in equality, so switching them on makes a different model.
    EXPECT_NE(on, plain);
    // A kind that thinks on its own takes no switch.
    form.type = ModelType::openai;
    EXPECT_FALSE(form.toModel(QStringLiteral("o")).thinking());

    // Reading is lenient: a non-boolean switch reads as off and a non-numeric budget reads as 0,
    // with no throw, unlike the integer fields.
    AIModel::Json odd = json;
    odd["thinking"] = "yes";
    EXPECT_FALSE(AIModel::fromJson(odd).thinking());
    odd["thinking"] = true;
    odd["thinkingBudget"] = "lots";
    EXPECT_EQ(AIModel::fromJson(odd).thinkingBudget(), 0);
}
