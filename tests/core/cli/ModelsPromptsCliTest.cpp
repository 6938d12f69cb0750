// Black-box tests of velmora-cli's models and prompts commands on a fresh profile.
#include "core/catalogue/AIModel.h"
#include "core/platform/EncryptionUtil.h"
#include "core/prompts/PromptLibrary.h"
#include "core/settings/AppSetting.h"

#include "TestProfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// Exit code and UTF-8-decoded standard output and error of one CLI run.
struct CliResult
{
    int code = -1;
    QString out;
    QString err;
};

class ModelsPromptsCli : public ::testing::Test
{
protected:
    // Fails every test early when the CLI binary is missing, so a missing build is not mistaken
    // for command errors.
    void SetUp() override
    {
        m_binary = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/velmora-cli");
        ASSERT_TRUE(QFileInfo::exists(m_binary)) << m_binary.toStdString();
    }

    // Runs the CLI with the profile's directories and an English locale. It writes input to
    // standard input and then closes it, so a command reading a prompt body sees end of input
    // instead of waiting. The inherited key is dropped, so only a non-empty apiKey reaches the
    // child.
    CliResult run(const QStringList &args, const QByteArray &input = {}, const QString &apiKey = {})
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELMORA_SUPPORT_DIR"), m_profile.supportDir());
        env.insert(QStringLiteral("VELMORA_CONFIG_DIR"), m_profile.configDir());
        env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
        env.remove(QStringLiteral("VELMORA_API_KEY"));
        if (!apiKey.isEmpty())
            env.insert(QStringLiteral("VELMORA_API_KEY"), apiKey);
        process.setProcessEnvironment(env);
        process.start(m_binary, args);
        process.write(input);
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(30000));
        // The process wrote the shared preference file: read it afresh.
        AppSetting::reloadForTesting();
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    // Splits output into lines and drops empty ones, such as the one after the final newline.
    static QStringList lines(const QString &out) { return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

    // Base arguments for adding a custom model. extra is appended, so a repeated option such as
    // --base-url or --name comes after the default one. The tests expect that later value to be
    // the one used.
    static QStringList addArgs(const QStringList &extra = {})
    {
        return QStringList{"models",     "add",      "--type", "claude",   "--base-url", "https://api.example.com/v1",
                           "--model-id", "claude-x", "--name", "My Claude"} +
               extra;
    }

    TestProfile m_profile;
    QString m_binary;
};

} // namespace

