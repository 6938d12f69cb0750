/*
 * Reads, writes and deletes the prompt files, and merges the translated defaults into a loaded
 * list. Every background call goes through runInBackground, which queues a job on the
 * single-thread worker and returns a QFuture that the job fulfils, so UI-thread callers can await
 * it. load reads each file through readPromptFile and ends with appendMissingDefaults; write and
 * remove each work on one file.
 */
#include "core/prompts/PromptLibrary.h"

#include "core/i18n/TranslationController.h"
#include "core/platform/CommonUtil.h"
#include "core/platform/Logging.h"
#include "core/platform/TestHooks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QSaveFile>
#include <QStringDecoder>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QThreadPool &worker()
{
    // One thread: jobs run in submission order, so a delete never overtakes the write
    // it follows. The pool waits for its jobs when the process ends.
    static QThreadPool pool;
    // The lambda runs once, on the first call, so the thread limit and the expiry setting are in
    // place before any job is queued; an expiry of -1 keeps the thread alive between jobs.
    static const bool configured = [] {
        pool.setMaxThreadCount(1);
        pool.setExpiryTimeout(-1);
        return true;
    }();
    Q_UNUSED(configured);
    return pool;
}

template <typename T, typename Job> QFuture<T> runInBackground(Job job)
{
    // The promise is shared by the returned future and the queued job, so it lives until the job
    // has added its result and finished.
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    worker().start([promise, job = std::move(job)]() {
        promise->addResult(job());
        promise->finish();
    });
    return future;
}

// The file's text, or an exception when it cannot be read or is not UTF-8. Only a regular
// file that is no link is read, and only up to PromptLibrary::kMaxPromptFileBytes: a link to a FIFO, a
// device or a file outside the folder would block, flood or leak. The open never blocks.
QString readPromptFile(const QString &path)
{
    // O_NOFOLLOW makes the open fail with ELOOP on a link, which gets its own message. O_NONBLOCK
    // keeps the open of a FIFO from waiting for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error(
            (QStringLiteral("FileSystemException: ") +
             (errno == ELOOP ? QStringLiteral("a link, not a file") : QString::fromLocal8Bit(std::strerror(errno))))
                .toStdString());
    }
    // Closes the descriptor on every return and every throw below.
    const std::unique_ptr<int, void (*)(int *)> closer(new int(fd), [](int *f) {
        ::close(*f);
        delete f;
    });
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        throw std::runtime_error("FileSystemException: not a regular file");
    if (info.st_size > PromptLibrary::kMaxPromptFileBytes)
        throw std::runtime_error("FileSystemException: larger than 1 MB");
    QByteArray bytes;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::runtime_error(
                (QStringLiteral("FileSystemException: ") + QString::fromLocal8Bit(std::strerror(errno))).toStdString());
        if (n == 0)
            break;
        bytes.append(buffer, n);
        // The running total is checked as well, so a file that grows after fstat still stops just
        // past the limit.
        if (bytes.size() > PromptLibrary::kMaxPromptFileBytes)
            throw std::runtime_error("FileSystemException: larger than 1 MB");
    }
    // Any invalid sequence sets hasError, and the whole file is then refused instead of being
    // shown with replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw std::runtime_error("FormatException: Invalid UTF-8 byte sequence");
    return text;
}

void appendMissingDefaults(QList<Prompt> &prompts, const QList<Prompt> &defaults)
{
    for (const Prompt &fallback : defaults) {
        // A default is kept only when no loaded prompt has its title, so a file named after the
        // translated title replaces it. The added copy is marked default and has no path.
        const bool replaced =
            std::any_of(prompts.cbegin(), prompts.cend(), [&](const Prompt &p) { return p.title == fallback.title; });
        if (!replaced) {
            Prompt copy = fallback;
            copy.isDefault = true;
            copy.filePath.reset();
            prompts.append(copy);
        }
    }
}

} // namespace

QString PromptLibrary::promptsDir()
{
    return QDir(CommonUtil::getSupportFilePathDir()).filePath(QStringLiteral("prompts"));
}

QString PromptLibrary::fileNameFor(const QString &title)
{
    QString name = title;
    // Each of the nine characters becomes an underscore: "a/b?" gives "a_b_.txt". Titles that
    // differ only in these characters share one file; "a/b" and "a:b" both give "a_b.txt".
    for (const QChar c : QStringLiteral("<>:\"/\\|?*"))
        name.replace(c, QLatin1Char('_'));
    return name + QStringLiteral(".txt");
}

