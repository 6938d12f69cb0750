#pragma once

#include "core/store/Note.h"
#include "core/store/Notebook.h"
#include "core/workspace/FolderPicker.h"

#include <QDialog>

#include <memory>

class DatabaseService;
class FolderTreeModel;
class QLabel;
class QModelIndex;
class QPushButton;
class QStackedWidget;
class QTreeView;
class PickerRootRow;

// The move and copy dialogs: a "Root Folder" row, a divider and the picker tree of the
// folders that may receive the item. Window-modal and non-blocking: the entry points open
// it and return at once; on success it emits folderChanged() and closes (deleting itself).
// A failure keeps it open with the error shown below the tree.
class MoveCopyDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 500;

    // Collects the folders and opens the dialog for `item`. Returns nullptr (and opens
    // nothing) when no notebook is current (`notebook.name` empty) or the item has no id.
    static MoveCopyDialog *showMoveToFolder(QWidget *parent, DatabaseService &database, const Notebook &notebook,
                                            int notesOrderBy, const Note &item);
    static MoveCopyDialog *showCopyToFolder(QWidget *parent, DatabaseService &database, const Notebook &notebook,
                                            int notesOrderBy, const Note &item);

    MoveCopyDialog(DatabaseService &database, const Notebook &notebook, int notesOrderBy, const Note &item,
                   FolderPicker::Mode mode, QWidget *parent = nullptr);
    ~MoveCopyDialog() override;

    const FolderPicker &picker() const { return *m_picker; }

signals:
    // The move or copy is written; refresh each of change.reloads with `_reloadNote(note, false)`.
    void folderChanged(const FolderChange &change);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    static MoveCopyDialog *showFor(QWidget *parent, DatabaseService &database, const Notebook &notebook,
                                   int notesOrderBy, const Note &item, FolderPicker::Mode mode);
    void collect();
    void chooseRoot();
    void chooseIndex(const QModelIndex &index);
    void setExpanded(const QModelIndex &index, bool expanded);
    void confirm();
    void showError(const QString &message);
    void refreshChoice();
    void applyColours();

    std::unique_ptr<FolderPicker> m_picker;
    FolderTreeModel *m_model = nullptr;
    PickerRootRow *m_rootRow = nullptr;
    QStackedWidget *m_treeStack = nullptr;
    QTreeView *m_tree = nullptr;
    QLabel *m_emptyLabel = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_confirmButton = nullptr;
};
