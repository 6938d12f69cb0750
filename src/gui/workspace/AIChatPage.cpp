/*
 * Builds and drives the chat workspace page. A loading screen and the workspace share a stacked
 * layout. The workspace is a resizable chat tree beside a conversation pane with a title bar, a
 * message list and a composer. AIChatPageState holds the data; the constructor connects its
 * signals to handlers that redraw the tree, title, messages and composer, and user actions go back
 * to it. Menus, confirmations and dialogs open without blocking, and their answers check that the
 * page, and often the same chat, still exist. Export writes its files on a worker thread.
 */
#include "gui/workspace/AIChatPage.h"
#include "gui/app/Shortcuts.h"

#include "gui/app/Icons.h"
#include "gui/folders/MoveCopyDialog.h"
#include "gui/folders/NewFolderDialog.h"
#include "gui/settings/AIModelsPage.h"
#include "gui/settings/SettingsDialog.h"
#include "gui/settings/UsePromptPage.h"
#include "gui/theme/ThemeController.h"
#include "gui/workspace/AttachmentBar.h"
#include "gui/workspace/ChatTreeView.h"
#include "gui/workspace/ComposerEdit.h"
#include "gui/workspace/ImagePreparer.h"
#include "gui/workspace/MessageListView.h"
#include "gui/workspace/WorkspaceWidgets.h"

#include "core/attachments/ComposerAttachments.h"
#include "core/catalogue/BackgroundService.h"
#include "core/chat/ChatExport.h"
#include "core/chat/ChatProcess.h"
#include "core/i18n/TranslationController.h"
#include "core/platform/Assets.h"
#include "core/platform/StartupTrace.h"
#include "core/workspace/AIChatPageState.h"
#include "core/workspace/ChatTreeModel.h"
#include "core/workspace/ReplyAnnouncer.h"
#include "gui/widgets/ElidedLabel.h"
#include "gui/widgets/MessageBar.h"
#include "gui/widgets/Notification.h"
#include "gui/widgets/ScreenReaderAnnouncer.h"
#include "gui/widgets/SpinnerRing.h"

#include <algorithm>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStyleOptionMenuItem>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A flat square tool button for the toolbars. TabFocus lets it be reached by Tab, while a click
// leaves focus where it was. The icon stays 22 pixels whatever the button's size.
QToolButton *toolbarButton(const QString &objectName, int size = 36)
{
    auto *button = new QToolButton;
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setFixedSize(size, size);
    button->setIconSize(QSize(22, 22));
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

// A one-pixel line filled by its palette's Window colour, taken from the theme's outlineVariant
// when the line is built.
QFrame *thinLine(const QString &objectName)
{
    auto *line = new QFrame;
    line->setObjectName(objectName);
    line->setFixedHeight(1);
    line->setFrameShape(QFrame::NoFrame);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, ThemeController::current().outlineVariant);
    line->setPalette(palette);
    return line;
}

// Menu entries whose label is drawn in the error colour (the delete entry).
class DangerMenuStyle : public QProxyStyle
{
public:
    DangerMenuStyle(QString dangerText, QColor colour)
        : m_text(std::move(dangerText))
        , m_colour(std::move(colour))
    {
    }

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        // Only the menu entry whose label equals the given text, compared whole, is recoloured.
        // Every other control is drawn as usual.
        if (element == CE_MenuItem) {
            if (const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
                item && item->text == m_text) {
                // A copy carries the error colour in every text role a style may read for a menu
                // item, plain or highlighted, so the label is red in both states.
                QStyleOptionMenuItem copy(*item);
                copy.palette.setColor(QPalette::ButtonText, m_colour);
                copy.palette.setColor(QPalette::WindowText, m_colour);
                copy.palette.setColor(QPalette::Text, m_colour);
                copy.palette.setColor(QPalette::HighlightedText, m_colour);
                QProxyStyle::drawControl(element, &copy, painter, widget);
                return;
            }
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget) const override
    {
        QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
        // Every menu item is at least 48 pixels tall.
        if (type == CT_MenuItem)
            result.setHeight(std::max(result.height(), 48));
        return result;
    }

private:
    QString m_text;
    QColor m_colour;
};

} // namespace

AIChatPage::AIChatPage(QNetworkAccessManager *network, BackgroundService *refresher, DatabaseService *database,
                       QWidget *parent)
    : QWidget(parent)
    , m_state(new AIChatPageState(network, database, refresher, this))
{
    setObjectName(QStringLiteral("aiChatPage"));
    // Made before the build calls below, because _buildChatList hands this model to the tree view.
    m_treeModel = new ChatTreeModel(m_state, this);

    // Index 0 is the loading screen and index 1 the workspace. onLoadingChanged switches between
    // them by these numbers.
    m_stack = new QStackedLayout(this);
    m_stack->addWidget(_buildLoadingIndicator());
    m_stack->addWidget(_buildWorkspace());
    m_stack->setCurrentIndex(0);
    // Not part of the layout: the bar places itself over the bottom of the page.
    m_messageBar = new MessageBar(this);
    m_announcer = new ReplyAnnouncer(this);
    connect(m_announcer, &ReplyAnnouncer::announcement, this,
            [this](const QString &text, ReplyAnnouncer::Urgency urgency) {
                // Only Assertive announcements are spoken as urgent alerts; any other urgency is a
                // plain notification.
                ScreenReaderAnnouncer::announce(this, text, urgency == ReplyAnnouncer::Urgency::Assertive);
            });

    connect(m_state, &AIChatPageState::loadingChanged, this, &AIChatPage::onLoadingChanged);
    connect(m_state, &AIChatPageState::treeChanged, this, &AIChatPage::onTreeChanged);
    connect(m_state, &AIChatPageState::selectionChanged, this, &AIChatPage::onSelectionChanged);
    connect(m_state, &AIChatPageState::conversationChanged, this, &AIChatPage::onConversationChanged);
    // A full reset replaces the list, picks the list or the empty label, and works out the chat's
    // token total again.
    connect(m_state, &AIChatPageState::messagesReset, this, [this](const QList<MessageEntry> &messages) {
        m_messageList->setMessages(messages);
        showMessagesOrPlaceholder();
        refreshChatTotal();
    });
    connect(m_state, &AIChatPageState::messagesAppended, this, [this](const QList<MessageEntry> &messages) {
        m_messageList->appendMessages(messages);
        // The user's own question brings the end back into view.
        if (!messages.isEmpty() && messages.first().isUser())
            m_messageList->scrollToEnd(true);
        showMessagesOrPlaceholder();
    });
    // While a reply streams, each change updates the message. Only changes that come when the
    // state is not busy work out the token total again.
    connect(m_state, &AIChatPageState::messageChanged, this, [this](int index, const MessageEntry &message) {
        m_messageList->updateMessage(index, message, m_state->isBusy());
        if (!m_state->isBusy())
            refreshChatTotal();
    });
    connect(m_state, &AIChatPageState::modelsChanged, this, &AIChatPage::onModelsChanged);
    // These connects need m_field and m_attachments, which the build calls above made.
    connect(m_state, &AIChatPageState::messageFieldCleared, m_field, &QPlainTextEdit::clear);
    // The send took the attachments with the text.
    connect(m_state, &AIChatPageState::messageFieldCleared, m_attachments, &ComposerAttachments::clear);
    connect(m_state, &AIChatPageState::questionReturned, this, &AIChatPage::returnQuestion);
    connect(m_state, &AIChatPageState::scrollToEndRequested, this, [this] {
        // After the next frame, once the new content is laid out; a reader who scrolled
        // away from the end stays where they are.
        QTimer::singleShot(0, m_messageList, [list = m_messageList] {
            if (list->isVisible() && list->isFollowingEnd())
                list->scrollToEnd(true);
        });
    });
    connect(m_state, &AIChatPageState::notificationRequested, this,
            [this](const QString &title, const QString &message, bool error) { notify(title, message, error); });
    connect(m_state, &AIChatPageState::ownModelOffered, this, [this](const QString &title, const QString &message) {
        const ThemeColors &colors = ThemeController::current();
        // The action holds a QPointer, because the card lives on the window and may outlast the
        // page. A click after the page is gone does nothing.
        Notification::showWithAction(this, title, message, colors.errorContainer, colors.onErrorContainer,
                                     trText(QStringLiteral("aichatpage.own_model.use_own_model")),
                                     [self = QPointer<AIChatPage>(this)] {
                                         if (self)
                                             self->showOwnModelDialog();
                                     });
    });
    if (refresher) {
        // m_statusLabel exists here only because _buildLoadingIndicator ran first. Without a
        // refresher, the label gets no status updates.
        connect(refresher, &BackgroundService::statusMessageChanged, m_statusLabel, &StatusLabel::setStatus);
        m_statusLabel->setStatus(refresher->statusMessage());
    }
    if (auto *translations = TranslationController::instance())
        connect(translations, &TranslationController::currentLocaleChanged, this, &AIChatPage::retranslate);
    // Icons and the few coloured labels are drawn in the theme's roles: redo them on a switch.
    if (auto *theme = ThemeController::instance())
        connect(theme, &ThemeController::themeChanged, this, [this] {
            retranslate();
            m_tree->viewport()->update();
        });

    // Shortcuts, texts and the composer are set up before open, which comes last, so every widget
    // exists when the state starts to report.
    installShortcuts();
    retranslate();
    refreshComposer();
    StartupTrace::mark("workspace-built");
    m_state->open();
}

