#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

class DatabaseService;

namespace render {
class RenderWorker;
}

// Writing chats out and reading one back, shared by the app and velmora-cli. Markdown is
// the transcript, JSON the stored message list exactly as stored, HTML one page that needs
// nothing but itself: Markdown rendered, code highlighted and formulas as inline SVG, no
// script and no remote resource. Import takes our JSON back as a new chat.
//
// Rendering HTML runs the render worker on the calling thread: the app calls it off the
// UI thread with a chat it read on the UI thread.
class ChatExport
{
public:
    enum class Format
    {
        Markdown,
        Json,
        Html
    };

    // A chat as it is written out: its title, the model of its row and the stored list.
    struct Chat
    {
        QString title;
        QString modelId;
        QString messages;
        // Markdown and HTML: every version of a message after the shown one (folded in
        // HTML), not only the shown path.
        bool allVersions = false;
    };

    // What a folder export writes: one file per chat, sub-folders as folders.
    struct Entry
    {
        QString relativePath; // from the export's folder, with the extension
        Chat chat;
    };

    // An import file larger than this is refused before it is parsed.
    static constexpr qint64 kMaxImportBytes = 16 * 1024 * 1024;
    // The longest file name a title becomes, in UTF-16 units before the extension.
    static constexpr int kMaxNameLength = 100;
    // The longest file name in bytes of UTF-8, extension and number included.
    static constexpr int kMaxNameBytes = 255;

    ChatExport();
    ~ChatExport();

    static std::optional<Format> formatFromName(const QString &name);
    static QString extension(Format format);

    // The chat's title and stored list; throws std::runtime_error when it is not a chat.
    static Chat load(DatabaseService &db, const QString &notebook, const QString &chatId);
    // Every chat below the folder, with paths made of the safe names of its sub-folders
    // and titles; the folder's own name is not part of the paths.
    static QList<Entry> loadFolder(DatabaseService &db, const QString &notebook, const QString &folderId,
                                   const QString &orderBy, Format format);

    // The bytes of a chat in `format` (UTF-8). Throws std::runtime_error when the stored
    // list is not a JSON array (Markdown and HTML; JSON is written as stored).
    QByteArray render(const Chat &chat, Format format);
    static QByteArray markdown(const Chat &chat);
    QByteArray html(const Chat &chat);

    // Writes `bytes` to `path` in one step (a temporary file renamed); the error text is
    // empty on success, otherwise says which file and why.
    static QString writeFile(const QString &path, const QByteArray &bytes);
    // Writes one chat, or a folder's chats into `directory` (created with its sub-folders).
    QString exportChat(const Chat &chat, Format format, const QString &path);
    QString exportFolder(const QList<Entry> &entries, Format format, const QString &directory);

    // A title made into a file name every platform accepts: no path separators, reserved
    // characters, control or direction characters, reserved device names (CON, NUL, COM1…),
    // leading dots or dashes, trailing dots and spaces; at most kMaxNameLength units before
    // the extension and kMaxNameBytes bytes in all; unique among `taken`
    // (compared without case), which it joins. `extension` ("md", none for a folder) is
    // added after the name.
    static QString safeFileName(const QString &title, QSet<QString> &taken, const QString &extension = QString());

    // The outcome of reading an import file: the stored list to add, or why it is refused.
    struct Imported
    {
        QString messages; // the stored list, as the file holds it
        QString title;    // from the file's name
        QString problem;  // translated; empty when the file is accepted
    };
    static Imported readImport(const QString &path);
    // Adds the chat below `parentId` ("0": the top level); returns the new chat's id.
    static QString addImported(DatabaseService &db, const QString &notebook, const QString &parentId,
                               const Imported &imported, const QString &modelId);

private:
    render::RenderWorker &renderer();

    std::unique_ptr<render::RenderWorker> m_renderer;
};
