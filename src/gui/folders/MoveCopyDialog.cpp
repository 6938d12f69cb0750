/*
 * Lets the user pick a target folder for moving or copying one note. The FolderPicker owned by the
 * dialog collects the candidate folders and keeps the choice, the expanded ids and the apply step.
 * The dialog shows a root row, then the folder tree or an empty-text label, then an error label
 * and the buttons. Every choice, from the root row or the tree selection, goes to the picker and
 * then through refreshChoice. Confirming applies the change, emits folderChanged if anything
 * changed, and closes the dialog.
 */
#include "gui/folders/MoveCopyDialog.h"

#include "core/i18n/TranslationController.h"
#include "core/platform/Logging.h"
#include "gui/folders/FolderIcons.h"
#include "gui/folders/FolderTreeModel.h"
#include "gui/folders/PickerRootRow.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include <exception>

namespace {
constexpr int kIconSize = 24;
constexpr int kIndent = 12;
} // namespace

MoveCopyDialog *MoveCopyDialog::showMoveToFolder(QWidget *parent, DatabaseService &database, const Notebook &notebook,
                                                 int notesOrderBy, const Note &item)
{
    return showFor(parent, database, notebook, notesOrderBy, item, FolderPicker::Mode::Move);
}

MoveCopyDialog *MoveCopyDialog::showCopyToFolder(QWidget *parent, DatabaseService &database, const Notebook &notebook,
                                                 int notesOrderBy, const Note &item)
{
    return showFor(parent, database, notebook, notesOrderBy, item, FolderPicker::Mode::Copy);
}

