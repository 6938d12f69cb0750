/*
 * Reads at most maxBytes + 1 bytes from a path, but only when the path names a regular file. On
 * Unix, the path is opened non-blocking, its type is checked with fstat on that same descriptor,
 * and the descriptor is then handed to QFile, which closes it. Elsewhere, QFileInfo checks the
 * type before the file is opened. A failure returns nullopt with the reason in *why.
 */
#include "core/platform/RegularFile.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

std::optional<QByteArray> RegularFile::read(const QString &path, qint64 maxBytes, QString *why)
{
#ifdef Q_OS_UNIX
    // Opening a FIFO without O_NONBLOCK waits for a writer that may never come.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = qt_error_string(errno);
        return std::nullopt;
    }
    struct stat info
    {
    };
    // fstat checks the file that was actually opened, after open resolved any link. A FIFO, device
    // or folder is refused here.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        *why = QStringLiteral("not a regular file");
        return std::nullopt;
    }
    QFile file;
    // After a successful open, AutoCloseHandle makes the QFile close fd; after a failure it is
    // closed by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *why = file.errorString();
        return std::nullopt;
    }
#else
    if (!QFileInfo(path).isFile()) {
        *why = QStringLiteral("not a regular file");
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = file.errorString();
        return std::nullopt;
    }
#endif
    // With maxBytes 100, a 150-byte file yields 101 bytes, which tells the caller the file is too
    // large.
    QByteArray bytes = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        *why = file.errorString();
        return std::nullopt;
    }
    return bytes;
}
