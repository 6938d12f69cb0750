#pragma once

#include "core/store/Note.h"
#include "core/store/Notebook.h"

#include <QDialog>

#include <memory>
#include <optional>

class DatabaseService;
class NewFolderForm;
class QComboBox;
class QLineEdit;
class QPushButton;

// The new folder dialog: a name field and the parent drop-down (the root, and the folder
// of the selection when there is one). Window-modal and non-blocking. "Create" closes it
// and inserts the folder, then reports folderCreated() or failed().
class NewFolderDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kWidth = 300;
    static constexpr int kHeight = 200;

    // Opens the dialog for the current notebook and selection. Returns nullptr (and opens
    // nothing) when no notebook is current (`notebook.name` empty).
    static NewFolderDialog *showNewFolderDialog(QWidget *parent, DatabaseService &database, const Notebook &notebook,
                                                const std::optional<Note> &selected);

    NewFolderDialog(DatabaseService &database, const Notebook &notebook, const std::optional<Note> &selected,
                    QWidget *parent = nullptr);
    ~NewFolderDialog() override;

    const NewFolderForm &form() const { return *m_form; }

signals:
    // The folder is stored; refresh its place with `_reloadNote(folder, false)`.
    void folderCreated(const Note &folder);
    // The insert failed; `message` is "error: " + the error, for a notification titled
    // "common.status.error".
    void failed(const QString &message);

private:
    void create();

    std::unique_ptr<NewFolderForm> m_form;
    QLineEdit *m_nameField = nullptr;
    QComboBox *m_parentBox = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_createButton = nullptr;
};
