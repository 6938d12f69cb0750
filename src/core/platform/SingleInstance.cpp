#include "core/platform/SingleInstance.h"

#include "core/platform/Logging.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>

#include <optional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kActivate[] = "activate\n";
constexpr int kHandOverWaitMs = 2000;

// The user id of the process at the other end of a connected local socket.
std::optional<uid_t> peerUid(qintptr descriptor)
{
#if defined(SO_PEERCRED)
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0)
        return credentials.uid;
#else
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(int(descriptor), &uid, &gid) == 0)
        return uid;
#endif
    return std::nullopt;
}

bool isOurs(const QLocalSocket &socket)
{
    const std::optional<uid_t> uid = peerUid(socket.socketDescriptor());
    return uid && *uid == ::getuid();
}

// Makes `dir` if needed and tells whether it is private: a real folder (not a link) owned
// by this user that nobody else may enter. Only there can no one else put a socket first.
bool makePrivateFolder(const QString &dir)
{
    if (dir.isEmpty())
        return false;
    QDir().mkpath(dir);
    const QByteArray path = QFile::encodeName(dir);
    struct stat info
    {
    };
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return false;
    if ((info.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0)
        return false;
    return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & 077) == 0;
}

} // namespace

SingleInstance::SingleInstance(QString serverPath, QObject *parent)
    : QObject(parent)
    , m_serverPath(std::move(serverPath))
{
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
}

QString SingleInstance::pathForProfile(const QString &supportDir, const QString &configDir)
{
    // The runtime folder when it is ours alone; otherwise (unset, or a fallback somebody else
    // owns) a private folder of our own in the cache folder, never a shared one such as /tmp.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!makePrivateFolder(folder)) {
        const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        folder = cache.isEmpty() ? QString() : QDir(cache).filePath(QStringLiteral("velmora-run"));
        makePrivateFolder(folder);
    }
    const QByteArray profile = QCryptographicHash::hash(
        (QDir::cleanPath(supportDir) + QLatin1Char('\n') + QDir::cleanPath(configDir)).toUtf8(),
        QCryptographicHash::Sha256);
    return QDir(folder).filePath(
        QStringLiteral("velmora-%1-%2.sock").arg(::getuid()).arg(QString::fromLatin1(profile.toHex().left(12))));
}

bool SingleInstance::claim()
{
    // A socket in a folder others may write to can be anybody's: neither hand over to it
    // nor listen there. Better a second window than none, or than a start that ends silently.
    if (!makePrivateFolder(QFileInfo(m_serverPath).absolutePath())) {
        Logging::line(lcApp, QStringLiteral("Single instance: the folder of ") + m_serverPath +
                                 QStringLiteral(" is not private; running without it"));
        return true;
    }
    if (handOver())
        return false;
    if (listen())
        return true;
    // Another start won the race between our two attempts: it runs now.
    if (handOver())
        return false;
    // A socket nobody of ours answers on is what a crashed run leaves behind.
    QLocalServer::removeServer(m_serverPath);
    if (listen())
        return true;
    Logging::line(lcApp, QStringLiteral("Single instance: cannot listen on ") + m_serverPath + QStringLiteral(": ") +
                             m_server.errorString());
    return true;
}

bool SingleInstance::handOver()
{
    QLocalSocket socket;
    socket.connectToServer(m_serverPath);
    if (!socket.waitForConnected(kHandOverWaitMs))
        return false;
    // Only our own running app is told anything, and only it may make this start end.
    if (!isOurs(socket)) {
        Logging::line(lcApp, QStringLiteral("Single instance: ") + m_serverPath +
                                 QStringLiteral(" is held by another user; not handing over"));
        socket.abort();
        return false;
    }
    socket.write(kActivate, sizeof kActivate - 1);
    socket.flush();
    const bool sent = socket.bytesToWrite() == 0 || socket.waitForBytesWritten(kHandOverWaitMs);
    socket.disconnectFromServer();
    return sent;
}

bool SingleInstance::listen()
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(m_serverPath))
        return false;
    // Only the user may connect: read and write for the owner, nothing else.
    QFile::setPermissions(m_serverPath, QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!isOurs(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // What a client may make us hold: one short line, then the connection ends.
        socket->setReadBufferSize(SingleInstance::kMaxRequestBytes);
        auto readRequest = [this, socket] {
            if (socket->canReadLine()) {
                if (socket->readLine(SingleInstance::kMaxRequestBytes) == QByteArray(kActivate))
                    emit activationRequested();
                socket->disconnectFromServer();
            } else if (socket->bytesAvailable() >= SingleInstance::kMaxRequestBytes) {
                socket->abort();
            }
        };
        connect(socket, &QLocalSocket::readyRead, this, readRequest);
        readRequest();
    }
}