AIChatPage::~AIChatPage()
{
    // The state is a child of the page and is deleted after this body, so close runs while the
    // page is still whole.
    m_state->close();
}

// ---------------------------------------------------------------------------------------
// Building

QWidget *AIChatPage::_buildLoadingIndicator()
{
    auto *screen = new QWidget;
    screen->setObjectName(QStringLiteral("loadingScreen"));
    auto *column = new QVBoxLayout(screen);
    column->addStretch(1);

    auto *icon = new QLabel;
    icon->setObjectName(QStringLiteral("loadingIcon"));
    // Rendered for the sharpest screen: a 1x picture would be scaled up on a HiDPI one.
    icon->setPixmap(
        QIcon(Assets::path(QStringLiteral("icons/velmora.svg"))).pixmap(QSize(100, 100), qApp->devicePixelRatio()));
    icon->setFixedSize(100, 100);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(16);

    auto *title = new QLabel(QStringLiteral("Velmora"));
    title->setObjectName(QStringLiteral("loadingTitle"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 3.2);
    titleFont.setWeight(QFont::Normal);
    title->setFont(titleFont);
    QPalette palette = title->palette();
    palette.setColor(QPalette::WindowText, ThemeController::current().primary);
    title->setPalette(palette);
    column->addWidget(title, 0, Qt::AlignHCenter);

    auto *tagline = new QLabel(QStringLiteral("Your AI Chat Assistant"));
    tagline->setObjectName(QStringLiteral("loadingTagline"));
    column->addWidget(tagline, 0, Qt::AlignHCenter);
    column->addSpacing(24);
    // The ring's timer runs only while this screen is shown, so it stops once the stack moves on
    // to the workspace.
    column->addWidget(new SpinnerRing(36, QPalette::Highlight), 0, Qt::AlignHCenter);
    column->addSpacing(16);

    m_statusLabel = new StatusLabel;
    m_statusLabel->setObjectName(QStringLiteral("loadingStatus"));
    // The status may quote a configuration error from the server.
    m_statusLabel->setTextFormat(Qt::PlainText);
    m_statusLabel->setAlignment(Qt::AlignCenter);
    m_statusLabel->setWordWrap(true);
    column->addWidget(m_statusLabel, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return screen;
}

QWidget *AIChatPage::_buildWorkspace()
{
    auto *workspace = new QWidget;
    workspace->setObjectName(QStringLiteral("workspace"));
    auto *row = new QHBoxLayout(workspace);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_chatListPane = _buildChatList();
    row->addWidget(m_chatListPane);
    m_divider = new PaneDivider;
    // Passes the drag in pixels and the window's width to the state; applySidebarWidth then reads
    // the new width back and applies it.
    connect(m_divider, &PaneDivider::dragged, this, [this](double dx) {
        m_state->dragDivider(dx, window()->width());
        applySidebarWidth();
    });
    row->addWidget(m_divider);
    m_conversationPane = _buildConversation();
    // Starts at the state's minimum width; applySidebarWidth lowers it on narrow windows.
    m_conversationPane->setMinimumWidth(int(AIChatPageState::kMinConversationWidth));
    // Stretch 1: the conversation takes all the width that the fixed sidebar and the divider
    // leave.
    row->addWidget(m_conversationPane, 1);
    return workspace;
}

QWidget *AIChatPage::_buildChatList()
{
    auto *pane = new QWidget;
    pane->setObjectName(QStringLiteral("chatListPane"));
    auto *column = new QVBoxLayout(pane);
    column->setContentsMargins(12, 12, 8, 8);
    column->setSpacing(8);

    auto *header = new QHBoxLayout;
    m_chatsLabel = new QLabel;
    m_chatsLabel->setObjectName(QStringLiteral("chatsTitle"));
    QFont titleFont = m_chatsLabel->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
    titleFont.setWeight(QFont::DemiBold);
    m_chatsLabel->setFont(titleFont);
    header->addWidget(m_chatsLabel);
    header->addStretch(1);
    m_newFolderButton = toolbarButton(QStringLiteral("newFolderButton"));
    m_newChatButton = toolbarButton(QStringLiteral("newChatButton"));
    connect(m_newFolderButton, &QToolButton::clicked, this, &AIChatPage::showNewFolderDialog);
    // A new chat moves focus to the composer even from the list or the search field.
    connect(m_newChatButton, &QToolButton::clicked, this, [this] {
        m_state->_createNewNote();
        focusComposer(true);
    });
    header->addWidget(m_newFolderButton);
    header->addSpacing(12);
    header->addWidget(m_newChatButton);
    column->addLayout(header);

    m_searchField = new QLineEdit;
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_searchField->setMinimumHeight(36);
    m_searchAction = m_searchField->addAction(QIcon(), QLineEdit::TrailingPosition);
    m_searchAction->setObjectName(QStringLiteral("searchAction"));
    connect(m_searchAction, &QAction::triggered, this, &AIChatPage::onSearchButton);
    // Each edit updates the state's search text. Return or the trailing action runs the search
    // itself.
    connect(m_searchField, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_state->setSearchText(text); });
    connect(m_searchField, &QLineEdit::returnPressed, this, [this] { m_state->_performSearch(); });
    column->addWidget(m_searchField);
    column->addWidget(thinLine(QStringLiteral("chatListLine")));

    m_tree = new ChatTreeView;
    m_tree->setModel(m_treeModel);
    connect(m_tree, &ChatTreeView::selectRequested, this, [this](const QModelIndex &index) {
        // Each tree request turns its index into a note, and rows with no note do nothing. The
        // note is copied before it reaches the state or a dialog, so it does not depend on the
        // model's storage after the next rebuild.
        if (const Note *note = m_treeModel->noteAt(index))
            m_state->_selectNote(Note(*note));
    });
    connect(m_tree, &ChatTreeView::toggleRequested, this, [this](const QModelIndex &index) {
        if (const Note *note = m_treeModel->noteAt(index))
            m_state->_toggleFolderExpansion_new(Note(*note));
    });
    connect(m_tree, &ChatTreeView::menuRequested, this, [this](const QModelIndex &index, const QPoint &pos) {
        if (const Note *note = m_treeModel->noteAt(index))
            showNoteContextMenu(Note(*note), pos);
    });
    connect(m_tree, &ChatTreeView::renameRequested, this, [this](const QModelIndex &index) {
        if (const Note *note = m_treeModel->noteAt(index))
            renameNote(Note(*note));
    });
    connect(m_tree, &ChatTreeView::deleteRequested, this, [this](const QModelIndex &index) {
        if (const Note *note = m_treeModel->noteAt(index))
            confirmDelete(Note(*note));
    });
    connect(m_tree, &ChatTreeView::moveRequested, this, [this](const QModelIndex &index, const QString &target) {
        if (const Note *note = m_treeModel->noteAt(index))
            m_state->moveItem(Note(*note), target);
    });
    column->addWidget(m_tree, 1);
    return pane;
}

QWidget *AIChatPage::_buildConversation()
{
    auto *pane = new QWidget;
    pane->setObjectName(QStringLiteral("conversationPane"));
    auto *column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *titleBar = new QWidget;
    titleBar->setObjectName(QStringLiteral("titleBar"));
    titleBar->setFixedHeight(52);
    auto *titleRow = new QHBoxLayout(titleBar);
    titleRow->setContentsMargins(16, 0, 16, 0);
    // A leading stretch of 1, the title's 2 and the trailing part's 1 keep the title centred in
    // the bar.
    titleRow->addStretch(1);
    m_titleLabel = new ElidedLabel;
    m_titleLabel->setObjectName(QStringLiteral("chatTitle"));
    m_titleLabel->setAlignment(Qt::AlignCenter);
    QFont titleFont = m_titleLabel->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    titleFont.setWeight(QFont::DemiBold);
    m_titleLabel->setFont(titleFont);
    titleRow->addWidget(m_titleLabel, 2);
    m_dateLabel = new QLabel;
    m_dateLabel->setObjectName(QStringLiteral("chatDate"));
    m_dateLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Ignored horizontally, so a long date is cut rather than widening the bar.
    m_dateLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont small = m_dateLabel->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    m_dateLabel->setFont(small);
    QPalette variant = m_dateLabel->palette();
    variant.setColor(QPalette::WindowText, ThemeController::current().onSurfaceVariant);
    m_dateLabel->setPalette(variant);
    // The date and the export button share the right-hand part, so the title keeps its width.
    auto *trailing = new QWidget;
    auto *trailingRow = new QHBoxLayout(trailing);
    trailingRow->setContentsMargins(0, 0, 0, 0);
    trailingRow->setSpacing(4);
    trailingRow->addWidget(m_dateLabel, 1);
    m_exportButton = toolbarButton(QStringLiteral("exportChatButton"));
    connect(m_exportButton, &QToolButton::clicked, this, [this] {
        // Exports only when a chat is selected; refreshTitleBar hides the button otherwise.
        if (const auto chat = m_state->selectedChat())
            exportItem(*chat);
    });
    trailingRow->addWidget(m_exportButton);
    trailing->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titleRow->addWidget(trailing, 1);
    column->addWidget(titleBar);
    column->addWidget(thinLine(QStringLiteral("titleLine")));

    m_messageArea = new QStackedWidget;
    m_messageArea->setObjectName(QStringLiteral("messageArea"));
    m_placeholder = new QLabel(QStringLiteral("Select or create a chat to start"));
    m_placeholder->setObjectName(QStringLiteral("conversationPlaceholder"));
    m_placeholder->setAlignment(Qt::AlignCenter);
    m_placeholder->setPalette(variant);
    m_emptyLabel = new QLabel(QStringLiteral("No messages in this chat yet"));
    m_emptyLabel->setObjectName(QStringLiteral("conversationEmpty"));
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    m_emptyLabel->setPalette(variant);
    m_messageList = new MessageListView;
    m_messageList->setObjectName(QStringLiteral("messageList"));
    connect(m_messageList, &MessageListView::copyRequested, this,
            [this](int, const QString &content) { copyMessage(content); });
    connect(m_messageList, &MessageListView::deleteRequested, this, &AIChatPage::confirmDeleteMessage);
    connect(m_messageList, &MessageListView::versionRequested, this,
            [this](int index, int version) { m_state->showVersion(index, version); });
    connect(m_messageList, &MessageListView::menuRequested, this, &AIChatPage::showMessageMenu);
    // The index is not used: regenerate works on the selected chat.
    connect(m_messageList, &MessageListView::regenerateRequested, this, [this](int) { m_state->regenerate(); });
    connect(m_messageList, &MessageListView::editSubmitted, this, &AIChatPage::confirmEdit);
    // Pages in order: the placeholder when no chat is selected, the empty label for a chat with no
    // messages, and the message list. syncMessages and showMessagesOrPlaceholder choose among
    // them.
    m_messageArea->addWidget(m_placeholder);
    m_messageArea->addWidget(m_emptyLabel);
    m_messageArea->addWidget(m_messageList);
    column->addWidget(m_messageArea, 1);
    column->addWidget(_buildInputArea());
    return pane;
}

QWidget *AIChatPage::_buildInputArea()
{
    auto *area = new QWidget;
    area->setObjectName(QStringLiteral("composer"));
    auto *column = new QVBoxLayout(area);
    column->setContentsMargins(16, 8, 16, 12);
    column->setSpacing(8);

    // ComposerAttachments collects files and images. Images go to ImagePreparer by id, and its
    // result comes back here.
    m_attachments = new ComposerAttachments(this);
    m_imagePreparer = new ImagePreparer(this);
    m_attachmentBar = new AttachmentBar(m_attachments);
    column->addWidget(m_attachmentBar);
    connect(m_attachments, &ComposerAttachments::refused, this,
            [this](const QString &message) { notify(trText("aichatpage.attach.refused_title"), message, true); });
    connect(m_attachments, &ComposerAttachments::imageToPrepare, m_imagePreparer,
            qOverload<int, const QByteArray &>(&ImagePreparer::start));
    connect(m_imagePreparer, &ImagePreparer::prepared, this, [this](int id, const ImagePreparer::Result &result) {
        // A refusal fails the attachment with its reason. Otherwise the bar gets the thumbnail and
        // the attachment gets the encoded bytes, format and size.
        if (result.refusal != AttachmentRules::Refusal::None) {
            m_attachments->imageFailed(id, result.refusal);
            return;
        }
        m_attachmentBar->setThumbnail(id, result.thumbnail);
        m_attachments->imagePrepared(id, result.encoded, result.format, result.size);
    });

    auto *first = new QHBoxLayout;
    first->setSpacing(8);
    m_attachButton = toolbarButton(QStringLiteral("attachButton"), 44);
    connect(m_attachButton, &QToolButton::clicked, this, &AIChatPage::chooseAttachments);
    first->addWidget(m_attachButton, 0, Qt::AlignBottom);
    m_field = new ComposerEdit;
    // Sending from the field is ignored while a reply runs. At that time the send button stops the
    // reply instead.
    connect(m_field, &ComposerEdit::sendRequested, this, [this] {
        if (!m_state->isBusy())
            sendComposed();
    });
    connect(m_field, &ComposerEdit::filesAttached, this, [this](const QStringList &paths) {
        for (const QString &path : paths)
            m_attachments->addFile(path);
    });
    connect(m_field, &ComposerEdit::imageBytesAttached, m_attachments, &ComposerAttachments::addBytes);
    connect(m_field, &ComposerEdit::imageAttached, this, [this](const QImage &image) {
        // A pasted image first gets a pending slot named pasted.png, then preparation runs for
        // that slot's id.
        const int id = m_attachments->addPendingImage(QStringLiteral("pasted.png"));
        m_imagePreparer->start(id, image);
    });
    connect(m_field, &QPlainTextEdit::textChanged, this, &AIChatPage::refreshComposer);
    connect(m_field, &ComposerEdit::lastQuestionRequested, this, [this] {
        // Puts the shown chat's last user message into the field, replacing what was typed, with
        // the cursor at the end. Nothing happens when there is no such message.
        const int index = lastMessageOf(QStringLiteral("user"));
        if (index < 0)
            return;
        m_field->setPlainText(m_messageList->message(index).content);
        m_field->moveCursor(QTextCursor::End);
    });
    first->addWidget(m_field, 1);
    m_sendButton = toolbarButton(QStringLiteral("sendButton"), 44);
    connect(m_sendButton, &QToolButton::clicked, this, [this] {
        // While busy, the button stops the reply: _clickOnSend gets true and the field's text.
        if (m_state->isBusy())
            m_state->_clickOnSend(true, m_field->toPlainText());
        else
            sendComposed();
    });
    first->addWidget(m_sendButton, 0, Qt::AlignBottom);
    column->addLayout(first);

    auto *second = new QHBoxLayout;
    second->setSpacing(8);
    // Page 0 says the models are loading and page 1 holds the picker; onModelsChanged switches
    // between them.
    m_modelBox = new QStackedWidget;
    m_modelBox->setObjectName(QStringLiteral("modelBox"));
    m_modelBox->setFixedSize(240, 40);
    auto *loadingModels = new QLabel(QStringLiteral("Loading models..."));
    loadingModels->setObjectName(QStringLiteral("loadingModels"));
    loadingModels->setAlignment(Qt::AlignCenter);
    loadingModels->setFrameShape(QFrame::StyledPanel);
    m_modelPicker = new ModelPickerBox;
    m_modelPicker->setObjectName(QStringLiteral("modelPicker"));
    m_modelPicker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_modelPicker->setMinimumContentsLength(10);
    connect(m_modelPicker, &ModelPickerBox::modelChosen, this, &AIChatPage::onModelPicked);
    // A screen reader hears the model now shown, as plain text (the tooltip is rich text).
    connect(m_modelPicker, &QComboBox::currentIndexChanged, this, [this] {
        const QString shown = m_modelPicker->currentText();
        m_modelPicker->setAccessibleDescription(shown);
        QAccessibleValueChangeEvent changed(m_modelPicker, shown);
        QAccessible::updateAccessibility(&changed);
    });
    connect(m_modelPicker, &ModelPickerBox::actionChosen, this, [this] {
        // Ignored while onModelsChanged refills the picker, because filling the list can raise
        // these signals.
        if (m_updatingPicker)
            return;
        onModelsChanged(); // the selection stays as it was
        showAichatSettingDialog();
    });
    m_modelBox->addWidget(loadingModels);
    m_modelBox->addWidget(m_modelPicker);
    second->addWidget(m_modelBox);
    m_promptButton = toolbarButton(QStringLiteral("promptButton"));
    connect(m_promptButton, &QToolButton::clicked, this, &AIChatPage::_clickOnUsePrompt);
    second->addWidget(m_promptButton);
    second->addStretch(1);
    m_clearButton = toolbarButton(QStringLiteral("clearButton"));
    connect(m_clearButton, &QToolButton::clicked, this, &AIChatPage::clickClearAllMessages);
    second->addWidget(m_clearButton);
    column->addLayout(second);
    return area;
}

void AIChatPage::installShortcuts()
{
    // Same as the new-chat button: make a chat, then force focus into the composer.
    connect(Shortcuts::install(ShortcutAction::NewChat, this), &QShortcut::activated, this, [this] {
        m_state->_createNewNote();
        focusComposer(true);
    });
    connect(Shortcuts::install(ShortcutAction::FindChats, this), &QShortcut::activated, this, [this] {
        // Focuses the search field and selects its text, so typing replaces the old search.
        m_searchField->setFocus(Qt::ShortcutFocusReason);
        m_searchField->selectAll();
    });
    connect(Shortcuts::install(ShortcutAction::CopyLastReply, this), &QShortcut::activated, this, [this] {
        // Copies the newest assistant reply in the shown list. Nothing happens when no chat's
        // messages are on screen.
        const int index = lastMessageOf(QStringLiteral("assistant"));
        if (index >= 0)
            copyMessage(m_messageList->message(index).content);
    });
    connect(Shortcuts::install(ShortcutAction::RegenerateReply, this), &QShortcut::activated, this, [this] {
        // Regenerates only when the state allows it, so the shortcut is harmless on a chat with no
        // reply.
        if (m_state->canRegenerate())
            m_state->regenerate();
    });
    // WidgetWithChildrenShortcut: stopping works only while focus is inside this page. No text is
    // passed when stopping.
    connect(Shortcuts::install(ShortcutAction::StopReply, this, Qt::WidgetWithChildrenShortcut), &QShortcut::activated,
            this, [this] {
                if (m_state->isBusy())
                    m_state->_clickOnSend(true, QString());
            });
}

void AIChatPage::copyMessage(const QString &content)
{
    // The copy is confirmed by the page's message bar, which also speaks to screen readers.
    QApplication::clipboard()->setText(content);
    m_messageBar->showMessage(QStringLiteral("Message copied to clipboard"));
}

int AIChatPage::lastMessageOf(const QString &role) const
{
    // The newest index with this role, searched from the end. It is -1 when no chat is selected,
    // when the list is not the page shown, or when no message has the role. Example: roles user,
    // assistant, user give 2 for user and 1 for assistant.
    if (!m_state->selectedIsChat() || m_messageArea->currentWidget() != m_messageList)
        return -1;
    for (int i = m_messageList->count() - 1; i >= 0; --i)
        if (m_messageList->message(i).role == role)
            return i;
    return -1;
}

void AIChatPage::retranslate()
{
    // Reads every translated text and every icon colour again from the current language and theme;
    // it also runs on each theme switch. Accessible names are copied from tooltips and
    // placeholders, so they follow the language too.
    const ThemeColors &colors = ThemeController::current();
    m_chatsLabel->setText(trText(QStringLiteral("aichatpage.chats")));
    QPalette primary = m_chatsLabel->palette();
    primary.setColor(QPalette::WindowText, colors.primary);
    m_chatsLabel->setPalette(primary);
    m_newFolderButton->setToolTip(trText(QStringLiteral("aichatpage.new_folder")));
    m_newFolderButton->setAccessibleName(m_newFolderButton->toolTip());
    m_newFolderButton->setIcon(Icons::icon(QStringLiteral("create_new_folder"), colors.onSurfaceVariant, 22));
    m_newChatButton->setToolTip(trText(QStringLiteral("aichatpage.new_chat")));
    m_newChatButton->setAccessibleName(m_newChatButton->toolTip());
    m_newChatButton->setIcon(Icons::icon(QStringLiteral("add"), colors.primary, 24));
    m_searchField->setPlaceholderText(trText(QStringLiteral("aichatpage.searchplaceholder")));
    m_searchField->setAccessibleName(m_searchField->placeholderText());
    m_tree->setAccessibleName(trText(QStringLiteral("aichatpage.chats")));
    m_field->setPlaceholderText(trText(QStringLiteral("aichatpage.type_message")));
    m_field->setAccessibleName(m_field->placeholderText());
    m_attachButton->setToolTip(trText(QStringLiteral("aichatpage.attach.button")));
    m_attachButton->setAccessibleName(m_attachButton->toolTip());
    m_attachButton->setIcon(Icons::icon(QStringLiteral("attach_file"), colors.onSurfaceVariant, 24));
    // The prompt button's texts are fixed strings, not looked up in the translations.
    m_promptButton->setToolTip(QStringLiteral("Prompts"));
    m_promptButton->setAccessibleName(QStringLiteral("Prompts"));
    m_promptButton->setIcon(Icons::icon(QStringLiteral("lightbulb"), colors.onSurfaceVariant, 22));
    m_clearButton->setToolTip(trText(QStringLiteral("aichatpage.clear_all_messages")));
    m_clearButton->setAccessibleName(m_clearButton->toolTip());
    m_clearButton->setIcon(Icons::icon(QStringLiteral("delete_sweep"), colors.onSurfaceVariant, 22));
    m_modelPicker->setAccessibleName(QStringLiteral("Model"));
    m_exportButton->setToolTip(trText(QStringLiteral("aichatpage.export.chat_title")));
    m_exportButton->setAccessibleName(m_exportButton->toolTip());
    m_exportButton->setIcon(Icons::icon(QStringLiteral("ios_share"), colors.onSurfaceVariant, 22));
    // Rebuilding the picker, the tree and the composer picks up their own translated and themed
    // parts.
    onModelsChanged();
    onTreeChanged();
    refreshComposer();
}

// ---------------------------------------------------------------------------------------
// Showing the state

void AIChatPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only on the first show, and only after the events already queued: the state starts listening
    // for model changes and the composer takes focus.
    if (!m_firstFrameDone) {
        m_firstFrameDone = true;
        QTimer::singleShot(0, this, [this] {
            m_state->listenToModelChanges();
            focusComposer(true);
        });
    }
    // Every show fits the sidebar again to the window as it is now.
    applySidebarWidth();
}

void AIChatPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applySidebarWidth();
}

void AIChatPage::applySidebarWidth()
{
    if (!window())
        return;
    // The state fits its sidebar width to the window's width first. A negative width is applied as
    // 0.
    m_state->fitSidebar(window()->width());
    const int sidebar = std::max(0, int(m_state->sidebarWidth()));
    m_chatListPane->setFixedWidth(sidebar);
    // The conversation keeps its minimum while it fits; on a smaller window it takes what
    // is left rather than push the composer past the window's edge.
    const int left = width() - sidebar - m_divider->width();
    m_conversationPane->setMinimumWidth(std::clamp(left, 0, int(AIChatPageState::kMinConversationWidth)));
}

void AIChatPage::onLoadingChanged(bool loading)
{
    // Shows the loading screen while loading and the workspace afterwards. Focus goes to the
    // composer only when loading ends, and not if the list or the search field holds it.
    m_stack->setCurrentIndex(loading ? 0 : 1);
    if (!loading)
        focusComposer();
}

void AIChatPage::onTreeChanged()
{
    // The model is rebuilt whole and every folder expanded. The scroll position is put back, so a
    // rebuild does not jump the list.
    const int scroll = m_tree->verticalScrollBar()->value();
    m_treeModel->rebuild();
    m_tree->expandAll();
    m_tree->verticalScrollBar()->setValue(scroll);
    if (const auto &selected = m_state->selectedNote(); selected && selected->id) {
        const QModelIndex index = m_treeModel->indexOfNote(*selected->id);
        if (index.isValid()) {
            // Signals are blocked, so marking the current row emits nothing from the selection
            // model. NoUpdate moves the current index without changing the selection.
            const QSignalBlocker blocker(m_tree->selectionModel());
            m_tree->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        }
    }
    // Written only when different, since setText emits textChanged, which would set the state's
    // search text again.
    if (m_searchField->text() != m_state->searchText())
        m_searchField->setText(m_state->searchText());
    const ThemeColors &colors = ThemeController::current();
    // While searching, the field's action shows close and ends the search; otherwise it shows
    // search and starts one (onSearchButton).
    m_searchAction->setIcon(Icons::icon(m_state->isSearching() ? QStringLiteral("close") : QStringLiteral("search"),
                                        colors.onSurfaceVariant, 20));
    m_searchAction->setToolTip(m_state->isSearching() ? QStringLiteral("Close search") : QStringLiteral("Search"));
    // The icon's button is named by its action's text.
    m_searchAction->setText(m_searchAction->toolTip());
}

