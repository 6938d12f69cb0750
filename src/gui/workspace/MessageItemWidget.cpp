/*
 * One message in the chat list, laid out by hand: avatar, name, typing pill, version switcher,
 * thinking block, Markdown body or inline editor, thumbnails, usage line, and an action bar shown
 * on hover or focus. setEntry compares the new entry with the old, touches only what changed, and
 * creates the thinking block, switcher and thumbnails on first need. setState, setHovered and
 * focus changes all lead to relayout. relayout runs layoutForWidth, which places every child from
 * top to bottom and resizes the widget to the total, and emits heightChanged with the index when
 * that total changes. The widget paints only its own parts and repaints only the regions they
 * covered before and after a layout.
 */
#include "gui/workspace/MessageItemWidget.h"

#include "core/markdown/MarkdownParser.h"
#include "gui/theme/ThemeController.h"

#include "gui/workspace/MessageListLayout.h"
#include "gui/workspace/MessageThumbnails.h"
#include "gui/workspace/ThinkingBlock.h"
#include "gui/workspace/VersionSwitcher.h"

#include "core/i18n/TranslationController.h"
#include "gui/app/Icons.h"
#include "gui/app/Shortcuts.h"
#include "gui/markdown/CodeWrapper.h"
#include "gui/markdown/MarkdownWidget.h"

#include "core/workspace/SpokenText.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QToolButton>

#include <functional>

namespace {

// This gap separates the avatar from the name, and the name from the pill and the switcher.
constexpr int kNameGap = 8;
constexpr int kPillHeight = 20;
constexpr int kSpinnerSize = 12;
constexpr int kStripGap = 6;
constexpr int kStripHeight = 2;
constexpr int kStripWidth = 100;
constexpr int kThumbnailGap = 6;
constexpr int kButtonSize = 24;
constexpr int kBarInset = 2;
// At 80 ms a step, twelve steps make one turn of the spinner every 960 ms.
constexpr int kSpinnerSteps = 12;
// The editor and its button bar have fixed heights, so editing adds 160 px below the name row.
constexpr int kEditorHeight = 120;
constexpr int kEditBarHeight = 40;
constexpr int kThinkingGap = 6;
constexpr int kUsageGap = 4;

// This text both sizes the pill in layoutForWidth and is drawn in paintEvent, each time in a 12 px
// font.
QString typingText()
{
    return QStringLiteral("Typing...");
}

// All coordinates are fractions of the box width, so the box must be square: a head circle of
// radius 0.16 and a shoulder curve from 0.22 to 0.78.
void drawPerson(QPainter &p, const QRectF &box, const QColor &color)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    const qreal s = box.width();
    p.drawEllipse(QPointF(box.center().x(), box.top() + s * 0.36), s * 0.16, s * 0.16);
    QPainterPath body;
    body.moveTo(box.left() + s * 0.22, box.top() + s * 0.8);
    body.cubicTo(box.left() + s * 0.22, box.top() + s * 0.56, box.left() + s * 0.78, box.top() + s * 0.56,
                 box.left() + s * 0.78, box.top() + s * 0.8);
    body.closeSubpath();
    p.drawPath(body);
}

// fill is the avatar's background colour, so the eyes look punched out of the head.
void drawRobot(QPainter &p, const QRectF &box, const QColor &color, const QColor &fill)
{
    const qreal s = box.width();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    const QRectF head(box.left() + s * 0.22, box.top() + s * 0.34, s * 0.56, s * 0.44);
    p.drawRoundedRect(head, s * 0.1, s * 0.1);
    p.drawRect(QRectF(box.center().x() - s * 0.03, box.top() + s * 0.2, s * 0.06, s * 0.14));
    p.drawEllipse(QPointF(box.center().x(), box.top() + s * 0.2), s * 0.06, s * 0.06);
    p.setBrush(fill);
    p.drawEllipse(QPointF(head.left() + head.width() * 0.3, head.center().y()), s * 0.06, s * 0.06);
    p.drawEllipse(QPointF(head.left() + head.width() * 0.7, head.center().y()), s * 0.06, s * 0.06);
}

// The icon is drawn at 16 logical pixels into 1x and 2x pixmaps, so it stays sharp at either
// device ratio.
QIcon paintedIcon(const std::function<void(QPainter &, qreal)> &draw)
{
    QIcon icon;
    for (const qreal ratio : {1.0, 2.0}) {
        QPixmap pixmap(int(16 * ratio), int(16 * ratio));
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        draw(p, 16);
        icon.addPixmap(pixmap);
    }
    return icon;
}

