#pragma once

#include "core/chat/MessageEntry.h"
#include "gui/widgets/AccessibleRoles.h"

#include <QColor>
#include <QPalette>
#include <QRegion>
#include <QTimer>
#include <QWidget>

class MarkdownWidget;
class MessageThumbnails;
class VersionSwitcher;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class ThinkingBlock;

// One message of the conversation: avatar and name, the "Typing..." mark and progress
// strip while the last reply streams, the Markdown body, and below it the action bar
// (copy, edit on a question, regenerate on the last reply, delete) while hovered and idle, 28 units of space while not
// hovered, nothing while hovered and busy. The item lays itself out at the width it is given (layoutForWidth) and
// reports when its height changes afterwards (a streamed piece, a formula that arrived).
class MessageItemWidget : public QWidget, public AccessibleRoles::TextSource
{
    Q_OBJECT

public:
    explicit MessageItemWidget(int index, QWidget *parent = nullptr);
    ~MessageItemWidget() override;

    int index() const { return m_index; }
    const MessageEntry &entry() const { return m_entry; }
    // New text goes to the body at once, or coalesced to one update per frame when streaming.
    void setEntry(const MessageEntry &entry, bool streaming = false);
    // isLast: the last message of the list; busy: the chat is preparing or streaming a reply.
    void setState(bool isLast, bool busy);
    void setHovered(bool hovered);

    bool isHovered() const { return m_hovered; }
    bool showsTyping() const { return m_isLast && m_busy && !m_entry.isUser(); }
    bool showsActions() const { return (m_hovered || m_focusWithin) && !m_busy; }

    // Places the parts for `width`, takes the resulting height and returns it.
    int layoutForWidth(int width);
    int laidOutWidth() const { return m_width; }

    MarkdownWidget *body() const { return m_body; }
    // A reply's thinking (null until a reply has some) and its usage line (hidden when none).
    ThinkingBlock *thinkingBlock() const { return m_thinking; }
    QLabel *usageLabel() const { return m_usage; }
    QLabel *nameLabel() const { return m_name; }
    QToolButton *copyButton() const { return m_copy; }
    QToolButton *deleteButton() const { return m_delete; }
    QToolButton *editButton() const { return m_edit; }
    QToolButton *regenerateButton() const { return m_regenerate; }
    QToolButton *moreButton() const { return m_more; }
    // "◀ 2/3 ▶" beside the name while the message has versions (null before the first).
    VersionSwitcher *versionSwitcher() const { return m_versions; }
    bool showsRegenerate() const { return m_isLast && m_entry.role == QLatin1String("assistant"); }

    // The question opens in place as an editor holding its text; saving hands the new text
    // on (editSubmitted) and closes it, cancelling just closes it.
    void beginEdit();
    void endEdit();
    bool isEditing() const { return m_editing; }
    // The editor and its buttons exist from the first edit on (null before).
    QPlainTextEdit *editor() const { return m_editor; }
    QPushButton *saveEditButton() const { return m_saveEdit; }
    QPushButton *cancelEditButton() const { return m_cancelEdit; }

    // Keyboard reading: the focus goes into the text, with a caret the list follows.
    void readText();
    // The actions the bar offers, as a menu at `globalPos` (Menu key, Shift+F10, right click).
    void showActionMenu(const QPoint &globalPos);
    bool hasFocusWithin() const { return m_focusWithin; }
    // "You: …" or "Assistant: …" with the text as a screen reader reads it.
    QString accessibleText(QAccessible::Text kind) const override;

signals:
    // The caret in the body moved while it has the focus (`rect` in the item's coordinates).
    void caretMoved(int index, const QRect &rect);
    // The item's height changed after a layout (text or renderings that arrived).
    void heightChanged(int index, int height);
    void hoverChanged(int index, bool hovered);
    void copyRequested(int index);
    void deleteRequested(int index);
    void regenerateRequested(int index);
    void editSubmitted(int index, const QString &text);
    // The switcher's arrows, or Alt+Left/Alt+Right while the message has the focus.
    void versionRequested(int index, int version);
    // The "more" button: the page opens the message's menu at `globalPos`.
    void menuRequested(int index, const QPoint &globalPos);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void applyLook();
    void ensureEditor();
    void retranslate();
    void relayout();
    void updateSpinner();
    void onFocusChanged(QWidget *now);
    QRegion paintedRegion() const;
    // Alt+Left/Alt+Right: the version before or after the shown one; true when it was one.
    bool switchVersionByKey(const QKeyEvent *event);

    int m_index;
    MessageEntry m_entry;
    bool m_isLast = false;
    bool m_busy = false;
    bool m_hovered = false;
    bool m_layingOut = false;
    bool m_focusWithin = false;
    int m_width = 0;
    QRect m_avatarRect;
    QRect m_pillRect;
    QRect m_stripRect;
    QLabel *m_name = nullptr;
    MarkdownWidget *m_body = nullptr;
    ThinkingBlock *m_thinking = nullptr;
    QLabel *m_usage = nullptr;
    // A user's pictures, below the text.
    MessageThumbnails *m_thumbnails = nullptr;
    QWidget *m_actionBar = nullptr;
    QToolButton *m_copy = nullptr;
    QToolButton *m_delete = nullptr;
    QToolButton *m_edit = nullptr;
    QToolButton *m_regenerate = nullptr;
    QToolButton *m_more = nullptr;
    VersionSwitcher *m_versions = nullptr;
    bool m_editing = false;
    QPlainTextEdit *m_editor = nullptr;
    QWidget *m_editBar = nullptr;
    QPushButton *m_saveEdit = nullptr;
    QPushButton *m_cancelEdit = nullptr;
    QTimer m_spinnerTimer;
    int m_spinnerStep = 0;
};
