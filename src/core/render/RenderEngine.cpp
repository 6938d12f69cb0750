#include "core/render/RenderEngine.h"

#include "core/render/MathSvg.h"
#include "core/render/RenderWorker.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <future>

#include <memory>

namespace render {

namespace {

// A full cache stays full for the rest of the day, so these hold what a few screens of
// scroll-back need, not everything seen (the pictures drawn from the SVGs have their own).
// Code gets half that: 4 MB still holds over a thousand highlighted blocks of ten lines.
constexpr qsizetype kMathCacheBytes = 8 * 1024 * 1024;
constexpr qsizetype kCodeCacheBytes = 4 * 1024 * 1024;

// What a result holds on the heap: each string and list is its own block, with Qt's header
// and malloc's overhead. Counting characters alone let a full cache hold three times its bytes.
constexpr qsizetype kBlockOverhead = 48;

qsizetype costOf(const QString &text)
{
    return text.isNull() ? 0 : kBlockOverhead + text.capacity() * qsizetype(sizeof(QChar));
}

qsizetype costOf(const HiNode &node)
{
    qsizetype cost = qsizetype(sizeof(HiNode)) + costOf(node.scope) + costOf(node.text);
    if (!node.children.isEmpty())
        cost += kBlockOverhead;
    for (const HiNode &child : node.children)
        cost += costOf(child);
    return cost;
}

qsizetype costOf(const HighlightResult &result)
{
    qsizetype cost = kBlockOverhead + costOf(result.language);
    for (const HiNode &node : result.nodes)
        cost += costOf(node);
    return cost;
}

} // namespace

RenderEngine::RenderEngine(QObject *parent, const QString &bundleDir)
    : QObject(parent)
    , m_mathCache(kMathCacheBytes)
    , m_codeCache(kCodeCacheBytes)
{
    // A thread we join, not a QThread: QThread::wait() returns before the thread has run
    // its thread-local destructors and ended, so an engine destroyed at exit let the worker
    // thread's last steps race the program's static destruction.
    std::promise<void> started;
    std::future<void> ready = started.get_future();
    const QString dir = bundleDir.isEmpty() ? defaultBundleDir() : bundleDir;
    m_thread = std::thread([this, dir, started = std::move(started)]() mutable {
        QThread::currentThread()->setObjectName(QStringLiteral("velmora-render"));
        QThread::currentThread()->setPriority(QThread::LowPriority);
        QEventLoop loop;
        // The worker and its JavaScript engine are made, used and destroyed on this thread.
        RenderWorker worker(dir);
        worker.setTimeouts(m_limits.callTimeout, m_limits.loadTimeout);
        m_worker = &worker;
        m_loop = &loop;
        started.set_value();
        loop.exec();
    });
    ready.wait();
}

RenderEngine::~RenderEngine()
{
    // Later requests return at once; the loop ends after the current request.
    m_worker->stop();
    QEventLoop *loop = m_loop;
    QMetaObject::invokeMethod(
        loop, [loop] { loop->quit(); }, Qt::QueuedConnection);
    m_thread.join();
}

namespace {
QPointer<RenderEngine> g_sharedEngine;
// Runs at the start of the application's destruction, while the application object still
// exists: the worker must stop before a queued request could make an engine without it.
void deleteSharedEngine()
{
    delete g_sharedEngine.data();
}
} // namespace

RenderEngine *RenderEngine::shared()
{
    if (!g_sharedEngine) {
        g_sharedEngine = new RenderEngine(QCoreApplication::instance());
        qAddPostRoutine(deleteSharedEngine);
    }
    return g_sharedEngine;
}

QString RenderEngine::defaultBundleDir()
{
    return QStringLiteral(":/velmora/js");
}

void RenderEngine::setLimits(const Limits &limits)
{
    m_limits = limits;
    RenderWorker *worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, limits] { worker->setTimeouts(limits.callTimeout, limits.loadTimeout); },
        Qt::QueuedConnection);
}

const MathResult *RenderEngine::cachedMath(const MathKey &key)
{
    return m_mathCache.object(key);
}

std::optional<MathResult> RenderEngine::math(const QString &tex, bool display, const QString &color)
{
    const MathKey key(tex, display);
    if (const MathResult *hit = cachedMath(key))
        return MathSvg::recoloured(*hit, color);
    if (tex.size() > m_limits.maxMathChars) {
        MathResult over;
        over.error = QStringLiteral("formula too long");
        m_mathCache.insert(key, new MathResult(over), 64);
        return over;
    }
    sendMath(key);
    return std::nullopt;
}

std::optional<HighlightResult> RenderEngine::highlight(const QString &code, const QString &language)
{
    const CodeKey key(code, language);
    if (const HighlightResult *hit = m_codeCache.object(key))
        return *hit;
    if (code.trimmed().isEmpty() || code.size() > m_limits.maxCodeChars || language.isEmpty())
        return HighlightResult::plainText(code);
    sendCode(key);
    return std::nullopt;
}

