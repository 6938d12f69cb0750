#pragma once

#include "core/prompts/Prompt.h"

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class MessageBar;
class PromptEditor;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QStackedWidget;

// Settings page 2: the prompt editor. A list of the library's prompts on the left, the
// selected (or new) prompt's title and text on the right. The state and steps live in
// PromptEditor; files are written and deleted in the background.
class PromptsPage : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kListWidth = 200;

    explicit PromptsPage(QWidget *parent = nullptr);

    PromptEditor *editor() const { return m_editor; }
    QMessageBox *deleteConfirmation() const { return m_deleteConfirmation; }

private:
    void applyListColors();
    void redraw();
    QWidget *buildRow(int index, QWidget *parent);
    void askToDelete(int index);

    PromptEditor *m_editor;
    QStackedWidget *m_stack = nullptr;
    QListWidget *m_list = nullptr;
    QLabel *m_heading = nullptr;
    QLineEdit *m_title = nullptr;
    QPlainTextEdit *m_content = nullptr;
    MessageBar *m_messageBar = nullptr;
    QPointer<QMessageBox> m_deleteConfirmation;
    // What the list shows, so selecting a row does not rebuild the rows.
    QList<Prompt> m_shownPrompts;
    int m_shownSelection = -2;
};
