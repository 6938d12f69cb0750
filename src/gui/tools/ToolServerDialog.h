#pragma once

#include "core/tools/ToolServerConfig.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class QWidget;

// Adds or edits one tool server: a program to start (command, arguments one per line,
// environment NAME=value lines, working folder) or an address (headers "Name: value"
// lines). Save checks the fields and closes only when they are right. Opened with open().
class ToolServerDialog : public QDialog
{
    Q_OBJECT
public:
    ToolServerDialog(const ToolServerConfig &config, bool isNew, QWidget *parent = nullptr);

    // What the fields describe; valid once the dialog was accepted.
    ToolServerConfig config() const;
    QString originalName() const { return m_originalName; }

    void accept() override;

private:
    void showTransport();

    QString m_originalName;
    ToolServerConfig m_base;
    QLineEdit *m_name;
    QComboBox *m_transport;
    QLineEdit *m_command;
    QPlainTextEdit *m_arguments;
    QPlainTextEdit *m_environment;
    QLineEdit *m_workingDirectory;
    QLineEdit *m_url;
    QPlainTextEdit *m_headers;
    QSpinBox *m_timeout;
    QLabel *m_problem;
    QWidget *m_processFields;
    QWidget *m_httpFields;
};