MoveCopyDialog *MoveCopyDialog::showFor(QWidget *parent, DatabaseService &database, const Notebook &notebook,
                                        int notesOrderBy, const Note &item, FolderPicker::Mode mode)
{
    // Without a notebook name or a note id no dialog is made, and the caller gets null.
    if (notebook.name.isEmpty() || !item.id)
        return nullptr;
    auto *dialog = new MoveCopyDialog(database, notebook, notesOrderBy, item, mode, parent);
    // The dialog is deleted when it closes; open() shows it window-modal and returns at once.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

MoveCopyDialog::MoveCopyDialog(DatabaseService &database, const Notebook &notebook, int notesOrderBy, const Note &item,
                               FolderPicker::Mode mode, QWidget *parent)
    : QDialog(parent)
    , m_picker(std::make_unique<FolderPicker>(database, notebook, notesOrderBy, item, mode))
{
    const bool moving = mode == FolderPicker::Mode::Move;
    setObjectName(moving ? QStringLiteral("moveToFolderDialog") : QStringLiteral("copyToFolderDialog"));
    setWindowTitle(m_picker->title());
    setAccessibleName(m_picker->title());
    setModal(true);
    setMinimumSize(kWidth, kHeight);

    // The icons are built once here and shared by the root row and the model; applyColours builds
    // them again.
    const QIcon closedIcon = FolderIcons::closed(palette());
    const QIcon openIcon = FolderIcons::open(palette());

    m_rootRow = new PickerRootRow(closedIcon, FolderPicker::rootTitle(), this);
    m_rootRow->setObjectName(QStringLiteral("rootFolderRow"));
    connect(m_rootRow, &PickerRootRow::clicked, this, &MoveCopyDialog::chooseRoot);

    auto *divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("pickerDivider"));
    divider->setFrameShape(QFrame::NoFrame);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    divider->setBackgroundRole(QPalette::Mid);

    m_model = new FolderTreeModel(*m_picker, closedIcon, openIcon, this);
    m_tree = new QTreeView(this);
    m_tree->setObjectName(QStringLiteral("folderTree"));
    m_tree->setAccessibleName(QStringLiteral("Folders"));
    m_tree->setHeaderHidden(true);
    m_tree->setUniformRowHeights(true);
    m_tree->setIconSize(QSize(kIconSize, kIconSize));
    m_tree->setIndentation(kIndent);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setTextElideMode(Qt::ElideRight);
    m_tree->setFrameShape(QFrame::NoFrame);
    m_tree->setModel(m_model);
    // The filter sits on the viewport because the view's mouse events arrive there.
    m_tree->viewport()->installEventFilter(this);
    // Only a selected row is chosen: focus alone moves the view's current row without
    // highlighting it, and must not arm the button.
    connect(m_tree->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const QModelIndexList selected = m_tree->selectionModel()->selectedIndexes();
        if (!selected.isEmpty())
            chooseIndex(selected.first());
    });
    // Expansion from the arrow, the keyboard or a double-click is stored in the picker, which
    // decides the icon.
    connect(m_tree, &QTreeView::expanded, this, [this](const QModelIndex &index) { setExpanded(index, true); });
    connect(m_tree, &QTreeView::collapsed, this, [this](const QModelIndex &index) { setExpanded(index, false); });

    m_emptyLabel = new QLabel(FolderPicker::emptyText(), this);
    m_emptyLabel->setObjectName(QStringLiteral("noFoldersLabel"));
    m_emptyLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_emptyLabel->setWordWrap(true);
    m_emptyLabel->setMargin(16);
    m_emptyLabel->setForegroundRole(QPalette::PlaceholderText);
    QFont italic = m_emptyLabel->font();
    italic.setItalic(true);
    m_emptyLabel->setFont(italic);

    // The stack's first page is the tree and its second is the empty label; collect picks which
    // one shows.
    m_treeStack = new QStackedWidget(this);
    m_treeStack->addWidget(m_tree);
    m_treeStack->addWidget(m_emptyLabel);

    m_errorLabel = new QLabel(this);
    m_errorLabel->setObjectName(QStringLiteral("folderErrorLabel"));
    m_errorLabel->setAccessibleName(QStringLiteral("Error"));
    // The error may quote a folder's name.
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_errorLabel->hide();

    auto *buttons = new QDialogButtonBox(this);
    m_cancelButton = buttons->addButton(trText(QStringLiteral("common.actions.cancel")), QDialogButtonBox::RejectRole);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setAccessibleName(m_cancelButton->text());
    m_confirmButton = buttons->addButton(m_picker->confirmText(), QDialogButtonBox::AcceptRole);
    m_confirmButton->setObjectName(moving ? QStringLiteral("moveButton") : QStringLiteral("copyButton"));
    m_confirmButton->setAccessibleName(m_picker->confirmText());
    m_confirmButton->setDefault(true);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirmButton, &QPushButton::clicked, this, &MoveCopyDialog::confirm);

    auto *column = new QVBoxLayout(this);
    column->addWidget(m_rootRow);
    column->addWidget(divider);
    column->addWidget(m_treeStack, 1);
    column->addWidget(m_errorLabel);
    column->addWidget(buttons);

    setTabOrder(m_rootRow, m_tree);
    setTabOrder(m_tree, m_cancelButton);
    setTabOrder(m_cancelButton, m_confirmButton);

    applyColours();
    // Collecting in the constructor fills the tree before the dialog first shows. A failure shows
    // in the error label and the dialog still opens.
    collect();
    m_rootRow->setFocus();
}

MoveCopyDialog::~MoveCopyDialog() = default;

void MoveCopyDialog::collect()
{
    try {
        m_picker->collect();
    } catch (const std::exception &error) {
        showError(QStringLiteral("error: ") + QString::fromUtf8(error.what()));
    }
    // The model is reloaded even after a failed collect, so the view shows whatever the picker
    // holds.
    m_model->reload();
    // The cast gives the conditional a common pointer type.
    m_treeStack->setCurrentWidget(m_picker->hasFolders() ? static_cast<QWidget *>(m_tree) : m_emptyLabel);
    refreshChoice();
}

void MoveCopyDialog::chooseRoot()
{
    m_picker->choose(FolderPicker::kRootEntryId);
    refreshChoice();
}

void MoveCopyDialog::chooseIndex(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    m_picker->choose(index.data(FolderTreeModel::IdRole).toString());
    refreshChoice();
}

