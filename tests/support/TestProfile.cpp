/*
 * Points the support and configuration directories at subfolders of a temporary directory through
 * environment variables, then reloads settings and resets the secret store. On destruction it puts
 * back the earlier variable values and reloads again.
 */
#include "TestProfile.h"

#include "core/platform/SecretStore.h"
#include "core/settings/AppSetting.h"

#include <QDir>

TestProfile::TestProfile()
    : m_dir(std::make_unique<QTemporaryDir>())
    , m_previousSupportDir(qgetenv("VELMORA_SUPPORT_DIR"))
    , m_previousConfigDir(qgetenv("VELMORA_CONFIG_DIR"))
{
    QDir(m_dir->path()).mkpath(QStringLiteral("support"));
    QDir(m_dir->path()).mkpath(QStringLiteral("config"));
    qputenv("VELMORA_SUPPORT_DIR", supportDir().toUtf8());
    qputenv("VELMORA_CONFIG_DIR", configDir().toUtf8());
    // Settings are reloaded after the variables change so that they are read from the new folders.
    AppSetting::reloadForTesting();
    // Tests never touch the user's keychain; each profile has its own secrets file.
    SecretStore::setFileOnly(true);
    SecretStore::instance().resetForTesting();
}

TestProfile::~TestProfile()
{
    qputenv("VELMORA_SUPPORT_DIR", m_previousSupportDir);
    qputenv("VELMORA_CONFIG_DIR", m_previousConfigDir);
    AppSetting::reloadForTesting();
    SecretStore::instance().resetForTesting();
}

QString TestProfile::root() const
{
    return m_dir->path();
}
QString TestProfile::supportDir() const
{
    return m_dir->path() + QStringLiteral("/support");
}
QString TestProfile::configDir() const
{
    return m_dir->path() + QStringLiteral("/config");
}

void TestProfile::resetPreferences()
{
    // Deleting the file alone would leave the in-memory values in place; the reload drops them
    // too.
    QFile::remove(configDir() + QStringLiteral("/preferences.json"));
    AppSetting::reloadForTesting();
}
