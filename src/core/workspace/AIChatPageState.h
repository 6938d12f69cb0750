#pragma once

#include "core/catalogue/AIModel.h"
#include "core/chat/ChatExport.h"
#include "core/chat/MessageEntry.h"
#include "core/store/Note.h"
#include "core/store/Notebook.h"
#include "core/workspace/ChatSessions.h"
#include "core/workspace/ModelChoice.h"

#include <QCoro/QCoroTask>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class BackgroundService;
class ChatProcess;
class Clock;
class DatabaseService;
class QNetworkAccessManager;

// The chat workspace without its widgets: the notebook and its chat tree, the selection,
// search and the composer's steps. The live sessions are kept by ChatSessions, the model
// choice by ModelChoice. The page shows this state and forwards input to it;
// tests drive it directly. Everything runs on the UI thread.
class AIChatPageState : public QObject
{
    Q_OBJECT

public:
    static constexpr double kMinSidebarWidth = 280;
    static constexpr double kMinConversationWidth = 600;
    static constexpr int kTitleLimit = 50;
    static constexpr int kTitleKept = 47;

    explicit AIChatPageState(QNetworkAccessManager *network, DatabaseService *database = nullptr,
                             BackgroundService *refresher = nullptr, QObject *parent = nullptr);
    ~AIChatPageState() override;

    // The clock for dates and new rows, handed on to every session (the system clock by default).
    void setClock(std::shared_ptr<const Clock> clock);
    QDateTime now() const;

    // Opening and closing the screen. After the first frame the page calls
    // listenToModelChanges() so catalogue changes reload the model list.
    void open();
    void listenToModelChanges();
    void close();
    bool isOpen() const { return m_open; }
    DatabaseService &database() const { return *m_databaseService; }

    // --- state -----------------------------------------------------------------------
    int notesOrderBy() const { return m_notesOrderBy; }
    bool isLoading() const { return m_isLoading; }
    bool isSearching() const { return m_isSearching; }
    const QList<Notebook> &notebookList() const { return m_notebookList; }
    const std::optional<Notebook> &currentNotebook() const { return m_currentNotebook; }
    const QList<Note> &notes() const { return m_notes; }
    const std::optional<Note> &selectedNote() const { return m_selectedNote; }
    const QSet<QString> &expandedFolders() const { return m_expandedFolders; }
    const QHash<QString, QList<Note>> &folderChildren() const { return m_folderChildren; }
    const std::optional<QList<AIModel>> &models() const { return m_modelChoice.models(); }
    const std::optional<AIModel> &selectedModel() const { return m_modelChoice.selected(); }
    const std::map<QString, QPointer<ChatProcess>> &chatProcesses() const { return m_sessions.all(); }
    ChatSessions &sessions() { return m_sessions; }
    ModelChoice &modelChoice() { return m_modelChoice; }
    double sidebarWidth() const { return m_sidebarWidth; }
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text) { m_searchText = text; }

    // The selected item when it is a chat.
    std::optional<Note> selectedChat() const;
    bool selectedIsChat() const { return selectedChat().has_value(); }
    // The session of the selected chat, nullptr when there is none.
    ChatProcess *selectedSession() const;
    // A reply of the selected chat is being prepared or streamed.
    bool isBusy() const;
    // The date text of the title bar at this moment.
    QString updatedAtText() const;
    // The label of a message: "You", "System", its model name, the selected model's name or "AI".
    QString messageName(const QString &role, const QString &modelName) const;
    // The selected chat's messages as the conversation shows them, names resolved.
    QList<MessageEntry> selectedEntries() const;

    // --- workspace (chat list) -------------------------------------------------------
    QCoro::Task<> _initializeApp();
    void _loadNotebooks();
    Notebook _createDefaultNotebook();
    void _selectNotebook(const Notebook &notebook);
    void _loadNotes();
    void _loadFolderChildren(const Note &folder);
    // Reads the list that holds the new item `id` again (the top level, or `folder`, opened)
    // and selects it; false when it is not there.
    bool _selectAdded(const QString &id, const std::optional<Note> &folder);
    void _toggleFolderExpansion_new(const Note &note);
    void _selectNote(const Note &note);
    void _reloadNote(const Note &note, bool clearSelection);
    void renameNoteTitle(const Note &note, const QString &title);
    void _createNewNote();
    void _performSearch();
    void _handleSearchResults(const QList<Note> &results);
    void _performEndSearch();
    // The item menu's steps (the page pauses 100 ms before each and asks before deleting).
    void duplicateItem(const Note &note);
    // Drag and drop: `note` goes below `targetParentId` ("0": the top level) by the move
    // dialog's rules; a refusal is notified.
    void moveItem(const Note &note, const QString &targetParentId);
    void deleteItem(const Note &note);
    // What exporting `note` writes: the chat, or every chat below the folder. Read here, on
    // the UI thread; the writing may run elsewhere. Throws when the store cannot be read.
    QList<ChatExport::Entry> exportEntries(const Note &note, ChatExport::Format format) const;
    // Adds the chat of our JSON export at `path` beside `target` (inside it when it is a
    // folder; none: the top level) and selects it. Returns why it was refused ("": added).
    QString importChat(const QString &path, const std::optional<Note> &target);

    // The ordering clause of an ordering index.
    static QString orderClause(int orderBy);
    // A title as the list shows it: longer than 50 characters → the first 47 and "...".
    static QString listTitle(const QString &title);
    // The divider: a drag by `dx` from `width`, clamped to [280, available − 600], where
    // available = window width − 44 − 2; at redraw only the upper bound applies.
    static double draggedSidebarWidth(double width, double dx, int windowWidth);
    static double fittedSidebarWidth(double width, int windowWidth);
    void dragDivider(double dx, int windowWidth);
    void fitSidebar(int windowWidth);

    // --- conversation and composer ---------------------------------------------------
    void updateMessage(const QString &chatId, bool finished, const QString &modelId);
    void _loadConversation();
    // `images`: stored image names sent with the text; a model that takes no pictures
    // refuses them with a notification before anything is sent.
    QCoro::Task<> _sendMessage(QString text, QStringList images = {});
    void _clickOnSend(bool busy, const QString &fieldText);
    // Every reply streaming in any chat ends as a stop would end it (before quitting).
    void stopAllReplies();
    void _deleteMessagePair(int index);
    // The selected chat ends with a reply that can be asked for again (and nothing streams).
    bool canRegenerate() const;
    // The last reply again, from the model now selected (or from the model `modelId` names).
    void regenerate(const QString &modelId = QString());
    // Shows version `version` (from 1) of the selected chat's message at `index`.
    void showVersion(int index, int version);
    // A new chat beside the selected one with its messages up to `index`, selected.
    void forkFrom(int index);
    // How many messages of the selected chat follow the one at `index`.
    int messagesAfter(int index) const;
    // The user's message at `index` edited: it and every message after it go, `text` is sent.
    void editAndResend(int index, const QString &text);
    void clearAllMessages();
    void _loadModels();
    void _loadModel();
    void _loadDefaultModel();
    void updateModelWithId(const QString &id);
    void updateModel(const AIModel &model);

    static QString _formatDateTime(const QDateTime &time, const QDateTime &now);

