/*
 * Finds the PATH of the user's login shell once per process and merges it with the process's own.
 * On Unix, value() runs $SHELL (or /bin/sh when that is unset or not executable) with -l -c and a
 * printf that wraps $PATH in markers, cuts the text between the markers from standard output and
 * caches it in a file-scope optional. Later calls reuse the cache and only redo the merge with the
 * current PATH. Elsewhere the own PATH comes back unchanged.
 */
#include "core/platform/LoginShellPath.h"

#include <QCoro/QCoroProcess>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <optional>

namespace {
// Set even when empty (time-out or no markers), so a failing shell is asked only once until
// resetForTesting().
std::optional<QString> cachedLoginPath;
const QString kStartMarker = QStringLiteral("<<velmora-path>>");
const QString kEndMarker = QStringLiteral("<</velmora-path>>");

// Profile scripts may print anything: the value sits between markers.
QStringList loginShellArguments()
{
    // QString::arg fills %1 and %2 with the markers and leaves %s for printf. The shell expands
    // "$PATH" in double quotes, so folders with spaces stay one argument.
    return {QStringLiteral("-l"), QStringLiteral("-c"),
            QStringLiteral("printf '%1%s%2' \"$PATH\"").arg(kStartMarker, kEndMarker)};
}

QString pathFromShellOutput(const QByteArray &bytes)
{
    const QString output = QString::fromLocal8Bit(bytes);
    const qsizetype start = output.indexOf(kStartMarker);
    // Only the first of each marker counts. A missing end marker, or one before the start marker,
    // yields an empty PATH.
    const qsizetype end = output.indexOf(kEndMarker);
    if (start < 0 || end <= start)
        return {};
    return output.mid(start + kStartMarker.size(), end - start - kStartMarker.size());
}
} // namespace

QString LoginShellPath::merge(const QString &first, const QString &second)
{
    QStringList result;
    // Empty parts are skipped, and repeats are compared as exact strings. For example,
    // merge("/a:/b", "/b:/c") gives "/a:/b:/c", but "/b" and "/b/" would both stay.
    for (const QString &part : first.split(QDir::listSeparator(), Qt::SkipEmptyParts) +
                                   second.split(QDir::listSeparator(), Qt::SkipEmptyParts)) {
        if (!result.contains(part))
            result << part;
    }
    return result.join(QDir::listSeparator());
}

void LoginShellPath::resetForTesting()
{
    cachedLoginPath.reset();
}

QCoro::Task<QString> LoginShellPath::value()
{
    const QString own = qEnvironmentVariable("PATH");
#ifdef Q_OS_UNIX
    if (!cachedLoginPath) {
        QString shell = qEnvironmentVariable("SHELL");
        if (shell.isEmpty() || !QFileInfo(shell).isExecutable())
            shell = QStringLiteral("/bin/sh");
        QProcess process;
        process.setProcessChannelMode(QProcess::SeparateChannels);
        // A profile script that reads input gets end-of-file at once instead of waiting on a
        // terminal.
        process.setStandardInputFile(QProcess::nullDevice());
        auto coProcess = qCoro(process);
        co_await coProcess.start(shell, loginShellArguments());
        QString found;
        if (co_await coProcess.waitForFinished(std::chrono::seconds(3))) {
            found = pathFromShellOutput(process.readAllStandardOutput());
        } else {
            // After the three-second bound, the shell is killed and given one more second to exit
            // before the QProcess goes out of scope.
            process.kill();
            co_await coProcess.waitForFinished(std::chrono::seconds(1));
        }
        cachedLoginPath = found;
    }
    // The login shell's folders come first, so they win a lookup over the shorter inherited PATH.
    co_return merge(*cachedLoginPath, own);
#else
    co_return own;
#endif
}
