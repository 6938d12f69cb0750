/*
 * Runs a tool server as a child process and exchanges newline-delimited JSON over its stdin and
 * stdout. open() starts the start() coroutine, which waits for the login-shell PATH, checks the
 * command, the program and the working folder, and then launches the process; opened() follows
 * QProcess::started. readOutput splits stdout into lines for deliver(), readErrors turns stderr
 * into logLine() signals, and finished() reports the exit through failed(). close() and the
 * destructor hand the process to stopProcess, which terminates it and frees it later.
 */
#include "core/tools/StdioTransport.h"

#include "core/platform/ChildProcessGroup.h"
#include "core/platform/LoginShellPath.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTimer>

namespace {
// Longest stderr line passed on, in bytes; longer text is cut to this length.
constexpr qsizetype kMaxStderrLine = 4096;
}

StdioTransport::StdioTransport(Launch launch, QObject *parent)
    : ToolTransport(parent)
    , m_launch(std::move(launch))
{
}

StdioTransport::~StdioTransport()
{
    stopProcess();
}

void StdioTransport::open()
{
    // The task is not awaited: open() returns before the process starts, and both success and
    // failure arrive later as signals.
    start();
}

QCoro::Task<void> StdioTransport::start()
{
    QPointer<StdioTransport> self(this);
    const QString path = co_await LoginShellPath::value();
    // The object may be destroyed or closed while PATH is looked up; the QPointer catches
    // destruction and m_closed a close.
    if (!self || m_closed)
        co_return;

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The login-shell PATH replaces the inherited one, and the launch entries go in after it, so a
    // PATH given in the launch wins.
    environment.insert(QStringLiteral("PATH"), path);
    for (auto it = m_launch.environment.cbegin(); it != m_launch.environment.cend(); ++it)
        environment.insert(it.key(), it.value());

    // Resolve the program ourselves, on the PATH the child will get, so a missing one is
    // named in plain words.
    QString program = m_launch.command;
    if (program.isEmpty()) {
        emit failed(QStringLiteral("could not start: no command is set"));
        co_return;
    }
    // A bare name is looked up on the child's PATH. Anything with a separator is a path, and a
    // relative one is taken from the working folder: "bin/server" with the folder "/srv" checks
    // "/srv/bin/server".
    if (!program.contains(u'/') && !program.contains(u'\\')) {
        const QString found =
            QStandardPaths::findExecutable(program, path.split(QDir::listSeparator(), Qt::SkipEmptyParts));
        if (found.isEmpty()) {
            emit failed(QStringLiteral("could not start: \"%1\" was not found on the PATH").arg(program));
            co_return;
        }
        program = found;
    } else {
        const QFileInfo info(QDir(m_launch.workingDirectory).absoluteFilePath(program));
        if (!info.exists()) {
            emit failed(QStringLiteral("could not start: \"%1\" does not exist").arg(program));
            co_return;
        }
        if (!info.isFile() || !info.isExecutable()) {
            emit failed(QStringLiteral("could not start: \"%1\" is not an executable program").arg(program));
            co_return;
        }
    }
    if (!m_launch.workingDirectory.isEmpty() && !QFileInfo(m_launch.workingDirectory).isDir()) {
        emit failed(
            QStringLiteral("could not start: the working folder \"%1\" does not exist").arg(m_launch.workingDirectory));
        co_return;
    }

    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(environment);
    if (!m_launch.workingDirectory.isEmpty())
        m_process->setWorkingDirectory(m_launch.workingDirectory);
    // Runs before start() so the later terminate and kill calls of ChildProcessGroup can reach the
    // child by its pid.
    ChildProcessGroup::isolate(*m_process);
    connect(m_process.get(), &QProcess::readyReadStandardOutput, this, &StdioTransport::readOutput);
    connect(m_process.get(), &QProcess::readyReadStandardError, this, &StdioTransport::readErrors);
    connect(m_process.get(), &QProcess::finished, this, &StdioTransport::finished);
    connect(m_process.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // Only a failure to start is reported here; a crash or an exit reaches finished().
        if (error == QProcess::FailedToStart && !m_closed)
            emit failed(QStringLiteral("could not start: %1").arg(m_process->errorString()));
    });
    connect(m_process.get(), &QProcess::started, this, [this] {
        m_started = true;
        emit opened();
    });
    // The program and its arguments are passed as a list, so no shell interprets them.
    m_process->start(program, m_launch.arguments);
}

