#include "core/platform/SingleInstance.h"

#include "core/platform/Logging.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>

#include <unistd.h>

namespace {

constexpr char kActivate[] = "activate\n";
constexpr int kHandOverWaitMs = 2000;

} // namespace

SingleInstance::SingleInstance(QString serverPath, QObject *parent)
    : QObject(parent)
    , m_serverPath(std::move(serverPath))
{
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
}

QString SingleInstance::pathForProfile(const QString &supportDir, const QString &configDir)
{
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        runtime = QDir::tempPath();
    const QByteArray profile = QCryptographicHash::hash(
        (QDir::cleanPath(supportDir) + QLatin1Char('\n') + QDir::cleanPath(configDir)).toUtf8(),
        QCryptographicHash::Sha256);
    return QDir(runtime).filePath(
        QStringLiteral("velmora-%1-%2.sock").arg(::getuid()).arg(QString::fromLatin1(profile.toHex().left(12))));
}

bool SingleInstance::claim()
{
    if (handOver())
        return false;
    if (listen())
        return true;
    // Another start won the race between our two attempts: it runs now.
    if (handOver())
        return false;
    // A socket nobody answers on is what a crashed run leaves behind.
    QLocalServer::removeServer(m_serverPath);
    if (listen())
        return true;
    Logging::line(lcApp, QStringLiteral("Single instance: cannot listen on ") + m_serverPath + QStringLiteral(": ") +
                             m_server.errorString());
    // Better a second window than none.
    return true;
}

bool SingleInstance::handOver()
{
    QLocalSocket socket;
    socket.connectToServer(m_serverPath);
    if (!socket.waitForConnected(kHandOverWaitMs))
        return false;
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
        auto readRequest = [this, socket] {
            while (socket->canReadLine()) {
                if (socket->readLine() == QByteArray(kActivate))
                    emit activationRequested();
            }
        };
        connect(socket, &QLocalSocket::readyRead, this, readRequest);
        readRequest();
    }
}
