/*
 * Shows a PromptEditor's state as a two-column page and sends user input back to it. The
 * constructor builds a stack whose page 0 is a loading indicator and page 1 the list and edit
 * form, wires the fields and buttons to the editor, and redraws whenever the editor reports a
 * change. redraw switches the stack, rebuilds the list rows only when the prompts or the selection
 * differ from the copy last shown, and writes the title and content back without echoing them to
 * the editor. A row's delete button goes through askToDelete, which asks the editor first and then
 * opens a confirmation box; only its destructive button calls confirmDelete.
 */
#include "gui/settings/PromptsPage.h"

#include "core/i18n/TranslationController.h"
#include "core/prompts/PromptEditor.h"
#include "gui/settings/PageIcons.h"
#include "gui/theme/ThemeController.h"
#include "gui/widgets/ElidedLabel.h"
#include "gui/widgets/LoadingPage.h"
#include "gui/widgets/MessageBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QLabel *heading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    // Headings are bold, at 1.25 times the inherited point size.
    font.setPointSizeF(font.pointSizeF() * 1.25);
    font.setBold(true);
    label->setFont(font);
    return label;
}

} // namespace

PromptsPage::PromptsPage(QWidget *parent)
    : QWidget(parent)
    , m_editor(new PromptEditor(this))
{
    setObjectName(QStringLiteral("promptsPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack, 1);
    // The message bar is parented to the page but not added to the outer layout.
    m_messageBar = new MessageBar(this);

    // While loading: only a centred progress indicator.
    m_stack->addWidget(new LoadingPage(m_stack));

    auto *content = new QWidget(m_stack);
    auto *columns = new QHBoxLayout(content);
    columns->setContentsMargins(12, 12, 12, 12);
    columns->setSpacing(12);

    auto *left = new QWidget(content);
    // The fixed width matters to buildRow, which elides titles to 60 pixels less than this.
    left->setFixedWidth(kListWidth);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(heading(trText("settings.prompts.list_title"), left));
    m_list = new QListWidget(left);
    m_list->setObjectName(QStringLiteral("promptList"));
    m_list->setAccessibleName(trText("settings.prompts.list_title"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // applyListColors reads m_list's palette, so it runs only once the list exists.
    applyListColors();
    leftLayout->addWidget(m_list, 1);
    auto *create =
        new QPushButton(PageIcons::icon(PageIcons::Kind::add, this), trText("settings.prompts.create_new"), left);
    create->setObjectName(QStringLiteral("createPromptButton"));
    create->setAccessibleName(create->text());
    create->setFixedHeight(40);
    leftLayout->addWidget(create);
    columns->addWidget(left);

    auto *right = new QWidget(content);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    m_heading = heading(QString(), right);
    m_heading->setObjectName(QStringLiteral("editHeading"));
    rightLayout->addWidget(m_heading);
    auto *titleLabel = new QLabel(trText("settings.prompts.title_label"), right);
    m_title = new QLineEdit(right);
    m_title->setObjectName(QStringLiteral("promptTitleField"));
    m_title->setAccessibleName(titleLabel->text());
    titleLabel->setBuddy(m_title);
    rightLayout->addWidget(titleLabel);
    rightLayout->addWidget(m_title);
    auto *contentLabel = new QLabel(trText("settings.prompts.content_label"), right);
    m_content = new QPlainTextEdit(right);
    m_content->setObjectName(QStringLiteral("promptContentField"));
    m_content->setAccessibleName(contentLabel->text());
    m_content->setTabChangesFocus(true);
    contentLabel->setBuddy(m_content);
    rightLayout->addWidget(contentLabel);
    rightLayout->addWidget(m_content, 1);
    auto *save = new QPushButton(trText("settings.prompts.save"), right);
    save->setObjectName(QStringLiteral("savePromptButton"));
    save->setAccessibleName(save->text());
    auto *saveRow = new QHBoxLayout();
    saveRow->addStretch(1);
    saveRow->addWidget(save);
    rightLayout->addLayout(saveRow);
    columns->addWidget(right, 1);
    m_stack->addWidget(content);

    // textEdited fires only for user edits, so redraw's own setText is not sent back to the
    // editor; the plain-text field has no such signal, so redraw blocks its signals instead.
    connect(m_title, &QLineEdit::textEdited, m_editor, &PromptEditor::setTitleInput);
    connect(m_content, &QPlainTextEdit::textChanged, this,
            [this] { m_editor->setContentInput(m_content->toPlainText()); });
    connect(create, &QPushButton::clicked, m_editor, &PromptEditor::_createNewPrompt);
    connect(save, &QPushButton::clicked, m_editor, &PromptEditor::_savePrompt);
    // Only a real row that differs from the editor's selection is forwarded, so a cleared list
    // (row -1) is ignored. The call is queued, so the editor's change and the row rebuild it
    // causes happen after the list's own signal has returned. For example, clicking row 2 while
    // the editor has 0 queues _selectPrompt(2).
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && row != m_editor->selectedIndex())
            QMetaObject::invokeMethod(
                this, [this, row] { m_editor->_selectPrompt(row); }, Qt::QueuedConnection);
    });
    connect(m_editor, &PromptEditor::changed, this, &PromptsPage::redraw);
    if (const ThemeController *theme = ThemeController::instance())
        connect(theme, &ThemeController::themeChanged, this, [this] {
            applyListColors();
            // The comparison in redraw would see no change after a theme switch, so emptying the
            // shown copy forces every row to be rebuilt.
            m_shownPrompts.clear(); // rows carry icons in the theme's colours
            redraw();
        });
    connect(m_editor, &PromptEditor::message, this,
            [this](const QString &key) { m_messageBar->showMessage(trText(key)); });
    redraw();
}

QWidget *PromptsPage::buildRow(int index, QWidget *parent)
{
    // index must be within prompts(); redraw calls this only inside its loop over that list.
    const Prompt &prompt = m_editor->prompts().at(index);
    const bool selected = index == m_editor->selectedIndex();
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("promptRow"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 6, 4, 6);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(0);
    auto *title = new QLabel(row);
    title->setObjectName(QStringLiteral("promptRowTitle"));
    title->setTextFormat(Qt::PlainText);
    QFont font = title->font();
    font.setBold(selected);
    title->setFont(font);
    // The title is elided to kListWidth - 60 = 140 pixels in the row's own font. A selected title
    // is bold and may therefore cut earlier; the tooltip keeps the full text.
    title->setText(title->fontMetrics().elidedText(prompt.title, Qt::ElideRight, kListWidth - 60));
    title->setToolTip(ElidedLabel::plainToolTip(prompt.title));
    texts->addWidget(title);
    if (prompt.isDefault) {
        auto *label = new QLabel(trText("settings.prompts.default"), row);
        label->setObjectName(QStringLiteral("defaultLabel"));
        QFont small = label->font();
        // The default marker is set at 0.8 times the normal point size, in the placeholder colour.
        small.setPointSizeF(small.pointSizeF() * 0.8);
        label->setFont(small);
        label->setForegroundRole(QPalette::PlaceholderText);
        texts->addWidget(label);
    }
    layout->addLayout(texts, 1);
    auto *remove = new QToolButton(row);
    remove->setObjectName(QStringLiteral("deletePromptButton"));
    remove->setAutoRaise(true);
    remove->setAccessibleName(trText("settings.prompts.delete_button"));
    remove->setToolTip(remove->accessibleName());
    // Ordinary prompts: the error colour. Default prompts: disabled, so drawn in the muted
    // colour at the disabled state's 38 %.
    const ThemeColors &colors = ThemeController::current();
    remove->setIcon(
        PageIcons::icon(PageIcons::Kind::remove, row, prompt.isDefault ? colors.onSurfaceVariant : colors.error));
    // Default prompts cannot be deleted. Their button is disabled, so the colour overload draws it
    // in the muted colour at 38 %.
    remove->setEnabled(!prompt.isDefault);
    // The row index is captured by value. It stays accurate because redraw rebuilds every row
    // whenever the prompt list changes.
    connect(remove, &QToolButton::clicked, this, [this, index] { askToDelete(index); });
    layout->addWidget(remove);
    return row;
}

void PromptsPage::applyListColors()
{
    // The selected row: the primary container at 40 % under on-surface text (the sheet says
    // the same where it applies).
    const ThemeColors &colors = ThemeController::current();
    QPalette p = m_list->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        // Both active and inactive groups are set, so the selected row keeps its colour when the
        // window loses focus.
        p.setColor(group, QPalette::Highlight, ThemeController::selectedRow(colors));
        p.setColor(group, QPalette::HighlightedText, colors.onSurface);
    }
    m_list->setPalette(p);
}