// The icon is a front sheet outlined as a rounded rectangle, with the back sheet's left and top
// edges behind it.
QIcon copyIcon(const QColor &color)
{
    return paintedIcon([color](QPainter &p, qreal s) {
        p.setPen(QPen(color, 1.4));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(s * 0.34, s * 0.3, s * 0.46, s * 0.56), 1.5, 1.5);
        QPainterPath back;
        back.moveTo(s * 0.22, s * 0.72);
        back.lineTo(s * 0.22, s * 0.18);
        back.quadTo(s * 0.22, s * 0.14, s * 0.26, s * 0.14);
        back.lineTo(s * 0.64, s * 0.14);
        p.drawPath(back);
    });
}

QIcon deleteIcon(const QColor &color)
{
    return paintedIcon([color](QPainter &p, qreal s) {
        p.setPen(QPen(color, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(s * 0.18, s * 0.26), QPointF(s * 0.82, s * 0.26));
        p.drawLine(QPointF(s * 0.4, s * 0.14), QPointF(s * 0.6, s * 0.14));
        QPainterPath can;
        can.moveTo(s * 0.26, s * 0.26);
        can.lineTo(s * 0.3, s * 0.86);
        can.lineTo(s * 0.7, s * 0.86);
        can.lineTo(s * 0.74, s * 0.26);
        p.drawPath(can);
        p.drawLine(QPointF(s * 0.43, s * 0.4), QPointF(s * 0.44, s * 0.72));
        p.drawLine(QPointF(s * 0.57, s * 0.4), QPointF(s * 0.56, s * 0.72));
    });
}

} // namespace

MessageItemWidget::MessageItemWidget(int index, QWidget *parent)
    : QWidget(parent)
    , m_index(index)
{
    setObjectName(QStringLiteral("messageItem"));
    // Opaque, and valid where it stays: when the list scrolls or the reply grows, Qt moves
    // the pixels it has and paints only what is new.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_StaticContents);
    m_name = new QLabel(this);
    m_name->setObjectName(QStringLiteral("messageName"));
    m_name->setTextFormat(Qt::PlainText);
    QFont nameFont = m_name->font();
    nameFont.setBold(true);
    m_name->setFont(nameFont);

    m_body = new MarkdownWidget(QString(), CodeWrapper::messageConfig(), MarkdownGenerator(), this);
    m_body->setObjectName(QStringLiteral("messageBody"));
    // The filter sees the body's key presses (version switching) and its resizes (relayout).
    m_body->installEventFilter(this);
    // One Tab stop per message list, not one per message: the text is entered with Enter.
    // The message takes the focus only from the keyboard (the list moves it there); a click
    // on an action leaves it where it was, so the bar still goes with the pointer.
    m_body->setFocusPolicy(Qt::ClickFocus);
    setFocusPolicy(Qt::NoFocus);
    AccessibleRoles::set(this, QAccessible::ListItem);
    // The caret is reported only while the body has focus, in this widget's coordinates through
    // the body's position.
    connect(m_body, &QTextEdit::cursorPositionChanged, this, [this] {
        if (m_body->hasFocus())
            emit caretMoved(m_index, m_body->cursorRect().translated(m_body->pos()));
    });
    // The application-wide focus signal is how the item learns that focus entered or left any of
    // its children.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { onFocusChanged(now); });

    m_usage = new QLabel(this);
    m_usage->setObjectName(QStringLiteral("messageUsage"));
    m_usage->setTextFormat(Qt::PlainText);
    QFont usageFont = m_usage->font();
    usageFont.setPixelSize(11);
    m_usage->setFont(usageFont);
    m_usage->hide();

    m_actionBar = new QWidget(this);
    m_actionBar->setObjectName(QStringLiteral("messageActions"));
    auto *bar = new QHBoxLayout(m_actionBar);
    bar->setContentsMargins(kBarInset, kBarInset, kBarInset, kBarInset);
    bar->setSpacing(4);
    m_copy = new QToolButton(m_actionBar);
    m_copy->setObjectName(QStringLiteral("copyMessageButton"));
    m_edit = new QToolButton(m_actionBar);
    m_edit->setObjectName(QStringLiteral("editMessageButton"));
    m_regenerate = new QToolButton(m_actionBar);
    m_regenerate->setObjectName(QStringLiteral("regenerateMessageButton"));
    m_delete = new QToolButton(m_actionBar);
    m_delete->setObjectName(QStringLiteral("deleteMessageButton"));
    m_more = new QToolButton(m_actionBar);
    m_more->setObjectName(QStringLiteral("messageMenuButton"));
    // The buttons are added in this order, so the bar reads copy, edit, regenerate, delete, more.
    for (QToolButton *button : {m_copy, m_edit, m_regenerate, m_delete, m_more}) {
        button->setAutoRaise(true);
        button->setFixedSize(kButtonSize, kButtonSize);
        button->setIconSize(QSize(16, 16));
        button->setCursor(Qt::PointingHandCursor);
        bar->addWidget(button);
    }
    m_actionBar->hide();
    // Every signal carries m_index, the index this item was built with.
    connect(m_copy, &QToolButton::clicked, this, [this] { emit copyRequested(m_index); });
    connect(m_delete, &QToolButton::clicked, this, [this] { emit deleteRequested(m_index); });
    connect(m_regenerate, &QToolButton::clicked, this, [this] { emit regenerateRequested(m_index); });
    connect(m_edit, &QToolButton::clicked, this, &MessageItemWidget::beginEdit);
    connect(m_more, &QToolButton::clicked, this,
            [this] { emit menuRequested(m_index, m_more->mapToGlobal(QPoint(0, m_more->height()))); });

    m_spinnerTimer.setInterval(80);
    connect(&m_spinnerTimer, &QTimer::timeout, this, [this] {
        m_spinnerStep = (m_spinnerStep + 1) % kSpinnerSteps;
        // Each tick repaints only the pill.
        update(m_pillRect);
    });

    if (auto *translations = TranslationController::instance())
        connect(translations, &TranslationController::currentLocaleChanged, this, &MessageItemWidget::retranslate);
    retranslate();
    applyLook();
}

