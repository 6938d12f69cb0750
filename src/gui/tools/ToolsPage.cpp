/*
 * Builds the Tools settings page on the process-wide ToolServerManager set through useManager: a
 * tree of configured servers, a row of buttons, and, for the current row, its state, tools and
 * log. Manager signals and client log lines lead to refresh through a single-shot 100 ms timer;
 * refresh rebuilds the rows and then calls showSelected, which fills the details. Ticks in either
 * list and the add, edit, remove and import actions write to the manager's registry. After ticks,
 * adds, edits and imports, startEnabled starts every enabled server whose client is stopped.
 * Without a manager, the lists stay empty and edit, remove, restart and import do nothing.
 */
#include "gui/tools/ToolsPage.h"

#include "core/tools/ToolServerManager.h"
#include "core/tools/ToolServerStatus.h"
#include "gui/tools/ToolImportDialog.h"
#include "gui/tools/ToolServerDialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Shared by every page instance. As a QPointer it reads as null once the manager object is
// destroyed, so each use below re-checks it.
QPointer<ToolServerManager> toolsPageManager;

// Column indexes of the server tree. The name column also carries the enabled check box and, under
// Qt::UserRole, the server name that every lookup uses instead of the displayed text.
enum ServerColumn
{
    kNameColumn,
    kTransportColumn,
    kStateColumn,
};

// The object name lets code find the button, and the visible text doubles as its accessible name.
QPushButton *toolsPageButton(const QString &text, const QString &name, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setAccessibleName(text);
    return button;
}

} // namespace

// Only stores the pointer. The constructor connects to the manager's signals only if one exists
// then, so pages built before this call never get refreshed by the manager.
void ToolsPage::useManager(ToolServerManager *manager)
{
    toolsPageManager = manager;
}

ToolServerManager *ToolsPage::manager()
{
    return toolsPageManager;
}