void AIChatPage::onSearchButton()
{
    if (m_state->isSearching())
        m_state->_performEndSearch();
    else
        m_state->_performSearch();
}

void AIChatPage::onSelectionChanged()
{
    if (const auto &selected = m_state->selectedNote(); selected && selected->id) {
        const QModelIndex index = m_treeModel->indexOfNote(*selected->id);
        if (index.isValid()) {
            const QSignalBlocker blocker(m_tree->selectionModel());
            m_tree->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
            // Unlike onTreeChanged, this also scrolls the row into view.
            m_tree->scrollTo(index);
        }
    }
    m_tree->viewport()->update();
    refreshTitleBar();
    // true: the list is replaced from the state even when the chat id is unchanged.
    syncMessages(true);
    refreshComposer();
    focusComposer();
}

void AIChatPage::onConversationChanged(bool)
{
    refreshTitleBar();
    // false: the list is replaced only when the shown chat's id changed.
    syncMessages(false);
    refreshComposer();
}

void AIChatPage::refreshTitleBar()
{
    const auto &selected = m_state->selectedNote();
    m_titleLabel->setFullText(selected ? selected->title : QString());
    // The export button shows only while a chat is selected.
    m_exportButton->setVisible(m_state->selectedIsChat());
    m_dateLabel->setText(m_state->updatedAtText());
    refreshChatTotal();
}

