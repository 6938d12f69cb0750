#include "LogCapture.h"
#include "TestProfile.h"

#include "core/platform/SecretStore.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

mode_t modeOf(const QString &path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

void restart()
{
    SecretStore::instance().resetForTesting();
    QCoro::waitFor(SecretStore::instance().load());
}

void writeRaw(const QString &path, const QByteArray &data, QFileDevice::Permissions permissions)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
    file.close();
    QFile::setPermissions(path, permissions);
}

} // namespace

TEST(SecretStore, FileFallbackKeepsSecretsAcrossRestartsReadableOnlyByTheUser)
{
    TestProfile profile;
    SecretStore &store = SecretStore::instance();
    QCoro::waitFor(store.load());
    EXPECT_EQ(store.backend(), SecretStore::Backend::File);
    store.setValue(QStringLiteral("a"), QStringLiteral("secret-one"));
    store.setValue(QStringLiteral("b"), QStringLiteral("secret-two"));
    EXPECT_TRUE(QCoro::waitFor(store.flush()));

    const QString path = SecretStore::filePath();
    EXPECT_TRUE(path.startsWith(profile.supportDir()));
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(QFileInfo(path).absolutePath()), 0700u);

    restart();
    EXPECT_EQ(store.value(QStringLiteral("a")), QStringLiteral("secret-one"));
    store.remove(QStringLiteral("a"));
    store.setValue(QStringLiteral("b"), QString()); // empty removes
    restart();
    EXPECT_FALSE(store.contains(QStringLiteral("a")));
    EXPECT_FALSE(store.contains(QStringLiteral("b")));
}

TEST(SecretStore, UntrustedFilesAreIgnoredReportedAndReplacedPrivately)
{
    struct Case
    {
        const char *name;
        QByteArray data;
        QFileDevice::Permissions permissions;
    };
    const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const Case cases[] = {
        {"damaged", "{\"a\": \"x\"", owner},
        {"not strings", "{\"a\": 5}", owner},
        {"world readable", "{\"a\": \"planted\"}", owner | QFileDevice::ReadOther | QFileDevice::ReadGroup},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestProfile profile;
        SecretStore &store = SecretStore::instance();
        store.setValue(QStringLiteral("init"), QStringLiteral("v")); // creates the folder
        const QString path = SecretStore::filePath();
        writeRaw(path, c.data, c.permissions);

        LogCapture log;
        restart();
        EXPECT_EQ(store.value(QStringLiteral("a")), QString());
        EXPECT_EQ(log.lines().filter(QStringLiteral("Secret store: ignoring")).size(), 1);

        store.setValue(QStringLiteral("a"), QStringLiteral("fresh"));
        EXPECT_EQ(modeOf(path), 0600u);
        restart();
        EXPECT_EQ(store.value(QStringLiteral("a")), QStringLiteral("fresh"));
    }
}

TEST(SecretStore, ValuesNeverReachTheLog)
{
    TestProfile profile;
    LogCapture log;
    SecretStore::instance().setValue(QStringLiteral("k"), QStringLiteral("sk-never-logged-123"));
    qInfo() << "leaking" << QStringLiteral("sk-never-logged-123");
    for (const QString &line : log.lines())
        EXPECT_FALSE(line.contains(QStringLiteral("sk-never-logged-123"))) << line.toStdString();
    EXPECT_FALSE(log.lines().isEmpty());
}
