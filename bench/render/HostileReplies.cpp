// The UI thread's cost of replies built to freeze the window: deeply nested quotes, and
// hundreds or thousands of inline formulas whose pictures arrive one by one from the
// worker. Time is the UI thread's own CPU time (CLOCK_THREAD_CPUTIME_ID), from handing the
// text to the view until every picture is in place and the view is laid out and painted as
// a window of 832 x 600 shows it; the worker's time and the time the UI thread sleeps waiting
// for it are not counted.
#include "HostileReplies.h"

#include "BenchCommon.h"

#include "gui/markdown/CodeWrapper.h"
#include "gui/markdown/MarkdownWidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

struct Cost
{
    double uiMs = 0;
    // The longest the UI thread was busy in one go: what the user feels as a freeze.
    double longestMs = 0;
    double wallMs = 0;
    bool finished = true;
};

// Shows `text` in a message view 800 wide and waits until it is complete.
Cost measure(const QString &text, int timeoutMs)
{
    QWidget page;
    auto *view = new MarkdownWidget(QString(), CodeWrapper::messageConfig(), MarkdownGenerator(), &page);
    page.resize(832, 600);
    view->setGeometry(16, 16, 800, 100);
    page.show();
    QApplication::processEvents();

    Cost cost;
    QElapsedTimer wall;
    wall.start();
    double ui = bench::threadCpuMs();
    view->setContent(text);
    page.grab();
    double busy = bench::threadCpuMs() - ui;
    cost.longestMs = busy;
    while (view->pendingRenders() > 0 || view->updatePending()) {
        if (wall.elapsed() > timeoutMs) {
            cost.finished = false;
            break;
        }
        // Sleeps until the worker delivers; only the UI thread's own work is counted.
        ui = bench::threadCpuMs();
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double step = bench::threadCpuMs() - ui;
        busy += step;
        cost.longestMs = std::max(cost.longestMs, step);
    }
    ui = bench::threadCpuMs();
    page.grab();
    busy += bench::threadCpuMs() - ui;
    cost.longestMs = std::max(cost.longestMs, bench::threadCpuMs() - ui);
    cost.uiMs = busy;
    cost.wallMs = double(wall.nsecsElapsed()) / 1e6;
    return cost;
}

void report(const char *label, int count, const Cost &cost)
{
    std::printf("  %-36s %5d: UI thread %9.1f ms (%6.3f ms each), longest step %8.1f ms%s, wall %7.0f ms\n", label,
                count, cost.uiMs, cost.uiMs / count, cost.longestMs, cost.finished ? "" : " [timed out]", cost.wallMs);
    std::fflush(stdout);
}

// Distinct formulas, so each picture arrives on its own; `letter` keeps the cases apart
// (the worker caches what it drew).
QString formulas(int count, const QString &letter, bool paragraphs)
{
    QString text;
    for (int i = 0; i < count; ++i) {
        text += QStringLiteral("$%1_{%2}$").arg(letter).arg(i);
        text += paragraphs ? QStringLiteral("\n\n") : QStringLiteral(" ");
    }
    return text;
}

} // namespace

void benchHostileReplies(int timeoutMs, int maxCount)
{
    std::printf("bench_render: hostile replies (goal: <= 50 ms of UI-thread time each, linear in the count)\n");
    // Warm up: the worker loads MathJax at the first formula.
    measure(QStringLiteral("$w$"), 60000);

    for (int depth : {4, 8, 12, 14, 16}) {
        if (depth > maxCount)
            continue;
        const QString text = QString(depth, QLatin1Char('>')) + QStringLiteral(" x");
        report("nested quotes, depth", depth, measure(text, timeoutMs));
    }
    const QStringList letters = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                                 QStringLiteral("e"), QStringLiteral("f"), QStringLiteral("g"), QStringLiteral("h"),
                                 QStringLiteral("k"), QStringLiteral("m"), QStringLiteral("n"), QStringLiteral("p")};
    int next = 0;
    for (bool paragraphs : {false, true}) {
        for (int count : {125, 250, 500, 1500, 3000, 6000}) {
            if (count > maxCount)
                continue;
            const QString text = formulas(count, letters[next++ % letters.size()], paragraphs);
            report(paragraphs ? "inline formulas, one per paragraph" : "inline formulas, one paragraph", count,
                   measure(text, timeoutMs));
        }
    }
    // One line without a space (base64, minified JSON), in KB; and the same length in words.
    QString run;
    for (int i = 0; run.size() < 16 * 1024 * 1024; ++i)
        run += QString::number(quint64(i) * 2654435761u, 36);
    for (int kb : {32, 128, 512, 2048, 16384}) {
        if (kb > maxCount)
            continue;
        report("one line without spaces, KB", kb, measure(run.left(kb * 1024), timeoutMs));
    }
    for (int kb : {128, 2048}) {
        if (kb > maxCount)
            continue;
        QString words = run.left(kb * 1024);
        for (qsizetype i = 7; i < words.size(); i += 8)
            words[i] = QLatin1Char(' ');
        report("one line of 8-letter words, KB", kb, measure(words, timeoutMs));
    }
}
