/*
 * Gives Pref its typed reads and writes by forwarding each to the AppSetting call for the stored
 * type, then defines every preference of the program with its stored key and its default. The
 * branch is chosen at compile time, and the three explicit instantiations are the only ones other
 * files can link against. Defaults that depend on the build or on ConfigUrls are passed as
 * capture-less lambdas or functions, which Pref keeps as function pointers and calls each time a
 * default is needed.
 */
#include "core/settings/Prefs.h"

#include "BuildSettings.h"
#include "core/catalogue/ConfigUrls.h"
#include "core/settings/AppSetting.h"

#include <QStringList>

#include <type_traits>

template <typename T> T Pref<T>::valueOr(const T &fallback) const
{
    // One branch is compiled per instantiation: the final branch serves qint64, the only
    // instantiated type that is neither QString nor bool.
    if constexpr (std::is_same_v<T, QString>)
        return AppSetting::getUserStringConfig(m_key, fallback);
    else if constexpr (std::is_same_v<T, bool>)
        return AppSetting::getUserBoolConfig(m_key, fallback);
    else
        return AppSetting::getUserIntConfig(m_key, fallback);
}

template <typename T> bool Pref<T>::set(const T &value) const
{
    if constexpr (std::is_same_v<T, QString>)
        return AppSetting::setUserStringConfig(m_key, value);
    else if constexpr (std::is_same_v<T, bool>)
        return AppSetting::setUserBoolConfig(m_key, value);
    else
        return AppSetting::setUserIntConfig(m_key, value);
}

template <typename T> T Pref<T>::value() const
{
    // defaultValue() is evaluated before the stored value is looked up, so a default function runs
    // on every read, even when a value is stored.
    return valueOr(defaultValue());
}

template <typename T> bool Pref<T>::exists() const
{
    return AppSetting::isConfigExist(m_key);
}

template <typename T> bool Pref<T>::remove() const
{
    return AppSetting::removeConfig(m_key);
}

// These match the extern template declarations in the header; other files see only those
// declarations and link against the bodies emitted here.
template class Pref<QString>;
template class Pref<bool>;
template class Pref<qint64>;

namespace {

// BuildSettings constants are passed as UTF-8 C strings and turned into QString here.
QString buildSetting(const char *value)
{
    return QString::fromUtf8(value);
}

} // namespace

namespace Prefs {

const Pref<QString> appLanguage{QStringLiteral("app_language"), QString()};
const Pref<bool> darkMode{QStringLiteral("dark_mode"), false};
const Pref<QString> themeScheme{QStringLiteral("theme_scheme"), QStringLiteral("gold")};
const Pref<bool> startMaxWindow{QStringLiteral("start_max_window"), false};
const Pref<bool> announceFullReply{QStringLiteral("announce_full_reply"), true};

const Pref<qint64> notesOrderBy{QStringLiteral("notes_order_by"), 0};
const Pref<QString> lastNotebookId{QStringLiteral("last_notebook_id"), QStringLiteral("Default")};
// The notebook id is appended to the prefix: notebook "Work" is stored under "last_note_id_Work".
const PrefFamily<QString> lastNoteId{QStringLiteral("last_note_id_"), QString()};
const Pref<bool> regenerateKeepsVersions{QStringLiteral("regenerate_keeps_versions"), true};

const Pref<QString> modelId{QStringLiteral("modelId"), QString()};
const Pref<QString> defaultModelId{QStringLiteral("defaultModelId"), QStringLiteral("Gemini-2.0-exp")};
const Pref<QString> selectedModelId{QStringLiteral("selected_model_id"), QString()};
// The prefix is empty, so a model's id alone is its key: model "x" is stored under "x", in the
// same key space as every other preference.
const PrefFamily<bool> modelEnabled{QString(), true};
const Pref<QString> systemPrompt{QStringLiteral("ai_system_prompts"), QStringLiteral("You are a helpful assistant.")};
const Pref<bool> keepThinkingOpen{QStringLiteral("keep_thinking_open"), false};
const Pref<QString> customModels{QStringLiteral("keyCustomModels"), QString()};
const Pref<QString> defaultModels{QStringLiteral("keyDefaultModels"), QString()};
const Pref<qint64> currentModelsVersion{QStringLiteral("keyCurrentModelsVersion"), 0};
const Pref<qint64> modelsVersion{QStringLiteral("modelsVersion"), 0};
const Pref<QString> initDisabledModels{
    QStringLiteral("defaultInitDisableModels"),
    QStringLiteral("UNA Cybertron 7B;phi-2;MISTRAL 7B AWQ;SQLCoder 7B;OpenChat 3.5;GEMMA 7B IT;"
                   "QWen 1.5 7B;QWen Plus;Claude 3.5 Sonnet;LLAMA 3.3 70B;Gemini-2.0-flash-thinking")};

// The default is whatever ConfigUrls returns when it is asked, not a value fixed at start-up.
const Pref<QString> configUrl{QStringLiteral("downCfgUrl"), &ConfigUrls::defaultConfigUrl};
const Pref<QString> configBackupUrl{QStringLiteral("downCfgUrlbackup"), &ConfigUrls::defaultConfigUrl};
const Pref<QString> modelsUrl{QStringLiteral("downModelsUrl"), &ConfigUrls::defaultModelsUrl};
const Pref<QString> modelsBackupUrl{QStringLiteral("backupModelsUrl"), &ConfigUrls::defaultModelsUrl};
// The relay's four slots all point at the build's relay until the configuration says more.
const Pref<QString> proxyUrls{QStringLiteral("proxy_urls"), [] {
                                  // With a relay base URL "u", the default is "u;u;u;u".
                                  const QString url = buildSetting(BuildSettings::kRelayBaseUrl);
                                  return QStringList{url, url, url, url}.join(QLatin1Char(';'));
                              }};
const Pref<qint64> proxyUrlIndex{QStringLiteral("proxyurl_index"), -1};
const Pref<QString> cloudflareAccountId{QStringLiteral("cloudflarePathID"),
                                        [] { return buildSetting(BuildSettings::kCloudflareAccountId); }};

const Pref<QString> authApiBaseUrl{QStringLiteral("authApiBaseUrl"),
                                   [] { return buildSetting(BuildSettings::kAuthBaseUrl); }};
const Pref<QString> emailVerifyUrl{QStringLiteral("emailVerifyUrl"),
                                   [] { return buildSetting(BuildSettings::kEmailVerifyUrl); }};
const Pref<QString> lastLoginEmail{QStringLiteral("last_login_email"), QString()};
const Pref<bool> userLoggedIn{QStringLiteral("kUserLogin"), false};

const Pref<QString> deviceId{QStringLiteral("_sys_cfg_meta2"), QString()};

QString builtInDefaultModelId()
{
    // The compiled default only; any stored defaultModelId is ignored.
    return defaultModelId.defaultValue();
}

QString currentModelId()
{
    // A chain of three: the stored modelId, else the stored defaultModelId, else its built-in
    // default; defaultModelId is read even when modelId is stored.
    return modelId.valueOr(defaultModelId.value());
}

} // namespace Prefs