QList<Prompt> PromptLibrary::defaultPrompts()
{
    const QString base = QStringLiteral("settings.prompts.default_prompts.");
    return {
        {trText(base + QStringLiteral("translator")), trText(base + QStringLiteral("translator_content")), true, {}},
        {trText(base + QStringLiteral("writer")), trText(base + QStringLiteral("writer_content")), true, {}},
    };
}

QList<Prompt> PromptLibrary::load(const QString &dir, const QList<Prompt> &defaults, const QString &errorPrefix)
{
    QList<Prompt> prompts;
    try {
        QDir folder(dir);
        if (!folder.exists()) {
            if (!QDir().mkpath(dir))
                throw std::runtime_error(("FileSystemException: Creation failed, path = '" + dir + "'").toStdString());
            // Only a folder made here gets owner-only access; an existing folder keeps its
            // permissions.
            QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        if (!QFileInfo(dir).isDir() || !QFileInfo(dir).isReadable())
            throw std::runtime_error(
                ("FileSystemException: Directory listing failed, path = '" + dir + "'").toStdString());
        const QFileInfoList entries =
            folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QFileInfo &entry : entries) {
            const QString path = entry.filePath();
            if (!path.endsWith(QLatin1String(".txt"), Qt::CaseSensitive))
                continue;
            // Each file has its own try, so one unreadable or non-UTF-8 file is logged and skipped
            // while the rest still load.
            try {
                const QString content = readPromptFile(path);
                const QString name = entry.fileName();
                prompts.append({name.left(name.size() - 4), content, false, path});
            } catch (const std::exception &e) {
                Logging::line(lcApp, QStringLiteral("Error reading prompt file ") + path + QStringLiteral(": ") +
                                         QString::fromUtf8(e.what()));
            }
        }
    } catch (const std::exception &e) {
        Logging::line(lcApp, errorPrefix + QString::fromUtf8(e.what()));
    }
    // This is reached after a folder error too, so that error still answers the defaults.
    appendMissingDefaults(prompts, defaults);
    return prompts;
}

std::optional<QString> PromptLibrary::write(const QString &dir, const QString &title, const QString &content)
{
    const QString path = QDir(dir).filePath(fileNameFor(title));
    QSaveFile file(path);
    // QSaveFile writes to a separate file, and only commit replaces the target, so a process
    // killed before commit leaves the old file whole. The chain stops at the first step that
    // fails.
    bool written = file.open(QIODevice::WriteOnly) && file.write(content.toUtf8()) >= 0 &&
                   file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // Between the write and the commit is where the crash-safety test kills the process.
    TestHooks::pauseAt("prompt-write");
    written = written && file.commit();
    if (!written) {
        Logging::line(lcApp, QStringLiteral("Error saving prompt to file: FileSystemException: ") + file.errorString() +
                                 QStringLiteral(", path = '") + path + QStringLiteral("'"));
        return std::nullopt;
    }
    return path;
}

bool PromptLibrary::remove(const QString &path)
{
    QFile file(path);
    // A missing file counts as deleted, so removing a prompt whose write never landed still
    // succeeds.
    if (!file.exists())
        return true;
    if (!file.remove()) {
        Logging::line(lcApp, QStringLiteral("Error deleting prompt file: FileSystemException: ") + file.errorString() +
                                 QStringLiteral(", path = '") + path + QStringLiteral("'"));
        return false;
    }
    return true;
}

QFuture<QList<Prompt>> PromptLibrary::loadInBackground(const QString &dir, const QList<Prompt> &defaults,
                                                       const QString &errorPrefix)
{
    return runInBackground<QList<Prompt>>([=] { return load(dir, defaults, errorPrefix); });
}

QFuture<std::optional<QString>> PromptLibrary::writeInBackground(const QString &dir, const QString &title,
                                                                 const QString &content)
{
    return runInBackground<std::optional<QString>>([=] { return write(dir, title, content); });
}

QFuture<bool> PromptLibrary::removeInBackground(const QString &path)
{
    return runInBackground<bool>([=] { return remove(path); });
}

void PromptLibrary::waitForBackgroundWork()
{
    worker().waitForDone();
}