void RenderEngine::requestMath(const QString &tex, bool display, const QString &color, QObject *context,
                               std::function<void(const MathResult &)> done)
{
    if (const auto now = math(tex, display, color)) {
        done(*now);
        return;
    }
    m_pendingMath[MathKey(tex, display)].append({context != nullptr, context, color, std::move(done)});
}

void RenderEngine::requestHighlight(const QString &code, const QString &language, QObject *context,
                                    std::function<void(const HighlightResult &)> done)
{
    if (const auto now = highlight(code, language)) {
        done(*now);
        return;
    }
    m_pendingCode[CodeKey(code, language)].append({context != nullptr, context, std::move(done)});
}

void RenderEngine::requestHighlightLines(const QStringList &lines, const QString &language, QObject *context,
                                         std::function<void(const QList<HighlightResult> &)> done)
{
    struct Batch
    {
        QList<HighlightResult> results;
        int missing = 0;
        std::function<void(const QList<HighlightResult> &)> done;
    };
    auto batch = std::make_shared<Batch>();
    batch->results.resize(lines.size());
    batch->done = std::move(done);
    QList<CodeKey> toSend;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const CodeKey key(lines[i], language);
        if (const HighlightResult *hit = m_codeCache.object(key)) {
            batch->results[i] = *hit;
        } else if (lines[i].trimmed().isEmpty() || lines[i].size() > m_limits.maxCodeChars || language.isEmpty()) {
            batch->results[i] = HighlightResult::plainText(lines[i]);
        } else {
            ++batch->missing;
            if (!m_pendingCode.contains(key)) {
                m_pendingCode.insert(key, {});
                toSend.append(key);
            }
            m_pendingCode[key].append({false, nullptr, [batch, i](const HighlightResult &r) {
                                           batch->results[i] = r;
                                           if (--batch->missing == 0)
                                               batch->done(batch->results);
                                       }});
        }
    }
    if (batch->missing == 0) {
        batch->done(batch->results);
        return;
    }
    if (context) {
        // Drop the callback, not the work, when the receiver goes away.
        QPointer<QObject> guard(context);
        batch->done = [guard, inner = std::move(batch->done)](const QList<HighlightResult> &r) {
            if (guard)
                inner(r);
        };
    }
    sendCodeBatch(toSend);
}

void RenderEngine::sendCodeBatch(const QList<CodeKey> &keys)
{
    if (keys.isEmpty())
        return;
    RenderWorker *worker = m_worker;
    post([this, worker, keys] {
        QList<HighlightResult> results;
        results.reserve(keys.size());
        for (const CodeKey &key : keys)
            results.append(worker->highlight(key.first, key.second));
        QMetaObject::invokeMethod(
            this,
            [this, keys, results] {
                for (qsizetype i = 0; i < keys.size(); ++i)
                    codeDone(keys[i], results[i]);
            },
            Qt::QueuedConnection);
    });
}

void RenderEngine::hold()
{
    m_held = true;
}

void RenderEngine::release()
{
    if (!m_held)
        return;
    m_held = false;
    for (std::function<void()> &job : std::exchange(m_heldJobs, {}))
        QMetaObject::invokeMethod(m_worker, std::move(job), Qt::QueuedConnection);
}

void RenderEngine::post(std::function<void()> job)
{
    if (m_held)
        m_heldJobs.push_back(std::move(job));
    else
        QMetaObject::invokeMethod(m_worker, std::move(job), Qt::QueuedConnection);
}

void RenderEngine::sendMath(const MathKey &key)
{
    if (m_pendingMath.contains(key))
        return; // already on its way
    m_pendingMath.insert(key, {});
    RenderWorker *worker = m_worker;
    post([this, worker, key] {
        const MathResult result = worker->renderMath(key.first, key.second);
        QMetaObject::invokeMethod(
            this, [this, key, result] { mathDone(key, result); }, Qt::QueuedConnection);
    });
}

void RenderEngine::sendCode(const CodeKey &key)
{
    if (m_pendingCode.contains(key))
        return;
    m_pendingCode.insert(key, {});
    RenderWorker *worker = m_worker;
    post([this, worker, key] {
        const HighlightResult result = worker->highlight(key.first, key.second);
        QMetaObject::invokeMethod(
            this, [this, key, result] { codeDone(key, result); }, Qt::QueuedConnection);
    });
}

void RenderEngine::mathDone(const MathKey &key, const MathResult &result)
{
    m_mathCache.insert(key, new MathResult(result),
                       qsizetype(sizeof(MathResult)) + kBlockOverhead + result.svg.capacity() + costOf(result.error));
    const QList<MathWaiter> waiters = m_pendingMath.take(key);
    for (const MathWaiter &w : waiters) {
        if (!w.guarded || w.context)
            w.done(MathSvg::recoloured(result, w.color));
    }
    emit mathReady(key.first, key.second);
}

void RenderEngine::codeDone(const CodeKey &key, const HighlightResult &result)
{
    m_codeCache.insert(key, new HighlightResult(result), costOf(result));
    const QList<CodeWaiter> waiters = m_pendingCode.take(key);
    for (const CodeWaiter &w : waiters) {
        if (!w.guarded || w.context)
            w.done(result);
    }
    emit highlightReady(key.first, key.second);
}

} // namespace render
