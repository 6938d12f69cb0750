/*
 * Launches Xvfb with -displayfd 1, so the server writes the display number it chose to standard
 * output, and reads that line to form the display name. It then checks that the server is usable
 * by running xdpyinfo against it. start tries this up to three times and kills the process after
 * each failure; the destructor terminates the server.
 */
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

// A private X server for a test that runs the real program: Xvfb on a display it picks
// itself (-displayfd), counted as started once a client has spoken to it.
class XvfbDisplay
{
public:
    bool start(const QString &screen = QStringLiteral("1600x1000x24"))
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (startOnce(screen) && answers())
                return true;
            m_process.kill();
            m_process.waitForFinished(3000);
        }
        return false;
    }
    ~XvfbDisplay()
    {
        m_process.terminate();
        m_process.waitForFinished(3000);
    }
    QString display() const { return m_display; }

private:
    bool answers() const
    {
        // Polls up to 20 times with 250 ms pauses and stops early if Xvfb has exited, since a dead
        // server can never answer.
        for (int i = 0; i < 20 && m_process.state() == QProcess::Running; ++i) {
            QProcess probe;
            probe.setStandardOutputFile(QProcess::nullDevice());
            probe.setStandardErrorFile(QProcess::nullDevice());
            probe.start(QStringLiteral("xdpyinfo"), {QStringLiteral("-display"), m_display});
            if (probe.waitForFinished(5000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
                return true;
            QTest::qWait(250);
        }
        return false;
    }
    bool startOnce(const QString &screen)
    {
        m_process.setProgram(QStringLiteral("Xvfb"));
        m_process.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                QStringLiteral("0"), screen, QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return false;
        if (!QTest::qWaitFor([&] { return m_process.canReadLine(); }, 10000))
            return false;
        // The line holds only the number, e.g. "99\n", which becomes ":99".
        m_display = QStringLiteral(":") + QString::fromLatin1(m_process.readLine()).trimmed();
        return true;
    }

    QProcess m_process;
    QString m_display;
};
