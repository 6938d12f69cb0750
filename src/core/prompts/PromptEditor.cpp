/*
 * Keeps the editor's prompt list, selection and inputs in step with the background file work of
 * PromptLibrary. The constructor starts the load. Selecting or creating fills the inputs. Saving
 * changes the list at once and then queues the write. Deleting is a check (`_deletePrompt`)
 * followed by `confirmDelete`, which queues the file removal. `m_rowIds` runs parallel to
 * `m_prompts` with one id per row, so a write that finishes late still finds its row after other
 * rows were removed.
 */
#include "core/prompts/PromptEditor.h"

#include "core/prompts/PromptLibrary.h"

#include <QDir>
#include <QPointer>

#include <qcoro/qcorofuture.h>

PromptEditor::PromptEditor(QObject *parent)
    : QObject(parent)
    , m_promptsDir(PromptLibrary::promptsDir())
    , m_defaults(PromptLibrary::defaultPrompts())
{
    _initPrompts();
}

QCoro::Task<> PromptEditor::_initPrompts()
{
    // The editor may be destroyed while the load runs, so the guard is checked after the await,
    // before any member is touched.
    QPointer<PromptEditor> self(this);
    m_loading = true;
    const QList<Prompt> prompts = co_await PromptLibrary::loadInBackground(
        m_promptsDir, m_defaults, QStringLiteral("Error initializing prompts: "));
    if (!self)
        co_return;
    m_prompts = prompts;
    m_rowIds.clear();
    // Each loaded row gets a fresh id from the counter, so ids never repeat across loads.
    for (qsizetype i = 0; i < m_prompts.size(); ++i)
        m_rowIds.append(m_nextRowId++);
    m_loading = false;
    emit changed();
    emit loaded();
}

QString PromptEditor::headingKey() const
{
    return m_selectedIndex == -1 ? QStringLiteral("settings.prompts.create_new")
                                 : QStringLiteral("settings.prompts.edit");
}

void PromptEditor::_selectPrompt(int index)
{
    if (index < 0 || index >= m_prompts.size())
        return;
    m_selectedIndex = index;
    m_titleInput = m_prompts.at(index).title;
    m_contentInput = m_prompts.at(index).content;
    emit changed();
}

void PromptEditor::_createNewPrompt()
{
    m_selectedIndex = -1;
    m_titleInput.clear();
    m_contentInput.clear();
    emit changed();
}

void PromptEditor::_savePrompt()
{
    if (m_titleInput.isEmpty() || m_contentInput.isEmpty()) {
        emit message(QStringLiteral("settings.prompts.empty_fields_error"));
        return;
    }
    if (m_selectedIndex == -1) {
        m_prompts.append({m_titleInput, m_contentInput, false, {}});
        m_rowIds.append(m_nextRowId++);
        // The new row becomes the selection, so a second save updates it instead of adding another
        // row.
        m_selectedIndex = int(m_prompts.size()) - 1;
    } else {
        Prompt &prompt = m_prompts[m_selectedIndex];
        prompt.title = m_titleInput;
        prompt.content = m_contentInput;
    }
    emit changed();
    _savePromptToFile(m_selectedIndex);
}

QCoro::Task<> PromptEditor::_savePromptToFile(int index)
{
    QPointer<PromptEditor> self(this);
    const quint64 rowId = m_rowIds.at(index);
    Prompt &prompt = m_prompts[index];
    const std::optional<QString> previousPath = prompt.filePath;
    // The path is known before the write ends; setting it now lets a delete that follows
    // at once remove the file (the worker runs the delete after the write).
    const QString path = QDir(m_promptsDir).filePath(PromptLibrary::fileNameFor(prompt.title));
    prompt.filePath = path;
    const std::optional<QString> written =
        co_await PromptLibrary::writeInBackground(m_promptsDir, prompt.title, prompt.content);
    if (!self || written)
        co_return;
    // The reference `prompt` may no longer be valid after the await, so the row is found again by
    // its id. The old path comes back only when that row still exists and still holds this path,
    // not a path that a later save of the same row has set.
    const qsizetype at = m_rowIds.indexOf(rowId);
    if (at >= 0 && m_prompts.at(at).filePath == path)
        m_prompts[at].filePath = previousPath;
    emit message(QStringLiteral("settings.prompts.save_file_error"));
}

bool PromptEditor::_deletePrompt(int index)
{
    if (index < 0 || index >= m_prompts.size())
        return false;
    if (m_prompts.at(index).isDefault) {
        emit message(QStringLiteral("settings.prompts.default_error"));
        return false;
    }
    return true;
}

void PromptEditor::confirmDelete(int index)
{
    if (index < 0 || index >= m_prompts.size() || m_prompts.at(index).isDefault)
        return;
    if (const auto path = m_prompts.at(index).filePath)
        PromptLibrary::removeInBackground(*path);
    m_prompts.removeAt(index);
    m_rowIds.removeAt(index);
    if (index == m_selectedIndex) {
        m_selectedIndex = -1;
        m_titleInput.clear();
        m_contentInput.clear();
    } else if (index < m_selectedIndex) {
        --m_selectedIndex;
    }
    emit changed();
    emit message(QStringLiteral("settings.prompts.deleted_success"));
}
