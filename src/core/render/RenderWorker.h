#pragma once

#include "core/render/RenderTypes.h"
#include "core/render/RenderWatchdog.h"

#include <QJSValue>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

class QJSEngine;

namespace render {

// The JavaScript side of the render engine. Lives on the worker thread and is only called
// there: it owns the QJSEngine, evaluates the runtime prelude and loads each bundle at its
// first use. A call that overruns the watchdog drops the engine; the next call builds a new one.
class RenderWorker : public QObject
{
    Q_OBJECT
public:
    // `bundleDir` holds velmora-prelude.js, velmora-math.js and velmora-highlight.js.
    explicit RenderWorker(const QString &bundleDir, QObject *parent = nullptr);
    ~RenderWorker() override;

    void setTimeouts(std::chrono::milliseconds call, std::chrono::milliseconds load);

    MathResult renderMath(const QString &tex, bool display);
    HighlightResult highlight(const QString &code, const QString &language);

    // Called from another thread at shutdown: stops the running call at once and makes every
    // later call return without running JavaScript.
    void stop();

private:
    enum class Bundle
    {
        Math,
        Highlight
    };
    bool ensureBundle(Bundle bundle, QString *failure);
    QJSValue callGuarded(const QJSValue &function, const QJSValueList &args, QString *failure);
    QJSValue evaluateGuarded(const QString &program, const QString &fileName, QString *failure);
    void dropEngine();

    QString m_bundleDir;
    std::mutex m_engineMutex; // guards m_engine's pointer against stop() from another thread
    std::unique_ptr<QJSEngine> m_engine;
    std::atomic_bool m_stopping{false};
    RenderWatchdog m_watchdog;
    std::chrono::milliseconds m_callTimeout{2000};
    std::chrono::milliseconds m_loadTimeout{30000};
    QJSValue m_tex2svg;
    QJSValue m_highlight;
    bool m_mathBroken = false; // the bundle itself failed to load: do not retry
    bool m_highlightBroken = false;
    QString m_mathFailure;
    QString m_highlightFailure;
};

} // namespace render
