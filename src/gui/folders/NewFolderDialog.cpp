/*
 * Builds and runs the new-folder dialog. showNewFolderDialog creates a self-deleting, window-modal
 * instance. The constructor lays out a name field, a parent combo box filled from the
 * NewFolderForm, and Cancel and Create buttons. The form holds the chosen parent: each combo
 * change reaches chooseParent through the id stored as item data. create() reads the typed name,
 * closes the dialog, then asks the form to insert the folder and reports folderCreated or failed.
 */
#include "gui/folders/NewFolderDialog.h"

#include "core/i18n/TranslationController.h"
#include "core/workspace/NewFolderForm.h"
#include "gui/folders/FolderIcons.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

NewFolderDialog *NewFolderDialog::showNewFolderDialog(QWidget *parent, DatabaseService &database,
                                                      const Notebook &notebook, const std::optional<Note> &selected)
{
    // Without a current notebook no dialog is built and the caller gets nullptr.
    if (notebook.name.isEmpty())
        return nullptr;
    auto *dialog = new NewFolderDialog(database, notebook, selected, parent);
    // With WA_DeleteOnClose the dialog frees itself once it closes, so the caller must not delete
    // the returned pointer or use it after closing.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // open() shows the dialog window-modal and returns at once, with no nested event loop as
    // exec() would run.
    dialog->open();
    return dialog;
}

NewFolderDialog::NewFolderDialog(DatabaseService &database, const Notebook &notebook,
                                 const std::optional<Note> &selected, QWidget *parent)
    : QDialog(parent)
    , m_form(std::make_unique<NewFolderForm>(database, notebook, selected))
{
    setObjectName(QStringLiteral("newFolderDialog"));
    const QString title = trText(QStringLiteral("aichatpage.create_new_folder"));
    setWindowTitle(title);
    setAccessibleName(title);
    setModal(true);
    setMinimumSize(kWidth, kHeight);

    // The field starts with the form's initial name, fully selected below, so typing replaces it.
    m_nameField = new QLineEdit(NewFolderForm::initialName(), this);
    m_nameField->setObjectName(QStringLiteral("folderNameField"));
    const QString nameLabelText = trText(QStringLiteral("aichatpage.folder_name"));
    m_nameField->setAccessibleName(nameLabelText);
    m_nameField->setPlaceholderText(nameLabelText);
    m_nameField->selectAll();
    auto *nameLabel = new QLabel(nameLabelText, this);
    nameLabel->setBuddy(m_nameField);

    auto *parentLabel = new QLabel(trText(QStringLiteral("aichatpage.select_parent_folder")), this);
    QFont bold = parentLabel->font();
    bold.setBold(true);
    parentLabel->setFont(bold);

    m_parentBox = new QComboBox(this);
    m_parentBox->setObjectName(QStringLiteral("parentFolderBox"));
    m_parentBox->setAccessibleName(parentLabel->text());
    parentLabel->setBuddy(m_parentBox);
    const QIcon folderIcon = FolderIcons::closed(palette());
    // Each entry carries its parent's id as user data, which the currentIndexChanged handler
    // passes to the form.
    for (const NewFolderForm::Parent &choice : m_form->parentChoices())
        m_parentBox->addItem(folderIcon, choice.title, choice.id);
    // If the default id is not among the choices, findData gives -1 and the combo is left with no
    // current item.
    m_parentBox->setCurrentIndex(m_parentBox->findData(m_form->defaultParent().id));
    // Connected only after the default is set, so that initial selection never calls chooseParent;
    // only later changes reach the form.
    connect(m_parentBox, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_form->chooseParent(m_parentBox->itemData(index).toString()); });

    auto *buttons = new QDialogButtonBox(this);
    m_cancelButton = buttons->addButton(trText(QStringLiteral("common.actions.cancel")), QDialogButtonBox::RejectRole);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setAccessibleName(m_cancelButton->text());
    m_createButton = buttons->addButton(trText(QStringLiteral("aichatpage.create")), QDialogButtonBox::AcceptRole);
    m_createButton->setObjectName(QStringLiteral("createButton"));
    m_createButton->setAccessibleName(m_createButton->text());
    // As the default button, Create is triggered by Enter in the name field.
    m_createButton->setDefault(true);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // Create is wired to the button itself, not to the box's accepted signal, so create() decides
    // when accept() runs.
    connect(m_createButton, &QPushButton::clicked, this, &NewFolderDialog::create);

    auto *column = new QVBoxLayout(this);
    column->addWidget(nameLabel);
    column->addWidget(m_nameField);
    column->addSpacing(8);
    column->addWidget(parentLabel);
    column->addWidget(m_parentBox);
    column->addStretch(1);
    column->addWidget(buttons);

    m_nameField->setFocus();
}

NewFolderDialog::~NewFolderDialog() = default;

void NewFolderDialog::create()
{
    // The name is read before accept(), while the field is certainly still alive.
    const QString typed = m_nameField->text();
    // accept() closes the dialog and may lead to its deletion; the guard returns early if this
    // object is gone, so no freed member is touched.
    QPointer<NewFolderDialog> self(this);
    accept();
    if (!self)
        return;
    // A std::exception from the insert becomes a failed() message prefixed "error: "; the dialog
    // is already closed either way.
    try {
        const Note folder = m_form->create(typed);
        emit folderCreated(folder);
    } catch (const std::exception &error) {
        emit failed(QStringLiteral("error: ") + QString::fromUtf8(error.what()));
    }
}
