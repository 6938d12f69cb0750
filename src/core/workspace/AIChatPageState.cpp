/*
 * Drives the chat page: it loads notebooks and their chat tree from the DatabaseService, tracks
 * the selected notebook, item and expanded folders, and maps the selected chat onto ChatProcess
 * sessions kept by m_sessions. Session reports arrive through updateMessage and the message
 * signals, which get display names before being re-emitted for the view. Models come from
 * m_modelChoice; open() starts _initializeApp, which loads notebooks and models and waits for the
 * background refresher before asking for placement. Most actions catch exceptions and report them
 * through notifyError, which stays silent while the page is closed.
 */
#include "core/workspace/AIChatPageState.h"

#include "core/catalogue/BackgroundService.h"
#include "core/chat/ChatFork.h"
#include "core/chat/ChatProcess.h"
#include "core/i18n/TranslationController.h"
#include "core/platform/Clock.h"
#include "core/platform/ErrorText.h"
#include "core/platform/JsonDepth.h"
#include "core/platform/Logging.h"
#include "core/platform/StartupTrace.h"
#include "core/settings/Prefs.h"
#include "core/store/DatabaseService.h"
#include "core/workspace/FolderPicker.h"

#include <QLocale>
#include <QTimer>

#include <QCoro/QCoroSignal>

#include <stdexcept>

namespace {

// A translation key, passed through trText wherever an error notification needs its title.
const QString kErrorTitle = QStringLiteral("common.status.error");

} // namespace

