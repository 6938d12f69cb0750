/*
 * Writes a file below a root folder without following any symbolic link below that root. On Unix,
 * write() walks the path one folder at a time with openat and O_NOFOLLOW, holding only the current
 * folder's descriptor in a Descriptor, and makes missing folders with mkdirat. It then creates a
 * hidden temporary name exclusively in the last folder, writes and fsyncs it, and renames it over
 * the final name within that same folder. Elsewhere it uses QDir::mkpath and QSaveFile and ignores
 * the mode. Errors come back as text; an empty string means written.
 */
#include "core/platform/NoFollowWriter.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStringList>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
// Closes a descriptor when it goes out of scope.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd)
    {
    }
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    // Closes the held descriptor before taking the new one, so dir.reset(next) in write() releases
    // the parent once the child is open.
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

QString lastError()
{
    // ELOOP comes from a link refused by O_NOFOLLOW, and ENOTDIR from something other than a
    // folder met where a folder is opened; both get one message.
    if (errno == ELOOP || errno == ENOTDIR)
        return QStringLiteral("a link or a file is in the way; links are not followed");
    return qt_error_string(errno);
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // write() may write only part of the buffer, so the loop resumes at the offset. EINTR
        // retries, while an error or a zero count fails. fsync puts the data on disk before the
        // rename makes it visible.
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return ::fsync(fd) == 0;
}
#endif

} // namespace

NoFollowWriter::NoFollowWriter(QString root)
    : m_root(std::move(root))
{
}

QString NoFollowWriter::write(const QString &relativePath, const QByteArray &bytes, int mode) const
{
    const QStringList parts = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Empty parts are dropped, so "/a//b" becomes ["a", "b"]. Any "." or ".." part, as in
    // "a/../b", is refused so the path cannot leave the root.
    if (parts.isEmpty() || parts.contains(QStringLiteral(".")) || parts.contains(QStringLiteral("..")))
        return QStringLiteral("not a path inside the folder");
#ifdef Q_OS_UNIX
    // The root is opened without O_NOFOLLOW, so a root that is itself a link is followed.
    Descriptor dir(::open(QFile::encodeName(m_root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return lastError();
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const QByteArray name = QFile::encodeName(parts.at(i));
        int next = ::openat(dir.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // A missing folder is made with 0777 less the umask. EEXIST is tolerated because another
        // process may make it meanwhile, and the reopen still uses O_NOFOLLOW, so a link put there
        // in between is refused.
        if (next < 0 && errno == ENOENT) {
            if (::mkdirat(dir.get(), name.constData(), 0777) != 0 && errno != EEXIST)
                return lastError();
            next = ::openat(dir.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0)
            return lastError();
        dir.reset(next);
    }
    const QByteArray name = QFile::encodeName(parts.last());
    QByteArray temporary;
    Descriptor file;
    // Up to 16 random names, such as ".note.md.3f9a1c2e.tmp" for "note.md". left(64) bounds the
    // name length, and only EEXIST leads to another attempt.
    for (int attempt = 0; attempt < 16 && file.get() < 0; ++attempt) {
        temporary = "." + name.left(64) + "." + QByteArray::number(QRandomGenerator::global()->generate(), 16) + ".tmp";
        file.reset(::openat(dir.get(), temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            mode_t(mode)));
        if (file.get() < 0 && errno != EEXIST)
            break;
    }
    if (file.get() < 0)
        return lastError();
    if (!writeAll(file.get(), bytes)) {
        // The reason is taken before unlinkat, which could overwrite errno.
        const QString why = lastError();
        ::unlinkat(dir.get(), temporary.constData(), 0);
        return why;
    }
    // The descriptor is closed before the rename.
    file.reset();
    // Replaces the name itself, whatever it is: a link planted there is not written through.
    if (::renameat(dir.get(), temporary.constData(), dir.get(), name.constData()) != 0) {
        const QString why = lastError();
        ::unlinkat(dir.get(), temporary.constData(), 0);
        return why;
    }
    return QString();
#else
    const QString path = QDir(m_root).filePath(relativePath);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("cannot make the folder");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return file.errorString();
    Q_UNUSED(mode);
    return QString();
#endif
}