MessageItemWidget::~MessageItemWidget() = default;

void MessageItemWidget::retranslate()
{
    const QString copy = trText(QStringLiteral("aichatpage.chatbox.copymessage"));
    const QString remove = trText(QStringLiteral("aichatpage.chatbox.delete"));
    m_copy->setToolTip(copy);
    m_copy->setAccessibleName(copy);
    m_delete->setToolTip(remove);
    m_delete->setAccessibleName(remove);
    const QString edit = trText(QStringLiteral("aichatpage.chatbox.edit"));
    m_edit->setToolTip(edit);
    m_edit->setAccessibleName(edit);
    const QString regenerate = trText(QStringLiteral("aichatpage.chatbox.regenerate"));
    const QList<QKeySequence> keys = Shortcuts::keys(ShortcutAction::RegenerateReply);
    // When RegenerateReply has a key, the tooltip appends the first one in parentheses. The
    // accessible name stays without it.
    m_regenerate->setToolTip(keys.isEmpty() ? regenerate
                                            : regenerate + QStringLiteral(" (") +
                                                  keys.first().toString(QKeySequence::NativeText) + QLatin1Char(')'));
    m_regenerate->setAccessibleName(regenerate);
    const QString more = trText(QStringLiteral("aichatpage.chatbox.more"));
    m_more->setToolTip(more);
    m_more->setAccessibleName(more);
    // The editor's parts exist only after ensureEditor, which calls this again once they do.
    if (m_editor) {
        m_editor->setAccessibleName(trText(QStringLiteral("aichatpage.chatbox.edit_field")));
        m_saveEdit->setText(trText(QStringLiteral("aichatpage.chatbox.save_edit")));
        m_saveEdit->setAccessibleName(m_saveEdit->text());
        m_cancelEdit->setText(trText(QStringLiteral("common.actions.cancel")));
        m_cancelEdit->setAccessibleName(m_cancelEdit->text());
    }
}

void MessageItemWidget::ensureEditor()
{
    // Made at the first edit: most messages are never edited, and items are built often.
    if (m_editor)
        return;
    m_editor = new QPlainTextEdit(this);
    m_editor->setObjectName(QStringLiteral("messageEditor"));
    m_editor->setTabChangesFocus(true);
    m_editor->installEventFilter(this);
    m_editor->hide();
    m_editBar = new QWidget(this);
    m_editBar->setObjectName(QStringLiteral("messageEditBar"));
    auto *editRow = new QHBoxLayout(m_editBar);
    editRow->setContentsMargins(0, 4, 0, 4);
    editRow->addStretch(1);
    m_cancelEdit = new QPushButton(m_editBar);
    m_cancelEdit->setObjectName(QStringLiteral("cancelEditButton"));
    m_saveEdit = new QPushButton(m_editBar);
    m_saveEdit->setObjectName(QStringLiteral("saveEditButton"));
    editRow->addWidget(m_cancelEdit);
    editRow->addWidget(m_saveEdit);
    m_editBar->hide();
    // Cancel drops the edited text; the next beginEdit reloads the entry's content.
    connect(m_cancelEdit, &QPushButton::clicked, this, &MessageItemWidget::endEdit);
    connect(m_saveEdit, &QPushButton::clicked, this, [this] {
        const QString text = m_editor->toPlainText();
        // Text that is only whitespace keeps the editor open and sends nothing.
        if (text.trimmed().isEmpty())
            return;
        // The editor closes before the signal, which carries the untrimmed text.
        endEdit();
        emit editSubmitted(m_index, text);
    });
    retranslate();
}