void AIChatPage::refreshChatTotal()
{
    // What the chat's replies cost so far, where the providers said.
    QList<ReplyStats> replies;
    if (m_state->selectedIsChat()) {
        // Only non-user entries count, and ReplyStats::total sums their stats. An empty total
        // clears both the tooltip and the accessible description.
        for (const MessageEntry &entry : m_state->selectedEntries()) {
            if (!entry.isUser())
                replies.append(entry.stats);
        }
    }
    const QString total = ReplyStats::total(replies);
    const QString tip = total.isEmpty() ? QString() : QStringLiteral("Tokens in this chat: ") + total;
    m_dateLabel->setToolTip(tip);
    m_dateLabel->setAccessibleDescription(tip);
}

void AIChatPage::syncMessages(bool fullReset)
{
    const auto chat = m_state->selectedChat();
    if (!chat) {
        m_messageArea->setCurrentWidget(m_placeholder);
        // Clearing the shown id makes the next chat's sync replace the whole list.
        m_shownChatId.clear();
        return;
    }
    // The session reports its changes one by one; the whole list is taken only when
    // another chat is shown.
    const QString chatId = chat->id.value_or(QString());
    if (fullReset || chatId != m_shownChatId) {
        m_messageList->setMessages(m_state->selectedEntries());
        m_shownChatId = chatId;
    }
    showMessagesOrPlaceholder();
    m_messageList->setBusy(m_state->isBusy());
    // Every change of the shown chat passes here, so a chat shown before its first send is
    // known to the announcer and the send's start is news.
    const int last = m_messageList->count() - 1;
    if (m_announcer)
        m_announcer->observe(m_shownChatId, m_state->isBusy(), last >= 0 ? &m_messageList->message(last) : nullptr);
}

void AIChatPage::showMessagesOrPlaceholder()
{
    // With no chat selected, the placeholder that syncMessages set stays.
    if (!m_state->selectedChat())
        return;
    m_messageArea->setCurrentWidget(m_messageList->count() > 0 ? static_cast<QWidget *>(m_messageList)
                                                               : static_cast<QWidget *>(m_emptyLabel));
}

void AIChatPage::refreshComposer()
{
    const ThemeColors &colors = ThemeController::current();
    const bool chat = m_state->selectedIsChat();
    const bool busy = m_state->isBusy();
    // The field, attach and send follow whether a chat is selected. Clearing is also off while
    // busy, when the send button stops the reply instead.
    m_field->setEnabled(chat);
    m_attachButton->setEnabled(chat);
    m_sendButton->setEnabled(chat);
    m_clearButton->setEnabled(chat && !busy);
    const QString tip = busy ? QStringLiteral("Stop") : QStringLiteral("Send");
    // Redrawn when the state or the theme's colour changed, not on every call.
    const QColor ink = busy ? colors.error : colors.primary;
    // An icon is also made when there is none yet, as on the first call.
    if (m_sendButton->toolTip() != tip || m_sendIconColor != ink || m_sendButton->icon().isNull()) {
        m_sendButton->setToolTip(tip);
        m_sendButton->setAccessibleName(tip);
        m_sendButton->setIcon(busy ? Icons::icon(QStringLiteral("stop_circle"), ink, 28)
                                   : Icons::icon(QStringLiteral("send"), ink, 26));
        m_sendIconColor = ink;
    }
}

void AIChatPage::returnQuestion(const QString &question)
{
    const QString typed = m_field->toPlainText();
    // Example: typed "Hi" and question "Q" give "Hi", a blank line, then "Q". An empty field gets
    // the question alone.
    m_field->setPlainText(typed.isEmpty() ? question : typed + QStringLiteral("\n\n") + question);
    m_field->moveCursor(QTextCursor::End);
    focusComposer(true);
}

