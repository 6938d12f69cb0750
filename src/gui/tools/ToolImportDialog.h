#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class ToolServerRegistry;

// Imports the servers of an mcp.json text, pasted or read from a file: each is enabled,
// and a server of the same name is replaced. Lines the text could not use are listed.
class ToolImportDialog : public QDialog
{
    Q_OBJECT
public:
    ToolImportDialog(ToolServerRegistry *registry, QWidget *parent = nullptr);

    QPlainTextEdit *textEdit() const { return m_text; }
    void accept() override;

private:
    void chooseFile();

    ToolServerRegistry *m_registry;
    QPlainTextEdit *m_text;
    QLabel *m_problem;
};
