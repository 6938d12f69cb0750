/*
 * Edits one tool server's settings in a form and turns the form back into a ToolServerConfig. The
 * constructor fills the inputs from the given config and keeps a copy of it in m_base. config()
 * starts from that copy, overwrites the edited fields and clears the fields of the transport not
 * chosen. The process and HTTP inputs sit in two container widgets, and showTransport() switches
 * their visibility with the connection choice. accept() closes the dialog only when
 * config().problem() returns no message.
 */
#include "gui/tools/ToolServerDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

QPlainTextEdit *toolLinesEdit(const QString &name, QWidget *parent)
{
    auto *edit = new QPlainTextEdit(parent);
    edit->setObjectName(name);
    // Tab moves focus to the next input instead of typing a tab into the text, and the fixed
    // height keeps these multi-line inputs small.
    edit->setTabChangesFocus(true);
    edit->setFixedHeight(72);
    return edit;
}

QStringList toolLines(const QPlainTextEdit *edit)
{
    QStringList lines;
    // Lines are trimmed and blank ones dropped: "  -y \n\n pkg" gives ["-y", "pkg"].
    for (const QString &line : edit->toPlainText().split(u'\n')) {
        if (!line.trimmed().isEmpty())
            lines << line.trimmed();
    }
    return lines;
}

// "NAME=value" or "Name: value" lines into a map; lines without the separator are skipped.
QMap<QString, QString> toolPairs(const QPlainTextEdit *edit, QChar separator)
{
    QMap<QString, QString> pairs;
    for (const QString &line : toolLines(edit)) {
        const qsizetype at = line.indexOf(separator);
        // Requiring the separator past position 0 skips lines with an empty name as well as lines
        // without a separator. The split is at the first separator, so "Authorization: Bearer a:b"
        // gives the name "Authorization" and the value "Bearer a:b". A repeated name keeps the
        // value from its last line.
        if (at > 0)
            pairs.insert(line.left(at).trimmed(), line.mid(at + 1).trimmed());
    }
    return pairs;
}

QString toolPairText(const QMap<QString, QString> &pairs, const QString &separator)
{
    QStringList lines;
    // QMap iterates in key order, so the lines come back sorted by name rather than in the order
    // they were typed.
    for (auto it = pairs.cbegin(); it != pairs.cend(); ++it)
        lines << it.key() + separator + it.value();
    return lines.join(u'\n');
}

} // namespace