void AIChatPage::focusComposer(bool force)
{
    // Keyboard work in the list or the search field keeps its focus unless asked otherwise,
    // also while a dialog over the window (a delete's confirmation) has the keyboard.
    const QWidget *held = window() ? window()->focusWidget() : nullptr;
    if (!force && (m_searchField->hasFocus() || m_tree->hasFocus() || held == m_tree || held == m_searchField))
        return;
    // Only a visible page with a selected chat and an enabled field takes focus; force skips only
    // the list and search checks above.
    if (m_state->selectedIsChat() && m_field->isEnabled() && isVisible())
        m_field->setFocus(Qt::OtherFocusReason);
}

void AIChatPage::onModelsChanged()
{
    const auto &models = m_state->models();
    // With no model list, or an empty one, the model box shows its loading page and the picker is
    // left as it was.
    if (!models || models->isEmpty()) {
        m_modelBox->setCurrentIndex(0);
        return;
    }
    // Raised while the combo is refilled, so onModelPicked and actionChosen ignore the index
    // signals that the filling raises.
    m_updatingPicker = true;
    m_modelPicker->clear();
    for (const AIModel &model : *models)
        m_modelPicker->addItem(model.productName(), model.id());
    const ThemeColors &colors = ThemeController::current();
    // The custom entry comes after all the models, with its own data value, so the picker's
    // indexes below the model count match the model list's.
    m_modelPicker->addItem(Icons::icon(QStringLiteral("auto_awesome"), colors.primary, 18),
                           trText(QStringLiteral("aichatpage.modelcustom")), QStringLiteral("custom_model"));
    // A selected model not in the list, or no selection, shows the first model. Example: models A,
    // B, C with B selected show index 1.
    int shown = 0;
    if (const auto &selected = m_state->selectedModel()) {
        for (int i = 0; i < models->size(); ++i) {
            if (models->at(i).id() == selected->id()) {
                shown = i;
                break;
            }
        }
    }
    m_modelPicker->setCurrentIndex(shown);
    // The tooltip is made from the current text through ElidedLabel::plainToolTip.
    m_modelPicker->setToolTip(ElidedLabel::plainToolTip(m_modelPicker->currentText()));
    m_updatingPicker = false;
    m_modelBox->setCurrentIndex(1);
}

void AIChatPage::onModelPicked(int index)
{
    if (m_updatingPicker)
        return;
    const QString id = m_modelPicker->itemData(index).toString();
    const auto &models = m_state->models();
    if (!models || models->isEmpty())
        return;
    // An id that matches no model falls back to the first model in the list.
    const AIModel *chosen = &models->first();
    for (const AIModel &model : *models) {
        if (model.id() == id) {
            chosen = &model;
            break;
        }
    }
    m_state->updateModel(*chosen);
}

// ---------------------------------------------------------------------------------------
// Outside screens, menus and dialogs

void AIChatPage::chooseAttachments()
{
    // Each chosen file goes to the attachments, which may refuse it through their refused signal.
    // A cancelled dialog gives no paths.
    const QStringList paths = QFileDialog::getOpenFileNames(this, trText(QStringLiteral("aichatpage.attach.button")));
    for (const QString &path : paths)
        m_attachments->addFile(path);
}

void AIChatPage::sendComposed()
{
    // Refused with an error notification while any image is still being prepared.
    if (m_attachments->isPreparing()) {
        notify(trText("aichatpage.attach.refused_title"), trText("aichatpage.attach.still_preparing"), true);
        return;
    }
    // The attachments build the message's text from the field's text, and their image names go
    // with it.
    m_state->_sendMessage(m_attachments->messageText(m_field->toPlainText()), m_attachments->imageNames());
}

void AIChatPage::sendPrompt(const QString &text)
{
    m_state->_sendMessage(text);
}

void AIChatPage::showAichatSettingDialog()
{
    // Settings page 1. The signal goes out before the page opens.
    emit settingsDialogRequested(1);
    SettingsDialog::showPage(window(), 1);
}

void AIChatPage::showOwnModelDialog()
{
    emit settingsDialogRequested(1);
    SettingsDialog *dialog = SettingsDialog::showPage(window(), 1);
    // The model dialog opens only when the settings dialog opened and its current page is the
    // models page.
    if (auto *page = dialog ? qobject_cast<AIModelsPage *>(dialog->currentPage()) : nullptr)
        page->_showModelDialog(std::nullopt, false);
}

void AIChatPage::_clickOnUsePrompt()
{
    UsePromptPage *picker = UsePromptPage::showFor(window());
    if (!picker)
        return;
    // A used prompt is sent at once as a message. Adding a prompt opens settings page 2.
    connect(picker, &UsePromptPage::promptUsed, this, &AIChatPage::sendPrompt);
    connect(picker, &UsePromptPage::addPromptRequested, this, [this] {
        emit settingsDialogRequested(2);
        SettingsDialog::showPage(window(), 2);
    });
}

void AIChatPage::showNewFolderDialog()
{
    const auto &notebook = m_state->currentNotebook();
    // Without a current notebook there is nowhere to put a folder, so nothing opens.
    if (!notebook)
        return;
    NewFolderDialog *dialog =
        NewFolderDialog::showNewFolderDialog(this, m_state->database(), *notebook, m_state->selectedNote());
    if (!dialog)
        return;
    connect(dialog, &NewFolderDialog::folderCreated, this,
            [this](const Note &folder) { m_state->_reloadNote(folder, false); });
    connect(dialog, &NewFolderDialog::failed, this,
            [this](const QString &message) { notify(trText(QStringLiteral("common.status.error")), message, true); });
}

void AIChatPage::notify(const QString &title, const QString &message, bool error)
{
    const ThemeColors &colors = ThemeController::current();
    // Errors use the errorContainer colours and other notices the secondaryContainer ones.
    Notification::show(this, title, message, error ? colors.errorContainer : colors.secondaryContainer,
                       error ? colors.onErrorContainer : colors.onSecondaryContainer);
}

void AIChatPage::showMoveToFolder(const Note &note)
{
    const auto &notebook = m_state->currentNotebook();
    if (!notebook)
        return;
    if (MoveCopyDialog *dialog =
            MoveCopyDialog::showMoveToFolder(this, m_state->database(), *notebook, m_state->notesOrderBy(), note))
        connect(dialog, &MoveCopyDialog::folderChanged, this, &AIChatPage::applyFolderChange);
}

void AIChatPage::showCopyToFolder(const Note &note)
{
    const auto &notebook = m_state->currentNotebook();
    if (!notebook)
        return;
    if (MoveCopyDialog *dialog =
            MoveCopyDialog::showCopyToFolder(this, m_state->database(), *notebook, m_state->notesOrderBy(), note))
        connect(dialog, &MoveCopyDialog::folderChanged, this, &AIChatPage::applyFolderChange);
}

void AIChatPage::applyFolderChange(const FolderChange &change)
{
    // Every note listed in change.reloads is loaded again into the state.
    for (const Note &note : change.reloads)
        m_state->_reloadNote(note, false);
}

