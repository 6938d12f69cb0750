#pragma once

#include "core/prompts/Prompt.h"

#include <QFuture>
#include <QList>
#include <QString>

// The prompt library on disk: one UTF-8 ".txt" file per prompt directly in the "prompts"
// folder of the support directory, merged with the two translated defaults. File work
// runs on one background worker, in the order it was asked for, so the UI thread never
// waits on the disk and a load started after a write sees the write.
class PromptLibrary
{
public:
    // No prompt is longer; a larger file is not one of ours.
    static constexpr qint64 kMaxPromptFileBytes = 1024 * 1024;
    // The support directory joined with "prompts".
    static QString promptsDir();
    // The title with < > : " / \ | ? * each replaced by "_", then ".txt".
    static QString fileNameFor(const QString &title);
    // The two defaults, titles and texts in the current language.
    static QList<Prompt> defaultPrompts();

    // The whole load: creates the folder when missing, reads its prompt files in listing
    // order (unreadable or non-UTF-8 files skipped with their log line), then adds each
    // default no file replaces. When the folder cannot be made or listed, logs
    // `errorPrefix` and the error and still answers the defaults. Never empty.
    static QList<Prompt> load(const QString &dir, const QList<Prompt> &defaults, const QString &errorPrefix);
    // Writes `content` as the whole file of `title`; the path, or nothing on failure (logged
    // as "Error saving prompt to file: ...").
    static std::optional<QString> write(const QString &dir, const QString &title, const QString &content);
    // Deletes the file when it exists; false on failure (logged).
    static bool remove(const QString &path);

    // The same three on the background worker.
    static QFuture<QList<Prompt>> loadInBackground(const QString &dir, const QList<Prompt> &defaults,
                                                   const QString &errorPrefix);
    static QFuture<std::optional<QString>> writeInBackground(const QString &dir, const QString &title,
                                                             const QString &content);
    static QFuture<bool> removeInBackground(const QString &path);

    // Blocks until every background job has finished (process exit, tests).
    static void waitForBackgroundWork();
};