void MessageItemWidget::beginEdit()
{
    // Editing applies only to user messages, never while a reply is running, and once at a time.
    if (!m_entry.isUser() || m_busy || m_editing)
        return;
    ensureEditor();
    m_editing = true;
    // The question is edited in the size it is read in.
    m_editor->setFont(m_body->document()->defaultFont());
    m_editor->setPlainText(m_entry.content);
    m_editor->moveCursor(QTextCursor::End);
    // relayout runs before setFocus because it is what shows the editor.
    relayout();
    m_editor->setFocus(Qt::OtherFocusReason);
}

void MessageItemWidget::endEdit()
{
    if (!m_editing)
        return;
    m_editing = false;
    relayout();
}

void MessageItemWidget::applyLook()
{
    const ThemeColors &c = ThemeController::current();
    m_copy->setIcon(copyIcon(c.onSurfaceVariant));
    m_delete->setIcon(deleteIcon(c.error));
    m_edit->setIcon(Icons::icon(QStringLiteral("edit"), c.onSurfaceVariant, 16));
    m_regenerate->setIcon(Icons::icon(QStringLiteral("refresh"), c.onSurfaceVariant, 16));
    m_more->setIcon(Icons::icon(QStringLiteral("more_vert"), c.onSurfaceVariant, 16));
    QPalette namePalette = m_name->palette();
    // A failed reply shows its name in the error colour; otherwise the widget's own text colour is
    // used.
    namePalette.setColor(QPalette::WindowText, m_entry.error ? c.error : palette().color(QPalette::WindowText));
    m_name->setPalette(namePalette);
    QPalette usagePalette = m_usage->palette();
    usagePalette.setColor(QPalette::WindowText, c.onSurfaceVariant);
    m_usage->setPalette(usagePalette);
    QPalette bodyPalette = palette();
    if (m_entry.error)
        bodyPalette.setColor(QPalette::Text, c.error);
    // The palette is set only when it differs, so the body gets no needless palette change.
    if (bodyPalette != m_body->palette())
        m_body->setPalette(bodyPalette);
}

void MessageItemWidget::setEntry(const MessageEntry &entry, bool streaming)
{
    // Every change flag is computed before m_entry is overwritten.
    const bool lookChanged = entry.error != m_entry.error;
    const bool contentChanged = entry.content != m_entry.content;
    const bool roleChanged = entry.role != m_entry.role;
    const bool nameChanged = entry.name != m_entry.name;
    const bool imagesChanged = entry.images != m_entry.images;
    const bool usageChanged = entry.stats != m_entry.stats;
    const bool hadThinking = m_thinking && m_thinking->isVisible();
    const bool versionsChanged =
        entry.versionCount != m_entry.versionCount || entry.versionShown != m_entry.versionShown;
    m_entry = entry;
    // Made for the first reply with thinking only.
    if (!entry.isUser() && !entry.error && (!entry.reasoning.isEmpty() || entry.redactedThinking > 0)) {
        if (!m_thinking) {
            m_thinking = new ThinkingBlock(this);
            connect(m_thinking, &ThinkingBlock::heightChanged, this, &MessageItemWidget::relayout);
        }
        m_thinking->setEntry(entry, streaming);
        m_thinking->show();
    } else if (m_thinking) {
        m_thinking->hide();
    }
    // The usage line under a finished reply: counts and times as measured on the stream.
    const QString usage = streaming || entry.isUser() || entry.error ? QString() : entry.stats.line();
    // The line is updated when its visibility or its text differs from what is shown.
    const bool usageShownChanged = usage.isEmpty() != m_usage->isHidden() || usage != m_usage->text();
    if (usageShownChanged) {
        m_usage->setText(usage);
        m_usage->setAccessibleName(usage);
        m_usage->setVisible(!usage.isEmpty());
    }
    // Made for the first message with versions only.
    if (versionsChanged && (m_versions || entry.versionCount > 1)) {
        if (!m_versions) {
            m_versions = new VersionSwitcher(this);
            connect(m_versions, &VersionSwitcher::versionRequested, this,
                    [this](int version) { emit versionRequested(m_index, version); });
        }
        m_versions->setVersions(entry.versionShown, entry.versionCount);
    }
    // Made for the first message with pictures only: most messages have none.
    if (imagesChanged && (m_thumbnails || !entry.images.isEmpty())) {
        if (!m_thumbnails)
            m_thumbnails = new MessageThumbnails(this);
        m_thumbnails->setNames(entry.images);
    }
    if (nameChanged) {
        m_name->setText(entry.name);
        setAccessibleName(entry.name);
        m_body->setAccessibleName(entry.name);
    }
    if (lookChanged)
        applyLook();
    // The body is reparsed only when the content or error state changes. Streaming uses
    // streamContent, and a finished message is set whole.
    if (contentChanged || lookChanged) {
        // A failed reply holds a server's words, not Markdown: shown as written.
        if (entry.error)
            m_body->setContent(MarkdownParser::literal(entry.content));
        else if (streaming)
            m_body->streamContent(entry.content);
        else
            m_body->setContent(entry.content);
    }
    // Content alone triggers no relayout here: the body resizes itself, and eventFilter's Resize
    // case relayouts then.
    if (nameChanged || roleChanged || imagesChanged || usageChanged || usageShownChanged || versionsChanged ||
        hadThinking != (m_thinking && m_thinking->isVisible()))
        relayout();
}

