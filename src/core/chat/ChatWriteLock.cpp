#include "core/chat/ChatWriteLock.h"

#include "core/platform/CommonUtil.h"
#include "core/platform/PrivateFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLockFile>

ChatWriteLock::ChatWriteLock(const QString &notebook, const QString &chatId)
{
    const QString folder = QDir(CommonUtil::getSupportFilePathDir()).filePath(QStringLiteral("velmora/locks"));
    PrivateFiles::makeFolder(folder);
    // Named by a hash: notebook names and chat ids never become parts of a path.
    const QByteArray key =
        QCryptographicHash::hash((notebook + QLatin1Char('\n') + chatId).toUtf8(), QCryptographicHash::Sha256);
    m_file = std::make_unique<QLockFile>(
        QDir(folder).filePath(QStringLiteral("chat-%1.lock").arg(QString::fromLatin1(key.toHex().left(32)))));
    // An exchange can stream for many minutes: never take a live writer's lock for stale.
    m_file->setStaleLockTime(0);
}

ChatWriteLock::~ChatWriteLock() = default;

bool ChatWriteLock::tryLock()
{
    return m_file->tryLock(0);
}
