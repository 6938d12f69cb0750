// bench_streaming: the UI-thread cost of a streamed reply. A 50 KB reply (paragraphs, 10
// code blocks, 5 tables, 30 formulas) arrives in 2,000 pieces; per piece we time the view
// update (parse, rebuild from the first changed block, layout) on the incremental path, and
// a full rebuild of the whole message for comparison (every 10th piece: it is slow).
// Renderings arriving from the worker between pieces are timed separately. Run by
// ./velmora bench.
#include "markdown/CodeWrapper.h"
#include "markdown/MarkdownWidget.h"
#include "render/RenderEngine.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

QString makeReply()
{
    QString out;
    int code = 0;
    int table = 0;
    int formula = 0;
    for (int section = 0; out.size() < 50 * 1024; ++section) {
        out += QStringLiteral("## Section %1\n\n").arg(section + 1);
        out += QStringLiteral("This paragraph explains step %1 of the method in some detail, with **bold** words, "
                              "`inline code` and a [link](https://example.com/%1). ").arg(section);
        if (formula < 30) {
            out += QStringLiteral("The quantity $a_{%1} = \\frac{%1}{n+%1}$ tends to zero. ").arg(section);
            ++formula;
        }
        out += QStringLiteral("More text follows to make the paragraph wrap over several lines of the view, as "
                              "model replies usually do when they explain something.\n\n");
        if (formula < 30 && section % 2 == 0) {
            out += QStringLiteral("$$\\sum_{k=1}^{%1} k^2 = \\frac{%1(%1+1)(2\\cdot %1+1)}{6}$$\n\n").arg(section + 2);
            ++formula;
        }
        if (code < 10 && section % 3 == 1) {
            out += QStringLiteral("```python\n");
            for (int line = 0; line < 14; ++line)
                out += QStringLiteral("def step_%1_%2(x, y=%2):\n    return x * y + %1  # comment %2\n").arg(section).arg(line);
            out += QStringLiteral("```\n\n");
            ++code;
        }
        if (table < 5 && section % 5 == 2) {
            out += QStringLiteral("| name | value | note |\n|---|---:|---|\n");
            for (int row = 0; row < 8; ++row)
                out += QStringLiteral("| item %1 | %2 | row %1 of table %3 |\n").arg(row).arg(row * 17).arg(table);
            out += QStringLiteral("\n");
            ++table;
        }
    }
    return out;
}

double quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString reply = makeReply();
    // --write-reply FILE: the same reply for the browser peer harness.
    const QStringList args = QCoreApplication::arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--write-reply")); at > 0 && at + 1 < args.size()) {
        QFile file(args[at + 1]);
        if (!file.open(QIODevice::WriteOnly) || file.write(reply.toUtf8()) < 0)
            return 1;
        return 0;
    }
    // VELMORA_STREAM_PIECES shortens the run (default 2,000 pieces).
    const int pieces = qEnvironmentVariableIntValue("VELMORA_STREAM_PIECES") > 0 ? qEnvironmentVariableIntValue("VELMORA_STREAM_PIECES") : 2000;
    std::vector<qsizetype> ends;
    for (int i = 1; i <= pieces; ++i)
        ends.push_back(reply.size() * i / pieces);

    // Warm the worker so its script load is not counted as UI time (it is on its own thread).
    {
        MarkdownWidget warm(QStringLiteral("$w$\n\n```python\nx = 1\n```"));
        QElapsedTimer t;
        t.start();
        while ((warm.pendingRenders() > 0 || warm.updatePending()) && t.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    MarkdownWidget view(QString(), CodeWrapper::messageConfig());
    view.resize(800, 600);
    view.show();
    std::vector<double> incremental;
    std::vector<double> arrivals;
    std::vector<double> rebuilt;
    QElapsedTimer timer;
    for (const qsizetype end : ends) {
        timer.start();
        view.setContent(reply.left(end));
        incremental.push_back(double(timer.nsecsElapsed()) / 1e6);
        rebuilt.push_back(view.lastRebuiltBlocks());
        timer.start();
        QCoreApplication::processEvents(); // worker results and their redraws
        arrivals.push_back(double(timer.nsecsElapsed()) / 1e6);
    }

    MarkdownWidget full(QString(), CodeWrapper::messageConfig());
    full.resize(800, 600);
    full.show();
    std::vector<double> fullTimes;
    for (size_t i = 9; i < ends.size(); i += 10) {
        full.setContent(reply.left(ends[i]));
        timer.start();
        full.rebuild();
        fullTimes.push_back(double(timer.nsecsElapsed()) / 1e6);
    }

    auto slice = [](const std::vector<double> &v, size_t from, size_t to) {
        return std::vector<double>(v.begin() + qsizetype(from), v.begin() + qsizetype(to));
    };
    const size_t n = incremental.size();
    std::printf("bench_streaming: %lld chars in %d pieces, %d blocks at the end\n", static_cast<long long>(reply.size()), pieces,
                view.blockCount());
    std::printf("  incremental per piece: p50 %.2f ms, p99 %.2f ms, max %.2f ms (blocks rebuilt per piece: p50 %.0f, max %.0f)\n",
                quantile(incremental, 0.5), quantile(incremental, 0.99), quantile(incremental, 1.0), quantile(rebuilt, 0.5),
                quantile(rebuilt, 1.0));
    std::printf("  incremental p99 by quarter of the reply: %.2f / %.2f / %.2f / %.2f ms\n", quantile(slice(incremental, 0, n / 4), 0.99),
                quantile(slice(incremental, n / 4, n / 2), 0.99), quantile(slice(incremental, n / 2, 3 * n / 4), 0.99),
                quantile(slice(incremental, 3 * n / 4, n), 0.99));
    std::printf("  worker results between pieces (UI thread): p50 %.2f ms, p99 %.2f ms\n", quantile(arrivals, 0.5), quantile(arrivals, 0.99));
    std::printf("  full rebuild per piece (every 10th piece): p50 %.2f ms, p99 %.2f ms, last %.2f ms\n", quantile(fullTimes, 0.5),
                quantile(fullTimes, 0.99), fullTimes.empty() ? 0.0 : fullTimes.back());
    return 0;
}