void MessageItemWidget::setState(bool isLast, bool busy)
{
    if (isLast == m_isLast && busy == m_busy)
        return;
    m_isLast = isLast;
    m_busy = busy;
    // A reply starting elsewhere closes an open editor: its question may be gone after it.
    if (busy)
        m_editing = false;
    relayout();
}

void MessageItemWidget::setHovered(bool hovered)
{
    if (hovered == m_hovered)
        return;
    m_hovered = hovered;
    relayout();
}

void MessageItemWidget::relayout()
{
    // Nothing is laid out until layoutForWidth has had a positive width. The flag stops a child's
    // resize from re-entering during a layout.
    if (m_width <= 0 || m_layingOut)
        return;
    const int before = height();
    const int after = layoutForWidth(m_width);
    if (after != before)
        emit heightChanged(m_index, after);
}

int MessageItemWidget::layoutForWidth(int width)
{
    using L = MessageListLayout;
    m_layingOut = true;
    m_width = width;
    // The region painted before the layout is kept so both the old and new spots get repainted.
    const QRegion paintedBefore = paintedRegion();
    const int left = L::kItemPaddingX;
    const int indent = left + L::kBodyIndent;
    int y = L::kItemPaddingY;
    m_avatarRect = QRect(left, y, L::kAvatarSize, L::kAvatarSize);

    const int nameX = left + L::kAvatarSize + kNameGap;
    const int nameWidth = qMin(m_name->sizeHint().width(), qMax(0, width - nameX - L::kItemPaddingX));
    m_name->setGeometry(nameX, y, nameWidth, L::kAvatarSize);
    if (showsTyping()) {
        QFont small = font();
        small.setPixelSize(12);
        const int textWidth = QFontMetrics(small).horizontalAdvance(typingText());
        // The pill is 8 + 12 + 6 + text + 10 wide: with text 60 px wide, 96 px.
        m_pillRect = QRect(nameX + nameWidth + kNameGap, y + (L::kAvatarSize - kPillHeight) / 2,
                           8 + kSpinnerSize + 6 + textWidth + 10, kPillHeight);
    } else {
        m_pillRect = QRect();
    }
    if (m_versions) {
        const bool shown = m_entry.versionCount > 1;
        m_versions->setVisible(shown);
        if (shown) {
            const QSize size = m_versions->sizeHint();
            // The switcher follows the pill when there is one, otherwise the name.
            const int x = m_pillRect.isEmpty() ? nameX + nameWidth + kNameGap : m_pillRect.right() + kNameGap;
            m_versions->setGeometry(x, y + (L::kAvatarSize - size.height()) / 2, size.width(), size.height());
        }
    }
    y += L::kAvatarSize + L::kBodyGap;

    const int bodyWidth = qMax(1, width - indent - L::kItemPaddingX);
    // The thinking block is left out of the layout while editing.
    if (m_thinking && !m_thinking->isHidden() && !m_editing) {
        const int thinkingHeight = m_thinking->heightForWidth(bodyWidth);
        m_thinking->setGeometry(indent, y, bodyWidth, thinkingHeight);
        y += thinkingHeight + kThinkingGap;
    }
    if (m_editing) {
        m_body->hide();
        m_editor->setGeometry(indent, y, bodyWidth, kEditorHeight);
        m_editor->show();
        y += kEditorHeight;
        m_editBar->setGeometry(indent, y, bodyWidth, kEditBarHeight);
        m_editBar->show();
        y += kEditBarHeight;
    } else {
        if (m_editor) {
            m_editor->hide();
            m_editBar->hide();
        }
        if (m_body->isHidden())
            m_body->show();
        // The width is set first with the old height. m_layingOut keeps the resulting Resize from
        // re-entering relayout through eventFilter.
        m_body->setGeometry(indent, y, bodyWidth, qMax(1, m_body->height()));
        // The body is laid out at this width by its resize; measuring reuses that layout.
        const int bodyHeight = m_body->heightForWidth(bodyWidth);
        if (m_body->height() != bodyHeight)
            m_body->setGeometry(indent, y, bodyWidth, bodyHeight);
        y += bodyHeight;
    }

    // A thumbnail row of height 0 hides the thumbnails and adds no gap.
    if (const int row = m_thumbnails ? m_thumbnails->rowHeight() : 0; row > 0) {
        m_thumbnails->setGeometry(indent, y + kThumbnailGap, bodyWidth, row);
        m_thumbnails->show();
        y += kThumbnailGap + row;
    } else if (m_thumbnails) {
        m_thumbnails->hide();
    }

    if (!m_usage->isHidden()) {
        const int usageHeight = m_usage->sizeHint().height();
        m_usage->setGeometry(indent, y + kUsageGap, bodyWidth, usageHeight);
        y += kUsageGap + usageHeight;
    }

    if (showsTyping()) {
        m_stripRect = QRect(indent, y + kStripGap, kStripWidth, kStripHeight);
        y += kStripGap + kStripHeight + kStripGap;
    } else {
        m_stripRect = QRect();
    }

    // Neither hovered nor focused: the bar is hidden but its footer space is kept, so hovering
    // doesn't change the height. Hovered or focused while busy or editing: the bar is hidden and
    // no footer space is added.
    if (!m_hovered && !m_focusWithin) {
        m_actionBar->hide();
        y += L::kFooterHeight;
    } else if (!m_busy && !m_editing) {
        // Edit shows for user messages; regenerate shows as showsRegenerate decides.
        m_edit->setVisible(m_entry.isUser());
        m_regenerate->setVisible(showsRegenerate());
        const QSize bar = m_actionBar->sizeHint();
        m_actionBar->setGeometry(indent, y + (L::kFooterHeight - bar.height()) / 2, bar.width(), bar.height());
        m_actionBar->show();
        y += L::kFooterHeight;
    } else {
        m_actionBar->hide();
    }
    y += L::kItemPaddingY;
    resize(width, y);
    updateSpinner();
    // The union repaints both where the painted parts were and where they are now.
    update(paintedBefore + paintedRegion());
    m_layingOut = false;
    return y;
}