signals:
    void loadingChanged(bool loading);
    // The chat list changed (items, expansion, search mode).
    void treeChanged();
    void selectionChanged();
    void modelsChanged();
    // A session of the selected chat reported (or the selected chat's session changed).
    void conversationChanged(bool finished);
    // The selected chat's messages: all of them, those a send added, one that changed.
    void messagesReset(const QList<MessageEntry> &messages);
    void messagesAppended(const QList<MessageEntry> &messages);
    void messageChanged(int index, const MessageEntry &message);
    // After the selected chat's report, the list should scroll to its end.
    void scrollToEndRequested();
    // The composer's field is to be emptied (a send took its text).
    void messageFieldCleared();
    // A stopped reply took its question out of the chat: it goes back to the composer.
    void questionReturned(const QString &question);
    void notificationRequested(const QString &title, const QString &message, bool error);
    // A built-in model could not be reached or refused: the notification offers the user's
    // own model (the models page's add dialog).
    void ownModelOffered(const QString &title, const QString &message);
    // The main window's placement step (maximise or centre).
    void placementRequested();

private:
    QString selectedChatId() const;
    MessageEntry named(MessageEntry entry) const;
    QList<MessageEntry> named(QList<MessageEntry> entries) const;
    // The pane shows the selected chat's session, creating it when there is none.
    void ensureSelectedSession();
    // The selected item as the store holds it now; none when it is gone.
    std::optional<Note> storedSelection() const;
    // The top level again; `reselect` picks the remembered item (else the first) as the
    // selection, as at start-up.
    void _loadNotes(bool reselect);
    QString notebookIdFor(const Note &note) const;
    void notifyError(const QString &message);
    QList<Note> loadChildren(const QString &parentId);
    void setLoading(bool loading);

    QNetworkAccessManager *m_network;
    DatabaseService *m_databaseService;
    QPointer<BackgroundService> m_refresher;
    std::shared_ptr<const Clock> m_clock;
    bool m_open = false;

    int m_notesOrderBy = 0;
    bool m_isLoading = true;
    bool m_isSearching = false;
    QList<Notebook> m_notebookList;
    std::optional<Notebook> m_currentNotebook;
    QList<Note> m_notes;
    std::optional<Note> m_selectedNote;
    QSet<QString> m_expandedFolders;
    QHash<QString, QList<Note>> m_folderChildren;
    QString m_searchText;
    ChatSessions m_sessions;
    ModelChoice m_modelChoice;
    double m_sidebarWidth = kMinSidebarWidth;
    // Chats whose reply is a regenerate: its end must not rename the chat.
    QSet<QString> m_regenerating;
};
