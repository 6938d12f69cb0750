#pragma once

#include "core/prompts/Prompt.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

// The prompt editor's state and steps without widgets: the prompt list, the selected
// index (-1 while a new prompt is written), the two inputs and the loading flag. Writes
// and deletes run in the background; nothing waits for them.
class PromptEditor : public QObject
{
    Q_OBJECT

public:
    // Loads the library at once (`_initPrompts`); the defaults are translated now.
    explicit PromptEditor(QObject *parent = nullptr);

    const QList<Prompt> &prompts() const { return m_prompts; }
    int selectedIndex() const { return m_selectedIndex; }
    bool isLoading() const { return m_loading; }
    QString promptsDir() const { return m_promptsDir; }
    const QString &titleInput() const { return m_titleInput; }
    const QString &contentInput() const { return m_contentInput; }
    // The heading's key: "create_new" while a new prompt is written, else "edit".
    QString headingKey() const;

    void setTitleInput(const QString &text) { m_titleInput = text; }
    void setContentInput(const QString &text) { m_contentInput = text; }

    void _selectPrompt(int index);
    void _createNewPrompt();
    void _savePrompt();
    // Step 1 of deleting: a default is refused with its message (false); otherwise the
    // caller asks the user and then calls confirmDelete.
    bool _deletePrompt(int index);
    void confirmDelete(int index);

signals:
    // The list, the selection, the inputs or the loading flag changed: redraw.
    void changed();
    // A short message for the message bar, as a translation key.
    void message(const QString &key);
    // The first load finished.
    void loaded();

private:
    QCoro::Task<> _initPrompts();
    QCoro::Task<> _savePromptToFile(int index);

    QList<Prompt> m_prompts;
    // A stable identity per row, so a background write finds its record after edits.
    QList<quint64> m_rowIds;
    quint64 m_nextRowId = 1;
    int m_selectedIndex = -1;
    QString m_titleInput;
    QString m_contentInput;
    bool m_loading = true;
    QString m_promptsDir;
    QList<Prompt> m_defaults;
};