QRegion MessageItemWidget::paintedRegion() const
{
    // What this widget paints itself (the children repaint their own changes): the avatar,
    // the typing pill and strip, and the card with its shadow behind the action bar.
    QRegion region = QRegion(m_avatarRect) + m_pillRect + m_stripRect;
    // The region is widened to hold the card's shadow, which is drawn 1.5 px lower.
    if (m_actionBar->isVisible())
        region += m_actionBar->geometry().adjusted(-2, -2, 2, 4);
    return region;
}

void MessageItemWidget::updateSpinner()
{
    // The timer runs only while typing shows and the widget is visible; the show and hide events
    // call this again.
    if (showsTyping() && isVisible())
        m_spinnerTimer.start();
    else
        m_spinnerTimer.stop();
}

bool MessageItemWidget::switchVersionByKey(const QKeyEvent *event)
{
    const bool previous = Shortcuts::matches(ShortcutAction::PreviousVersion, event);
    const bool next = Shortcuts::matches(ShortcutAction::NextVersion, event);
    if ((!previous && !next) || m_entry.versionCount < 2 || m_busy || m_editing)
        return false;
    // Example: showing 2 of 3, previous asks for 1 and next for 3. At 3 of 3, next yields 4, so
    // nothing is emitted, yet the key is still consumed.
    const int version = m_entry.versionShown + (previous ? -1 : 1);
    if (version >= 1 && version <= m_entry.versionCount)
        emit versionRequested(m_index, version);
    return true;
}

