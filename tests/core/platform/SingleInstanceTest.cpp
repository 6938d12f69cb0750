#include "core/platform/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <utility>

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

// A listener of another user at `path`, as a squatter would start it. With `dropAfterBind`
// root binds in our own folder and becomes user 65534 before it listens (the peer's id is
// taken at listen); otherwise it runs as that user from the start. It prints "ready", then
// whatever each client sent.
class ForeignListener
{
public:
    ForeignListener(const QString &path, bool dropAfterBind)
    {
        const QString script = QStringLiteral(R"(
import os, socket, sys
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[1])
if sys.argv[2] == "drop":
    os.setgid(65534)
    os.setuid(65534)
s.listen(8)
print("ready", flush=True)
while True:
    c, _ = s.accept()
    print("got " + repr(c.recv(100)), flush=True)
    c.close()
)");
        QStringList args{QStringLiteral("-c"), script, path,
                         dropAfterBind ? QStringLiteral("drop") : QStringLiteral("-")};
        if (dropAfterBind) {
            m_process.start(QStringLiteral("/usr/bin/python3"), args);
        } else {
            m_process.start(QStringLiteral("setpriv"),
                            QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                        QStringLiteral("--clear-groups"), QStringLiteral("/usr/bin/python3")} +
                                args);
        }
    }
    ~ForeignListener()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    bool waitReady()
    {
        return QTest::qWaitFor([&] { return m_output.append(m_process.readAllStandardOutput()).contains("ready"); },
                               10000);
    }
    QByteArray output()
    {
        m_output.append(m_process.readAllStandardOutput());
        return m_output;
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

bool canActAsAnotherUser()
{
    return ::getuid() == 0 && QFileInfo::exists(QStringLiteral("/usr/bin/python3")) &&
           !QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty();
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

TEST_F(SingleInstanceTest, ASocketOfAnotherUserIsNeverObeyedNorTold)
{
    if (!canActAsAnotherUser())
        GTEST_SKIP() << "needs root, setpriv and python3 to play another user";
    // In a shared folder such as /tmp: another user listens first where we would.
    QTemporaryDir shared;
    ASSERT_TRUE(shared.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
    const QString squatted = QDir(shared.path()).filePath(QStringLiteral("velmora.sock"));
    ForeignListener squatter(squatted, false);
    ASSERT_TRUE(squatter.waitReady()) << squatter.output().toStdString();
    SingleInstance inShared(squatted);
    EXPECT_TRUE(inShared.claim());

    // In our own folder, a listener whose user is not ours (bound there before it changed user).
    ForeignListener impostor(socketPath(), true);
    ASSERT_TRUE(impostor.waitReady()) << impostor.output().toStdString();
    SingleInstance inOurs(socketPath());
    EXPECT_TRUE(inOurs.claim());
    QSignalSpy raised(&inOurs, &SingleInstance::activationRequested);
    // The stale foreign socket gave way to ours, which now answers our next start.
    SingleInstance next(socketPath());
    EXPECT_FALSE(next.claim());
    QTRY_COMPARE(raised.count(), 1);

    EXPECT_FALSE(squatter.output().contains("activate")) << squatter.output().toStdString();
    EXPECT_FALSE(impostor.output().contains("activate")) << impostor.output().toStdString();
}

TEST_F(SingleInstanceTest, AClientMayNotMakeTheAppHoldMoreThanOneShortLine)
{
    SingleInstance running(socketPath());
    ASSERT_TRUE(running.claim());
    QSignalSpy raised(&running, &SingleInstance::activationRequested);
    QLocalSocket client;
    client.connectToServer(socketPath());
    ASSERT_TRUE(client.waitForConnected(5000));
    const QByteArray chunk(64 * 1024, 'x');
    qint64 sent = 0;
    // Ends when the app has dropped the connection, long before 16 MB have gone.
    while (client.state() == QLocalSocket::ConnectedState && sent < 16 * 1024 * 1024) {
        sent += client.write(chunk);
        client.waitForBytesWritten(100);
        QCoreApplication::processEvents();
    }
    QTRY_COMPARE(client.state(), QLocalSocket::UnconnectedState);
    EXPECT_LT(sent, 16 * 1024 * 1024);
    EXPECT_EQ(raised.count(), 0);
}

TEST(SingleInstancePath, AFallbackRuntimeFolderOfAnotherUserGivesWayToAPrivateOne)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to make a folder another user owns";
    // No runtime folder set, and the shared temporary folder's fallback taken by another user:
    // the socket once went next to it under a name anybody could predict.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 01777), 0);
    const QString taken = QDir(dir.path()).filePath(QStringLiteral("runtime-root"));
    ASSERT_TRUE(QDir().mkpath(taken));
    ASSERT_EQ(::chown(QFile::encodeName(taken).constData(), 65534, 65534), 0);
    const QString cache = QDir(dir.path()).filePath(QStringLiteral("home-cache"));
    const QByteArray runtimeBefore = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray cacheBefore = qgetenv("XDG_CACHE_HOME");
    const QByteArray tmpBefore = qgetenv("TMPDIR");
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
    const QString path = SingleInstance::pathForProfile(QStringLiteral("/p/support"), QStringLiteral("/p/config"));
    for (const auto &[name, value] : {std::pair{"XDG_RUNTIME_DIR", runtimeBefore},
                                      std::pair{"XDG_CACHE_HOME", cacheBefore}, std::pair{"TMPDIR", tmpBefore}}) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }

    EXPECT_TRUE(path.startsWith(cache + QLatin1Char('/'))) << path.toStdString();
    struct stat info
    {
    };
    ASSERT_EQ(::lstat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, ::getuid());
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    SingleInstance instance(path);
    EXPECT_TRUE(instance.claim());
    EXPECT_TRUE(QFileInfo::exists(path));
}
