// bench_streaming: the UI-thread cost of a streamed reply. A 50 KB reply (paragraphs, 10
// code blocks, 5 tables, 30 formulas) arrives in 2,000 pieces into a message view inside a
// scroll area that follows the end. Per piece we time the view update (parse of the changed
// tail, rebuild from the first changed block, layout) and, separately, the frame after it
// (scrolling, painting, renderings arriving from the worker). For comparison: a full rebuild
// of the message per piece (every 10th piece: it is slow), the browser peer (whole message
// re-rendered per piece in headless Chromium, bench/peer-browser), and the worker's first
// and warm formula latency. Run by ./velmora bench; VELMORA_STREAM_PIECES shortens a run.
#include "BenchCommon.h"
#include "core/render/RenderEngine.h"
#include "gui/markdown/CodeWrapper.h"
#include "gui/markdown/MarkdownWidget.h"
#include "gui/workspace/MessageItemWidget.h"
#include "gui/workspace/ThinkingBlock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTextDocument>

#include <algorithm>
#include <cstdio>
#include <functional>

#include <time.h>

namespace {

std::vector<double> quarter(const std::vector<double> &v, size_t index)
{
    const size_t n = v.size();
    return std::vector<double>(v.begin() + qsizetype(n * index / 4), v.begin() + qsizetype(n * (index + 1) / 4));
}

// A message view inside a scroll area, as in the conversation view.
struct FollowingView
{
    FollowingView()
    {
        area.setWidgetResizable(true);
        area.resize(800, 600);
        view = new MarkdownWidget(QString(), CodeWrapper::messageConfig());
        area.setWidget(view);
        area.show();
    }
    // Scrolls to the end and lets the frame happen: layout, paint, worker results.
    void followEnd()
    {
        area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
    }
    QScrollArea area;
    MarkdownWidget *view = nullptr;
};

void waitUntil(const std::function<bool()> &done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// One round trip to the worker for a formula it has not seen.
double formulaRoundTrip(const QString &tex)
{
    QElapsedTimer timer;
    timer.start();
    bool done = false;
    render::RenderEngine::shared()->requestMath(tex, true, QStringLiteral("#000000"), nullptr,
                                                [&](const render::MathResult &) { done = true; });
    waitUntil([&] { return done; });
    return double(timer.nsecsElapsed()) / 1e6;
}

// The browser peer on the same reply and pieces: its JSON summary, or an error text.
QJsonObject runPeer(const QString &reply, int pieces, QString *error)
{
    const QString script = QStringLiteral(VELMORA_SOURCE_DIR "/bench/peer-browser/run.mjs");
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (!QFile::exists(script) || node.isEmpty()) {
        *error = QStringLiteral("no Node.js or no harness");
        return {};
    }
    QTemporaryFile file;
    if (!file.open() || file.write(reply.toUtf8()) < 0 || !file.flush()) {
        *error = QStringLiteral("cannot write the reply");
        return {};
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(node, {script, QStringLiteral("--reply"), file.fileName(), QStringLiteral("--pieces"),
                         QString::number(pieces)});
    if (!process.waitForFinished(30 * 60 * 1000) || process.exitCode() != 0) {
        *error = QString::fromUtf8(process.readAllStandardError()).trimmed().section(QLatin1Char('\n'), -1);
        if (error->isEmpty())
            *error = QStringLiteral("the harness did not finish");
        return {};
    }
    const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
    const QJsonObject summary = QJsonDocument::fromJson(lines.value(lines.size() - 1)).object();
    if (summary.isEmpty())
        *error = QStringLiteral("no summary from the harness");
    return summary;
}

// CPU time of the calling thread: the UI thread's own work, not the wait for a frame.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// A reply streamed into a message item inside a scroll area that follows the end: first
// `thinking` (if any) into its thinking block, then `answer`, each in `pieces` pieces. Each
// piece is shown before the next (the item draws once per frame), and its cost is the UI
// thread's CPU time for the update, the frame and following the end.
std::vector<double> streamIntoItem(const QString &thinking, const QString &answer, int pieces)
{
    QScrollArea area;
    area.resize(800, 600);
    auto *item = new MessageItemWidget(1);
    area.setWidget(item);
    area.show();
    item->layoutForWidth(780);
    item->setState(true, true);
    QObject::connect(item, &MessageItemWidget::heightChanged, item, [item] { item->layoutForWidth(780); });
    MessageEntry entry{QStringLiteral("assistant"), QString(), QStringLiteral("Model")};
    std::vector<double> times;
    const auto shown = [&] {
        const ThinkingBlock *block = item->thinkingBlock();
        const bool thinkingShown = !block || block->state().isFolded() ||
                                   block->view()->document()->characterCount() - 1 == entry.reasoning.size();
        return thinkingShown && !item->body()->updatePending();
    };
    const auto step = [&] {
        double start = threadCpuMs();
        item->setEntry(entry, true);
        double spent = threadCpuMs() - start;
        for (int turn = 0; turn < 200 && !shown(); ++turn) {
            start = threadCpuMs();
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
            spent += threadCpuMs() - start;
        }
        start = threadCpuMs();
        area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
        times.push_back(spent + threadCpuMs() - start);
    };
    for (int i = 1; !thinking.isEmpty() && i <= pieces; ++i) {
        entry.reasoning = thinking.left(thinking.size() * i / pieces);
        step();
    }
    for (int i = 1; i <= pieces; ++i) {
        entry.content = answer.left(answer.size() * i / pieces);
        step();
    }
    return times;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString reply = bench::longReply();
    // --write-reply FILE: the same reply for the browser peer harness.
    const QStringList args = QCoreApplication::arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--write-reply")); at > 0 && at + 1 < args.size()) {
        QFile file(args[at + 1]);
        if (!file.open(QIODevice::WriteOnly) || file.write(reply.toUtf8()) < 0)
            return 1;
        return 0;
    }
    const int pieces = qEnvironmentVariableIntValue("VELMORA_STREAM_PIECES") > 0
                           ? qEnvironmentVariableIntValue("VELMORA_STREAM_PIECES")
                           : 2000;
    std::vector<qsizetype> ends;
    for (int i = 1; i <= pieces; ++i)
        ends.push_back(reply.size() * i / pieces);

    // First formula: engine, MathJax bundle and the first conversion, all on the worker.
    const double firstFormulaMs = formulaRoundTrip(QStringLiteral("\\frac{1}{2}"));
    // Load the highlighter too, so its script load is not counted as a piece's time.
    {
        MarkdownWidget warm(QStringLiteral("```python\nx = 1\n```"));
        waitUntil([&] { return warm.pendingRenders() == 0 && !warm.updatePending(); });
    }

    FollowingView streamed;
    MarkdownWidget *view = streamed.view;
    std::vector<double> update;
    std::vector<double> frame;
    std::vector<double> rebuilt;
    QElapsedTimer timer;
    for (const qsizetype end : ends) {
        timer.start();
        view->setContent(reply.left(end));
        update.push_back(double(timer.nsecsElapsed()) / 1e6);
        rebuilt.push_back(view->lastRebuiltBlocks());
        timer.start();
        streamed.followEnd();
        frame.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::vector<double> perPiece(update.size());
    for (size_t i = 0; i < update.size(); ++i)
        perPiece[i] = update[i] + frame[i];

    FollowingView wholeView;
    MarkdownWidget *full = wholeView.view;
    std::vector<double> fullTimes;
    for (size_t i = 9; i < ends.size(); i += 10) {
        full->setContent(reply.left(ends[i]));
        timer.start();
        full->rebuild();
        fullTimes.push_back(double(timer.nsecsElapsed()) / 1e6);
    }

    // One code block of 10,000 lines streamed in 1,000 pieces: the growing block is the one
    // rebuilt on every piece.
    QString code = QStringLiteral("Here is the file:\n\n```cpp\n");
    for (int line = 0; line < 10000; ++line)
        code += QStringLiteral("    total += values[%1] * weight(%1); // line %1\n").arg(line);
    code += QStringLiteral("```\n");
    FollowingView codeStream;
    MarkdownWidget *codeView = codeStream.view;
    std::vector<double> codeUpdate;
    const int codePieces = 1000;
    for (int i = 1; i <= codePieces; ++i) {
        timer.start();
        codeView->setContent(code.left(code.size() * i / codePieces));
        codeUpdate.push_back(double(timer.nsecsElapsed()) / 1e6);
        codeStream.followEnd();
    }
    timer.start();
    codeStream.area.verticalScrollBar()->setValue(codeStream.area.verticalScrollBar()->maximum() / 2);
    QCoreApplication::processEvents();
    const double codeScrollMs = double(timer.nsecsElapsed()) / 1e6;

    // Warm formulas, one at a time, none seen before, once the worker is idle again.
    waitUntil([&] { return codeView->pendingRenders() == 0 && !codeView->updatePending(); });
    std::vector<double> warmFormula;
    for (int i = 0; i < 100; ++i)
        warmFormula.push_back(formulaRoundTrip(
            QStringLiteral("\\int_0^{%1} x^{%2}\\,dx = \\frac{%1^{%3}}{%3}").arg(i + 2).arg(i % 7 + 1).arg(i % 7 + 2)));

    std::printf("bench_streaming: %lld chars in %d pieces, %d blocks at the end\n",
                static_cast<long long>(reply.size()), pieces, view->blockCount());
    std::printf("  ours, update per piece (UI thread): p50 %.2f ms, p99 %.2f ms, max %.2f ms; blocks rebuilt p50 %.0f, "
                "max %.0f\n",
                bench::quantile(update, 0.5), bench::quantile(update, 0.99), bench::quantile(update, 1.0),
                bench::quantile(rebuilt, 0.5), bench::quantile(rebuilt, 1.0));
    std::printf(
        "  ours, update by quarter of the reply: p50 %.2f / %.2f / %.2f / %.2f ms, p99 %.2f / %.2f / %.2f / %.2f ms\n",
        bench::quantile(quarter(update, 0), 0.5), bench::quantile(quarter(update, 1), 0.5),
        bench::quantile(quarter(update, 2), 0.5), bench::quantile(quarter(update, 3), 0.5),
        bench::quantile(quarter(update, 0), 0.99), bench::quantile(quarter(update, 1), 0.99),
        bench::quantile(quarter(update, 2), 0.99), bench::quantile(quarter(update, 3), 0.99));
    std::printf("  ours, frame after a piece (scroll, paint, worker results): p50 %.2f ms, p99 %.2f ms\n",
                bench::quantile(frame, 0.5), bench::quantile(frame, 0.99));
    std::printf("  ours, update + frame: p50 %.2f ms, p99 %.2f ms\n", bench::quantile(perPiece, 0.5),
                bench::quantile(perPiece, 0.99));
    std::printf("  full rebuild per piece (every 10th piece): p50 %.2f ms, p99 %.2f ms, last %.2f ms\n",
                bench::quantile(fullTimes, 0.5), bench::quantile(fullTimes, 0.99),
                fullTimes.empty() ? 0.0 : fullTimes.back());
    std::printf("  10,000-line code block in %d pieces: update p50 %.2f ms, p99 %.2f ms; p50 by quarter %.2f / %.2f / "
                "%.2f / %.2f ms; "
                "scroll to the middle %.2f ms\n",
                codePieces, bench::quantile(codeUpdate, 0.5), bench::quantile(codeUpdate, 0.99),
                bench::quantile(quarter(codeUpdate, 0), 0.5), bench::quantile(quarter(codeUpdate, 1), 0.5),
                bench::quantile(quarter(codeUpdate, 2), 0.5), bench::quantile(quarter(codeUpdate, 3), 0.5),
                codeScrollMs);
    std::printf(
        "  worker: first formula (engine + MathJax load) %.0f ms; warm formula round trip p50 %.2f ms, p99 %.2f ms\n",
        firstFormulaMs, bench::quantile(warmFormula, 0.5), bench::quantile(warmFormula, 0.99));
    const double p99 = bench::quantile(update, 0.99);
    std::printf("  goal p99 < 8 ms per piece: %s (%.2f ms); warm formula <= 8 ms: %s (p50 %.2f ms)\n",
                p99 < 8 ? "met" : "missed", p99, bench::quantile(warmFormula, 0.5) <= 8 ? "met" : "missed",
                bench::quantile(warmFormula, 0.5));
    std::fflush(stdout);

    // A reasoning model's reply in a message item: 50 KB of thinking, then the 50 KB answer,
    // against the answer alone in the same item.
    const std::vector<double> answerOnly = streamIntoItem(QString(), reply, pieces);
    const std::vector<double> withThinking = streamIntoItem(reply, reply, pieces);
    const std::vector<double> thinkingPart(withThinking.begin(), withThinking.begin() + pieces);
    const std::vector<double> answerPart(withThinking.begin() + pieces, withThinking.end());
    std::printf("  message item, answer only (%d pieces): update + frame (UI thread CPU) p50 %.2f ms, p99 %.2f ms\n",
                pieces, bench::quantile(answerOnly, 0.5), bench::quantile(answerOnly, 0.99));
    std::printf(
        "  message item, %lld chars of thinking then the answer (%d + %d pieces): update + frame (UI thread CPU) "
        "p50 %.2f ms, "
        "p99 %.2f ms; thinking part p99 %.2f ms, answer part p99 %.2f ms\n",
        static_cast<long long>(reply.size()), pieces, pieces, bench::quantile(withThinking, 0.5),
        bench::quantile(withThinking, 0.99), bench::quantile(thinkingPart, 0.99), bench::quantile(answerPart, 0.99));
    std::fflush(stdout);

    if (qEnvironmentVariableIsSet("VELMORA_NO_PEER")) {
        std::printf("  browser peer: skipped (VELMORA_NO_PEER)\n");
        return 0;
    }
    QString error;
    const QJsonObject peer = runPeer(reply, pieces, &error);
    if (peer.isEmpty()) {
        std::printf("  browser peer: not run (%s)\n", qPrintable(error));
        return 0;
    }
    const QJsonArray quarters = peer.value(QStringLiteral("quarterP99")).toArray();
    std::printf(
        "  browser peer (%s, markdown-it + highlight.js + KaTeX, whole message per piece): p50 %.2f ms, p99 %.2f ms, "
        "max %.2f ms; p99 by quarter %.2f / %.2f / %.2f / %.2f ms\n",
        qPrintable(peer.value(QStringLiteral("browser")).toString()), peer.value(QStringLiteral("p50")).toDouble(),
        peer.value(QStringLiteral("p99")).toDouble(), peer.value(QStringLiteral("max")).toDouble(),
        quarters.at(0).toDouble(), quarters.at(1).toDouble(), quarters.at(2).toDouble(), quarters.at(3).toDouble());
    const double peerP99 = peer.value(QStringLiteral("p99")).toDouble();
    if (p99 > 0)
        std::printf("  ours vs peer, p99 per piece: %.1fx lower\n", peerP99 / p99);
    return 0;
}
