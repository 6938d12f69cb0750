/*
 * Loads the prompt list once, on construction, through the background worker. It then passes a
 * chosen prompt's content on and asks to close.
 */
#include "core/prompts/PromptPicker.h"

#include "core/prompts/PromptLibrary.h"

#include <QPointer>

#include <qcoro/qcorofuture.h>

PromptPicker::PromptPicker(QObject *parent)
    : QObject(parent)
    , m_promptsDir(PromptLibrary::promptsDir())
    , m_defaults(PromptLibrary::defaultPrompts())
{
    _loadPrompts();
}

QCoro::Task<> PromptPicker::_loadPrompts()
{
    QPointer<PromptPicker> self(this);
    m_loading = true;
    const QList<Prompt> prompts =
        co_await PromptLibrary::loadInBackground(m_promptsDir, m_defaults, QStringLiteral("Error loading prompts: "));
    // Guards against the picker having been destroyed while the load ran.
    if (!self)
        co_return;
    m_prompts = prompts;
    m_loading = false;
    emit loaded();
}

void PromptPicker::_usePrompt(const QString &content)
{
    emit promptUsed(content);
    emit closeRequested();
}
