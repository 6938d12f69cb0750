#pragma once

#include "core/store/Note.h"
#include "core/store/Notebook.h"
#include "core/store/RowMap.h"
#include "core/store/sqlite/SqliteConnection.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Clock;

// The one component that touches the notebook files: one SQLite file per notebook in
// <support>/velmora/conversations, exactly one of them open at a time. Calls are
// synchronous (local SQLite) and run on the thread that owns the service. Failures are
// thrown: SqliteError for the database's own, std::runtime_error with the fixed texts
// ("Database path not initialized", "Note not found") for the service's.
class DatabaseService
{
public:
    static constexpr int kSchemaVersion = 11;

    // Why a notebook takes no writes: it is opened for reading only and every write fails
    // with readOnlyMessage().
    enum class ReadOnlyReason
    {
        None,
        WriteProtected, // the file cannot be written by us
        Damaged         // the file failed SQLite's quick check when it was opened
    };

    // A node of a tree walk, in depth-first order; `depth` 0 is a child of the start.
    struct TreeEntry
    {
        Note note;
        int depth = 0;
    };

    // Called inside a save's transaction with the stored message list (none when the chat
    // has no row yet); returns the list to store.
    using ComposeMessages = std::function<QString(const std::optional<QString> &stored)>;

    // The process-wide instance. Tests and tools may make their own with the constructor.
    static DatabaseService &instance();
    DatabaseService();
    ~DatabaseService();
    DatabaseService(const DatabaseService &) = delete;
    DatabaseService &operator=(const DatabaseService &) = delete;

    // The clock of every time written (null: the system clock).
    void setClock(std::shared_ptr<const Clock> clock);

    // Lifecycle.
    void initialize();
    void loadNotebooks();
    void initializeLocal();
    QList<Notebook> getNotebooks() const;
    void selectNotebook(const Notebook &notebook);
    void initializeNotebookDb(const QString &id);
    void closeCurrentDatabase();
    // Opens the notebook and tells whether it can only be read, and why.
    ReadOnlyReason readOnlyReason(const QString &notebook);
    bool isReadOnly(const QString &notebook) { return readOnlyReason(notebook) != ReadOnlyReason::None; }
    static QString readOnlyMessage(const QString &notebook, ReadOnlyReason reason);

    // Row operations; each works on the file of the notebook it is given.
    QString createNotebook(const Notebook &notebook);
    Notebook createLocalNotebook(const QString &name);
    // `orderBy` must be one of "updated_at DESC", "updated_at ASC", "title ASC",
    // "title DESC"; anything else is read as "updated_at DESC".
    QList<Note> getNotes(const QString &notebook, const QString &parentId, const QString &orderBy);
    Note getNote(const QString &notebook, const QString &id);
    QString insertNote(const QString &notebook, const Note &note);
    // A new chat with its stored conversation, as one unit: a crash leaves both or neither.
    QString insertChat(const QString &notebook, const Note &note, const QString &modelId, const QString &messages);
    void updateNoteTitle(const QString &notebook, const QString &id, const QString &title);
    void moveNoteToParent(const QString &notebook, const QString &id, const QString &newParentId);
    QString copyNoteToParent(const QString &notebook, const Note &note, const QString &parentId);
    QString duplicateNote(const QString &notebook, const QString &id, const QString &parentId);
    // Deletes the item with its subtree; the stored pictures its chats named go too when no
    // chat of any notebook names them any more.
    void deleteNote(const QString &notebook, const QString &id);
    // Whether a chat of any notebook names the stored picture `name`.
    bool isImageReferenced(const QString &name);
    QList<Note> searchNotes(const QString &notebook, const QString &text);
    std::optional<QString> getNoteContent(const QString &notebook, const QString &id);
    std::optional<RowMap> getConversation(const QString &notebook, const QString &chatId);
    void saveConversation(const QString &notebook, const QString &chatId, const QString &modelId,
                          const QString &messages);
    // Reads the stored list and writes what `compose` makes of it as one unit, so another
    // writer (the app and the command-line tool share the files) cannot slip in between.
    // Returns the list stored.
    QString saveConversation(const QString &notebook, const QString &chatId, const QString &modelId,
                             const ComposeMessages &compose);
    // Every node below `parentId`, depth first, each folder's children in `orderBy` order.
    // A crafted file cannot make it loop: a row with the root marker "0" as its id is no
    // node, and no id is visited twice.
    QList<TreeEntry> getTree(const QString &notebook, const QString &parentId, const QString &orderBy);

    // Internal steps, public for tests and tools.
    SqliteConnection &_switchDatabase(const QString &name);
    void _initializeDatabase(SqliteConnection &db, int version);
    void _upgradeDatabase(SqliteConnection &db, int oldVersion, int newVersion);
    std::optional<QString> databaseDir() const { return m_databaseDir; }
    std::optional<QString> currentNotebookName() const { return m_currentNotebookName; }
    QString notebookFilePath(const QString &name) const;

    // The ordering clause getNotes uses for `orderBy` (one of the four, else the default).
    static QString orderingClause(const QString &orderBy);
    // The four clauses in the order of the workspace's ordering index (0..3).
    static QStringList orderingClauses();

private:
    std::unique_ptr<SqliteConnection> openNotebookFile(const QString &path, ReadOnlyReason &readOnly);
    // The notebook's connection for a write; fails when the notebook is read-only.
    SqliteConnection &writableDatabase(const QString &name);
    QString copySubtree(SqliteConnection &db, const QString &notebook, const Note &note, const QString &parentId);
    void checkNotInsideSubtree(SqliteConnection &db, const QString &id, const QString &targetParentId);

    QString nowText() const;

    std::shared_ptr<const Clock> m_clock;
    std::unique_ptr<SqliteConnection> m_currentDatabase;
    std::optional<QString> m_currentNotebookName;
    ReadOnlyReason m_readOnly = ReadOnlyReason::None;
    std::optional<QString> m_databaseDir;
    QList<Notebook> m_notebooks;
};
