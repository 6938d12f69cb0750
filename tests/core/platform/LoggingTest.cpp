#include "core/platform/Logging.h"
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

// A short password and the forms a server echoes a secret in never reach a log line.
TEST(Logging, ShortSecretsAndTheirEscapedOrEncodedFormsAreMasked)
{
    Logging::registerSecret(QStringLiteral("pw5!x"));
    Logging::registerSecret(QStringLiteral("tok/en\"long&value"));
    LogCapture log;
    Logging::line(lcAuth, QStringLiteral("password pw5!x refused"));
    Logging::line(lcNet, QStringLiteral(R"(server said {"token": "tok\/en\"long&value"})"));
    Logging::line(lcNet, QStringLiteral("server said tok%2Fen%22long%26value"));
    Logging::line(lcNet, QStringLiteral("pw5!xy is another word"));
    const QStringList lines = log.lines();
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], QStringLiteral("password [redacted] refused"));
    EXPECT_EQ(lines[1], QStringLiteral(R"(server said {"token": "[redacted]"})"));
    EXPECT_EQ(lines[2], QStringLiteral("server said [redacted]"));
    EXPECT_EQ(lines[3], QStringLiteral("pw5!xy is another word"));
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

TEST(Logging, LongLinesAreCutAfterRedactionAndLoseTheirControlCharacters)
{
    const QString key = QStringLiteral("sk-live-cutting-0123456789");
    Logging::registerSecret(key);
    LogCapture log;
    // The key straddles the cut: redaction first, so no part of it survives.
    Logging::line(lcNet, QString(Logging::kMaxLineLength - 5, QLatin1Char('a')) + key +
                             QString(8 * 1024 * 1024, QLatin1Char('b')));
    Logging::line(lcNet, QStringLiteral("server said \x1b]0;pwned\x07 and \x1b[2J"));
    const QStringList lines = log.lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_LE(lines[0].size(), Logging::kMaxLineLength + 64);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("characters cut]")));
    EXPECT_FALSE(lines[0].contains(QStringLiteral("sk-l")));
    EXPECT_FALSE(lines[0].contains(QLatin1Char('b')));
    EXPECT_EQ(lines[1], QStringLiteral("server said ]0;pwned and [2J"));
}

TEST(Logging, TheFileIsRotatedBeforeItPassesItsLimit)
{
    TestProfile profile;
    const QString dir = profile.supportDir() + QStringLiteral("/bounded");
    Logging::setMaxFileSizeForTesting(3000);
    Logging::install(dir);
    const QString path = dir + QStringLiteral("/velmora.log");
    for (int i = 0; i < 60; ++i) {
        Logging::line(lcApp, QStringLiteral("line %1 ").arg(i) + QString(150, QLatin1Char('z')));
        ASSERT_LE(QFile(path).size(), 3000) << i;
    }
    EXPECT_GT(QFile(path + QStringLiteral(".1")).size(), 2500);
    EXPECT_LE(QFile(path + QStringLiteral(".1")).size(), 3000);
    EXPECT_LE(QFile(path + QStringLiteral(".2")).size(), 3000);
    Logging::setMaxFileSizeForTesting(0);
}

} // namespace
