#pragma once

#include "core/prompts/Prompt.h"

#include <QList>
#include <QObject>

#include <qcoro/qcorotask.h>

// The prompt picker's state without widgets: the list it loads once when created and its
// loading flag. Choosing a prompt hands its content on.
class PromptPicker : public QObject
{
    Q_OBJECT

public:
    explicit PromptPicker(QObject *parent = nullptr);

    const QList<Prompt> &prompts() const { return m_prompts; }
    bool isLoading() const { return m_loading; }
    QString promptsDir() const { return m_promptsDir; }

    // Hands the content to whoever sends it into the chat, then asks to close.
    void _usePrompt(const QString &content);

signals:
    void loaded();
    void promptUsed(const QString &content);
    void closeRequested();

private:
    QCoro::Task<> _loadPrompts();

    QList<Prompt> m_prompts;
    bool m_loading = true;
    QString m_promptsDir;
    QList<Prompt> m_defaults;
};