void PromptsPage::redraw()
{
    // Index 0 is the loading page and 1 the content, in the order the constructor added them.
    m_stack->setCurrentIndex(m_editor->isLoading() ? 0 : 1);
    // Blocking the list keeps clear() and setCurrentRow from emitting currentRowChanged back into
    // the editor.
    const QSignalBlocker block(m_list);
    // Rows are rebuilt only when the list itself changed, never from within the list's own
    // selection signal.
    if (m_shownPrompts != m_editor->prompts() || m_shownSelection != m_editor->selectedIndex()) {
        m_list->clear();
        for (int i = 0; i < m_editor->prompts().size(); ++i) {
            auto *item = new QListWidgetItem(m_list);
            item->setData(Qt::AccessibleTextRole, m_editor->prompts().at(i).title);
            QWidget *row = buildRow(i, m_list);
            // Each item takes its height from its row widget, so rows carrying the default marker
            // are taller.
            item->setSizeHint(row->sizeHint());
            m_list->setItemWidget(item, row);
        }
        m_shownPrompts = m_editor->prompts();
        m_shownSelection = m_editor->selectedIndex();
    }
    m_list->setCurrentRow(m_editor->selectedIndex());
    m_heading->setText(trText(m_editor->headingKey()));
    // The text is set only when it differs. Otherwise every keystroke would call setText, which
    // moves the cursor to the end.
    if (m_title->text() != m_editor->titleInput())
        m_title->setText(m_editor->titleInput());
    if (m_content->toPlainText() != m_editor->contentInput()) {
        // Without the blocker, setPlainText would emit textChanged and send the same text back to
        // the editor.
        const QSignalBlocker blockContent(m_content);
        m_content->setPlainText(m_editor->contentInput());
    }
}