void MessageItemWidget::keyPressEvent(QKeyEvent *event)
{
    if (switchVersionByKey(event))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

bool MessageItemWidget::eventFilter(QObject *watched, QEvent *event)
{
    // Alt+Left/Alt+Right in the message's text switch its version.
    if (watched == m_body && event->type() == QEvent::KeyPress && switchVersionByKey(static_cast<QKeyEvent *>(event)))
        return true;
    // The body sets its own height when its text or a rendering in it changes.
    if (watched == m_body && event->type() == QEvent::Resize && !m_layingOut)
        relayout();
    // The editor's keys come before any shortcut of the window: Escape closes it unchanged
    // (not a stop), Ctrl+Return saves.
    if (m_editor && watched == m_editor &&
        (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool escape = Shortcuts::matches(ShortcutAction::CancelEdit, key);
        const bool save = Shortcuts::matches(ShortcutAction::SaveEdit, key);
        if (escape || save) {
            // Accepting the ShortcutOverride keeps the window's shortcut from firing. The action
            // runs once, on the KeyPress that follows.
            event->accept();
            if (event->type() == QEvent::KeyPress) {
                if (escape)
                    endEdit();
                else
                    m_saveEdit->click();
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MessageItemWidget::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    if (const QWidget *list = parentWidget())
        p.fillRect(event->rect(), list->palette().brush(list->backgroundRole()));
    p.setRenderHint(QPainter::Antialiasing);
    const ThemeColors &c = ThemeController::current();
    const bool user = m_entry.isUser();

    p.setPen(Qt::NoPen);
    p.setBrush(user ? c.primaryContainer : c.tertiaryContainer);
    p.drawRoundedRect(m_avatarRect, 6, 6);
    const QRectF glyph = QRectF(m_avatarRect).adjusted(2, 2, -2, -2);
    if (user)
        drawPerson(p, glyph, c.onPrimaryContainer);
    else
        drawRobot(p, glyph, c.onTertiaryContainer, c.tertiaryContainer);

    if (!m_pillRect.isEmpty()) {
        p.setPen(Qt::NoPen);
        p.setBrush(c.surfaceContainer);
        p.drawRoundedRect(m_pillRect, m_pillRect.height() / 2.0, m_pillRect.height() / 2.0);
        const QRectF spinner(m_pillRect.left() + 8, m_pillRect.center().y() - kSpinnerSize / 2.0 + 0.5, kSpinnerSize,
                             kSpinnerSize);
        QPen arc(c.primary, 1.6, Qt::SolidLine, Qt::RoundCap);
        p.setPen(arc);
        p.setBrush(Qt::NoBrush);
        // Angles are in sixteenths of a degree, and a negative start turns clockwise. Step 3 gives
        // −3 × 30 × 16 = −1440, a quarter turn, and the arc spans 270°.
        const int start = -m_spinnerStep * 360 / kSpinnerSteps * 16;
        p.drawArc(spinner.adjusted(1, 1, -1, -1), start, 270 * 16);
        QFont small = font();
        small.setPixelSize(12);
        p.setFont(small);
        p.setPen(c.onSurfaceVariant);
        p.drawText(QRectF(spinner.right() + 6, m_pillRect.top(), m_pillRect.right() - spinner.right() - 6,
                          m_pillRect.height()),
                   Qt::AlignVCenter | Qt::AlignLeft, typingText());
    }

    if (!m_stripRect.isEmpty()) {
        QLinearGradient gradient(m_stripRect.topLeft(), m_stripRect.topRight());
        QColor faint = c.primary;
        faint.setAlphaF(0.2f);
        gradient.setColorAt(0, c.primary);
        gradient.setColorAt(1, faint);
        p.setPen(Qt::NoPen);
        p.setBrush(gradient);
        p.drawRoundedRect(m_stripRect, 1, 1);
    }

    if (m_focusWithin) {
        // The focus ring: 2 px of the primary role, which keeps 3:1 against the surface in
        // every scheme.
        p.setPen(QPen(ThemeController::focusColor(c), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }

    if (m_actionBar->isVisible()) {
        // The card is drawn beneath the bar's buttons, with a faint scrim copy 1.5 px lower as its
        // shadow.
        const QRectF card = QRectF(m_actionBar->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(Qt::NoPen);
        QColor shadow = c.scrim;
        shadow.setAlpha(40);
        p.setBrush(shadow);
        p.drawRoundedRect(card.translated(0, 1.5), 7, 7);
        p.setPen(QPen(c.outlineVariant, 1));
        p.setBrush(c.surfaceContainerLowest);
        p.drawRoundedRect(card, 7, 7);
    }
}

void MessageItemWidget::onFocusChanged(QWidget *now)
{
    // A null widget (focus left the application) counts as outside.
    const bool within = now && (now == this || isAncestorOf(now));
    if (within == m_focusWithin)
        return;
    m_focusWithin = within;
    // relayout shows or hides the action bar; update repaints the focus ring across the whole
    // widget.
    relayout();
    update();
}

void MessageItemWidget::readText()
{
    if (m_editing)
        return;
    // Focus goes to the body with the caret at its start, and the caret's place is reported as
    // cursor moves are.
    m_body->setFocus(Qt::OtherFocusReason);
    QTextCursor start = m_body->textCursor();
    start.movePosition(QTextCursor::Start);
    m_body->setTextCursor(start);
    emit caretMoved(m_index, m_body->cursorRect().translated(m_body->pos()));
}

void MessageItemWidget::showActionMenu(const QPoint &globalPos)
{
    // No menu is shown while busy or editing, matching the hidden bar.
    if (m_busy || m_editing)
        return;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("messageMenu"));
    menu->setAccessibleName(trText(QStringLiteral("accessibility.message_menu")));
    // The menu deletes itself once closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The menu mirrors the bar, without the more button, under the same visibility rules. Each
    // action clicks its button, so it emits the same signals.
    for (QToolButton *button : {m_copy, m_edit, m_regenerate, m_delete}) {
        if ((button == m_edit && !m_entry.isUser()) || (button == m_regenerate && !showsRegenerate()))
            continue;
        // The button's accessible name, already translated, is used as the menu text.
        QAction *action = menu->addAction(button->icon(), button->accessibleName());
        action->setObjectName(button->objectName() + QStringLiteral("Action"));
        connect(action, &QAction::triggered, button, &QToolButton::click);
    }
    menu->popup(globalPos);
}

bool MessageItemWidget::focusNextPrevChild(bool next)
{
    // Tab goes from the message to its first action, Shift+Tab from there back to it: the
    // message itself is no Tab stop (the list is), and its actions follow it in no chain.
    QList<QToolButton *> shown;
    for (QToolButton *button : {m_copy, m_edit, m_regenerate, m_delete}) {
        if (button->isVisible())
            shown << button;
    }
    const QWidget *focus = QApplication::focusWidget();
    // Only visible buttons count, so the first stop is whichever of copy or edit is shown.
    if (!shown.isEmpty() && next && focus == this) {
        shown.first()->setFocus(Qt::TabFocusReason);
        return true;
    }
    if (!shown.isEmpty() && !next && focus == shown.first()) {
        setFocus(Qt::BacktabFocusReason);
        return true;
    }
    // Any other Tab move keeps the default chain.
    return QWidget::focusNextPrevChild(next);
}

void MessageItemWidget::contextMenuEvent(QContextMenuEvent *event)
{
    // Over the text, the text's own menu (copy a selection) stays.
    showActionMenu(event->globalPos());
    event->accept();
}

QString MessageItemWidget::accessibleText(QAccessible::Text kind) const
{
    if (kind == QAccessible::Name) {
        const QString who =
            trText(m_entry.isUser() ? QStringLiteral("accessibility.you") : QStringLiteral("accessibility.assistant"));
        const QString text =
            m_entry.error ? SpokenText::clean(m_entry.content) : SpokenText::ofMarkdown(m_entry.content);
        // A screen reader hears who spoke, then the text. An empty text leaves just who.
        return text.isEmpty() ? who : who + QStringLiteral(": ") + text;
    }
    if (kind == QAccessible::Description) {
        if (m_entry.isUser())
            return QString();
        // For a reply, the description is the model name, or the shown name when the model name is
        // empty.
        return m_entry.modelName.isEmpty() ? m_entry.name : m_entry.modelName;
    }
    return QString();
}

void MessageItemWidget::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    // Hover is only reported with the index here; setHovered is what shows the bar.
    emit hoverChanged(m_index, true);
}

void MessageItemWidget::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    emit hoverChanged(m_index, false);
}

void MessageItemWidget::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A palette change recomputes the name and body colours from the new palette.
    if (event->type() == QEvent::PaletteChange)
        applyLook();
}

void MessageItemWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateSpinner();
}

void MessageItemWidget::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    updateSpinner();
}