TEST_F(ModelsPromptsCli, ListsSwitchesAddsAndRemovesModels)
{
    // A fresh profile lists 22 built-in models. Each line holds name, on/off state, origin and
    // display name, separated by tabs.
    CliResult r = run({"models"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    QStringList listed = lines(r.out);
    ASSERT_EQ(listed.size(), 22);
    EXPECT_EQ(listed.first(), QStringLiteral("Claude Sonnet 5\ton\tbuilt-in\tClaude Sonnet 5"));

    // The key is passed through the environment, not argv, and must not appear in the output. Only
    // the new id is printed, with the custom_ prefix.
    r = run(addArgs({"--temperature", "0.2", "--max-tokens", "1000"}), {}, QStringLiteral("sk-cli-secret-42"));
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QString id = r.out.trimmed();
    EXPECT_TRUE(id.startsWith(QLatin1String("custom_")));
    EXPECT_FALSE(r.out.contains(QLatin1String("sk-cli-secret-42")));
    // Read back in this process after run reloaded the settings: exactly one custom model, holding
    // the given key, kind, temperature and token limit.
    const QList<AIModel> custom = AIModel::getCustomModels();
    ASSERT_EQ(custom.size(), 1);
    EXPECT_EQ(custom[0].apiKey(), QStringLiteral("sk-cli-secret-42"));
    EXPECT_EQ(custom[0].type(), ModelType::claude);
    EXPECT_EQ(custom[0].temperature(), 0.2);
    EXPECT_EQ(custom[0].maxTokens(), 1000);
    // The custom model is listed after the 22 built-ins, making 23 lines, and shows as on.
    listed = lines(run({"models"}).out);
    ASSERT_EQ(listed.size(), 23);
    EXPECT_EQ(listed.last(), id + QStringLiteral("\ton\tcustom\tMy Claude"));

    // Disable flips a built-in's listed state to off and enable turns it back on. An unknown name
    // fails with exit code 1.
    EXPECT_EQ(run({"models", "disable", "Grok 4.6"}).code, 0);
    EXPECT_TRUE(lines(run({"models"}).out).contains(QStringLiteral("Grok 4.6\toff\tbuilt-in\tGrok 4.6")));
    EXPECT_EQ(run({"models", "enable", "Grok 4.6"}).code, 0);
    EXPECT_EQ(run({"models", "disable", "No Such Model"}).code, 1);

    // Removal brings the list back to 22 lines. Removing the same id again fails with exit code 1.
    EXPECT_EQ(run({"models", "remove", id}).code, 0);
    EXPECT_EQ(lines(run({"models"}).out).size(), 22);
    EXPECT_EQ(run({"models", "remove", id}).code, 1);
    EXPECT_EQ(run({"models", "remove", "GPT-5 Mini"}).code, 1); // built-in models are not removable
}

TEST_F(ModelsPromptsCli, LastEnabledModelStaysOn)
{
    // Turns every built-in model off except one by writing the shared preference file that the
    // child reads.
    for (const AIModel &model : AIModel::getDefaultModels())
        AppSetting::setUserBoolConfig(model.id(), model.id() == QLatin1String("GPT-5 Mini"));
    ASSERT_EQ(run(addArgs(), {}, QStringLiteral("sk-x")).code, 0);
    const QString id = AIModel::getCustomModels().first().id();
    // Once the custom model is off, that one built-in model is the only model on.
    ASSERT_EQ(run({"models", "disable", id}).code, 0);

    // Disabling the last model on is refused with exit code 1 and leaves its setting true.
    // Removing the disabled custom model also fails and keeps it stored.
    CliResult r = run({"models", "disable", "GPT-5 Mini"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QLatin1String("last enabled model"))) << r.err.toStdString();
    EXPECT_TRUE(AppSetting::getUserBoolConfig(QStringLiteral("GPT-5 Mini"), false));
    r = run({"models", "remove", id});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(AIModel::getCustomModels().size(), 1);
}

// One built-in and one custom model on: once the custom one is removed, the built-in one is
// the last model on. A profile with no model on gets its first built-in model back.
TEST_F(ModelsPromptsCli, RemovedModelsDoNotCountAndNoModelOnIsRepaired)
{
    // Same setup: only one built-in model and the new custom model are on.
    for (const AIModel &model : AIModel::getDefaultModels())
        AppSetting::setUserBoolConfig(model.id(), model.id() == QLatin1String("GPT-5 Mini"));
    ASSERT_EQ(run(addArgs(), {}, QStringLiteral("sk-x")).code, 0);
    const QString id = AIModel::getCustomModels().first().id();
    // Removing a model also deletes its on/off setting, so it no longer counts as on.
    ASSERT_EQ(run({"models", "remove", id}).code, 0);
    EXPECT_FALSE(AppSetting::isConfigExist(id));

    const CliResult r = run({"models", "disable", "GPT-5 Mini"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QLatin1String("last enabled model"))) << r.err.toStdString();
    const QString on = QStringLiteral("\ton\t");
    EXPECT_EQ(lines(run({"models"}).out).filter(on), QStringList{"GPT-5 Mini\ton\tbuilt-in\tGPT-5 Mini"});

    // Turning the last model off directly in the preferences leaves no model on. The next listing
    // turns the first built-in model back on and stores that choice.
    AppSetting::setUserBoolConfig(QStringLiteral("GPT-5 Mini"), false);
    EXPECT_EQ(lines(run({"models"}).out).filter(on), QStringList{"Claude Sonnet 5\ton\tbuilt-in\tClaude Sonnet 5"});
    EXPECT_TRUE(AppSetting::getUserBoolConfig(QStringLiteral("Claude Sonnet 5"), false));
}

TEST_F(ModelsPromptsCli, AddRefusesWhatTheDialogRefusesAndStoresNothing)
{
    // For each case: the extra arguments, the key (empty means none), and the error key that
    // standard error must contain.
    struct Case
    {
        QStringList extra;
        QString key;
        const char *errorKey;
    };
    const QList<Case> cases = {
        {{"--temperature", "1.5"}, "sk-x", "settings.ai_models.model_info.temperature_error"},
        {{"--temperature", "-1"}, "sk-x", "settings.ai_models.model_info.temperature_error"},
        {{"--max-tokens", "0"}, "sk-x", "settings.ai_models.model_info.max_tokens_error"},
        {{"--base-url", "ht tp://example.com"}, "sk-x", "settings.ai_models.model_info.base_url_error"},
        {{"--base-url", "file:///etc/passwd"}, "sk-x", "settings.ai_models.model_info.base_url_error"},
        {{"--base-url", "javascript:alert(1)"}, "sk-x", "settings.ai_models.model_info.base_url_error"},
        {{"--base-url", "ftp://example.com/v1"}, "sk-x", "settings.ai_models.model_info.base_url_error"},
        {{"--base-url", "data:text/plain,x"}, "sk-x", "settings.ai_models.model_info.base_url_error"},
        {{"--name", ""}, "sk-x", "settings.ai_models.model_info.display_name_error"},
        {{}, "", "settings.ai_models.model_info.api_key_error"},
    };
    // Every case fails with exit code 1 and names its error key.
    for (const Case &c : cases) {
        const CliResult r = run(addArgs(c.extra), {}, c.key);
        EXPECT_EQ(r.code, 1) << c.errorKey;
        EXPECT_TRUE(r.err.contains(QLatin1String(c.errorKey))) << r.err.toStdString();
    }
    // None of the refused adds stored a custom list at all.
    EXPECT_FALSE(AppSetting::isConfigExist(QStringLiteral("keyCustomModels")));
    // An unsupported --type is a usage error (exit code 2). A base URL without a scheme is
    // accepted.
    EXPECT_EQ(run(addArgs({"--type", "openrouter"}), {}, QStringLiteral("sk-x")).code, 2);
    EXPECT_EQ(run(addArgs({"--base-url", "example.com/v1"}), {}, QStringLiteral("sk-x")).code, 0);
}

TEST_F(ModelsPromptsCli, DamagedCustomListIsKeptUntilAModelIsAdded)
{
    // A plain string in place of the custom list is ignored when listing, so only the 22 built-ins
    // appear. An unrelated enable/disable leaves it unchanged. Only adding a model replaces it,
    // and then exactly one custom model exists.
    const QString damaged = QStringLiteral("not-enciphered");
    AppSetting::setUserStringConfig(QStringLiteral("keyCustomModels"), damaged);
    EXPECT_EQ(lines(run({"models"}).out).size(), 22);
    EXPECT_EQ(run({"models", "disable", "Grok 4.6"}).code, 0);
    EXPECT_EQ(AppSetting::getUserStringConfig(QStringLiteral("keyCustomModels"), QString()), damaged);
    ASSERT_EQ(run(addArgs(), {}, QStringLiteral("sk-x")).code, 0);
    EXPECT_EQ(AIModel::getCustomModels().size(), 1);
}

TEST_F(ModelsPromptsCli, PromptsListAddAndRemove)
{
    // A fresh profile has two default prompts, listed by title.
    CliResult r = run({"prompts"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(lines(r.out), (QStringList{"Translator", "Writing Assistant"}));

    // The ':' and '?' in the title become '_' in the file name. The body read from standard input
    // is stored byte for byte.
    r = run({"prompts", "add", "a:b?c"}, "Line one\nLine \xE4\xB8\xAD\n");
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    QFile file(QDir(m_profile.supportDir()).filePath(QStringLiteral("prompts/a_b_c.txt")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("Line one\nLine \xE4\xB8\xAD\n"));
    // The new user prompt is listed together with the defaults, in title order here.
    EXPECT_EQ(lines(run({"prompts"}).out), (QStringList{"a_b_c", "Translator", "Writing Assistant"}));

    // A file under a default's title replaces it; removing it brings the default back.
    ASSERT_EQ(run({"prompts", "add", "Translator"}, "mine").code, 0);
    // A user file under a default's title shadows that default: the title appears once and the
    // order stays the same.
    EXPECT_EQ(lines(run({"prompts"}).out).count(QStringLiteral("Translator")), 1);
    EXPECT_EQ(lines(run({"prompts"}).out).last(), QStringLiteral("Writing Assistant"));
    EXPECT_EQ(run({"prompts", "remove", "Translator"}).code, 0);
    EXPECT_EQ(run({"prompts", "remove", "Translator"}).code, 1); // now the default again
    EXPECT_EQ(run({"prompts", "remove", "a_b_c"}).code, 0);
    EXPECT_EQ(lines(run({"prompts"}).out), (QStringList{"Translator", "Writing Assistant"}));

    // An empty body is refused with exit code 1. Removing an unknown title also fails with 1, and
    // add without a title is a usage error (exit code 2).
    EXPECT_EQ(run({"prompts", "add", "Empty"}, "").code, 1);
    EXPECT_EQ(run({"prompts", "remove", "Nothing"}).code, 1);
    EXPECT_EQ(run({"prompts", "add"}).code, 2);
}