ToolsPage::ToolsPage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("toolsPage"));
    auto *layout = new QVBoxLayout(this);
    auto *heading = new QLabel(tr("Tool servers"), this);
    heading->setObjectName(QStringLiteral("toolsHeading"));
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.3);
    font.setBold(true);
    heading->setFont(font);
    layout->addWidget(heading);

    m_servers = new QTreeWidget(this);
    m_servers->setObjectName(QStringLiteral("toolServerList"));
    m_servers->setAccessibleName(tr("Tool servers"));
    m_servers->setColumnCount(3);
    m_servers->setHeaderLabels({tr("Server"), tr("Connection"), tr("State")});
    m_servers->setRootIsDecorated(false);
    m_servers->header()->setStretchLastSection(true);
    m_servers->setColumnWidth(kNameColumn, 180);
    m_servers->setColumnWidth(kTransportColumn, 90);
    m_servers->setMinimumHeight(140);
    layout->addWidget(m_servers, 2);

    auto *buttons = new QHBoxLayout;
    QPushButton *add = toolsPageButton(tr("Add…"), QStringLiteral("toolServerAdd"), this);
    m_edit = toolsPageButton(tr("Edit…"), QStringLiteral("toolServerEdit"), this);
    m_remove = toolsPageButton(tr("Remove"), QStringLiteral("toolServerRemove"), this);
    m_restart = toolsPageButton(tr("Restart"), QStringLiteral("toolServerRestart"), this);
    QPushButton *import = toolsPageButton(tr("Import mcp.json…"), QStringLiteral("toolServerImport"), this);
    for (QPushButton *button : {add, m_edit, m_remove, m_restart, import})
        buttons->addWidget(button);
    buttons->addStretch();
    layout->addLayout(buttons);

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("toolsError"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->hide();
    layout->addWidget(m_error);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("toolServerStatus"));
    m_status->setAccessibleName(tr("Server state"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_status);

    auto *details = new QHBoxLayout;
    auto *toolsColumn = new QVBoxLayout;
    toolsColumn->addWidget(new QLabel(tr("Tools (unticked ones are never offered)"), this));
    m_tools = new QListWidget(this);
    m_tools->setObjectName(QStringLiteral("toolList"));
    m_tools->setAccessibleName(tr("Tools of the selected server"));
    toolsColumn->addWidget(m_tools);
    details->addLayout(toolsColumn, 1);
    auto *logColumn = new QVBoxLayout;
    logColumn->addWidget(new QLabel(tr("Log"), this));
    m_log = new QPlainTextEdit(this);
    m_log->setObjectName(QStringLiteral("toolServerLog"));
    m_log->setAccessibleName(tr("Log of the selected server"));
    m_log->setReadOnly(true);
    // Keeps at most 500 lines; older blocks are dropped from the top as new text arrives.
    m_log->setMaximumBlockCount(500);
    logColumn->addWidget(m_log);
    details->addLayout(logColumn, 1);
    layout->addLayout(details, 3);

    // The manager's signals call start(), which restarts a running timer. A burst of changes less
    // than 100 ms apart therefore ends in a single refresh, 100 ms after the last change.
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(100);
    connect(&m_refreshTimer, &QTimer::timeout, this, &ToolsPage::refresh);

    connect(add, &QPushButton::clicked, this, &ToolsPage::addServer);
    connect(m_edit, &QPushButton::clicked, this, &ToolsPage::editServer);
    connect(m_remove, &QPushButton::clicked, this, &ToolsPage::removeServer);
    connect(m_restart, &QPushButton::clicked, this, &ToolsPage::restartServer);
    connect(import, &QPushButton::clicked, this, &ToolsPage::importServers);
    connect(m_servers, &QTreeWidget::currentItemChanged, this, &ToolsPage::showSelected);
    // Only a tick in the name column matters. It enables or disables the server with the stored
    // name. startEnabled then runs whether or not setEnabled succeeded, so a newly ticked server
    // starts at once.
    connect(m_servers, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *item, int column) {
        if (column != kNameColumn || !manager())
            return;
        QString error;
        if (!manager()->registry()->setEnabled(item->data(kNameColumn, Qt::UserRole).toString(),
                                               item->checkState(kNameColumn) == Qt::Checked, &error))
            showError(error);
        startEnabled();
    });
    // Switches one tool of the currently selected server on or off. showSelected blocks this
    // list's signals while it fills it, so only user ticks arrive here.
    connect(m_tools, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        if (!manager())
            return;
        QString error;
        if (!manager()->registry()->setToolEnabled(selectedServer(), item->data(Qt::UserRole).toString(),
                                                   item->checkState() == Qt::Checked, &error))
            showError(error);
    });
    // Both signals go through the timer instead of calling refresh directly, so a series of
    // registry or state changes rebuilds the tree once.
    if (ToolServerManager *tools = manager()) {
        connect(tools, &ToolServerManager::serverChanged, this, [this] { m_refreshTimer.start(); });
        connect(tools, &ToolServerManager::serversChanged, this, [this] { m_refreshTimer.start(); });
    }
    // The first fill runs directly, without the timer, so the page is populated before it is first
    // shown.
    refresh();
    startEnabled();
}

// Reads the name from the current row's user data. Gives an empty string when no row is current,
// which callers treat as nothing selected.
QString ToolsPage::selectedServer() const
{
    const QTreeWidgetItem *item = m_servers->currentItem();
    return item ? item->data(kNameColumn, Qt::UserRole).toString() : QString();
}

// Makes the row with this name current. With no match the current row stays as it was; if several
// rows matched, the last one would stay current.
void ToolsPage::selectServer(const QString &name)
{
    for (int i = 0; i < m_servers->topLevelItemCount(); ++i) {
        if (m_servers->topLevelItem(i)->data(kNameColumn, Qt::UserRole).toString() == name)
            m_servers->setCurrentItem(m_servers->topLevelItem(i));
    }
}

