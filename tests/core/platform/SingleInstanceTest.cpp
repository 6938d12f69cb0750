#include "core/platform/SingleInstance.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

class SingleInstanceTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString socketPath() const { return m_dir.filePath(QStringLiteral("velmora-test.sock")); }

    QTemporaryDir m_dir;
};

// A socket file nobody listens on, as a crashed run leaves it.
bool leaveStaleSocket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = path.toLocal8Bit();
    qstrncpy(address.sun_path, bytes.constData(), sizeof address.sun_path);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

} // namespace

TEST_F(SingleInstanceTest, ASecondStartHandsOverToTheRunningOne)
{
    SingleInstance first(socketPath());
    ASSERT_TRUE(first.claim());
    QSignalSpy raised(&first, &SingleInstance::activationRequested);

    // Only the user may connect to the running app.
    struct stat info
    {
    };
    ASSERT_EQ(::stat(socketPath().toLocal8Bit().constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    SingleInstance second(socketPath());
    EXPECT_FALSE(second.claim());
    QTRY_COMPARE(raised.count(), 1);

    // Each later start asks again; the running one keeps its socket.
    SingleInstance third(socketPath());
    EXPECT_FALSE(third.claim());
    QTRY_COMPARE(raised.count(), 2);
}

TEST_F(SingleInstanceTest, ASocketLeftByACrashIsReplaced)
{
    ASSERT_TRUE(leaveStaleSocket(socketPath()));
    SingleInstance restarted(socketPath());
    EXPECT_TRUE(restarted.claim());

    QSignalSpy raised(&restarted, &SingleInstance::activationRequested);
    SingleInstance later(socketPath());
    EXPECT_FALSE(later.claim());
    QTRY_COMPARE(raised.count(), 1);
}

TEST_F(SingleInstanceTest, TheAppRunsAgainAfterTheFirstQuits)
{
    {
        SingleInstance first(socketPath());
        ASSERT_TRUE(first.claim());
    }
    SingleInstance next(socketPath());
    EXPECT_TRUE(next.claim());
}

TEST(SingleInstancePath, OnePerUserAndProfileInTheRuntimeFolder)
{
    const QString a = SingleInstance::pathForProfile(QStringLiteral("/p1/support"), QStringLiteral("/p1/config"));
    EXPECT_EQ(a, SingleInstance::pathForProfile(QStringLiteral("/p1/support/"), QStringLiteral("/p1/config")));
    EXPECT_NE(a, SingleInstance::pathForProfile(QStringLiteral("/p2/support"), QStringLiteral("/p1/config")));
    EXPECT_NE(a, SingleInstance::pathForProfile(QStringLiteral("/p1/support"), QStringLiteral("/p2/config")));
    EXPECT_TRUE(a.contains(QStringLiteral("velmora-%1-").arg(::getuid()))) << a.toStdString();
    // Unix socket paths are short.
    EXPECT_LT(a.toLocal8Bit().size(), 100);
}
