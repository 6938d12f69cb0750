#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class ToolServerManager;

// Settings page "Tools": the configured tool servers with their state, and for the
// selected one its tools (each can be switched off) and its log. Add, edit, remove,
// restart and import an mcp.json (a file or pasted text). Opening the page starts the
// enabled servers, off the UI thread's way; a failed one shows why.
class ToolsPage : public QWidget
{
    Q_OBJECT
public:
    explicit ToolsPage(QWidget *parent = nullptr);

    // The app's one manager; the page uses it when it exists.
    static void useManager(ToolServerManager *manager);
    static ToolServerManager *manager();

    QString selectedServer() const;
    void selectServer(const QString &name);

private:
    void scheduleRefresh();
    void refresh();
    void showSelected();
    void addServer();
    void editServer();
    void removeServer();
    void restartServer();
    void importServers();
    void startEnabled();
    void showError(const QString &text);

    QTreeWidget *m_servers;
    QLabel *m_status;
    QListWidget *m_tools;
    QPlainTextEdit *m_log;
    QLabel *m_error;
    QPushButton *m_edit;
    QPushButton *m_remove;
    QPushButton *m_restart;
    QTimer m_refreshTimer; // coalesces bursts of state and log changes
};
