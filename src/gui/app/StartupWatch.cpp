/*
 * Follows the start-up frames with a small stage machine driven by an application-wide paint
 * filter. Each paint in the watched window queues one check for after the frame, and afterFrame
 * moves through FirstFrame, Workspace, Pictures and Done, setting a trace mark at each step.
 * Reaching the workspace stage releases the render engine and the first-frame gate that
 * holdPictures held. finish removes the filter, may quit the app, and deletes the watcher.
 */
#include "gui/app/StartupWatch.h"

#include "core/catalogue/BackgroundService.h"
#include "core/chat/ChatProcess.h"
#include "core/platform/FirstFrameGate.h"
#include "core/platform/StartupTrace.h"
#include "core/render/RenderEngine.h"
#include "core/workspace/AIChatPageState.h"
#include "gui/markdown/MarkdownWidget.h"
#include "gui/workspace/AIChatPage.h"
#include "gui/workspace/MessageItemWidget.h"
#include "gui/workspace/MessageListView.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

namespace {

// Should the workspace frame never come, the pictures wait no longer than this.
constexpr int kLongestHold = 3000;

QByteArray exitRequest()
{
    return qgetenv("VELMORA_EXIT_AFTER_FIRST_FRAME");
}

} // namespace

void StartupWatch::holdPictures()
{
    render::RenderEngine::shared()->hold();
    FirstFrameGate::instance().hold();
}

void StartupWatch::releaseHeldWork()
{
    render::RenderEngine::shared()->release();
    FirstFrameGate::instance().release();
}

StartupWatch::StartupWatch(QWidget *window, AIChatPage *page)
    : QObject(window)
    , m_window(window)
    , m_page(page)
{
    // Whatever the stages do, the held work is released no later than kLongestHold milliseconds
    // after construction.
    QTimer::singleShot(kLongestHold, this, &StartupWatch::releaseHeldWork);
    qApp->installEventFilter(this);
}

bool StartupWatch::watchesPictures()
{
    return StartupTrace::enabled() || exitRequest() == "formulas";
}

bool StartupWatch::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Paint && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        if (widget->window() == m_window) {
            // Any message item painted in this window counts toward workspaceShown.
            if (qobject_cast<MessageItemWidget *>(widget))
                m_itemPainted = true;
            // Judged once the whole frame is painted.
            if (!m_checkQueued) {
                m_checkQueued = true;
                // The zero-delay timer runs after the current paint pass. The flag stops several
                // widgets painted in one frame from queuing several checks.
                QTimer::singleShot(0, this, &StartupWatch::afterFrame);
            }
        }
    }
    // Paint events are only observed, never swallowed.
    return QObject::eventFilter(watched, event);
}

bool StartupWatch::workspaceShown() const
{
    const AIChatPageState *state = m_page->state();
    // Without a stored model list the loading screen stays until the configuration
    // arrives: that screen is what this start shows.
    if (state->isLoading())
        return !BackgroundService::isModelsExist();
    // Any selection that is not a chat counts as shown. A chat needs its session loaded, and then
    // either no messages or at least one painted message item.
    const ChatProcess *session = state->selectedSession();
    if (!state->selectedIsChat())
        return true;
    if (!session || !session->isLoaded())
        return false;
    return session->messages().isEmpty() || m_itemPainted;
}

bool StartupWatch::picturesIn() const
{
    const auto *list = m_page->findChild<MessageListView *>(QStringLiteral("messageList"));
    if (!list)
        return true;
    const auto widgets = list->findChildren<MarkdownWidget *>();
    return std::all_of(widgets.begin(), widgets.end(), [](const MarkdownWidget *w) {
        // Hidden markdown widgets are ignored. A visible one must have no pending renders and no
        // pending update. With no message list at all, the pictures count as in.
        return !w->isVisible() || (w->pendingRenders() == 0 && !w->updatePending());
    });
}

void StartupWatch::afterFrame()
{
    m_checkQueued = false;
    if (m_stage == Stage::FirstFrame) {
        StartupTrace::mark("first-frame");
        m_stage = Stage::Workspace;
    }
    // One call can pass several stages. A first frame that already shows the workspace marks
    // first-frame and workspace-painted together.
    if (m_stage == Stage::Workspace && workspaceShown()) {
        StartupTrace::mark("workspace-painted");
        releaseHeldWork();
        m_stage = Stage::Pictures;
        // Without tracing and without the "formulas" request, watching stops at the workspace
        // frame.
        if (!watchesPictures())
            return finish();
    }
    if (m_stage == Stage::Pictures && picturesIn()) {
        StartupTrace::mark("pictures-painted");
        finish();
    }
}

void StartupWatch::finish()
{
    m_stage = Stage::Done;
    qApp->removeEventFilter(this);
    // Any non-empty exit request quits here. A value of 1 quits at the workspace frame, because
    // watchesPictures is false then; "formulas" quits only after the pictures. The quit is queued,
    // so the current event finishes first.
    if (!exitRequest().isEmpty())
        QTimer::singleShot(0, qApp, &QApplication::quit);
    deleteLater();
}