ToolServerDialog::ToolServerDialog(const ToolServerConfig &config, bool isNew, QWidget *parent)
    : QDialog(parent)
    , m_originalName(isNew ? QString() : config.name)
    , m_base(config)
{
    setObjectName(QStringLiteral("toolServerDialog"));
    setWindowTitle(isNew ? tr("Add tool server") : tr("Edit tool server"));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    layout->addLayout(form);

    m_name = new QLineEdit(config.name, this);
    m_name->setObjectName(QStringLiteral("toolServerName"));
    m_name->setAccessibleName(tr("Name"));
    form->addRow(tr("Name"), m_name);

    m_transport = new QComboBox(this);
    m_transport->setObjectName(QStringLiteral("toolServerTransport"));
    m_transport->setAccessibleName(tr("Connection"));
    // Each item stores the transport enum as an int; config() casts the selected one back.
    m_transport->addItem(tr("Program (stdio)"), int(ToolServerConfig::Transport::Stdio));
    m_transport->addItem(tr("Streamable HTTP"), int(ToolServerConfig::Transport::StreamableHttp));
    m_transport->addItem(tr("HTTP with SSE (older servers)"), int(ToolServerConfig::Transport::LegacySse));
    m_transport->setCurrentIndex(m_transport->findData(int(config.transport)));
    form->addRow(tr("Connection"), m_transport);

    // The process inputs and the HTTP inputs are each grouped in a container widget, so one
    // setVisible call shows or hides a whole group.
    m_processFields = new QWidget(this);
    auto *processForm = new QFormLayout(m_processFields);
    processForm->setContentsMargins(0, 0, 0, 0);
    m_command = new QLineEdit(config.command, m_processFields);
    m_command->setObjectName(QStringLiteral("toolServerCommand"));
    m_command->setAccessibleName(tr("Command"));
    m_command->setPlaceholderText(QStringLiteral("npx"));
    processForm->addRow(tr("Command"), m_command);
    m_arguments = toolLinesEdit(QStringLiteral("toolServerArguments"), m_processFields);
    m_arguments->setAccessibleName(tr("Arguments, one per line"));
    m_arguments->setPlainText(config.arguments.join(u'\n'));
    processForm->addRow(tr("Arguments\n(one per line)"), m_arguments);
    m_environment = toolLinesEdit(QStringLiteral("toolServerEnvironment"), m_processFields);
    m_environment->setAccessibleName(tr("Environment, NAME=value per line"));
    m_environment->setPlainText(toolPairText(config.environment, QStringLiteral("=")));
    processForm->addRow(tr("Environment\n(NAME=value)"), m_environment);
    m_workingDirectory = new QLineEdit(config.workingDirectory, m_processFields);
    m_workingDirectory->setObjectName(QStringLiteral("toolServerFolder"));
    m_workingDirectory->setAccessibleName(tr("Working folder"));
    processForm->addRow(tr("Working folder"), m_workingDirectory);
    form->addRow(m_processFields);

    m_httpFields = new QWidget(this);
    auto *httpForm = new QFormLayout(m_httpFields);
    httpForm->setContentsMargins(0, 0, 0, 0);
    m_url = new QLineEdit(config.url, m_httpFields);
    m_url->setObjectName(QStringLiteral("toolServerUrl"));
    m_url->setAccessibleName(tr("Address"));
    m_url->setPlaceholderText(QStringLiteral("https://example.com/mcp"));
    httpForm->addRow(tr("Address"), m_url);
    m_headers = toolLinesEdit(QStringLiteral("toolServerHeaders"), m_httpFields);
    m_headers->setAccessibleName(tr("Headers, Name: value per line"));
    // Headers are written with ": " but parsed at ':' with trimming, so a saved header looks the
    // same when the dialog is reopened.
    m_headers->setPlainText(toolPairText(config.headers, QStringLiteral(": ")));
    httpForm->addRow(tr("Headers\n(Name: value)"), m_headers);
    form->addRow(m_httpFields);

    m_timeout = new QSpinBox(this);
    m_timeout->setObjectName(QStringLiteral("toolServerTimeout"));
    m_timeout->setAccessibleName(tr("Time-out per call in seconds"));
    m_timeout->setRange(1, 3600);
    m_timeout->setSuffix(QStringLiteral(" s"));
    // QSpinBox clamps a stored value outside 1..3600 into that range.
    m_timeout->setValue(config.timeoutSeconds);
    form->addRow(tr("Time-out per call"), m_timeout);

    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("toolServerProblem"));
    m_problem->setTextFormat(Qt::PlainText);
    m_problem->setWordWrap(true);
    m_problem->hide();
    layout->addWidget(m_problem);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Save)->setObjectName(QStringLiteral("toolServerSave"));
    buttons->button(QDialogButtonBox::Save)->setDefault(true);
    buttons->button(QDialogButtonBox::Save)->setAccessibleName(tr("Save"));
    buttons->button(QDialogButtonBox::Cancel)->setAccessibleName(tr("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &ToolServerDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ToolServerDialog::reject);
    layout->addWidget(buttons);

    connect(m_transport, &QComboBox::currentIndexChanged, this, &ToolServerDialog::showTransport);
    // Called once by hand so the first layout shows the group that matches the stored transport,
    // since no index change has happened yet.
    showTransport();
    // The width is fixed at 520, and the height comes from the layout once the unused group is
    // hidden.
    resize(520, sizeHint().height());
}

void ToolServerDialog::showTransport()
{
    // Only Stdio shows the process fields; both HTTP transports share the address and header
    // fields.
    const bool process = m_transport->currentData().toInt() == int(ToolServerConfig::Transport::Stdio);
    m_processFields->setVisible(process);
    m_httpFields->setVisible(!process);
}

ToolServerConfig ToolServerDialog::config() const
{
    // Starting from the config the dialog was opened with carries over every field the form does
    // not show.
    ToolServerConfig config = m_base;
    config.name = m_name->text().trimmed();
    config.transport = ToolServerConfig::Transport(m_transport->currentData().toInt());
    config.timeoutSeconds = m_timeout->value();
    // The fields of the transport not chosen are cleared, so switching transports does not save
    // stale values from the other group.
    if (config.transport == ToolServerConfig::Transport::Stdio) {
        config.command = m_command->text().trimmed();
        config.arguments = toolLines(m_arguments);
        config.environment = toolPairs(m_environment, u'=');
        config.workingDirectory = m_workingDirectory->text().trimmed();
        config.url.clear();
        config.headers.clear();
    } else {
        config.url = m_url->text().trimmed();
        config.headers = toolPairs(m_headers, u':');
        config.command.clear();
        config.arguments.clear();
        config.environment.clear();
        config.workingDirectory.clear();
    }
    return config;
}

void ToolServerDialog::accept()
{
    // The whole config is built and checked; a non-empty message from problem() is shown and the
    // dialog stays open.
    const QString problem = config().problem();
    if (!problem.isEmpty()) {
        m_problem->setText(problem);
        m_problem->show();
        return;
    }
    QDialog::accept();
}
