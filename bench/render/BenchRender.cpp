// bench_render: what the render worker costs. Prints engine load, first-formula latency
// (engine and bundle load included), warm per-formula latency on the worker (median, p99),
// the UI thread's share per formula, and highlighting per line; the same bundles under
// Node.js are the baseline; then the UI thread's cost of hostile replies. Run by ./velmora
// bench; `bench_render --hostile` runs only the hostile replies.
#include "BenchCommon.h"
#include "HostileReplies.h"
#include "core/render/MathSvg.h"
#include "core/render/RenderEngine.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>

using render::HighlightResult;
using render::MathResult;
using render::RenderEngine;

namespace {

// Pumps the event loop until done() is true, because the engine's callbacks arrive as events.
// Returns false once more than timeoutMs has passed (five minutes by default). processEvents
// blocks until an event arrives, so the timeout is only checked after some event wakes the loop.
template <typename Pred> bool waitUntil(Pred done, int timeoutMs = 300000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); // blocks until an event
    }
    return true;
}

// Reads VmRSS, in kB, from /proc/self/status. For example, the line "VmRSS:   204800 kB" becomes
// "204800", which is 200 MB. Returns 0 when the file cannot be opened or has no such line.
double rssMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// Typical formulas of model replies; a unique suffix defeats the cache.
QStringList formulaList(int count)
{
    const QStringList base = {
        QStringLiteral("\\frac{a}{b}"),
        QStringLiteral("E = mc^2"),
        QStringLiteral("\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}"),
        QStringLiteral("\\int_0^\\infty e^{-x^2}\\,dx = \\frac{\\sqrt{\\pi}}{2}"),
        QStringLiteral("\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix}"),
        QStringLiteral("\\lim_{x\\to 0} \\frac{\\sin x}{x} = 1"),
        QStringLiteral("P(A\\mid B) = \\frac{P(B\\mid A)P(A)}{P(B)}"),
        QStringLiteral("\\nabla \\cdot \\mathbf{E} = \\frac{\\rho}{\\varepsilon_0}"),
        QStringLiteral("x = \\frac{-b \\pm \\sqrt{b^2-4ac}}{2a}"),
        QStringLiteral("\\mathbb{E}[X] = \\sum_x x\\,p(x)"),
    };
    QStringList out;
    // Cycles through the ten bases. For example, i = 12 gives base[2] + " + y_{12}", so all count
    // strings differ.
    for (int i = 0; i < count; ++i)
        out << base[i % base.size()] + QStringLiteral(" + y_{%1}").arg(i);
    return out;
}

QList<QPair<QString, QString>> codeLines(int perLanguage)
{
    const QList<QPair<QString, QString>> base = {
        {QStringLiteral("python"), QStringLiteral("def f(x: int) -> int:  return x * %1  # note")},
        {QStringLiteral("javascript"), QStringLiteral("const v%1 = items.map((x) => x.id).filter(Boolean);")},
        {QStringLiteral("cpp"), QStringLiteral("std::vector<int> v%1{1, 2, 3}; for (auto &x : v%1) x *= 2;")},
        {QStringLiteral("rust"), QStringLiteral("let v%1: Vec<u32> = (0..10).map(|x| x * 2).collect();")},
        {QStringLiteral("bash"), QStringLiteral("for f in *.log; do grep -c \"error %1\" \"$f\"; done")},
    };
    QList<QPair<QString, QString>> out;
    // The result is grouped by language, with perLanguage consecutive lines each, and %1 is filled
    // with the index to keep lines distinct. With perLanguage = 200, main cuts the list into
    // 200-line blocks that each hold a single language.
    for (const auto &b : base)
        for (int i = 0; i < perLanguage; ++i)
            out.append({b.first, b.second.arg(i)});
    return out;
}

} // namespace

