#pragma once

#include "core/render/RenderTypes.h"

#include <QCache>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

class QEventLoop;

namespace render {

class RenderWorker;

// The client of the render worker, used on the UI thread: TeX -> SVG and code -> token tree
// through one JavaScript engine on its own thread. Requests never block; results come back
// by queued calls and are cached by content, so a formula or a code line is computed once
// however often a streamed message is rebuilt. The engine and each bundle load at first use.
class RenderEngine : public QObject
{
    Q_OBJECT
public:
    struct Limits
    {
        qsizetype maxMathChars = 5000;                // longer TeX is not sent: Unavailable at once
        qsizetype maxCodeChars = 20000;               // longer code is plain text at once
        std::chrono::milliseconds callTimeout{2000};  // watchdog per request
        std::chrono::milliseconds loadTimeout{30000}; // watchdog per bundle load
    };

    // `bundleDir` defaults to the bundles compiled into the program.
    explicit RenderEngine(QObject *parent = nullptr, const QString &bundleDir = QString());
    ~RenderEngine() override;

    // The process-wide engine (one JavaScript engine for the whole app), created at first
    // use and destroyed with the application object.
    static RenderEngine *shared();
    static QString defaultBundleDir();

    void setLimits(const Limits &limits);
    Limits limits() const { return m_limits; }

    // The cached result, or nothing after queueing the request (mathReady follows). `color`
    // is the SVG colour of the formula, for example QColor::name() ("#ffffff").
    std::optional<MathResult> math(const QString &tex, bool display, const QString &color);
    std::optional<HighlightResult> highlight(const QString &code, const QString &language);

    // Calls `done` with the result: at once when it is cached, otherwise later on the UI
    // thread, and never when a non-null `context` has been destroyed in between.
    void requestMath(const QString &tex, bool display, const QString &color, QObject *context,
                     std::function<void(const MathResult &)> done);
    void requestHighlight(const QString &code, const QString &language, QObject *context,
                          std::function<void(const HighlightResult &)> done);

    // Highlights many lines (a code block) in one worker round trip and calls `done` once
    // with one result per line, in order; each line is cached on its own.
    void requestHighlightLines(const QStringList &lines, const QString &language, QObject *context,
                               std::function<void(const QList<HighlightResult> &)> done);

    // Requests sent to the worker and not answered yet.
    // While held, requests wait here rather than at the worker, whose first one loads the
    // JavaScript engines: at start-up the first frame goes first.
    void hold();
    void release();
    bool isHeld() const { return m_held; }

    int pendingCount() const { return int(m_pendingMath.size() + m_pendingCode.size()); }
    // What the cached formulas and highlighted lines hold, in bytes.
    qsizetype cachedBytes() const { return m_mathCache.totalCost() + m_codeCache.totalCost(); }

signals:
    void mathReady(const QString &tex, bool display);
    void highlightReady(const QString &code, const QString &language);

private:
    struct MathWaiter
    {
        bool guarded;
        QPointer<QObject> context;
        QString color;
        std::function<void(const MathResult &)> done;
    };
    struct CodeWaiter
    {
        bool guarded;
        QPointer<QObject> context;
        std::function<void(const HighlightResult &)> done;
    };
    using MathKey = QPair<QString, bool>;
    using CodeKey = QPair<QString, QString>;

    const MathResult *cachedMath(const MathKey &key);
    void sendMath(const MathKey &key);
    void sendCode(const CodeKey &key);
    void sendCodeBatch(const QList<CodeKey> &keys);
    void post(std::function<void()> job);
    void mathDone(const MathKey &key, const MathResult &result);
    void codeDone(const CodeKey &key, const HighlightResult &result);

    Limits m_limits;
    std::thread m_thread;
    // Both live on m_thread, from its start until the engine is destroyed.
    RenderWorker *m_worker = nullptr;
    QEventLoop *m_loop = nullptr;
    QCache<MathKey, MathResult> m_mathCache;
    QCache<CodeKey, HighlightResult> m_codeCache;
    QHash<MathKey, QList<MathWaiter>> m_pendingMath;
    QHash<CodeKey, QList<CodeWaiter>> m_pendingCode;
    bool m_held = false;
    std::vector<std::function<void()>> m_heldJobs;
};

} // namespace render
