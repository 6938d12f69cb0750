#pragma once

#include <QString>

#include <memory>

class QLockFile;

// One exchange at a time in a chat across processes: a writer that reads the chat, streams
// a reply and stores it holds this lock from the read to the store, so two runs of the
// command-line tool on one chat cannot interleave into two replies in a row. A lock left by
// a process that died is taken over.
class ChatWriteLock
{
public:
    ChatWriteLock(const QString &notebook, const QString &chatId);
    ~ChatWriteLock();
    ChatWriteLock(const ChatWriteLock &) = delete;
    ChatWriteLock &operator=(const ChatWriteLock &) = delete;

    // True when this process now holds the lock; false at once when another one does.
    bool tryLock();

private:
    std::unique_ptr<QLockFile> m_file;
};