void MoveCopyDialog::refreshChoice()
{
    const bool rootChosen = m_picker->isChosen(FolderPicker::kRootEntryId);
    m_rootRow->setChecked(rootChosen);
    // When the root is chosen, or there is no target, the tree selection is cleared with its
    // signals blocked. Without the blocker, selectionChanged would call chooseIndex again. The
    // viewport update repaints the removed highlight.
    if (rootChosen || !m_picker->chosenTarget()) {
        const QSignalBlocker blocker(m_tree->selectionModel());
        m_tree->selectionModel()->clear();
        m_tree->viewport()->update();
    }
    // Whether confirming is allowed is left entirely to the picker.
    m_confirmButton->setEnabled(m_picker->canConfirm());
}

void MoveCopyDialog::setExpanded(const QModelIndex &index, bool expanded)
{
    m_picker->setExpanded(index.data(FolderTreeModel::IdRole).toString(), expanded);
    m_model->expansionChanged(index);
}

bool MoveCopyDialog::eventFilter(QObject *watched, QEvent *event)
{
    // A press on a folder's icon opens or closes it without choosing it; the rest of that
    // click is kept from the view as well.
    const QEvent::Type type = event->type();
    if (watched == m_tree->viewport() && (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
                                          type == QEvent::MouseButtonDblClick)) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QModelIndex index = m_tree->indexAt(mouse->position().toPoint());
        const bool onIcon = index.isValid() && mouse->button() == Qt::LeftButton &&
                            mouse->position().x() < m_tree->visualRect(index).left() + kIconSize + 8;
        if (onIcon) {
            if (type == QEvent::MouseButtonPress) {
                // A folder with children expands or collapses in the view, and the expanded or
                // collapsed signal passes that to the picker. A leaf has no such signal, so the
                // picker's state is toggled directly and its icon still flips.
                if (m_model->hasChildren(index)) {
                    m_tree->setExpanded(index, !m_tree->isExpanded(index));
                } else {
                    m_picker->toggle(index.data(FolderTreeModel::IdRole).toString());
                    m_model->expansionChanged(index);
                }
            }
            // The release and the double-click on the icon are swallowed as well, so the view
            // neither selects the row nor expands it a second time.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void MoveCopyDialog::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    // The check skips palette changes that arrive before the tree exists.
    if (event->type() == QEvent::PaletteChange && m_tree)
        applyColours();
}

void MoveCopyDialog::applyColours()
{
    QPalette colours = palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        // The tree's selection is painted with the root row's chosen colours, so a chosen folder
        // looks like a chosen root. Setting both the Active and Inactive groups keeps it from
        // fading when focus leaves.
        colours.setColor(group, QPalette::Highlight, PickerRootRow::chosenBackground(palette()));
        colours.setColor(group, QPalette::HighlightedText, PickerRootRow::chosenText(palette()));
    }
    m_tree->setPalette(colours);
    m_rootRow->setIcon(FolderIcons::closed(palette()));
    m_model->setIcons(FolderIcons::closed(palette()), FolderIcons::open(palette()));
}

void MoveCopyDialog::showError(const QString &message)
{
    m_errorLabel->setText(message);
    m_errorLabel->setVisible(!message.isEmpty());
}

void MoveCopyDialog::confirm()
{
    // Any earlier error is hidden before the new attempt.
    showError(QString());
    FolderChange change;
    try {
        change = m_picker->apply();
    } catch (const std::exception &error) {
        const QString text = QString::fromUtf8(error.what());
        // The failure is logged with a prefix for the mode and shown in the dialog, which stays
        // open.
        Logging::line(lcDb, (m_picker->mode() == FolderPicker::Mode::Move ? QStringLiteral("Error moving note: ")
                                                                          : QStringLiteral("Error copying note: ")) +
                                text);
        showError(QStringLiteral("error: ") + text);
        return;
    }
    // A slot on folderChanged may delete the dialog; the guarded pointer tells whether it is still
    // alive before accept.
    QPointer<MoveCopyDialog> self(this);
    if (change.changed)
        emit folderChanged(change);
    if (self)
        accept();
}