void PromptsPage::askToDelete(int index)
{
    // The editor decides first; when it returns false, no box is opened.
    if (!m_editor->_deletePrompt(index))
        return;
    const QString message = trText("settings.prompts.delete_confirm_message");
    const qsizetype at = message.indexOf(QLatin1String("{0}"));
    // The first "{0}" (3 characters) is replaced with the prompt's title, so "Delete {0}?" with
    // the title "Draft" becomes "Delete Draft?". A message without the placeholder is shown
    // unchanged.
    const QString text = at < 0 ? message : QString(message).replace(at, 3, m_editor->prompts().at(index).title);
    auto *box = new QMessageBox(QMessageBox::NoIcon, trText("settings.prompts.delete_confirm_title"), text,
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("deletePromptConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Plain-text format shows the title literally, even if it contains markup.
    box->setTextFormat(Qt::PlainText);
    auto *cancel = box->addButton(trText("settings.prompts.cancel_button"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto *confirm = box->addButton(trText("settings.prompts.delete_button"), QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("confirmDeleteButton"));
    ThemeController::setRole(confirm, QStringLiteral("error"));
    ThemeController::setRole(cancel, QStringLiteral("text"));
    // Cancel is both the default and the escape button, so neither Enter nor Esc deletes anything.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::buttonClicked, this, [this, index, confirm](QAbstractButton *button) {
        if (button == confirm)
            m_editor->confirmDelete(index);
    });
    // The box deletes itself when closed, and the QPointer then reads null.
    m_deleteConfirmation = box;
    // open() returns at once; the answer arrives later through buttonClicked.
    box->open();
}
