/*
 * Shows the shortcut table as a modal dialog. The model is filled once from the shared table of
 * shortcuts and shown in a two-column tree whose section rows stay expanded, with a single Close
 * button below it. showFor keeps at most one sheet per window by looking for an existing direct
 * child before it builds a new one.
 */
#include "gui/app/ShortcutSheet.h"

#include "core/i18n/TranslationController.h"
#include "gui/app/Shortcuts.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

ShortcutSheet *ShortcutSheet::showFor(QWidget *window)
{
    // A sheet already open under this window is brought to the front and returned instead of
    // making a second one. Only direct children count, so a sheet owned by a child dialog is not
    // found.
    if (auto *open = window->findChild<ShortcutSheet *>(QString(), Qt::FindDirectChildrenOnly)) {
        open->raise();
        open->activateWindow();
        return open;
    }
    auto *sheet = new ShortcutSheet(window);
    // The sheet is deleted when it closes, so the next showFor finds none and builds a fresh one
    // with the texts of the current language.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

ShortcutSheet::ShortcutSheet(QWidget *parent)
    : QDialog(parent)
    , m_model(new QStandardItemModel(this))
{
    setObjectName(QStringLiteral("shortcutSheet"));
    const QString title = trText("shortcuts.title");
    setWindowTitle(title);
    setAccessibleName(title);
    setModal(true);
    resize(560, 600);

    Shortcuts::fillSheetModel(*m_model);
    m_view = new QTreeView(this);
    m_view->setObjectName(QStringLiteral("shortcutList"));
    m_view->setAccessibleName(title);
    m_view->setModel(m_model);
    m_view->setRootIsDecorated(false);
    // Sections cannot be folded; expandAll below opens them all once.
    m_view->setItemsExpandable(false);
    m_view->setSelectionMode(QAbstractItemView::NoSelection);
    m_view->setAlternatingRowColors(true);
    m_view->expandAll();
    m_view->header()->setStretchLastSection(false);
    m_view->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_view->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *close = buttons->addButton(trText("shortcuts.close_button"), QDialogButtonBox::AcceptRole);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAccessibleName(close->text());
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto *column = new QVBoxLayout(this);
    column->addWidget(m_view, 1);
    column->addWidget(buttons);
    m_view->setFocus();
    m_view->setCurrentIndex(QModelIndex()); // no focus frame on the first row
}
