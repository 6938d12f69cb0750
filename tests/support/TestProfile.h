#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

// Points the support and configuration directories of this process at a fresh temporary
// folder, so tests never read or write the user's real files. The previous folders
// come back when it ends, so profiles nest.
class TestProfile
{
public:
    TestProfile();
    ~TestProfile();

    QString root() const;
    QString supportDir() const;
    QString configDir() const;

    // Drops every preference held in memory and on disk.
    void resetPreferences();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_previousSupportDir;
    QByteArray m_previousConfigDir;
};
