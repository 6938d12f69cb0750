#pragma once

#include <QString>

#include <type_traits>

// One preference bound once: its key, its type and its default. Reads never fail (a
// missing or unreadable value gives the default); writes say whether the file was written.
// T is QString, bool or qint64, the types the preference file keeps.
template <typename T> class Pref
{
public:
    using DefaultFn = T (*)();

    Pref(QString key, T defaultValue)
        : m_key(std::move(key))
        , m_default(std::move(defaultValue))
    {
    }
    // For defaults known only at run time (build settings, the bundled configuration): a
    // function or a lambda without captures.
    template <typename F>
    requires std::is_invocable_r_v<T, F> && std::is_convertible_v<F, DefaultFn> Pref(QString key, F defaultFn)
        : m_key(std::move(key))
        , m_defaultFn(defaultFn)
    {
    }

    const QString &key() const { return m_key; }
    T defaultValue() const { return m_defaultFn ? m_defaultFn() : m_default; }

    T value() const;
    // The stored value, or `fallback` when there is none (for chains of preferences).
    T valueOr(const T &fallback) const;
    bool set(const T &value) const;
    bool exists() const;
    // Drops the stored value, so reads give the default again.
    bool remove() const;

private:
    QString m_key;
    T m_default{};
    DefaultFn m_defaultFn = nullptr;
};

extern template class Pref<QString>;
extern template class Pref<bool>;
extern template class Pref<qint64>;

// Preferences whose key ends in a name known only at run time: one per notebook, one per
// model. They share a type and a default.
template <typename T> class PrefFamily
{
public:
    PrefFamily(QString prefix, T defaultValue)
        : m_prefix(std::move(prefix))
        , m_default(std::move(defaultValue))
    {
    }

    Pref<T> operator()(const QString &name) const { return Pref<T>(m_prefix + name, m_default); }

private:
    QString m_prefix;
    T m_default;
};

// Every preference of the program. The keys are those of the stored file (and of the
// remote configuration, which may set any of them); never rename one.
namespace Prefs {

// Appearance and window
extern const Pref<QString> appLanguage; // empty: the system's language
extern const Pref<bool> darkMode;
extern const Pref<QString> themeScheme;
extern const Pref<bool> startMaxWindow;
// A screen reader hears a finished reply in full (true) or only "Reply complete".
extern const Pref<bool> announceFullReply;

// Workspace
extern const Pref<qint64> notesOrderBy;
extern const Pref<QString> lastNotebookId;
extern const PrefFamily<QString> lastNoteId; // one per notebook id
// A regenerate keeps the earlier reply as a version (else it replaces it).
extern const Pref<bool> regenerateKeepsVersions;

// Models
extern const Pref<QString> modelId;
extern const Pref<QString> defaultModelId;
extern const Pref<QString> selectedModelId;
extern const PrefFamily<bool> modelEnabled; // the key is the model's id
extern const Pref<QString> systemPrompt;
extern const Pref<bool> keepThinkingOpen; // a reply's thinking stays unfolded once the answer starts
extern const Pref<QString> customModels;  // enciphered JSON list
extern const Pref<QString> defaultModels; // enciphered JSON list from the remote model list
extern const Pref<qint64> currentModelsVersion;
extern const Pref<qint64> modelsVersion;
extern const Pref<QString> initDisabledModels; // ';'-separated model ids

// Remote configuration, relay and providers
extern const Pref<QString> configUrl;
extern const Pref<QString> configBackupUrl;
extern const Pref<QString> modelsUrl;
extern const Pref<QString> modelsBackupUrl;
extern const Pref<QString> proxyUrls; // ';'-separated relay base URLs
extern const Pref<qint64> proxyUrlIndex;
extern const Pref<QString> cloudflareAccountId;

// Account
extern const Pref<QString> authApiBaseUrl;
extern const Pref<QString> emailVerifyUrl;
extern const Pref<QString> lastLoginEmail;
extern const Pref<bool> userLoggedIn;

// Device
extern const Pref<QString> deviceId; // enciphered

// The model a new chat uses: the chosen one, else the configuration's default, else the
// built-in default.
QString currentModelId();
QString builtInDefaultModelId();

} // namespace Prefs
