#include "utils/Logging.h"
#include "LogCapture.h"
#include "TestProfile.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(Logging, LinesAreWrittenExactlyAndSecretsNeverReachAnyOutput)
{
    TestProfile profile;
    const QString dir = profile.supportDir() + QStringLiteral("/logs");
    Logging::install(dir);
    const QString key = QStringLiteral("sk-live-0123456789abcdef");
    Logging::registerSecret(key);
    LogCapture log;

    Logging::line(lcSettings, QStringLiteral("Invalid type for bool config: double"));
    Logging::line(lcNet, QStringLiteral("request failed with key ") + key);
    Logging::line(lcNet, QStringLiteral("Authorization: Bearer eyJhbGciOi.payload.sig"));
    Logging::line(lcNet, QStringLiteral("{\"x-api-key\": \"abc-secret-value\", \"model\": \"m\"}"));
    qCWarning(lcChat) << "warning with" << key;

    const QStringList lines = log.lines();
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], "Invalid type for bool config: double");
    for (const QString &line : lines) {
        EXPECT_FALSE(line.contains(key)) << line.toStdString();
        EXPECT_FALSE(line.contains("eyJhbGciOi")) << line.toStdString();
        EXPECT_FALSE(line.contains("abc-secret-value")) << line.toStdString();
    }
    EXPECT_TRUE(lines[3].contains("\"model\": \"m\""));

    const QByteArray file = readAll(dir + QStringLiteral("/velmora.log"));
    EXPECT_TRUE(file.contains("Invalid type for bool config: double"));
    EXPECT_FALSE(file.contains(key.toUtf8()));
    EXPECT_FALSE(file.contains("eyJhbGciOi"));
}

TEST(Logging, FileRotatesWhenItGrowsTooLarge)
{
    TestProfile profile;
    const QString dir = profile.supportDir() + QStringLiteral("/rotating");
    QDir().mkpath(dir);
    {
        QFile big(dir + QStringLiteral("/velmora.log"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        big.write(QByteArray(Logging::kMaxLogFileSize + 10, 'x'));
    }
    Logging::install(dir);
    Logging::line(lcApp, QStringLiteral("after rotation"));
    EXPECT_GT(QFile(dir + QStringLiteral("/velmora.log.1")).size(), Logging::kMaxLogFileSize);
    const QByteArray current = readAll(dir + QStringLiteral("/velmora.log"));
    EXPECT_TRUE(current.contains("after rotation"));
    EXPECT_LT(current.size(), 1000);
}

#ifdef Q_OS_UNIX
TEST(Logging, TheLogAndItsFolderAreReadableByTheOwnerOnly)
{
    TestProfile profile;
    const QString dir = profile.supportDir() + QStringLiteral("/private/logs");
    Logging::install(dir);
    Logging::line(lcApp, QStringLiteral("a line"));
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const QFileDevice::Permissions userBits = QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    EXPECT_EQ(QFile::permissions(dir + QStringLiteral("/velmora.log")) & ~userBits, ownerOnly);
    for (const QString &folder : {profile.supportDir() + QStringLiteral("/private"), dir})
        EXPECT_EQ(QFile::permissions(folder) & ~userBits, ownerOnly | QFileDevice::ExeOwner) << folder.toStdString();
}
#endif

} // namespace
