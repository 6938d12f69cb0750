// bench_theme: the time a colour-scheme switch and a dark-mode switch take to restyle the
// whole main window while it shows a 200-message chat (each message a Markdown view with
// paragraphs, lists, a table or a code block), measured from the call to the repainted
// window, and the start-up cost of the theme: the first window of the app with and without
// the theme controller, each in a fresh process (median of 7 runs after a warm-up).
#include "BenchCommon.h"
#include "core/i18n/TranslationController.h"
#include "gui/app/HomePage.h"
#include "gui/app/MyApp.h"
#include "gui/markdown/CodeWrapper.h"
#include "gui/markdown/MarkdownWidget.h"
#include "gui/theme/ThemeController.h"
#include "gui/theme/ThemeSchemes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// Sorts a copy and takes the element at index size/2, so an even count gives the upper of the two
// middle values: [1, 2, 3, 4] gives 3. An empty list gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Gives 0 for an empty list, like median, so a row of the table never reads an empty vector.
double maximum(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

QString userMessage(int i)
{
    return QStringLiteral("Could you explain step %1 again, and show how the table and the code relate to it?").arg(i);
}

// Every reply has a heading, a paragraph with bold, italic, inline code and a link, a nested list
// and a quote. i % 3 then adds one extra block: 0 adds a 10-line code block, 1 adds a 6-row table,
// and 2 adds nothing. So i = 3 gets code, i = 4 a table and i = 5 neither.
QString replyMessage(int i)
{
    QString out =
        QStringLiteral("## Part %1\n\nHere is the idea in short: the **first** pass reads the input, the "
                       "*second* pass checks it against `rules[%1]`, and a [reference](https://example.com/%1) "
                       "explains the rest.\n\n")
            .arg(i);
    out += QStringLiteral("- keep the input as it is\n- check every field\n  - names\n  - numbers\n- report the "
                          "first error only\n\n> Note: the order of the checks matters when two fields depend on each "
                          "other.\n\n");
    if (i % 3 == 0) {
        out += QStringLiteral("```python\n");
        for (int line = 0; line < 10; ++line)
            out += QStringLiteral("def check_%1_%2(value):\n    return value > %2  # field %2\n").arg(i).arg(line);
        out += QStringLiteral("```\n\n");
    } else if (i % 3 == 1) {
        out += QStringLiteral("| field | type | required |\n|---|---|:---:|\n");
        for (int row = 0; row < 6; ++row)
            out += QStringLiteral("| field_%1 | %2 | %3 |\n")
                       .arg(row)
                       .arg(row % 2 ? "text" : "number")
                       .arg(row % 2 ? "yes" : "no");
        out += QStringLiteral("\n");
    }
    out += QStringLiteral("That is all for this part; ask again if a step is unclear.\n");
    return out;
}

// The first window of the app, as `velmora` starts it, with or without the theme; quits
// after its first paint.
int startupChild(bool withTheme)
{
    // argc and argv live in this frame, so they outlast app, which keeps a reference to argc.
    int argc = 1;
    char name[] = "bench_theme";
    char *argv[] = {name, nullptr};
    QApplication app(argc, argv);
    auto *translations = new TranslationController(&app);
    translations->initTranslations();
    TranslationController::registerInstance(translations);
    MyApp::applyStyle();
    // The only difference between the "plain" and "theme" children; translations and the style are
    // set up in both, as in main.
    if (withTheme)
        ThemeController::registerInstance(new ThemeController(&app));
    QNetworkAccessManager network;
    MyApp root(&network);
    // On a paint event it posts quit through a zero-delay timer, so the paint in progress finishes
    // before the loop exits. It returns false so the event still reaches the widget.
    struct Quit : QObject
    {
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                QTimer::singleShot(0, qApp, &QApplication::quit);
            return false;
        }
    } quit;
    // The filter watches the home page, so the process ends when that page first paints, not on
    // the first paint of any window.
    root.homePage()->installEventFilter(&quit);
    root.show();
    return QApplication::exec();
}

