#pragma once

#include "core/chat/MessageVersions.h"

#include <QString>

class DatabaseService;

// "Fork from here": a new chat beside the original (in the same folder) with the shown
// messages up to one of them, titled after the original with " (fork)". The original is
// not touched; the copy starts without other versions.
class ChatFork
{
public:
    // `shown` is the chat's list as shown; the copy holds its messages 0..`index`. Returns
    // the new chat's id; throws std::runtime_error when the chat or the message is missing.
    static QString fork(DatabaseService &db, const QString &notebook, const QString &chatId,
                        const MessageVersions::List &shown, int index);
    // The same from the stored list.
    static QString forkStored(DatabaseService &db, const QString &notebook, const QString &chatId, int index);
    // The copy's title.
    static QString forkTitle(const QString &title);
};