// What quitting costs while the worker starts up: an engine destroyed some time after its
// first request, while the JavaScript engine and the MathJax bundle load.
void benchQuitDuringLoad()
{
    std::printf("bench_render: destroying the engine while its first bundle loads\n");
    for (const int afterMs : {0, 20, 50, 100, 200, 400}) {
        std::vector<double> waits;
        for (int round = 0; round < 3; ++round) {
            // Heap-allocated so it can be deleted at a chosen moment. The request starts the
            // engine's load, and the result is ignored.
            auto *engine = new RenderEngine;
            engine->requestMath(QStringLiteral("\\frac{1}{2}"), false, QStringLiteral("#000000"), nullptr,
                                [](const MathResult &) {});
            QElapsedTimer since;
            since.start();
            waitUntil([&] { return since.elapsed() >= afterMs; });
            QElapsedTimer timer;
            timer.start();
            // Only the delete is timed: how long destruction blocks the caller while the worker is
            // still loading.
            delete engine;
            waits.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        // Each delay is run three times, and the median and maximum of those waits are printed.
        std::printf("  destroyed %3d ms after the request: median %7.1f ms, max %7.1f ms\n", afterMs,
                    bench::quantile(waits, 0.5), *std::max_element(waits.begin(), waits.end()));
    }
    std::fflush(stdout);
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // --hostile [MAX]: only the hostile replies, cases up to MAX.
    const QStringList args = QCoreApplication::arguments();
    if (args.contains(QStringLiteral("--hostile"))) {
        // The value after --hostile is the case limit. A missing or non-numeric value converts to
        // 0, and 0 falls back to 1 << 30, which in practice means no limit.
        const int max = args.value(args.indexOf(QStringLiteral("--hostile")) + 1).toInt();
        benchHostileReplies(180000, max > 0 ? max : 1 << 30);
        return 0;
    }
    if (args.contains(QStringLiteral("--quit"))) {
        benchQuitDuringLoad();
        return 0;
    }
    // 300 distinct formulas, and 200 lines in each of 5 languages, for 1000 lines in all.
    const QStringList warm = formulaList(300);
    const auto lines = codeLines(200);

    RenderEngine engine;
    // Taken after the engine is constructed but before its first request, so the later readings
    // show what the bundles add.
    const double rssBefore = rssMb();

    // First formula: engine creation, prelude, MathJax bundle, first conversion.
    QElapsedTimer timer;
    timer.start();
    bool done = false;
    // The first request carries the whole cold start, so it is timed on its own. The warm loop
    // below then measures steady cost.
    engine.requestMath(QStringLiteral("\\frac{1}{2}"), false, QStringLiteral("#000000"), nullptr,
                       [&](const MathResult &) { done = true; });
    waitUntil([&] { return done; });
    const double firstFormulaMs = timer.nsecsElapsed() / 1e6;

    // Warm formulas one at a time: round trip and the UI thread's share (request + delivery).
    std::vector<double> roundTrip, uiThread;
    std::vector<MathResult> results;
    // CPU time of the process (the worker's, as the UI thread sleeps): wall time on a shared
    // machine says more about the neighbours than about us.
    const std::clock_t cpuStart = std::clock();
    // Formulas are sent one at a time, each awaited before the next, so every round trip is
    // measured alone.
    for (const QString &tex : warm) {
        QElapsedTimer t;
        t.start();
        double ui = 0;
        done = false;
        // ui adds the time spent inside requestMath (at 564) to the time the callback itself takes
        // (timer d). The round trip, taken after waitUntil, also includes the wait for the worker.
        engine.requestMath(tex, true, QStringLiteral("#ffffff"), nullptr, [&](const MathResult &r) {
            results.push_back(r);
            QElapsedTimer d;
            d.start();
            done = true;
            ui += d.nsecsElapsed() / 1e6;
        });
        ui += t.nsecsElapsed() / 1e6;
        waitUntil([&] { return done; });
        roundTrip.push_back(t.nsecsElapsed() / 1e6);
        uiThread.push_back(ui);
    }
    // std::clock counts CPU time across the whole process. Ticks are converted to ms and divided
    // by the 300 warm formulas.
    const double cpuPerFormulaMs = double(std::clock() - cpuStart) * 1000.0 / CLOCKS_PER_SEC / double(warm.size());
    const double rssMath = rssMb();
    // The UI thread's work when a result arrives: the colour is applied per request.
    std::vector<double> recolour;
    // Each collected result is recoloured to black and timed one at a time, which models the
    // per-request colouring done on the UI thread.
    for (const MathResult &r : results) {
        QElapsedTimer t;
        t.start();
        const MathResult dark = render::MathSvg::recoloured(r, QStringLiteral("#000000"));
        recolour.push_back(t.nsecsElapsed() / 1e6);
        if (dark.svg.isEmpty())
            std::printf("  (empty result)\n");
    }

    // Highlighting: first line (bundle load + grammar), then code blocks per language.
    timer.restart();
    done = false;
    engine.requestHighlight(QStringLiteral("x = 1"), QStringLiteral("python"), nullptr,
                            [&](const HighlightResult &) { done = true; });
    waitUntil([&] { return done; });
    // The first highlight covers loading the highlighter and the Python grammar.
    const double firstLineMs = timer.nsecsElapsed() / 1e6;
    // Compile every grammar once so that the per-line figure is the steady cost.
    for (const QString &language :
         {QStringLiteral("javascript"), QStringLiteral("cpp"), QStringLiteral("rust"), QStringLiteral("bash")}) {
        done = false;
        engine.requestHighlight(QStringLiteral("x"), language, nullptr, [&](const HighlightResult &) { done = true; });
        waitUntil([&] { return done; });
    }
    QStringList blockLines;
    QString blockLanguage;
    timer.restart();
    const std::clock_t cpuLines = std::clock();
    int blocks = 0;
    // Five requests of 200 lines go out without waiting; blocks counts those in flight and each
    // callback decrements it. perLineMs is therefore the wall time for all 1000 lines, divided by
    // 1000. The inner loop relies on lines.size() being a multiple of 200.
    for (qsizetype i = 0; i < lines.size(); i += 200) {
        QStringList block;
        for (qsizetype j = i; j < i + 200; ++j)
            block << lines[j].second;
        ++blocks;
        engine.requestHighlightLines(block, lines[i].first, nullptr, [&](const QList<HighlightResult> &) { --blocks; });
    }
    waitUntil([&] { return blocks == 0; });
    const double perLineMs = timer.nsecsElapsed() / 1e6 / double(lines.size());
    const double cpuPerLineMs = double(std::clock() - cpuLines) * 1000.0 / CLOCKS_PER_SEC / double(lines.size());
    const double rssAll = rssMb();

    std::printf("bench_render (worker engine: QJSEngine on its own thread)\n");
    std::printf("  first formula (engine + MathJax load + render): %8.1f ms\n", firstFormulaMs);
    std::printf("  warm formula round trip, %zu formulas: median %6.2f ms, p99 %6.2f ms\n", roundTrip.size(),
                bench::quantile(roundTrip, 0.5), bench::quantile(roundTrip, 0.99));
    std::printf("  CPU time per warm formula: %6.2f ms\n", cpuPerFormulaMs);
    std::printf("  UI-thread time per formula (request + delivery): median %6.3f ms, p99 %6.3f ms\n",
                bench::quantile(uiThread, 0.5), bench::quantile(uiThread, 0.99));
    std::printf("  UI-thread recolouring per delivered formula: median %6.3f ms, p99 %6.3f ms\n",
                bench::quantile(recolour, 0.5), bench::quantile(recolour, 0.99));
    std::printf("  first code line (highlight.js load + Python grammar):  %8.1f ms\n", firstLineMs);
    std::printf("  highlighting per line, %lld lines in 200-line blocks, 5 languages: %6.3f ms wall, %6.3f ms CPU\n",
                static_cast<long long>(lines.size()), perLineMs, cpuPerLineMs);
    std::printf("  resident memory: %.0f MB before, %.0f MB with MathJax, %.0f MB with both\n", rssBefore, rssMath,
                rssAll);

    // The same bundles under Node.js.
    auto nodeBaseline = [&](const QString &node) {
        QTemporaryDir dir;
        QJsonArray f, l;
        f.append(QStringLiteral("\\frac{1}{2}"));
        for (const QString &tex : warm)
            f.append(tex);
        for (const auto &line : lines)
            l.append(QJsonArray{line.first, line.second});
        QFile input(dir.filePath(QStringLiteral("input.json")));
        input.open(QIODevice::WriteOnly);
        input.write(QJsonDocument(QJsonObject{{QStringLiteral("formulas"), f}, {QStringLiteral("lines"), l}}).toJson());
        input.close();
        QProcess process;
        process.start(
            node, {QStringLiteral(VELMORA_BENCH_NODE_SCRIPT), QStringLiteral(VELMORA_JS_BUNDLE_DIR), input.fileName()});
        // Waits for node to exit, within waitUntil's five-minute limit.
        waitUntil([&] { return process.state() == QProcess::NotRunning; });
        const QJsonObject n = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
        std::printf(
            "  Node.js baseline, same bundles: MathJax load %.0f ms, first formula %.1f ms, "
            "warm median %.2f ms, p99 %.2f ms, CPU %.2f ms per formula; highlight.js load %.0f ms, %.3f ms per line\n",
            n.value(QStringLiteral("mathLoad")).toDouble(), n.value(QStringLiteral("first")).toDouble(),
            n.value(QStringLiteral("median")).toDouble(), n.value(QStringLiteral("p99")).toDouble(),
            n.value(QStringLiteral("cpu")).toDouble(), n.value(QStringLiteral("highlightLoad")).toDouble(),
            n.value(QStringLiteral("perLine")).toDouble());
        // The 1e-6 floor keeps the ratio finite when Node reports 0 or the key is missing.
        std::printf("  ratio ours / Node.js: warm formula median %.2f, CPU per formula %.2f\n",
                    bench::quantile(roundTrip, 0.5) / std::max(1e-6, n.value(QStringLiteral("median")).toDouble()),
                    cpuPerFormulaMs / std::max(1e-6, n.value(QStringLiteral("cpu")).toDouble()));
    };
    // Searches PATH and returns an empty string when node is absent, in which case the baseline is
    // skipped.
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty()) {
        std::printf("  Node.js baseline: node not found\n");
    } else {
        nodeBaseline(node);
    }
    // A full run ends with the quit-during-load figures and the hostile replies with no case
    // limit.
    benchQuitDuringLoad();
    benchHostileReplies(180000);
    return 0;
}
