/*
 * Lets the user paste or load mcp.json text and hands it to ToolServerRegistry::importMcpJson. The
 * From file button only fills the text box. Import runs accept(), which keeps the dialog open and
 * shows a problem when the registry throws or imports nothing, and closes the dialog otherwise.
 */
#include "gui/tools/ToolImportDialog.h"

#include "core/tools/ToolServerRegistry.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace {
// Files larger than 4 MiB are refused rather than read.
constexpr qint64 kMaxMcpJsonBytes = 4 * 1024 * 1024;
}

ToolImportDialog::ToolImportDialog(ToolServerRegistry *registry, QWidget *parent)
    : QDialog(parent)
    , m_registry(registry)
{
    setObjectName(QStringLiteral("toolImportDialog"));
    setWindowTitle(tr("Import mcp.json"));
    auto *layout = new QVBoxLayout(this);
    auto *hint = new QLabel(tr("Paste the text of an mcp.json file, or read one from a file."), this);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("toolImportText"));
    m_text->setAccessibleName(tr("mcp.json text"));
    m_text->setPlaceholderText(QStringLiteral("{\"mcpServers\": {\"name\": {\"command\": \"npx\", \"args\": []}}}"));
    layout->addWidget(m_text);
    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("toolImportProblem"));
    m_problem->setTextFormat(Qt::PlainText);
    m_problem->setWordWrap(true);
    m_problem->hide();
    layout->addWidget(m_problem);

    auto *buttons = new QDialogButtonBox(this);
    // This is an action-role button, so choosing a file does not close the dialog.
    QPushButton *fromFile = buttons->addButton(tr("From file…"), QDialogButtonBox::ActionRole);
    fromFile->setObjectName(QStringLiteral("toolImportFromFile"));
    QPushButton *import = buttons->addButton(tr("Import"), QDialogButtonBox::AcceptRole);
    import->setObjectName(QStringLiteral("toolImportConfirm"));
    import->setDefault(true);
    QPushButton *cancel = buttons->addButton(QDialogButtonBox::Cancel);
    for (QPushButton *button : {fromFile, import, cancel})
        button->setAccessibleName(button->text());
    connect(fromFile, &QPushButton::clicked, this, &ToolImportDialog::chooseFile);
    connect(import, &QPushButton::clicked, this, &ToolImportDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &ToolImportDialog::reject);
    layout->addWidget(buttons);
    resize(520, 360);
}

void ToolImportDialog::chooseFile()
{
    // The picker is opened with open() instead of exec(), so no nested event loop runs;
    // WA_DeleteOnClose frees it once it closes.
    auto *picker = new QFileDialog(this, tr("Choose an mcp.json file"), QString(), tr("JSON files (*.json)"));
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setFileMode(QFileDialog::ExistingFile);
    connect(picker, &QFileDialog::fileSelected, this, [this](const QString &path) {
        QFile file(path);
        // An unreadable or oversized file leaves the text as it was and only shows the problem.
        if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxMcpJsonBytes) {
            m_problem->setText(tr("Cannot read %1.").arg(path));
            m_problem->show();
            return;
        }
        // The file's contents, decoded as UTF-8, replace whatever was pasted.
        m_text->setPlainText(QString::fromUtf8(file.read(kMaxMcpJsonBytes)));
    });
    picker->open();
}

void ToolImportDialog::accept()
{
    QStringList skipped;
    QStringList names;
    try {
        names = m_registry->importMcpJson(m_text->toPlainText().toUtf8(), &skipped);
    } catch (const std::exception &error) {
        m_problem->setText(QString::fromStdString(error.what()));
        m_problem->show();
        return;
    }
    // When nothing was imported, the skipped lines follow the message, one per line. If at least
    // one server was imported, the dialog closes even when some lines were skipped.
    if (names.isEmpty()) {
        m_problem->setText(tr("No server could be imported.") +
                           (skipped.isEmpty() ? QString() : u'\n' + skipped.join(u'\n')));
        m_problem->show();
        return;
    }
    QDialog::accept();
}