// Runs for enabled servers only. Each client's log signal is connected with Qt::UniqueConnection,
// so calling this after every change never stacks duplicate connections. A client is started only
// when it is Stopped; one in any other state, Failed included, is left alone.
void ToolsPage::startEnabled()
{
    ToolServerManager *tools = manager();
    if (!tools)
        return;
    for (const ToolServerConfig &config : tools->registry()->servers()) {
        if (!config.enabled)
            continue;
        if (ToolServerClient *client = tools->client(config.name)) {
            connect(client, &ToolServerClient::logLineAdded, this, &ToolsPage::scheduleRefresh, Qt::UniqueConnection);
            if (client->state() == ToolServerClient::State::Stopped)
                client->start();
        }
    }
}

// Unlike the manager's signals, this does not restart a running timer. A steady stream of log
// lines still refreshes every 100 ms instead of being postponed for as long as the lines keep
// coming.
void ToolsPage::scheduleRefresh()
{
    if (!m_refreshTimer.isActive())
        m_refreshTimer.start();
}

// clear() deletes every item, so the selection is kept as a name and found again after the rows
// are rebuilt.
void ToolsPage::refresh()
{
    ToolServerManager *tools = manager();
    const QString selected = selectedServer();
    // Rebuilding the rows must not read as the user ticking boxes or picking a row.
    const QSignalBlocker blocker(m_servers);
    m_servers->clear();
    if (tools) {
        for (const ToolServerConfig &config : tools->registry()->servers()) {
            auto *item = new QTreeWidgetItem(m_servers);
            item->setText(kNameColumn, config.name);
            item->setData(kNameColumn, Qt::UserRole, config.name);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(kNameColumn, config.enabled ? Qt::Checked : Qt::Unchecked);
            item->setText(kTransportColumn, ToolServerConfig::transportName(config.transport));
            // A disabled server is described with a null client, so its state text comes from the
            // config alone.
            const ToolServerClient *client = config.enabled ? tools->existingClient(config.name) : nullptr;
            const QString status = ToolServerStatus::describe(config, client);
            item->setText(kStateColumn, status);
            // Escaped so any markup in the status shows as literal text in the tooltip.
            item->setToolTip(kStateColumn, status.toHtmlEscaped());
        }
    }
    // The previous server is selected again when it still exists. Otherwise, for example after a
    // remove or rename, the first row becomes current.
    if (!selected.isEmpty())
        selectServer(selected);
    if (!m_servers->currentItem() && m_servers->topLevelItemCount() > 0)
        m_servers->setCurrentItem(m_servers->topLevelItem(0));
    // Called directly because the blocker, still in scope, also swallowed the currentItemChanged
    // signal that setCurrentItem would have sent.
    showSelected();
}

void ToolsPage::showSelected()
{
    ToolServerManager *tools = manager();
    const QString name = selectedServer();
    // False with no manager, no current row, or a name the registry no longer has. Edit and remove
    // need it true, and restart also needs the server to be enabled.
    const bool any = tools && !name.isEmpty() && tools->registry()->contains(name);
    m_edit->setEnabled(any);
    m_remove->setEnabled(any);
    m_restart->setEnabled(any && tools->registry()->server(name).enabled);
    const QSignalBlocker blocker(m_tools);
    m_tools->clear();
    if (!any) {
        // With no manager the status is left blank. With one, refresh makes the first row current
        // whenever there is a row, so this text is effectively shown when the list is empty.
        m_status->setText(tools ? tr("No tool server is set up. Add one or import an mcp.json file.") : QString());
        m_log->clear();
        return;
    }
    const ToolServerConfig config = tools->registry()->server(name);
    const ToolServerClient *client = tools->existingClient(name);
    QString status = ToolServerStatus::describe(config, client);
    // For a failed client, its last error replaces the general description, and any tools notice
    // goes on a line of its own.
    if (client && client->state() == ToolServerClient::State::Failed)
        status = tr("failed: %1").arg(client->lastError());
    if (client && !client->toolsNotice().isEmpty())
        status += u'\n' + client->toolsNotice();
    m_status->setText(status);
    if (client) {
        for (const ToolInfo &tool : client->tools()) {
            auto *item = new QListWidgetItem(tool.name, m_tools);
            item->setData(Qt::UserRole, tool.name);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            // The tick comes from the config's per-tool setting, while the list of tools comes
            // from the client.
            item->setCheckState(config.toolEnabled(tool.name) ? Qt::Checked : Qt::Unchecked);
            item->setToolTip(tool.description.toHtmlEscaped());
        }
        const QString text = client->log().join(u'\n');
        // The log is replaced only when its text differs, so a refresh without new lines keeps the
        // user's scroll position and selection. When it is replaced, the view jumps to the last
        // line.
        if (m_log->toPlainText() != text) {
            m_log->setPlainText(text);
            m_log->moveCursor(QTextCursor::End);
        }
    } else {
        m_log->clear();
    }
}

