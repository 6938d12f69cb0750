/*
 * Runs the math and highlight JavaScript bundles for the worker and turns their JSON replies into
 * MathResult and HighlightResult. ensureBundle builds a QJSEngine on demand, evaluates the prelude
 * and then the requested bundle, and caches the bundle's entry function; renderMath and highlight
 * then call that function through callGuarded. Every evaluation and call here is bracketed by the
 * watchdog's arm and disarm, and a timeout drops the engine so the next request rebuilds it.
 * m_engineMutex guards only the engine pointer, which stop() reads from another thread.
 */
#include "core/render/RenderWorker.h"

#include "core/render/MathSvg.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <mutex>

Q_LOGGING_CATEGORY(lcRender, "velmora.render")

namespace render {

namespace {

// The minified bundles make Qt's compiler warn about thousands of hoisted names.
QLoggingCategory::CategoryFilter g_previousFilter = nullptr;
// Chains to whatever filter was installed before, then turns off only the warning level of the QML
// compiler category; its other levels keep what the previous filter set.
void quietCompilerFilter(QLoggingCategory *category)
{
    if (g_previousFilter)
        g_previousFilter(category);
    if (qstrcmp(category->categoryName(), "qt.qml.compiler") == 0)
        category->setEnabled(QtWarningMsg, false);
}

// An unreadable file is reported through `failure` with an empty result; callers test `failure`,
// not the text, because an empty readable file also yields empty text.
QString readText(const QString &path, QString *failure)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *failure = QStringLiteral("cannot read ") + path;
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

// Builds the highlight tree recursively: a string becomes a leaf with text, and an object gives a
// scope from "s" (empty when absent) and children from "c". For ["x", {"s":"kw","c":["if"]}] the
// result is a leaf "x" and a "kw" node with one leaf "if".
QList<HiNode> hiNodes(const QJsonArray &array)
{
    QList<HiNode> out;
    out.reserve(array.size());
    for (const QJsonValue &v : array) {
        HiNode node;
        if (v.isString()) {
            node.text = v.toString();
        } else {
            const QJsonObject o = v.toObject();
            node.scope = o.value(QLatin1String("s")).toString(QLatin1String(""));
            node.children = hiNodes(o.value(QLatin1String("c")).toArray());
        }
        out.append(std::move(node));
    }
    return out;
}

} // namespace

RenderWorker::RenderWorker(const QString &bundleDir, QObject *parent)
    : QObject(parent)
    , m_bundleDir(bundleDir)
{
    // call_once installs the filter a single time per process however many workers are built, so
    // g_previousFilter never ends up holding this filter itself.
    static std::once_flag quiet;
    std::call_once(quiet, [] { g_previousFilter = QLoggingCategory::installFilter(quietCompilerFilter); });
}

RenderWorker::~RenderWorker()
{
    // Leaves the watchdog holding no engine pointer while this object's members are torn down.
    m_watchdog.disarm();
}

// `call` bounds each entry-function call and `load` each evaluation of the prelude or a bundle; a
// change applies from the next arm.
void RenderWorker::setTimeouts(std::chrono::milliseconds call, std::chrono::milliseconds load)
{
    m_callTimeout = call;
    m_loadTimeout = load;
}

void RenderWorker::stop()
{
    // From here on, every ensureBundle returns "shutting down" before touching JavaScript, even
    // for a bundle that is already loaded.
    m_stopping = true;
    std::lock_guard lock(m_engineMutex);
    if (m_engine)
        m_engine->setInterrupted(true); // thread-safe by Qt's contract
}

void RenderWorker::dropEngine()
{
    // Clearing the cached entry functions makes ensureBundle treat both bundles as unloaded, so
    // the next request evaluates prelude and bundle into a new engine.
    m_tex2svg = QJSValue();
    m_highlight = QJSValue();
    std::unique_ptr<QJSEngine> old;
    {
        std::lock_guard lock(m_engineMutex);
        // The engine is moved out under the lock but destroyed only when `old` leaves scope, after
        // the lock is released, so stop() never waits on engine teardown.
        old = std::move(m_engine);
    }
}

QJSValue RenderWorker::evaluateGuarded(const QString &program, const QString &fileName, QString *failure)
{
    // Evaluations use m_loadTimeout, 30 s by default against 2 s for calls.
    m_watchdog.arm(m_engine.get(), m_loadTimeout);
    QJSValue result = m_engine->evaluate(program, fileName);
    const bool fired = m_watchdog.disarm();
    if (fired) {
        *failure = QStringLiteral("loading ") + fileName + QStringLiteral(" took too long");
        // m_engine is null after this; ensureBundle touches the engine again only while `failure`
        // stayed empty.
        dropEngine();
        return {};
    }
    if (result.isError()) {
        *failure = fileName + QStringLiteral(": ") + result.toString();
        return {};
    }
    return result;
}

QJSValue RenderWorker::callGuarded(const QJSValue &function, const QJSValueList &args, QString *failure)
{
    m_watchdog.arm(m_engine.get(), m_callTimeout);
    QJSValue result = function.call(args);
    const bool fired = m_watchdog.disarm();
    if (fired) {
        *failure = QStringLiteral("timeout");
        // The libraries may be left mid-update: start from a fresh engine next time.
        dropEngine();
        return {};
    }
    // The entry points reply with JSON text; any other result, such as undefined, is a failure
    // whose message is the value's string form.
    if (result.isError() || !result.isString()) {
        *failure = result.toString();
        return {};
    }
    return result;
}

bool RenderWorker::ensureBundle(Bundle bundle, QString *failure)
{
    const bool math = bundle == Bundle::Math;
    if (m_stopping) {
        *failure = QStringLiteral("shutting down");
        return false;
    }
    // A bundle marked broken fails at once with the message of its first failed load, without
    // touching the engine.
    if (math ? m_mathBroken : m_highlightBroken) {
        *failure = math ? m_mathFailure : m_highlightFailure;
        return false;
    }
    // The engine and the cached entry function are cleared together by dropEngine, so a defined
    // function means the bundle is ready in the current engine.
    if (m_engine && !(math ? m_tex2svg : m_highlight).isUndefined())
        return true;

    QElapsedTimer timer;
    timer.start();
    QString why;
    // Only a new engine evaluates the prelude; a second bundle reuses the engine already prepared
    // for the first.
    if (!m_engine) {
        // A request still queued while the application shuts down finds no application
        // object; a JavaScript engine cannot be made then.
        if (!QCoreApplication::instance())
            return false;
        {
            std::lock_guard lock(m_engineMutex);
            m_engine = std::make_unique<QJSEngine>();
            // stop() sets the flag before it takes the lock: either it finds this engine and
            // interrupts it, or the flag is seen here. A quit never waits for a bundle to load.
            if (m_stopping)
                m_engine->setInterrupted(true);
        }
        const QString prelude = readText(m_bundleDir + QStringLiteral("/velmora-prelude.js"), &why);
        if (why.isEmpty())
            evaluateGuarded(prelude, QStringLiteral("velmora-prelude.js"), &why);
        // Never run a bundle in an engine without its prelude.
        if (!why.isEmpty())
            dropEngine();
    }
    const QString name = math ? QStringLiteral("velmora-math.js") : QStringLiteral("velmora-highlight.js");
    // A stop() that arrived during the prelude is caught here before the bundle starts evaluating.
    if (why.isEmpty() && m_stopping)
        why = QStringLiteral("shutting down");
    if (why.isEmpty()) {
        const QString program = readText(m_bundleDir + QLatin1Char('/') + name, &why);
        if (why.isEmpty())
            evaluateGuarded(program, name, &why);
    }
    if (why.isEmpty()) {
        // The bundle must publish a global object whose tex2svg or highlight property is callable;
        // anything else fails the load.
        const QJSValue api = m_engine->globalObject().property(math ? QStringLiteral("velmoraMath")
                                                                    : QStringLiteral("velmoraHighlight"));
        QJSValue fn = api.property(math ? QStringLiteral("tex2svg") : QStringLiteral("highlight"));
        if (fn.isCallable())
            (math ? m_tex2svg : m_highlight) = fn;
        else
            why = name + QStringLiteral(" has no entry point");
    }
    // During shutdown the failure is handed back without logging it or marking the bundle broken.
    if (!why.isEmpty() && m_stopping) {
        *failure = why;
        return false;
    }
    // Also reached after a load timeout, which therefore marks the bundle broken for the life of
    // this worker.
    if (!why.isEmpty()) {
        // A bundle that cannot load will not load on a retry either.
        qCWarning(lcRender).noquote() << "render engine:" << why;
        (math ? m_mathBroken : m_highlightBroken) = true;
        (math ? m_mathFailure : m_highlightFailure) = why;
        *failure = why;
        // An engine still flagged as interrupted is not kept for the other bundle.
        if (m_engine && m_engine->isInterrupted())
            dropEngine();
        return false;
    }
    qCDebug(lcRender).noquote() << "render engine: loaded" << name << "in" << timer.elapsed() << "ms";
    return true;
}

MathResult RenderWorker::renderMath(const QString &tex, bool display)
{
    QString failure;
    MathResult unavailable;
    // A failed load or call yields a default MathResult carrying only the error text.
    if (!ensureBundle(Bundle::Math, &failure)) {
        unavailable.error = failure;
        return unavailable;
    }
    const QJSValue out = callGuarded(m_tex2svg, {QJSValue(tex), QJSValue(display)}, &failure);
    if (!failure.isEmpty()) {
        unavailable.error = failure;
        return unavailable;
    }
    // A reply that is not a JSON object reads as an empty object: no "failure" key, and empty svg
    // and error strings go on to MathSvg.
    const QJsonObject o = QJsonDocument::fromJson(out.toString().toUtf8()).object();
    if (o.contains(QLatin1String("failure"))) {
        unavailable.error = o.value(QLatin1String("failure")).toString();
        return unavailable;
    }
    return MathSvg::fromEngine(o.value(QLatin1String("svg")).toString(), o.value(QLatin1String("error")).toString());
}

HighlightResult RenderWorker::highlight(const QString &code, const QString &language)
{
    QString failure;
    // Any load or call failure returns the code through HighlightResult::plainText, with no error
    // passed to the caller.
    if (!ensureBundle(Bundle::Highlight, &failure))
        return HighlightResult::plainText(code);
    const QJSValue out = callGuarded(m_highlight, {QJSValue(code), QJSValue(language)}, &failure);
    if (!failure.isEmpty())
        return HighlightResult::plainText(code);
    const QJsonObject o = QJsonDocument::fromJson(out.toString().toUtf8()).object();
    HighlightResult r;
    // A missing "lang" gives an empty language and missing "nodes" an empty list.
    r.language = o.value(QLatin1String("lang")).toString();
    r.nodes = hiNodes(o.value(QLatin1String("nodes")).toArray());
    return r;
}

} // namespace render
