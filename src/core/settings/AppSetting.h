#pragma once

#include "core/settings/PreferenceStore.h"

#include <QString>

// Typed front of the per-user preference store. The remote configuration stores every
// value as text, so the typed reads convert text; reads never fail towards the caller.
class AppSetting
{
public:
    static QString getUserStringConfig(const QString &key, const QString &defaultValue);
    static bool getUserBoolConfig(const QString &key, bool defaultValue);
    static qint64 getUserIntConfig(const QString &key, qint64 defaultValue);

    static bool setUserStringConfig(const QString &key, const QString &value);
    static bool setUserBoolConfig(const QString &key, bool value);
    static bool setUserIntConfig(const QString &key, qint64 value);

    static bool isConfigExist(const QString &key);
    static bool removeConfig(const QString &key);

    // The shared store of the process, created on first use.
    static PreferenceStore &_getPrefs();

    // Groups many writes into one write of the file.
    class Batch
    {
    public:
        Batch();
        ~Batch();
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;
    };

    // Re-reads the store from the current configuration folder (tests switch profiles).
    static void reloadForTesting();

    // Helpers shared with other readers of typed values.
    static QString typeName(const PreferenceStore::Json &value);
    static QString textForm(const PreferenceStore::Json &value);
    static std::optional<qint64> parseInt(const QString &text);
};