// An empty text hides the label, which is how the handlers below clear an old error.
void ToolsPage::showError(const QString &text)
{
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
}

void ToolsPage::addServer()
{
    // A default config seeds the form for a new server.
    ToolServerConfig config;
    auto *dialog = new ToolServerDialog(config, true, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        QString error;
        // With no manager, error is still empty, so showError only hides the label rather than
        // showing a message.
        if (!manager() || !manager()->registry()->put(dialog->config(), &error))
            showError(error);
        else
            showError({});
        selectServer(dialog->config().name);
        startEnabled();
    });
    dialog->open();
}

void ToolsPage::editServer()
{
    if (!manager() || selectedServer().isEmpty())
        return;
    // The dialog edits a copy of the stored config with its secrets filled in through withSecrets.
    const ToolServerConfig config = ToolServerRegistry::withSecrets(manager()->registry()->server(selectedServer()));
    auto *dialog = new ToolServerDialog(config, false, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        QString error;
        // put also gets the name the dialog was opened with, so the entry can be matched even when
        // the user renamed it.
        if (!manager()->registry()->put(dialog->config(), &error, dialog->originalName()))
            showError(error);
        else
            showError({});
        selectServer(dialog->config().name);
        startEnabled();
    });
    dialog->open();
}

void ToolsPage::removeServer()
{
    const QString name = selectedServer();
    if (!manager() || name.isEmpty())
        return;
    // NoButton leaves only the custom Remove button and Cancel. Cancel is the default, so Enter
    // does not remove the server.
    auto *confirm = new QMessageBox(QMessageBox::Question, tr("Remove tool server"),
                                    tr("Remove the tool server \"%1\"?").arg(name), QMessageBox::NoButton, this);
    confirm->setObjectName(QStringLiteral("toolServerRemoveConfirm"));
    confirm->setTextFormat(Qt::PlainText);
    QPushButton *removeButton = confirm->addButton(tr("Remove"), QMessageBox::DestructiveRole);
    QPushButton *cancel = confirm->addButton(QMessageBox::Cancel);
    confirm->setDefaultButton(cancel);
    confirm->setAttribute(Qt::WA_DeleteOnClose);
    // The name is captured when the box opens, so the server removed is the one named in the
    // question even if the selection changes meanwhile.
    connect(confirm, &QMessageBox::buttonClicked, this, [this, name, removeButton](QAbstractButton *button) {
        if (button != removeButton || !manager())
            return;
        QString error;
        if (!manager()->registry()->remove(name, &error))
            showError(error);
    });
    confirm->open();
}

void ToolsPage::restartServer()
{
    if (manager() && !selectedServer().isEmpty()) {
        // The log signal is connected before restart(), so the lines logged during the restart
        // refresh the page.
        ToolServerClient *client = manager()->client(selectedServer());
        if (client) {
            connect(client, &ToolServerClient::logLineAdded, this, &ToolsPage::scheduleRefresh, Qt::UniqueConnection);
            client->restart();
        }
    }
}

void ToolsPage::importServers()
{
    if (!manager())
        return;
    // The import dialog writes into the registry itself. On accept the page only clears an old
    // error and starts any servers it enabled.
    auto *dialog = new ToolImportDialog(manager()->registry(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this] {
        showError({});
        startEnabled();
    });
    dialog->open();
}
