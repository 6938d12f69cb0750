/*
 * Runs a proxy binary as a child process for tests. start picks a loopback port, writes
 * tinyproxy's config file or builds microsocks' arguments, launches it and polls until a direct
 * TCP connection succeeds. It retries on a new port if that fails. url and log are meant for use
 * after a successful start, and the destructor stops the process.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QNetworkProxy>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

// A real proxy server from the system's packages on a loopback port, for the length of a
// test: tinyproxy (HTTP) or microsocks (SOCKS5), optionally asking for a user and password.
// Its own log (standard output) shows each request it carried.
class LocalProxy
{
public:
    enum class Kind
    {
        Http,
        Socks5,
    };

    ~LocalProxy()
    {
        // Asks the process to end, and kills it if it has not stopped within three seconds.
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

    // Starts the server and waits until it takes connections.
    bool start(Kind kind, const QString &user = QString(), const QString &password = QString())
    {
        // Set before startOnce and url, which both branch on it.
        m_kind = kind;
        // The port from freePort is released once its probe closes, so another process can take it
        // before the proxy binds. Up to five fresh ports are tried.
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_port = freePort();
            if (m_port && startOnce(user, password))
                return true;
            // The same QProcess is reused, so a failed attempt's process is killed before the next
            // one starts.
            m_process.kill();
            m_process.waitForFinished(3000);
        }
        return false;
    }

    quint16 port() const { return m_port; }
    QString url(const QString &credentials = QString()) const
    {
        return (m_kind == Kind::Http ? QStringLiteral("http://") : QStringLiteral("socks5://")) +
               (credentials.isEmpty() ? QString() : credentials + QLatin1Char('@')) + QStringLiteral("127.0.0.1:") +
               QString::number(m_port);
    }
    QByteArray log()
    {
        // readAll consumes what it returns, so output is kept in m_log and each call returns
        // everything seen so far.
        m_log += m_process.readAll();
        return m_log;
    }

    // A loopback port nothing listens on (for a proxy that is not there).
    static quint16 freePort()
    {
        QTcpServer probe;
        // No proxy for the probe itself, so an environment proxy setting cannot affect the check.
        // 0 means listening failed.
        probe.setProxy(QNetworkProxy::NoProxy);
        return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
    }

private:
    bool startOnce(const QString &user, const QString &password)
    {
        // Standard error is merged in, so the log holds both output streams.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        if (m_kind == Kind::Http) {
            QFile conf(m_dir.filePath(QStringLiteral("tinyproxy.conf")));
            if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return false;
            // Only loopback clients are allowed. BasicAuth is added only when a user is given.
            QByteArray text = "Port " + QByteArray::number(m_port) +
                              "\nListen 127.0.0.1\nTimeout 30\nLogLevel Info\nMaxClients 20\nAllow 127.0.0.1\n";
            if (!user.isEmpty())
                text += "BasicAuth " + user.toUtf8() + ' ' + password.toUtf8() + '\n';
            conf.write(text);
            conf.close();
            m_process.start(QStandardPaths::findExecutable(QStringLiteral("tinyproxy")),
                            {QStringLiteral("-d"), QStringLiteral("-c"), conf.fileName()});
        } else {
            // microsocks runs under stdbuf with line-buffered output.
            QStringList args{QStringLiteral("-oL"), QStandardPaths::findExecutable(QStringLiteral("microsocks")),
                             QStringLiteral("-i"),  QStringLiteral("127.0.0.1"),
                             QStringLiteral("-p"),  QString::number(m_port)};
            if (!user.isEmpty())
                args << QStringLiteral("-u") << user << QStringLiteral("-P") << password;
            // Line-buffered, so its log is readable while it runs.
            m_process.start(QStandardPaths::findExecutable(QStringLiteral("stdbuf")), args);
        }
        if (!m_process.waitForStarted(5000))
            return false;
        // Polls for up to ten seconds. A process that has exited ends the wait at once, and the
        // state check after it then fails, so a crashing proxy does not cost the full timeout.
        return QTest::qWaitFor(
                   [&] {
                       if (m_process.state() != QProcess::Running)
                           return true;
                       QTcpSocket socket;
                       socket.setProxy(QNetworkProxy::NoProxy);
                       socket.connectToHost(QHostAddress::LocalHost, m_port);
                       // Each probe waits at most 200 ms for the connection.
                       return socket.waitForConnected(200);
                   },
                   10000) &&
               m_process.state() == QProcess::Running;
    }

    Kind m_kind = Kind::Http;
    quint16 m_port = 0;
    // Holds tinyproxy.conf for as long as this object lives.
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_log;
};