QMenu *AIChatPage::showNoteContextMenu(const Note &note, const QPoint &globalPos)
{
    const ThemeColors &colors = ThemeController::current();
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("noteMenu"));
    // The menu deletes itself once closed. Its style is its child and goes with it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QString deleteText = trText(QStringLiteral("aichatpage.menu.delete"));
    auto *style = new DangerMenuStyle(deleteText, colors.error);
    style->setParent(menu);
    menu->setStyle(style);
    QPointer<AIChatPage> self(this);
    // later runs a step after kMenuPauseMs through a QPointer, so a page deleted meanwhile is
    // skipped.
    auto later = [self](std::function<void(AIChatPage *)> step) {
        // The pause lets the menu close before the next step opens.
        QTimer::singleShot(kMenuPauseMs, [self, step = std::move(step)] {
            if (self)
                step(self);
        });
    };
    QAction *rename = menu->addAction(Icons::icon(QStringLiteral("edit"), colors.onSurfaceVariant, 20),
                                      trText(QStringLiteral("aichatpage.menu.rename")));
    // Rename and copy-to-folder act at once. Duplicate, move, export, import and delete wait for
    // the pause.
    connect(rename, &QAction::triggered, this, [this, note] { renameNote(note); });
    QAction *duplicate = menu->addAction(Icons::icon(QStringLiteral("content_copy"), colors.onSurfaceVariant, 20),
                                         trText(QStringLiteral("aichatpage.menu.duplicate")));
    connect(duplicate, &QAction::triggered, this,
            [later, note] { later([note](AIChatPage *page) { page->m_state->duplicateItem(note); }); });
    QAction *copy = menu->addAction(Icons::icon(QStringLiteral("file_copy"), colors.onSurfaceVariant, 20),
                                    trText(QStringLiteral("aichatpage.menu.copy_to_folder")));
    connect(copy, &QAction::triggered, this, [this, note] { showCopyToFolder(note); });
    QAction *move = menu->addAction(Icons::icon(QStringLiteral("drive_file_move"), colors.onSurfaceVariant, 20),
                                    trText(QStringLiteral("aichatpage.menu.move_to_folder")));
    connect(move, &QAction::triggered, this,
            [later, note] { later([note](AIChatPage *page) { page->showMoveToFolder(note); }); });
    menu->addSeparator();
    QAction *exportAction = menu->addAction(Icons::icon(QStringLiteral("ios_share"), colors.onSurfaceVariant, 20),
                                            trText(QStringLiteral("aichatpage.menu.export")));
    exportAction->setObjectName(QStringLiteral("exportAction"));
    connect(exportAction, &QAction::triggered, this,
            [later, note] { later([note](AIChatPage *page) { page->exportItem(note); }); });
    QAction *importAction = menu->addAction(Icons::icon(QStringLiteral("file_download"), colors.onSurfaceVariant, 20),
                                            trText(QStringLiteral("aichatpage.menu.import")));
    importAction->setObjectName(QStringLiteral("importAction"));
    connect(importAction, &QAction::triggered, this,
            [later, note] { later([note](AIChatPage *page) { page->importInto(note); }); });
    menu->addSeparator();
    // Its label is the text that DangerMenuStyle paints in the error colour.
    QAction *remove = menu->addAction(Icons::icon(QStringLiteral("delete"), colors.error, 20), deleteText);
    connect(remove, &QAction::triggered, this,
            [later, note] { later([note](AIChatPage *page) { page->confirmDelete(note); }); });
    // popup does not block; the menu is returned to the caller.
    menu->popup(globalPos);
    return menu;
}

void AIChatPage::renameNote(const Note &note)
{
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("renameDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Titled for what it renames: a chat's dialog is no folder's.
    const bool folder = note.isFolder != 0;
    const QString title = folder ? QStringLiteral("Rename Folder") : trText(QStringLiteral("aichatpage.rename_chat"));
    const QString fieldName = folder ? QStringLiteral("Folder Name") : trText(QStringLiteral("aichatpage.chat_name"));
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(380);
    auto *column = new QVBoxLayout(dialog);
    auto *heading = new QLabel(title);
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.25);
    heading->setFont(headingFont);
    column->addWidget(heading);
    auto *field = new QLineEdit(note.title);
    field->setObjectName(QStringLiteral("renameField"));
    field->setPlaceholderText(fieldName);
    field->setAccessibleName(fieldName);
    // The heading is the field's buddy, tying its text to the field.
    heading->setBuddy(field);
    // The old title starts selected, so typing replaces it.
    field->selectAll();
    column->addWidget(field);
    // Parented first, so "Rename" can be the dialog's default button (Enter renames).
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    QPushButton *ok = buttons->addButton(QStringLiteral("Rename"), QDialogButtonBox::AcceptRole);
    cancel->setObjectName(QStringLiteral("renameCancel"));
    ok->setObjectName(QStringLiteral("renameConfirm"));
    ok->setDefault(true);
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, dialog, [this, dialog, field, note] {
        // The title is trimmed before it goes to the state, then the dialog closes as accepted.
        m_state->renameNoteTitle(note, field->text().trimmed());
        dialog->accept();
    });
    // Back to the list the rename started from, whichever way the dialog closes.
    connect(dialog, &QDialog::finished, this, [this] { m_tree->setFocus(Qt::OtherFocusReason); });
    // open shows the dialog window-modal and returns at once. The dialog deletes itself when it
    // closes.
    dialog->open();
    field->setFocus();
}

