#pragma once

#include "core/chat/MessageEntry.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class AIChatPageState;
class AttachmentBar;
class ComposerAttachments;
class ImagePreparer;
class BackgroundService;
class ChatTreeModel;
class ChatTreeView;
class ComposerEdit;
class DatabaseService;
class ElidedLabel;
class MessageListView;
class PaneDivider;
class StatusLabel;
class ModelPickerBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QNetworkAccessManager;
class QStackedLayout;
class QStackedWidget;
class QToolButton;
class QAction;
struct FolderChange;
class Note;

// The chat workspace: the chat list on the left, the selected chat's conversation and the
// composer on the right, the start-up screen until a model list is available. The steps
// and rules live in AIChatPageState; this widget shows them and forwards input.
class MessageBar;

class AIChatPage : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMenuPauseMs = 100;

    // The file dialogs of export and import: the platform's own by default; tests put in
    // their answers. A save answers the path and the chosen filter, "" when cancelled.
    struct FileDialogs
    {
        std::function<QString(QWidget *parent, const QString &caption, const QString &path, const QString &filters,
                              QString *chosenFilter)>
            save;
        std::function<QString(QWidget *parent, const QString &caption, const QString &filters)> open;
    };
    void setFileDialogs(FileDialogs dialogs);

    explicit AIChatPage(QNetworkAccessManager *network, BackgroundService *refresher,
                        DatabaseService *database = nullptr, QWidget *parent = nullptr);
    ~AIChatPage() override;

    AIChatPageState *state() const { return m_state; }
    ChatTreeModel *treeModel() const { return m_treeModel; }

    // `_sendPrompt`: the prompt picker's callback.
    void sendPrompt(const QString &text);
    // The one place each outside screen is opened from.
    void showAichatSettingDialog();
    // The models page with its add dialog open: "Use your own model…" of a failed send.
    void showOwnModelDialog();
    void _clickOnUsePrompt();

    // Opens the item menu of `note` at `globalPos` (the tree's right click).
    QMenu *showNoteContextMenu(const Note &note, const QPoint &globalPos);
    void renameNote(const Note &note);
    void confirmDelete(const Note &note);
    void clickClearAllMessages();
    // An edited question: sent at once as a new version (what followed stays as the earlier one).
    void confirmEdit(int index, const QString &text);
    // A message's menu: "Fork from here", and on the last reply "Regenerate with" a model.
    QMenu *showMessageMenu(int index, const QPoint &globalPos);
    // Delete of a message: a message with versions loses its shown version after a question.
    void confirmDeleteMessage(int index);
    // Export… of the item menu and the title bar (the selected chat); Import… of the menu.
    void exportItem(const Note &note);
    void importInto(const std::optional<Note> &target);
    // The folder dialogs; each refreshes the lists it changed when it is done.
    void showNewFolderDialog();
    void showMoveToFolder(const Note &note);
    void showCopyToFolder(const Note &note);
    // The files and pictures waiting above the composer.
    ComposerAttachments *attachments() const { return m_attachments; }
    // The paper-clip button's step: the native file dialog, then each chosen file.
    void chooseAttachments();
    // Sends the field's text with the attachments (the composer's Enter and send button).
    void sendComposed();

signals:
    // Handed to whoever hosts the settings dialog and the prompt picker.
    void settingsDialogRequested(int pageIndex);
    // An export has written its files, or failed (`problem` says why).
    void exportFinished(const QString &problem);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *_buildLoadingIndicator();
    QWidget *_buildWorkspace();
    QWidget *_buildChatList();
    QWidget *_buildConversation();
    QWidget *_buildInputArea();
    void installShortcuts();
    void retranslate();

    void onLoadingChanged(bool loading);
    void onTreeChanged();
    void onSelectionChanged();
    void onConversationChanged(bool finished);
    void onModelsChanged();
    void refreshComposer();
    void refreshTitleBar();
    void refreshChatTotal();
    void syncMessages(bool fullReset);
    // A stopped question back into the composer: alone, or after what is typed there.
    void returnQuestion(const QString &question);
    void copyMessage(const QString &content);
    // The index of the last message of `role` in the open chat, or -1.
    int lastMessageOf(const QString &role) const;
    // The message list, or the empty chat's text when it has no message.
    void showMessagesOrPlaceholder();
    void applySidebarWidth();
    void focusComposer(bool force = false);
    void onModelPicked(int index);
    void onSearchButton();
    void applyFolderChange(const FolderChange &change);
    // The floating notification of a success or a failure, in the theme's container colours.
    void notify(const QString &title, const QString &message, bool error);

    AIChatPageState *m_state;
    ChatTreeModel *m_treeModel = nullptr;
    QStackedLayout *m_stack = nullptr;
    StatusLabel *m_statusLabel = nullptr;
    MessageBar *m_messageBar = nullptr;

    QWidget *m_chatListPane = nullptr;
    PaneDivider *m_divider = nullptr;
    QLabel *m_chatsLabel = nullptr;
    QToolButton *m_newFolderButton = nullptr;
    QToolButton *m_newChatButton = nullptr;
    QLineEdit *m_searchField = nullptr;
    QAction *m_searchAction = nullptr;
    ChatTreeView *m_tree = nullptr;

    ElidedLabel *m_titleLabel = nullptr;
    QLabel *m_dateLabel = nullptr;
    QStackedWidget *m_messageArea = nullptr;
    QLabel *m_placeholder = nullptr;
    QLabel *m_emptyLabel = nullptr;
    MessageListView *m_messageList = nullptr;
    class ReplyAnnouncer *m_announcer = nullptr;

    ComposerEdit *m_field = nullptr;
    QToolButton *m_sendButton = nullptr;
    QToolButton *m_attachButton = nullptr;
    ComposerAttachments *m_attachments = nullptr;
    ImagePreparer *m_imagePreparer = nullptr;
    AttachmentBar *m_attachmentBar = nullptr;
    QColor m_sendIconColor;
    QStackedWidget *m_modelBox = nullptr;
    QWidget *m_conversationPane = nullptr;
    ModelPickerBox *m_modelPicker = nullptr;
    QToolButton *m_promptButton = nullptr;
    QToolButton *m_clearButton = nullptr;
    QToolButton *m_exportButton = nullptr;
    FileDialogs m_fileDialogs;
    bool m_exporting = false;

    // What the message list shows: which chat, and its last message as shown.
    QString m_shownChatId;
    bool m_firstFrameDone = false;
    bool m_updatingPicker = false;
};