void StdioTransport::send(const QJsonObject &message)
{
    // Before the process runs or after it stops, messages are dropped.
    if (!m_process || m_process->state() != QProcess::Running)
        return;
    QByteArray line = QJsonDocument(message).toJson(QJsonDocument::Compact);
    // Compact JSON escapes newlines inside strings, so each message is exactly one line.
    line += '\n';
    m_process->write(line);
}

void StdioTransport::readOutput()
{
    const QByteArray chunk = m_process->readAllStandardOutput();
    qsizetype start = 0;
    while (start < chunk.size()) {
        const qsizetype newline = chunk.indexOf('\n', start);
        const qsizetype end = newline < 0 ? chunk.size() : newline;
        // The cap counts the partial line across chunks: with 10 bytes pending and a 5-byte piece,
        // the check uses 15.
        if (m_pending.size() + (end - start) > kMaxMessageBytes) {
            // A message past the cap: the stream cannot be trusted to line up again.
            m_pending.clear();
            // squeeze gives back the memory the oversized line held.
            m_pending.squeeze();
            emit failed(tooLargeError());
            return;
        }
        m_pending.append(chunk.constData() + start, end - start);
        if (newline < 0)
            break;
        QByteArray line;
        line.swap(m_pending);
        // Lines ending in CRLF are accepted as well.
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.trimmed().isEmpty())
            deliver(line);
        // deliver() may close the transport or drop the process, so no further line is handled
        // after that.
        if (m_closed || !m_process)
            return;
        start = newline + 1;
    }
}

void StdioTransport::readErrors()
{
    m_stderrPending += m_process->readAllStandardError();
    qsizetype newline;
    while ((newline = m_stderrPending.indexOf('\n')) >= 0) {
        // A line longer than the cap keeps its first kMaxStderrLine bytes, and the rest up to the
        // newline is discarded.
        const QByteArray line = m_stderrPending.left(std::min(newline, kMaxStderrLine));
        m_stderrPending.remove(0, newline + 1);
        emit logLine(QString::fromUtf8(line).trimmed());
    }
    // Text with no newline that passes the cap is logged in part and dropped, so stderr without
    // line breaks cannot grow the buffer: of 5000 such bytes, the first 4096 are logged and the
    // other 904 are lost.
    if (m_stderrPending.size() > kMaxStderrLine) {
        emit logLine(QString::fromUtf8(m_stderrPending.left(kMaxStderrLine)));
        m_stderrPending.clear();
    }
}

void StdioTransport::finished(int exitCode, QProcess::ExitStatus status)
{
    if (m_closed)
        return;
    // Takes the last stderr and flushes any unterminated final line before the exit is reported.
    readErrors();
    if (!m_stderrPending.isEmpty()) {
        emit logLine(QString::fromUtf8(m_stderrPending).trimmed());
        m_stderrPending.clear();
    }
    if (status == QProcess::CrashExit)
        emit failed(QStringLiteral("the server stopped unexpectedly (%1)").arg(m_process->errorString()));
    else
        emit failed(QStringLiteral("the server exited with code %1").arg(exitCode));
}

void StdioTransport::close()
{
    m_closed = true;
    stopProcess();
}

void StdioTransport::stopProcess()
{
    if (!m_process)
        return;
    // m_process gives up ownership here, so the QProcess outlives this transport while the child
    // may still be running.
    QProcess *process = m_process.release();
    process->disconnect(this);
    // A process that has already exited needs no signals and is only freed.
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    const qint64 pid = process->processId();
    // Closing stdin gives the server end-of-input as well as the terminate request.
    process->closeWriteChannel();
    ChildProcessGroup::terminate(pid);
    // The process object lives on until the group has gone, so no zombie is left behind.
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    // After kTerminateGraceMs the group and the process are killed. The timer's context is the
    // process, so the timer does nothing when a timely exit has already deleted it.
    QTimer::singleShot(kTerminateGraceMs, process, [process, pid] {
        ChildProcessGroup::kill(pid);
        process->kill();
    });
}