void AIChatPage::confirmDelete(const Note &note)
{
    auto *box = new QMessageBox(QMessageBox::Warning, trText(QStringLiteral("aichatpage.menu.delete_title")),
                                trText(QStringLiteral("aichatpage.menu.delete_confirm")), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("deleteConfirm"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *cancel = box->addButton(trText(QStringLiteral("common.actions.cancel")), QMessageBox::RejectRole);
    QPushButton *yes = box->addButton(trText(QStringLiteral("common.actions.delete")), QMessageBox::DestructiveRole);
    cancel->setObjectName(QStringLiteral("deleteCancel"));
    yes->setObjectName(QStringLiteral("deleteYes"));
    QPalette danger = yes->palette();
    danger.setColor(QPalette::ButtonText, ThemeController::current().error);
    yes->setPalette(danger);
    // Cancel is the default button, so Enter does not delete.
    box->setDefaultButton(cancel);
    QPointer<AIChatPage> self(this);
    // self covers a page deleted while the box is open.
    connect(yes, &QPushButton::clicked, this, [self, note] {
        if (self)
            self->m_state->deleteItem(note);
    });
    // Focus returns to the tree whichever answer closes the box.
    connect(box, &QMessageBox::finished, this, [self] {
        if (self)
            self->m_tree->setFocus(Qt::OtherFocusReason);
    });
    box->open();
}

void AIChatPage::confirmEdit(int index, const QString &text)
{
    // Nothing is lost: the question's earlier version keeps what followed it.
    m_state->editAndResend(index, text);
}

void AIChatPage::confirmDeleteMessage(int index)
{
    ChatProcess *session = m_state->selectedSession();
    // With no session, or no versions at this index (versionedAt below 0), the pair is deleted
    // without asking.
    if (!session || session->versionedAt(index) < 0) {
        m_state->_deleteMessagePair(index);
        return;
    }
    auto *box =
        new QMessageBox(QMessageBox::Warning, trText(QStringLiteral("aichatpage.versions.delete_title")),
                        trText(QStringLiteral("aichatpage.versions.delete_confirm")), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("deleteVersionConfirm"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *cancel = box->addButton(trText(QStringLiteral("common.actions.cancel")), QMessageBox::RejectRole);
    QPushButton *yes = box->addButton(trText(QStringLiteral("common.actions.delete")), QMessageBox::DestructiveRole);
    cancel->setObjectName(QStringLiteral("deleteVersionCancel"));
    yes->setObjectName(QStringLiteral("deleteVersionYes"));
    QPalette danger = yes->palette();
    danger.setColor(QPalette::ButtonText, ThemeController::current().error);
    yes->setPalette(danger);
    box->setDefaultButton(cancel);
    // The chat must still be the one asked about when the answer comes.
    const QString chatId = session->chatId();
    QPointer<AIChatPage> self(this);
    // Deletes only when the same chat is still selected; otherwise the answer is dropped.
    connect(yes, &QPushButton::clicked, this, [self, chatId, index] {
        if (self && self->m_state->selectedChat() && self->m_state->selectedChat()->id == chatId)
            self->m_state->_deleteMessagePair(index);
    });
    box->open();
}

QMenu *AIChatPage::showMessageMenu(int index, const QPoint &globalPos)
{
    const ChatProcess *session = m_state->selectedSession();
    // No session, or an index outside the session's messages: no menu, and nullptr is returned.
    if (!session || index < 0 || index >= session->messages().size())
        return nullptr;
    const ThemeColors &colors = ThemeController::current();
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("messageMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<AIChatPage> self(this);
    const QString chatId = session->chatId();
    QAction *fork = menu->addAction(Icons::icon(QStringLiteral("call_split"), colors.onSurfaceVariant, 20),
                                    trText(QStringLiteral("aichatpage.chatbox.fork")));
    fork->setObjectName(QStringLiteral("forkAction"));
    // Forks only when the chat asked about is still the selected one.
    connect(fork, &QAction::triggered, this, [self, chatId, index] {
        if (self && self->m_state->selectedChat() && self->m_state->selectedChat()->id == chatId)
            self->m_state->forkFrom(index);
    });
    // Regenerate-with appears only on the last message, when the session can regenerate and models
    // are known. Each entry regenerates with its model's id, again only for the same chat.
    const bool lastReply = index == session->messages().size() - 1 && session->canRegenerate();
    if (lastReply && m_state->models() && !m_state->models()->isEmpty()) {
        QMenu *with = menu->addMenu(Icons::icon(QStringLiteral("refresh"), colors.onSurfaceVariant, 20),
                                    trText(QStringLiteral("aichatpage.chatbox.regenerate_with")));
        with->setObjectName(QStringLiteral("regenerateWithMenu"));
        for (const AIModel &model : *m_state->models()) {
            // A model's name is outside text: "&" must not become a mnemonic.
            QString name = model.productName();
            // Example: a model named "A&B" is listed as "A&&B", which the menu shows as A&B.
            QAction *pick = with->addAction(name.replace(QLatin1Char('&'), QStringLiteral("&&")));
            pick->setData(model.id());
            connect(pick, &QAction::triggered, this, [self, chatId, id = model.id()] {
                if (self && self->m_state->selectedChat() && self->m_state->selectedChat()->id == chatId)
                    self->m_state->regenerate(id);
            });
        }
    }
    menu->popup(globalPos);
    return menu;
}

void AIChatPage::setFileDialogs(FileDialogs dialogs)
{
    // Replacement save and open functions. Any that is unset falls back to QFileDialog.
    m_fileDialogs = std::move(dialogs);
}

void AIChatPage::exportItem(const Note &note)
{
    // No id, or an export already running, does nothing. m_exporting stays set until the worker
    // finishes.
    if (!note.id || m_exporting)
        return;
    using Format = ChatExport::Format;
    const QList<std::pair<Format, QString>> filters{
        {Format::Markdown, trText(QStringLiteral("aichatpage.export.format_md"))},
        {Format::Json, trText(QStringLiteral("aichatpage.export.format_json"))},
        {Format::Html, trText(QStringLiteral("aichatpage.export.format_html"))},
    };
    QStringList filterTexts;
    for (const auto &filter : filters)
        filterTexts << filter.second;
    const bool folder = note.isFolder == 1;
    QSet<QString> taken;
    QString start = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (start.isEmpty())
        start = QDir::homePath();
    // The suggested path is the documents folder, or home when there is none, plus a file name
    // made from the title. A chat gets md as its extension, a folder none.
    start += QLatin1Char('/') + ChatExport::safeFileName(note.title, taken, folder ? QString() : QStringLiteral("md"));
    QString chosenFilter = filterTexts.first();
    const QString caption = trText(folder ? QStringLiteral("aichatpage.export.folder_title")
                                          : QStringLiteral("aichatpage.export.chat_title"));
    QString path;
    if (m_fileDialogs.save)
        path = m_fileDialogs.save(this, caption, start, filterTexts.join(QStringLiteral(";;")), &chosenFilter);
    else
        path =
            QFileDialog::getSaveFileName(this, caption, start, filterTexts.join(QStringLiteral(";;")), &chosenFilter);
    if (path.isEmpty())
        return;

    // The file's own extension decides when it names a format, else the chosen filter.
    Format format = Format::Markdown;
    // A suffix that formatFromName knows wins over the filter, and .htm is read as html. Otherwise
    // the filter's format stands, and a chat's path gets that format's extension appended.
    for (const auto &[candidate, text] : filters)
        if (text == chosenFilter)
            format = candidate;
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (const auto named = ChatExport::formatFromName(suffix == QLatin1String("htm") ? QStringLiteral("html") : suffix))
        format = *named;
    else if (!folder)
        path += QLatin1Char('.') + ChatExport::extension(format);

    QList<ChatExport::Entry> entries;
    try {
        // Entries are gathered on the UI thread. A thrown error is shown and reported through
        // exportFinished with its message.
        entries = m_state->exportEntries(note, format);
    } catch (const std::exception &e) {
        notify(trText(QStringLiteral("common.status.error")), QString::fromUtf8(e.what()), true);
        emit exportFinished(QString::fromUtf8(e.what()));
        return;
    }
    // Rendering a page starts a JavaScript engine: the writing runs on a thread of its own.
    m_exporting = true;
    auto problem = std::make_shared<QString>();
    // The worker gets its own entries, format and path. problem is shared, so the finished handler
    // reads the text the worker wrote.
    QThread *thread = QThread::create([problem, entries, format, path, folder] {
        ChatExport exporter;
        if (folder)
            *problem = exporter.exportFolder(entries, format, path);
        else if (!entries.isEmpty())
            *problem = exporter.exportChat(entries.first().chat, format, path);
    });
    // With the page as context, the handler runs on the page's thread. The thread object is
    // deleted later there, and exportFinished carries the problem text in both cases.
    connect(thread, &QThread::finished, this, [this, thread, problem, path] {
        thread->deleteLater();
        m_exporting = false;
        if (problem->isEmpty())
            m_messageBar->showMessage(trText(QStringLiteral("aichatpage.export.done"),
                                             {{QStringLiteral("path"), QDir::toNativeSeparators(path)}}));
        else
            notify(trText(QStringLiteral("common.status.error")), *problem, true);
        emit exportFinished(*problem);
    });
    thread->start();
}

void AIChatPage::importInto(const std::optional<Note> &target)
{
    const QString caption = trText(QStringLiteral("aichatpage.import.title"));
    const QString filters = trText(QStringLiteral("aichatpage.import.filter"));
    const QString path = m_fileDialogs.open ? m_fileDialogs.open(this, caption, filters)
                                            : QFileDialog::getOpenFileName(this, caption, QString(), filters);
    if (path.isEmpty())
        return;
    // The state imports the file into the target. A non-empty problem is shown as an error, and no
    // success message follows.
    const QString problem = m_state->importChat(path, target);
    if (!problem.isEmpty()) {
        notify(trText(QStringLiteral("common.status.error")), problem, true);
        return;
    }
    // The success message names the chat selected after the import, or nothing when none is.
    const auto chat = m_state->selectedChat();
    m_messageBar->showMessage(
        trText(QStringLiteral("aichatpage.import.done"), {{QStringLiteral("title"), chat ? chat->title : QString()}}));
}

void AIChatPage::clickClearAllMessages()
{
    auto *box =
        new QMessageBox(QMessageBox::Warning, trText(QStringLiteral("aichatpage.clear_all_messages")),
                        trText(QStringLiteral("aichatpage.confirm_clear_all_messages")), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("clearConfirm"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *cancel = box->addButton(trText(QStringLiteral("common.actions.cancel")), QMessageBox::RejectRole);
    QPushButton *clean = box->addButton(trText(QStringLiteral("common.actions.clean")), QMessageBox::DestructiveRole);
    cancel->setObjectName(QStringLiteral("clearCancel"));
    clean->setObjectName(QStringLiteral("clearYes"));
    QPalette danger = clean->palette();
    danger.setColor(QPalette::ButtonText, ThemeController::current().error);
    clean->setPalette(danger);
    // Cancel is the default. Only the clean button calls clearAllMessages.
    box->setDefaultButton(cancel);
    connect(clean, &QPushButton::clicked, this, [this] { m_state->clearAllMessages(); });
    box->open();
}
