#pragma once

// Helpers shared by the workspace's state and page tests: a notebook row of the chat tree
// and one script for every stand-in provider, whichever built-in model is chosen.
#include "StandinService.h"

#include "core/platform/LocalTime.h"
#include "core/store/DatabaseService.h"

#include <QDateTime>

namespace WorkspaceFixture {

inline const QString kBook = QStringLiteral("Default");

// A reply of `count` pieces, each `prefix` + its number + `suffix`, any key accepted.
inline ProviderScript pieces(int count, int delayMs, const std::string &prefix = "p", const std::string &suffix = " ")
{
    ProviderScript script;
    script.pieces.clear();
    for (int i = 0; i < count; ++i)
        script.pieces.push_back(prefix + std::to_string(i) + suffix);
    script.delayMs = delayMs;
    script.expectedKey.clear();
    return script;
}

inline void scriptAll(StandinService &service, const ProviderScript &script)
{
    service.openai.setScript(script);
    service.anthropic.setScript(script);
    service.gemini.setScript(script);
    service.dashscope.setScript(script);
    service.workers.setScript(script);
}

// A chat or folder of the notebook "Default", changed `minutesAgo` minutes ago.
inline QString insertNote(DatabaseService &db, const QString &title, const QString &parent = QStringLiteral("0"),
                          bool folder = false, int minutesAgo = 0)
{
    Note note;
    note.title = title;
    note.content = QString();
    note.parentId = parent;
    note.isFolder = folder ? 1 : 0;
    note.notebookId = kBook;
    note.createdAt = LocalTime::fromDateTime(QDateTime::currentDateTime().addSecs(-60 * minutesAgo));
    note.updatedAt = note.createdAt;
    return db.insertNote(kBook, note);
}

// The stored message list of a chat of the notebook "Default" ("" without a row).
inline QString storedMessages(DatabaseService &db, const QString &chatId)
{
    const auto row = db.getConversation(kBook, chatId);
    return row ? row->value(QStringLiteral("messages")).toString() : QString();
}

} // namespace WorkspaceFixture