// Wall time from just before the launch to exit, so it includes process creation and Qt start-up
// as well as the child's first window.
double runChild(const QString &program, const QString &mode)
{
    QElapsedTimer timer;
    timer.start();
    QProcess child;
    child.start(program, {QStringLiteral("--startup-child"), mode});
    child.waitForFinished(60000);
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    // The variables are set before the child check, so each process, child or parent, points the
    // app at its own fresh temporary profile.
    QTemporaryDir profile;
    qputenv("VELMORA_CONFIG_DIR", (profile.path() + QStringLiteral("/config")).toUtf8());
    qputenv("VELMORA_SUPPORT_DIR", (profile.path() + QStringLiteral("/support")).toUtf8());
    // Any second argument other than "theme" runs the child without the theme.
    if (argc == 3 && qstrcmp(argv[1], "--startup-child") == 0)
        return startupChild(qstrcmp(argv[2], "theme") == 0);

    QApplication app(argc, argv);
    auto *translations = new TranslationController(&app);
    translations->initTranslations();
    TranslationController::registerInstance(translations);
    MyApp::applyStyle();

    // Times only constructing and registering the controller; this is the "registration alone"
    // figure printed at the end.
    QElapsedTimer timer;
    timer.start();
    auto *theme = new ThemeController(&app);
    ThemeController::registerInstance(theme);
    const double registration = double(timer.nsecsElapsed()) / 1e6;

    // 200 messages in a resizable scroll area, user and reply alternating. The trailing stretch
    // keeps them packed at the top.
    HomePage window;
    window.resize(1400, 900);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    for (int i = 0; i < 100; ++i) {
        layout->addWidget(new MarkdownWidget(userMessage(i)));
        layout->addWidget(new MarkdownWidget(replyMessage(i), CodeWrapper::messageConfig()));
    }
    layout->addStretch(1);
    scroll->setWidget(column);
    window.setWorkspace(scroll);
    window.show();
    // Lets pending layout and paint events run, so the first measurement does not include the
    // window's initial set-up.
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();

    // Wall time, and the UI thread's own CPU time (what a busy machine does not inflate).
    std::vector<double> cpuTimes;
    // Runs the change, then drains the events it posted, then repaint() paints synchronously. The
    // returned wall time therefore ends with a painted window. The thread CPU time goes to
    // cpuTimes, and callers read it with back().
    auto measure = [&](auto &&change) {
        const double cpu0 = bench::threadCpuMs();
        QElapsedTimer t;
        t.start();
        change();
        QApplication::processEvents();
        window.repaint();
        cpuTimes.push_back(bench::threadCpuMs() - cpu0);
        return double(t.nsecsElapsed()) / 1e6;
    };
    // 3 rounds of 7 schemes give 21 scheme samples. 4 toggles per round give 12 dark-mode samples,
    // and since 4 is even each round ends in the mode it began with.
    const QStringList schemes = {"sakura", "money", "blue", "amber", "greys", "shadViolet", "gold"};
    std::vector<double> schemeTimes, darkTimes;
    std::vector<double> schemeCpu, darkCpu;
    for (int round = 0; round < 3; ++round) {
        for (const QString &scheme : schemes) {
            schemeTimes.push_back(measure([&] { theme->setScheme(scheme); }));
            schemeCpu.push_back(cpuTimes.back());
        }
        for (int i = 0; i < 4; ++i) {
            darkTimes.push_back(measure([&] { theme->toggleTheme(); }));
            darkCpu.push_back(cpuTimes.back());
        }
    }

    // For comparison: the same sheet set on the whole application re-polishes every widget.
    std::vector<double> sheetTimes;
    // Builds the light sheet of each scheme and sets it on the whole application, giving 3 samples
    // of the costlier path.
    for (const QString &scheme : QStringList{"sakura", "money", "blue"}) {
        const QString sheet = ThemeController::styleSheet(ThemeSchemes::colors(*ThemeSchemes::find(scheme), false));
        sheetTimes.push_back(measure([&] { qApp->setStyleSheet(sheet); }));
    }
    // Clears the application-wide sheet again after the comparison.
    qApp->setStyleSheet(QString());

    std::printf("window 1400x900, 200 messages (100 replies with lists, quotes, 33 code blocks, 33 tables)\n");
    std::printf("%-34s %10s %10s %12s %4s\n", "switch", "median ms", "max ms", "median CPU", "n");
    std::printf("%-34s %10.1f %10.1f %12.1f %4zu\n", "colour scheme", median(schemeTimes), maximum(schemeTimes),
                median(schemeCpu), schemeTimes.size());
    std::printf("%-34s %10.1f %10.1f %12.1f %4zu\n", "dark mode", median(darkTimes), maximum(darkTimes),
                median(darkCpu), darkTimes.size());
    // No CPU figure is printed for this row, only an empty column.
    std::printf("%-34s %10.1f %10.1f %12s %4zu\n", "(sheet on the whole app, not used)", median(sheetTimes),
                maximum(sheetTimes), "", sheetTimes.size());
    std::printf("goal: <= 100 ms per switch\n\n");
    // Setting this variable skips the start-up measurement, which launches 16 child processes.
    if (qEnvironmentVariableIsSet("BENCH_THEME_SWITCH_ONLY"))
        return 0;

    // Start-up: fresh processes, alternating, after one warm-up each.
    const QString self = QCoreApplication::applicationFilePath();
    // One warm-up run per mode; the results are discarded.
    runChild(self, QStringLiteral("plain"));
    runChild(self, QStringLiteral("theme"));
    std::vector<double> plain, themed;
    // Alternating the two modes spreads any drift in machine load over both series.
    for (int i = 0; i < 7; ++i) {
        plain.push_back(runChild(self, QStringLiteral("plain")));
        themed.push_back(runChild(self, QStringLiteral("theme")));
    }
    const double p = median(plain), t = median(themed);
    std::printf("first window (median of 7)   %10s\n", "ms");
    std::printf("%-28s %10.1f\n", "without theme", p);
    std::printf("%-28s %10.1f\n", "with theme", t);
    // Absolute and relative difference of the medians: p = 200, t = 210 prints +10.0 ms (+5.0 %).
    std::printf("theme start-up cost: %+.1f ms (%+.1f %%), registration alone %.1f ms; goal: within 10 %%\n", t - p,
                100.0 * (t - p) / p, registration);
    return 0;
}
