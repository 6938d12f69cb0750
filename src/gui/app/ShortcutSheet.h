#pragma once

#include <QDialog>

class QStandardItemModel;
class QTreeView;

// The list of every keyboard shortcut, by section, opened with F1 or Ctrl+/. Window-modal
// and non-blocking; one at a time per window.
class ShortcutSheet : public QDialog
{
    Q_OBJECT

public:
    static ShortcutSheet *showFor(QWidget *window);

    explicit ShortcutSheet(QWidget *parent = nullptr);

    const QStandardItemModel &rows() const { return *m_model; }

private:
    QStandardItemModel *m_model = nullptr;
    QTreeView *m_view = nullptr;
};
