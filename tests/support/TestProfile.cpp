#include "TestProfile.h"

#include "utils/AppSetting.h"

#include <QDir>

TestProfile::TestProfile()
    : m_dir(std::make_unique<QTemporaryDir>())
{
    QDir(m_dir->path()).mkpath(QStringLiteral("support"));
    QDir(m_dir->path()).mkpath(QStringLiteral("config"));
    qputenv("VELMORA_SUPPORT_DIR", supportDir().toUtf8());
    qputenv("VELMORA_CONFIG_DIR", configDir().toUtf8());
    AppSetting::reloadForTesting();
}

TestProfile::~TestProfile() = default;

QString TestProfile::root() const { return m_dir->path(); }
QString TestProfile::supportDir() const { return m_dir->path() + QStringLiteral("/support"); }
QString TestProfile::configDir() const { return m_dir->path() + QStringLiteral("/config"); }

void TestProfile::resetPreferences()
{
    QFile::remove(configDir() + QStringLiteral("/preferences.json"));
    AppSetting::reloadForTesting();
}