// Without a database the shared DatabaseService instance is used; m_sessions gets selectedChatId
// so it can ask at any time which chat is on screen.
AIChatPageState::AIChatPageState(QNetworkAccessManager *network, DatabaseService *database,
                                 BackgroundService *refresher, QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_databaseService(database ? database : &DatabaseService::instance())
    , m_refresher(refresher)
    , m_sessions(network, m_databaseService, [this] { return selectedChatId(); })
{
    connect(&m_sessions, &ChatSessions::reported, this, &AIChatPageState::updateMessage);
    connect(&m_sessions, &ChatSessions::messagesReset, this, [this](const QList<MessageEntry> &messages) {
        emit messagesReset(named(messages));
        // After a reset, a shown session that could not read some stored versions produces one
        // error notification.
        if (ChatProcess *session = m_sessions.shown(); session && session->takeUnreadableVersionsNotice())
            emit notificationRequested(trText(kErrorTitle), trText("aichatpage.versions.unreadable"), true);
    });
    connect(&m_sessions, &ChatSessions::messagesAppended, this,
            [this](const QList<MessageEntry> &messages) { emit messagesAppended(named(messages)); });
    connect(&m_sessions, &ChatSessions::messageChanged, this,
            [this](int index, const MessageEntry &message) { emit messageChanged(index, named(message)); });
    connect(&m_modelChoice, &ModelChoice::changed, this, &AIChatPageState::modelsChanged);
    // Offered only while the page is open, with the cause inserted into the translated text.
    connect(&m_sessions, &ChatSessions::builtInModelFailed, this, [this](const QString &cause) {
        if (m_open)
            emit ownModelOffered(trText(kErrorTitle), trText(QStringLiteral("aichatpage.own_model.relay_failed"),
                                                             {{QStringLiteral("cause"), cause}})
                                                          .trimmed());
    });
}

// A reply still streaming is abandoned with its session, as when the window closes.
AIChatPageState::~AIChatPageState() = default;

void AIChatPageState::setClock(std::shared_ptr<const Clock> clock)
{
    // Kept here for now() and passed to the sessions, so dates on the page and in the sessions
    // come from the same clock.
    m_clock = clock;
    m_sessions.setClock(std::move(clock));
}

QDateTime AIChatPageState::now() const
{
    return Clock::orSystem(m_clock)->localNow();
}

void AIChatPageState::open()
{
    m_open = true;
    // The coroutine is started and not awaited: open returns at once and loading goes on as the
    // task resumes.
    _initializeApp();
    if (m_refresher)
        m_refresher->start();
}

void AIChatPageState::listenToModelChanges()
{
    m_modelChoice.listenToCatalogue([this] { _loadModels(); });
}

void AIChatPageState::close()
{
    m_open = false;
    // Setting m_open false also silences notifications from tasks still running.
    m_modelChoice.stopListening();
    if (m_refresher)
        m_refresher->stop();
}

void AIChatPageState::setLoading(bool loading)
{
    // Emits only on an actual change.
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    emit loadingChanged(loading);
}

void AIChatPageState::notifyError(const QString &message)
{
    if (m_open)
        emit notificationRequested(trText(kErrorTitle), message, true);
}

// ---------------------------------------------------------------------------------------
// Start-up, notebooks, the list

QCoro::Task<> AIChatPageState::_initializeApp()
{
    // The task may outlive this object while it waits for the refresher; self turns null then, and
    // each step after the wait checks it before touching members.
    QPointer<AIChatPageState> self(this);
    try {
        m_notesOrderBy = int(Prefs::notesOrderBy.value());
        m_databaseService->initialize();
        _loadNotebooks();
        StartupTrace::mark("chats-loaded");
        _loadModels();
        StartupTrace::mark("models-loaded");
        // A page closed during loading stops here, before waiting for models.
        if (!m_open)
            co_return;
        // The refresher reports when a model list is stored or has just arrived; a list
        // already stored opens the workspace at once, so the first frame shows it.
        while (self && self->m_refresher && !self->m_refresher->isInitialized() && !BackgroundService::isModelsExist())
            co_await qCoro(self->m_refresher.data(), &BackgroundService::initializedChanged);
        // The wait ends as soon as the refresher is initialized or a model list exists, and there
        // is no wait without a refresher; a page closed meanwhile neither ends loading nor
        // requests placement.
        if (!self || !self->m_open)
            co_return;
        setLoading(false);
        emit placementRequested();
    } catch (const std::exception &e) {
        // Errors from a closed or deleted page are dropped silently.
        if (!self || !self->m_open)
            co_return;
        setLoading(false);
        notifyError(QStringLiteral("error: ") + ErrorText::of(e));
    }
}

void AIChatPageState::_loadNotebooks()
{
    // Cleared first so the selection below always runs, picking the remembered notebook when it
    // still exists, else the first.
    m_currentNotebook.reset();
    try {
        QList<Notebook> list = m_databaseService->getNotebooks();
        // With no notebooks at all, "Default" is created; if that fails the exception reaches the
        // catch below.
        if (list.isEmpty())
            list.append(_createDefaultNotebook());
        // Each notebook's database is initialised before the list is published, so one failure
        // aborts the whole load.
        for (const Notebook &notebook : std::as_const(list))
            m_databaseService->initializeNotebookDb(notebook.id);
        m_notebookList = list;
        emit treeChanged();
        if (!m_notebookList.isEmpty() && !m_currentNotebook) {
            const QString last = Prefs::lastNotebookId.value();
            Notebook chosen = m_notebookList.first();
            if (!last.isEmpty()) {
                for (const Notebook &notebook : std::as_const(m_notebookList)) {
                    if (notebook.id == last) {
                        chosen = notebook;
                        break;
                    }
                }
            }
            _selectNotebook(chosen);
        }
    } catch (const std::exception &e) {
        Logging::line(lcApp, QStringLiteral("Error loading notebooks: ") + ErrorText::of(e));
        notifyError(
            trText(QStringLiteral("aichatpage.errors.load_notebooks"), {{QStringLiteral("error"), ErrorText::of(e)}}));
    }
}

Notebook AIChatPageState::_createDefaultNotebook()
{
    const Notebook notebook{QStringLiteral("Default"), QStringLiteral("Default"), QStringLiteral("local")};
    try {
        m_databaseService->createNotebook(notebook);
        Prefs::lastNotebookId.set(notebook.id);
        return notebook;
    } catch (const std::exception &e) {
        Logging::line(lcApp, QStringLiteral("Error creating notebook: ") + ErrorText::of(e));
        if (m_open)
            emit notificationRequested(trText(kErrorTitle),
                                       QStringLiteral("Error creating notebook: ") + ErrorText::of(e), true);
        // Rethrown so _loadNotebooks stops instead of going on without a notebook; its catch
        // reports the error as well.
        throw;
    }
}

void AIChatPageState::_selectNotebook(const Notebook &notebook)
{
    try {
        // The database switch comes first: if it throws, the current notebook and selection stay
        // as they were.
        m_databaseService->selectNotebook(notebook);
        m_currentNotebook = notebook;
        m_selectedNote.reset();
        emit selectionChanged();
        // Notes load with reselect, so the remembered or first chat of the new notebook becomes
        // selected.
        _loadNotes();
        Prefs::lastNotebookId.set(notebook.id);
        // A write-protected or damaged file opens for reading only: say so once, up front.
        const auto readOnly = m_databaseService->readOnlyReason(notebook.id);
        if (readOnly != DatabaseService::ReadOnlyReason::None && m_open)
            emit notificationRequested(trText(kErrorTitle), DatabaseService::readOnlyMessage(notebook.id, readOnly),
                                       true);
    } catch (const std::exception &e) {
        Logging::line(lcApp, QStringLiteral("Error selecting notebook: ") + ErrorText::of(e));
        notifyError(QStringLiteral("error: ") + ErrorText::of(e));
    }
}

QString AIChatPageState::orderClause(int orderBy)
{
    const QStringList clauses = DatabaseService::orderingClauses();
    // An out-of-range index falls back to the first ordering, so -1 or a value past the list still
    // yields a clause.
    return orderBy >= 0 && orderBy < clauses.size() ? clauses.at(orderBy) : clauses.first();
}

QList<Note> AIChatPageState::loadChildren(const QString &parentId)
{
    // Needs m_currentNotebook; every caller checks it first.
    return m_databaseService->getNotes(m_currentNotebook->id, parentId, orderClause(m_notesOrderBy));
}

void AIChatPageState::_loadNotes()
{
    // The plain form always reselects the remembered or first chat.
    _loadNotes(true);
}

void AIChatPageState::_loadNotes(bool reselect)
{
    // Any list load ends search mode, even when no notebook is selected.
    m_isSearching = false;
    if (!m_currentNotebook)
        return;
    try {
        // "0" is the parent id of items at the root.
        m_notes = loadChildren(QStringLiteral("0"));
        emit treeChanged();
        // Without reselect the current selection is left alone.
        if (m_notes.isEmpty() || !reselect)
            return;
        const QString last = Prefs::lastNoteId(m_currentNotebook->id).value();
        Note chosen = m_notes.first();
        if (!last.isEmpty()) {
            for (const Note &note : std::as_const(m_notes)) {
                if (note.id == last) {
                    chosen = note;
                    break;
                }
            }
        }
        _selectNote(chosen);
    } catch (const std::exception &e) {
        Logging::line(lcApp, QStringLiteral("Error loading chats: ") + ErrorText::of(e));
        notifyError(
            trText(QStringLiteral("aichatpage.errors.load_chats"), {{QStringLiteral("error"), ErrorText::of(e)}}));
    }
}

void AIChatPageState::_loadFolderChildren(const Note &folder)
{
    if (!folder.id || !m_currentNotebook)
        return;
    try {
        // Children are cached per folder id and replaced on each load.
        m_folderChildren.insert(*folder.id, loadChildren(*folder.id));
        emit treeChanged();
    } catch (const std::exception &e) {
        Logging::line(lcApp, QStringLiteral("Error loading folder children: ") + ErrorText::of(e));
        notifyError(trText(QStringLiteral("aichatpage.errors.load_folder_children"),
                           {{QStringLiteral("error"), ErrorText::of(e)}}));
    }
}

void AIChatPageState::_toggleFolderExpansion_new(const Note &note)
{
    // Only folders with an id can expand.
    if (note.isFolder != 1 || !note.id)
        return;
    // Collapsing keeps the cached children; expanding reloads them every time.
    if (m_expandedFolders.contains(*note.id)) {
        m_expandedFolders.remove(*note.id);
    } else {
        m_expandedFolders.insert(*note.id);
        _loadFolderChildren(note);
    }
    emit treeChanged();
}

void AIChatPageState::_selectNote(const Note &note)
{
    if (!note.id) {
        Logging::line(lcApp, QStringLiteral("Cannot select note: note ID is null"));
        return;
    }
    // Selecting the already selected item does nothing, so repeated clicks do not reload the
    // conversation.
    if (m_selectedNote && m_selectedNote->id == note.id)
        return;
    try {
        // Remembered per notebook before anything else, so the choice is stored even if a later
        // step throws.
        if (m_currentNotebook)
            Prefs::lastNoteId(m_currentNotebook->id).set(*note.id);
        // A folder becomes the selection but has no conversation to load.
        if (note.isFolder == 1) {
            m_selectedNote = note;
            m_sessions.dropIdleHidden();
            emit selectionChanged();
            return;
        }
        m_selectedNote = note;
        m_sessions.dropIdleHidden();
        emit selectionChanged();
        _loadConversation();
    } catch (const std::exception &e) {
        Logging::line(lcApp, QStringLiteral("Error selecting chat: ") + ErrorText::of(e));
        notifyError(QStringLiteral("error: ") + ErrorText::of(e));
    }
}

void AIChatPageState::_reloadNote(const Note &note, bool clearSelection)
{
    // A selected item that is still stored stays selected, wherever a move put it, and is
    // read again: its parent or title may have changed.
    const std::optional<Note> stored = clearSelection ? std::nullopt : storedSelection();
    // stored was read before any reload, and clearSelection skips that read. Root items reload the
    // root list, reselecting only when the selection is no longer stored.
    if (note.parentId == QLatin1String("0")) {
        _loadNotes(!stored);
    } else {
        try {
            // An inner item reloads its parent's children only when that folder is expanded; a
            // parent that cannot be read leads to a full root reload.
            const Note parent =
                m_databaseService->getNote(m_currentNotebook ? m_currentNotebook->id : QString(), note.parentId);
            if (parent.id && m_expandedFolders.contains(*parent.id))
                _loadFolderChildren(parent);
        } catch (const std::exception &) {
            _loadNotes();
        }
    }
    if (!m_selectedNote)
        return;
    // True when the reloaded item is the selection itself; it is then cleared, or the stored copy
    // below may replace it and set this true.
    bool changed = m_selectedNote->id == note.id;
    if (changed && clearSelection) {
        // Deleting the selected chat ends here with nothing selected.
        m_selectedNote.reset();
    } else if (stored && stored->id == m_selectedNote->id &&
               (stored->parentId != m_selectedNote->parentId || stored->title != m_selectedNote->title ||
                stored->updatedAt != m_selectedNote->updatedAt)) {
        m_selectedNote = stored;
        changed = true;
    }
    if (changed)
        emit selectionChanged();
}

std::optional<Note> AIChatPageState::storedSelection() const
{
    if (!m_selectedNote || !m_selectedNote->id)
        return std::nullopt;
    try {
        // Read from the item's own notebook; a lookup that throws means the item is gone.
        return m_databaseService->getNote(notebookIdFor(*m_selectedNote), *m_selectedNote->id);
    } catch (const std::exception &) {
        return std::nullopt; // gone
    }
}

void AIChatPageState::renameNoteTitle(const Note &note, const QString &title)
{
    // An empty or unchanged title, or an item without id, is ignored.
    if (title.isEmpty() || title == note.title || !note.id)
        return;
    const QString notebook = notebookIdFor(note);
    try {
        m_databaseService->updateNoteTitle(notebook, *note.id, title);
    } catch (const std::exception &e) {
        Logging::line(lcApp, QStringLiteral("Error renaming note: ") + ErrorText::of(e));
        // The list and the title bar keep showing what is stored.
        notifyError(
            trText(QStringLiteral("aichatpage.errors.not_saved"), {{QStringLiteral("error"), ErrorText::of(e)}}));
        _reloadNote(note, false);
        return;
    }
    // The selection becomes a copy with the new title and the current time, without reading the
    // database again.
    Note copy = note.copyWith({.title = title, .updatedAt = LocalTime::fromDateTime(now())});
    // Remembered too, so the list reload below keeps the renamed item selected.
    if (m_currentNotebook)
        Prefs::lastNoteId(m_currentNotebook->id).set(*copy.id);
    m_selectedNote = copy;
    m_sessions.dropIdleHidden();
    emit selectionChanged();
    _reloadNote(copy, false);
    // Makes sure the selected chat has a session after the selection was replaced above.
    ensureSelectedSession();
}

void AIChatPageState::ensureSelectedSession()
{
    const auto chat = selectedChat();
    // Nothing to do when the selection is a folder, has no id, or a session is already shown.
    if (!chat || !chat->id || selectedSession())
        return;
    const QString notebook = notebookIdFor(*chat);
    if (notebook.isEmpty())
        return;
    m_sessions.obtain(*chat->id, notebook);
    emit conversationChanged(false);
}

bool AIChatPageState::_selectAdded(const QString &id, const std::optional<Note> &folder)
{
    QList<Note> searchIn;
    // A root item reloads the root list and leaves search mode; an item in a folder loads that
    // folder's children and expands it.
    if (!folder) {
        m_isSearching = false;
        m_notes = loadChildren(QStringLiteral("0"));
        emit treeChanged();
        searchIn = m_notes;
    } else {
        const QString parentId = *folder->id;
        _loadFolderChildren(*folder);
        if (!m_expandedFolders.contains(parentId)) {
            m_expandedFolders.insert(parentId);
            emit treeChanged();
        }
        searchIn = m_folderChildren.value(parentId);
    }
    for (const Note &candidate : std::as_const(searchIn)) {
        if (candidate.id == id) {
            _selectNote(candidate);
            return true;
        }
    }
    // False when the new id is in neither list; callers decide whether that is an error.
    return false;
}

void AIChatPageState::_createNewNote()
{
    if (!m_currentNotebook)
        return;
    try {
        // A new chat goes into the selected folder, otherwise to the root; a selected chat never
        // becomes a parent.
        const bool intoFolder = m_selectedNote && m_selectedNote->isFolder == 1 && m_selectedNote->id;
        const QString parentId = intoFolder ? *m_selectedNote->id : QStringLiteral("0");
        Note note;
        note.title = trText(QStringLiteral("aichatpage.new_chat"));
        note.content = QString();
        note.parentId = parentId;
        note.isFolder = 0;
        note.notebookId = m_currentNotebook->id;
        note.createdAt = LocalTime::fromDateTime(now());
        note.updatedAt = note.createdAt;
        const QString id = m_databaseService->insertNote(m_currentNotebook->id, note);
        // Not finding the inserted note becomes an exception so it reaches the same error
        // notification.
        if (!_selectAdded(id, intoFolder ? m_selectedNote : std::nullopt))
            throw std::runtime_error(intoFolder ? "Created note not found" : "Note not found");
    } catch (const std::exception &e) {
        notifyError(QStringLiteral("error: ") + ErrorText::of(e));
    }
}

void AIChatPageState::_performSearch()
{
    const QString text = m_searchText.trimmed();
    // Whitespace-only search text counts as empty and returns to the full list.
    if (text.isEmpty()) {
        _loadNotes();
        emit treeChanged();
        return;
    }
    if (!m_currentNotebook)
        return;
    try {
        // Errors are only reported; the list keeps its previous contents.
        _handleSearchResults(m_databaseService->searchNotes(m_currentNotebook->id, text));
    } catch (const std::exception &e) {
        notifyError(QStringLiteral("error: ") + ErrorText::of(e));
    }
}

void AIChatPageState::_handleSearchResults(const QList<Note> &results)
{
    m_isSearching = true;
    m_notes = results;
    emit treeChanged();
    // No results leave nothing selected; otherwise the first result is selected unless it already
    // is.
    if (results.isEmpty()) {
        m_selectedNote.reset();
        m_sessions.dropIdleHidden();
        emit selectionChanged();
    } else if (!m_selectedNote || m_selectedNote->id != results.first().id) {
        _selectNote(results.first());
    }
}

void AIChatPageState::_performEndSearch()
{
    m_searchText.clear();
    _loadNotes();
    emit treeChanged();
}

void AIChatPageState::moveItem(const Note &note, const QString &targetParentId)
{
    if (!m_currentNotebook)
        return;
    try {
        const FolderChange change =
            FolderPicker::moveItem(*m_databaseService, m_currentNotebook->id, note, targetParentId);
        // FolderPicker names the items to refresh; each goes through _reloadNote, which keeps the
        // selection when it survived the move.
        for (const Note &reload : change.reloads)
            _reloadNote(reload, false);
    } catch (const std::exception &e) {
        notifyError(QStringLiteral("error: ") + ErrorText::of(e));
    }
}

void AIChatPageState::duplicateItem(const Note &note)
{
    if (!note.id || !m_currentNotebook)
        return;
    try {
        m_databaseService->duplicateNote(m_currentNotebook->id, *note.id, note.parentId);
        // Reloading with the original refreshes its parent's list, which is where the copy was
        // placed.
        _reloadNote(note, false);
    } catch (const std::exception &e) {
        notifyError(QStringLiteral("error: ") + ErrorText::of(e));
    }
}

void AIChatPageState::deleteItem(const Note &note)
{
    // Deleting is refused while the page is closed.
    if (!note.id || !m_currentNotebook || !m_open)
        return;
    try {
        // A folder takes every item below it along: their sessions go too, and the open chat
        // closes when it was one of them.
        QSet<QString> gone{*note.id};
        // The subtree is read before deletion, since the delete takes every item below the folder
        // along.
        if (note.isFolder == 1) {
            const auto below = m_databaseService->getTree(m_currentNotebook->id, *note.id, orderClause(m_notesOrderBy));
            for (const DatabaseService::TreeEntry &entry : below) {
                if (entry.note.id)
                    gone.insert(*entry.note.id);
            }
        }
        m_databaseService->deleteNote(m_currentNotebook->id, *note.id);
        // Sessions of every removed item are dropped, so none stays open for a deleted chat.
        for (const QString &id : std::as_const(gone))
            m_sessions.drop(id);
        _reloadNote(note, true);
        // Covers a selection inside the deleted folder, which _reloadNote does not clear.
        if (m_selectedNote && m_selectedNote->id && gone.contains(*m_selectedNote->id)) {
            m_selectedNote.reset();
            emit selectionChanged();
        }
    } catch (const std::exception &e) {
        notifyError(QStringLiteral("error: ") + ErrorText::of(e));
    }
}

QList<ChatExport::Entry> AIChatPageState::exportEntries(const Note &note, ChatExport::Format format) const
{
    if (!note.id || !m_currentNotebook)
        return {};
    const QString notebook = notebookIdFor(note);
    // A folder exports its whole tree, in the list's current order.
    if (note.isFolder == 1)
        return ChatExport::loadFolder(*m_databaseService, notebook, *note.id, orderClause(m_notesOrderBy), format);
    ChatExport::Entry entry;
    // Empty because a single entry has no sibling names to avoid; the title only gets made safe
    // for a file name, with the format's extension.
    QSet<QString> taken;
    entry.relativePath = ChatExport::safeFileName(note.title, taken, ChatExport::extension(format));
    entry.chat = ChatExport::load(*m_databaseService, notebook, *note.id);
    return {entry};
}

QString AIChatPageState::importChat(const QString &path, const std::optional<Note> &target)
{
    if (!m_currentNotebook)
        return QString();
    const ChatExport::Imported imported = ChatExport::readImport(path);
    // A non-empty problem is returned as is and nothing is added.
    if (!imported.problem.isEmpty())
        return imported.problem;
    try {
        std::optional<Note> folder;
        // A target folder receives the import; a target chat inside a folder sends it to that
        // folder; anything else, or no target, puts it at the root.
        if (target && target->isFolder == 1 && target->id)
            folder = target;
        else if (target && target->parentId != QLatin1String("0"))
            folder = m_databaseService->getNote(m_currentNotebook->id, target->parentId);
        const QString parentId = folder && folder->id ? *folder->id : QStringLiteral("0");
        // The selected model, else the one remembered in preferences, is recorded for the imported
        // chat.
        const QString modelId = selectedModel() ? selectedModel()->id() : Prefs::currentModelId();
        const QString id =
            ChatExport::addImported(*m_databaseService, m_currentNotebook->id, parentId, imported, modelId);

        _selectAdded(id, folder && folder->id ? folder : std::nullopt);
        // Empty text means success.
        return QString();
    } catch (const std::exception &e) {
        return QStringLiteral("error: ") + ErrorText::of(e);
    }
}

QString AIChatPageState::listTitle(const QString &title)
{
    // Longer than kTitleLimit characters: cut to kTitleKept and "..." appended; at or under the
    // limit the title is unchanged.
    return title.size() > kTitleLimit ? title.left(kTitleKept) + QStringLiteral("...") : title;
}

double AIChatPageState::fittedSidebarWidth(double width, int windowWidth)
{
    // 46 are subtracted from the window width before the panes share it; a window 1000 wide leaves
    // 954, of which kMinConversationWidth is kept for the conversation.
    const double available = windowWidth - 44 - 2;
    // Only shrinks: a sidebar already narrow enough keeps its width.
    return std::min(width, available - kMinConversationWidth);
}

double AIChatPageState::draggedSidebarWidth(double width, double dx, int windowWidth)
{
    const double available = windowWidth - 44 - 2;
    double next = width + dx;
    // Clamped below by kMinSidebarWidth and then above; the upper bound is applied last, so in a
    // window too narrow for both minimums the conversation's minimum wins.
    if (next < kMinSidebarWidth)
        next = kMinSidebarWidth;
    if (next > available - kMinConversationWidth)
        next = available - kMinConversationWidth;
    return next;
}

void AIChatPageState::dragDivider(double dx, int windowWidth)
{
    m_sidebarWidth = draggedSidebarWidth(m_sidebarWidth, dx, windowWidth);
}

void AIChatPageState::fitSidebar(int windowWidth)
{
    m_sidebarWidth = fittedSidebarWidth(m_sidebarWidth, windowWidth);
}

// ---------------------------------------------------------------------------------------
// Sessions

std::optional<Note> AIChatPageState::selectedChat() const
{
    // Folders are not chats: the selection counts only when it is not a folder.
    if (m_selectedNote && m_selectedNote->isFolder != 1)
        return m_selectedNote;
    return std::nullopt;
}

QString AIChatPageState::selectedChatId() const
{
    // Asked at every streamed piece: read the selection in place, no copy of the note.
    if (!m_selectedNote || m_selectedNote->isFolder == 1 || !m_selectedNote->id)
        return QString();
    return *m_selectedNote->id;
}

ChatProcess *AIChatPageState::selectedSession() const
{
    return m_sessions.shown();
}

bool AIChatPageState::isBusy() const
{
    const ChatProcess *session = selectedSession();
    return session && session->isProcessing();
}

QString AIChatPageState::notebookIdFor(const Note &note) const
{
    // An item's own notebook id wins; otherwise the current notebook, else empty, which callers
    // treat as no notebook.
    if (note.notebookId && !note.notebookId->isEmpty())
        return *note.notebookId;
    return m_currentNotebook ? m_currentNotebook->id : QString();
}

MessageEntry AIChatPageState::named(MessageEntry entry) const
{
    entry.name = messageName(entry.role, entry.modelName);
    return entry;
}

QList<MessageEntry> AIChatPageState::named(QList<MessageEntry> entries) const
{
    for (MessageEntry &entry : entries)
        entry.name = messageName(entry.role, entry.modelName);
    return entries;
}

QList<MessageEntry> AIChatPageState::selectedEntries() const
{
    const ChatProcess *session = selectedSession();
    return session ? named(session->entries()) : QList<MessageEntry>();
}

void AIChatPageState::updateMessage(const QString &chatId, bool finished, const QString &modelId)
{
    ChatProcess *session = m_sessions.find(chatId);
    const auto chat = selectedChat();
    // Only the chat on screen is updated; reports for other chats are ignored.
    if (!session || !chat || chat->id != chatId)
        return;
    // Regenerating chats are remembered until the reply finishes, so a regenerated first reply
    // does not rename the chat.
    const bool regenerated = m_regenerating.contains(chatId);
    if (finished)
        m_regenerating.remove(chatId);
    // When the first exchange of two messages finishes, the chat is titled with the text of its
    // first entry.
    if (finished && !regenerated && session->messages().size() == 2)
        renameNoteTitle(*chat, session->entryAt(0).content);
    // A chat that holds nothing yet opens with the model the user picked last.
    if (session->messages().isEmpty() && !session->hasStoredConversation())
        m_modelChoice.selectRemembered();
    else if (!selectedModel() || modelId != selectedModel()->id())
        updateModelWithId(modelId);
    emit conversationChanged(finished);
    emit scrollToEndRequested();
}

void AIChatPageState::_loadConversation()
{
    if (!m_selectedNote)
        return;
    if (!m_selectedNote->id) {
        Logging::line(lcChat, QStringLiteral("ChatProcess: Cannot load conversation for note with null ID"));
        return;
    }
    if (m_selectedNote->isFolder == 1)
        return;
    const QString notebook = notebookIdFor(*m_selectedNote);
    if (notebook.isEmpty()) {
        Logging::line(lcChat, QStringLiteral("ChatProcess: Cannot load conversation without a valid notebook ID"));
        return;
    }
    const QString chatId = *m_selectedNote->id;
    // A chat without a session gets one; an existing session only refreshes the view through
    // updateMessage with the current model id, which keeps the current model unless the chat is
    // empty.
    if (!m_sessions.find(chatId)) {
        m_sessions.obtain(chatId, notebook);
        emit conversationChanged(false);
    } else {
        updateMessage(chatId, false, selectedModel() ? selectedModel()->id() : QString());
    }
}

QCoro::Task<> AIChatPageState::_sendMessage(QString text, QStringList images)
{
    if (text.trimmed().isEmpty() && images.isEmpty())
        co_return;
    const auto chat = selectedChat();
    if (!chat || !chat->id) {
        Logging::line(lcChat, QStringLiteral("Cannot send message: No valid note selected"));
        co_return;
    }
    // Nothing is sent when no model can be selected.
    if (!m_modelChoice.ensureSelected())
        co_return;
    // Images are refused up front for this model type, with the model's name in the notice.
    if (!images.isEmpty() && selectedModel()->type() == ModelType::cloudflare) {
        emit notificationRequested(trText("aichatpage.attach.refused_title"),
                                   trText(QStringLiteral("aichatpage.attach.images_unsupported"),
                                          {{QStringLiteral("model"), selectedModel()->productName()}}),
                                   true);
        co_return;
    }
    const QString notebook = notebookIdFor(*chat);
    if (notebook.isEmpty()) {
        Logging::line(lcChat, QStringLiteral("Cannot send message: No valid notebook ID"));
        co_return;
    }
    ChatProcess *session = m_sessions.obtain(*chat->id, notebook);
    // A chat that only opens for reading takes nothing: the typed text stays in the field.
    if (session->isReadOnly()) {
        emit notificationRequested(trText(kErrorTitle),
                                   trText(QStringLiteral("aichatpage.errors.chat_too_deep"),
                                          {{QStringLiteral("levels"), QString::number(JsonDepth::kChatLimit)}}),
                                   true);
        co_return;
    }
    // The field is cleared only once every check has passed, so a refused message keeps the typed
    // text.
    emit messageFieldCleared();
    // The session reports every step through updateMessage; the task only needs it alive.
    QPointer<ChatProcess> guard(session);
    // The reply streams through the session's reports; this only waits for sendMessage to finish.
    co_await session->sendMessage(std::move(text), *selectedModel(), std::move(images));
    Q_UNUSED(guard);
}

void AIChatPageState::_clickOnSend(bool busy, const QString &fieldText)
{
    // While busy the button stops the reply: the pending question is read before cancel and handed
    // back to the field.
    if (busy) {
        if (ChatProcess *session = selectedSession()) {
            const QString question = session->pendingQuestion();
            session->cancel();
            if (!question.isEmpty())
                emit questionReturned(question);
        }
        return;
    }
    // Started without awaiting; the coroutine runs on by itself.
    _sendMessage(fieldText);
}

void AIChatPageState::stopAllReplies()
{
    // The shown session goes through the stop-button path, so its pending question returns to the
    // field.
    if (isBusy())
        _clickOnSend(true, QString());
    // Copied: a cancel may drop a hidden session from the map.
    const auto sessions = m_sessions.all();
    for (const auto &[chatId, session] : sessions)
        if (session && session->isProcessing())
            session->cancel();
}

void AIChatPageState::_deleteMessagePair(int index)
{
    if (ChatProcess *session = selectedSession()) {
        session->deleteMessage(index);
        emit conversationChanged(false);
    }
}

bool AIChatPageState::canRegenerate() const
{
    const ChatProcess *session = selectedSession();
    return session && session->canRegenerate();
}

void AIChatPageState::regenerate(const QString &modelId)
{
    ChatProcess *session = selectedSession();
    if (!session || !session->canRegenerate())
        return;
    // Another model picked in the reply's menu (the chat then follows it, as after any reply).
    std::optional<AIModel> model;
    // A model id not found in the list falls back to the selected model.
    if (!modelId.isEmpty() && models()) {
        for (const AIModel &candidate : *models())
            if (candidate.id() == modelId)
                model = candidate;
    }
    if (!model && m_modelChoice.ensureSelected())
        model = selectedModel();
    if (!model)
        return;
    // Marked so that updateMessage does not rename the chat when this reply finishes.
    m_regenerating.insert(session->chatId());
    session->regenerate(*model);
    emit conversationChanged(false);
}

void AIChatPageState::showVersion(int index, int version)
{
    // Versions cannot be switched while a reply is streaming.
    if (ChatProcess *session = selectedSession(); session && !session->isProcessing()) {
        session->showVersion(index, version);
        emit conversationChanged(false);
    }
}

void AIChatPageState::forkFrom(int index)
{
    ChatProcess *session = selectedSession();
    const std::optional<Note> chat = selectedChat();
    if (!session || !chat || !chat->id || !m_currentNotebook)
        return;
    try {
        const QString id =
            ChatFork::fork(*m_databaseService, m_currentNotebook->id, *chat->id, session->messages(), index);
        std::optional<Note> folder;
        // The fork is placed beside the source: in its folder when it has one, else at the root.
        if (chat->parentId != QLatin1String("0"))
            folder = m_databaseService->getNote(m_currentNotebook->id, chat->parentId);
        _selectAdded(id, folder);
    } catch (const std::exception &e) {
        notifyError(QStringLiteral("error: ") + ErrorText::of(e));
    }
}

int AIChatPageState::messagesAfter(int index) const
{
    const ChatProcess *session = selectedSession();
    return session ? session->messagesAfter(index) : 0;
}

void AIChatPageState::editAndResend(int index, const QString &text)
{
    ChatProcess *session = selectedSession();
    if (!session || session->isProcessing() || text.trimmed().isEmpty() || !m_modelChoice.ensureSelected())
        return;
    // An edit counts as a new turn rather than a regeneration, so any regeneration mark is
    // cleared.
    m_regenerating.remove(session->chatId());
    session->editAndResend(index, text, *selectedModel());
    emit conversationChanged(false);
}

void AIChatPageState::clearAllMessages()
{
    if (ChatProcess *session = selectedSession()) {
        session->clearMessages();
        emit conversationChanged(false);
    }
}

QString AIChatPageState::messageName(const QString &role, const QString &modelName) const
{
    // User and system get fixed names; replies use their own model name, then the selected model's
    // product name, then "AI".
    if (role == QLatin1String("user"))
        return QStringLiteral("You");
    if (role == QLatin1String("system"))
        return QStringLiteral("System");
    if (!modelName.isEmpty())
        return modelName;
    if (selectedModel())
        return selectedModel()->productName();
    return QStringLiteral("AI");
}

// ---------------------------------------------------------------------------------------
// Models

void AIChatPageState::_loadModels()
{
    m_modelChoice.loadModels();
    // The model selection and conversation reload run only when a model list was loaded.
    if (models())
        _loadModel();
}

void AIChatPageState::_loadModel()
{
    _loadDefaultModel();
    // While closed only the remembered model is selected; the conversation and the signal wait for
    // the page to open.
    if (m_open) {
        _loadConversation();
        emit modelsChanged();
    }
}

void AIChatPageState::_loadDefaultModel()
{
    m_modelChoice.selectRemembered();
}

void AIChatPageState::updateModelWithId(const QString &id)
{
    m_modelChoice.selectById(id);
}

void AIChatPageState::updateModel(const AIModel &model)
{
    m_modelChoice.pick(model);
}

// ---------------------------------------------------------------------------------------
// Dates

QString AIChatPageState::updatedAtText() const
{
    const ChatProcess *session = selectedSession();
    if (!session || !session->updatedAt().isValid())
        return QStringLiteral(" ");
    return _formatDateTime(session->updatedAt(), now());
}

QString AIChatPageState::_formatDateTime(const QDateTime &time, const QDateTime &now)
{
    // Whole days, truncated towards zero: "Today" means within the last 24 hours.
    const qint64 days = time.msecsTo(now) / (24LL * 3600 * 1000);
    const QDateTime local = time.toLocalTime();
    const QString clock = local.toString(QStringLiteral("HH:mm"));
    // 30 hours ago gives days 1, "Yesterday" and the time; 50 hours gives the weekday; 72 hours or
    // more gives the date as year-month-day. A time at least a day in the future, days negative,
    // also shows its weekday.
    if (days == 0)
        return QStringLiteral("Today ") + clock;
    if (days == 1)
        return QStringLiteral("Yesterday ") + clock;
    if (days == 2 || days < 0) {
        static const char *const kWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
        // dayOfWeek runs from 1 for Monday to 7 for Sunday, hence the index minus one.
        return QString::fromLatin1(kWeekdays[local.date().dayOfWeek() - 1]) + QLatin1Char(' ') + clock;
    }
    const QDate date = local.date();
    return QString::number(date.year()) + QLatin1Char('-') +
           QStringLiteral("%1").arg(date.month(), 2, 10, QLatin1Char('0')) + QLatin1Char('-') +
           QStringLiteral("%1").arg(date.day(), 2, 10, QLatin1Char('0'));
}
