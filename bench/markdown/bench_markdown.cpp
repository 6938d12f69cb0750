// Figures for the Markdown pipeline on a 20 KB reply: parse + element tree, parse + tree +
// span tree, and the full rebuild of the message view (document built and laid out).
#include "core/markdown/MarkdownParser.h"
#include "gui/markdown/MarkdownConfig.h"
#include "gui/markdown/MarkdownDocumentBuilder.h"
#include "gui/markdown/MarkdownGenerator.h"
#include "gui/markdown/MarkdownWidget.h"
#include "gui/markdown/SpanNode.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QTextDocument>
#include <benchmark/benchmark.h>

namespace {

// Repeats the chunk with its step number filled in until the text reaches 20 KB. Each chunk holds
// a heading, inline math in both delimiters, dollar amounts that must stay text, a link, code
// spans, nested and task lists, an aligned table, a fenced code block, a quote and display math.
QString reply20k()
{
    const QString chunk = QStringLiteral(
        "## Step %1: what the numbers say\n\n"
        "The **median** latency is $t_{50} = 12\\,\\text{ms}$ and the mean is \\(\\bar t = 14.2\\). "
        "A price of $5 and $10 stays text; see [the report](https://example.org/r/%1) for *details*, "
        "and `config.yaml` for the `timeout` key.\n\n"
        "- first point with `code`\n- second point\n  - nested detail\n- [x] done item\n- [ ] open item\n\n"
        "| Metric | Value | Unit |\n|:--|:-:|--:|\n| p50 | 12 | ms |\n| p99 | 48 | ms |\n| mean | $14.2$ | ms |\n\n"
        "```python\ndef median(xs):\n    xs = sorted(xs)\n    n = len(xs)\n    return xs[n // 2] if n % 2 else (xs[n "
        "// 2 - 1] + xs[n // 2]) / 2\n```\n\n"
        "> Note: the figures were measured on a quiet machine.\n\n"
        "$$\n\\sigma = \\sqrt{\\frac{1}{n}\\sum_{i=1}^{n}(x_i - \\bar x)^2}\n$$\n\n");
    QString text;
    // The check uses the UTF-8 byte count, not the QString length, and runs before each append.
    // The result is therefore the first whole number of chunks at or above 20480 bytes. It is
    // generated only once, so this cost stays out of the timings.
    for (int i = 1; text.toUtf8().size() < 20 * 1024; ++i)
        text += chunk.arg(i);
    return text;
}

const QString &reply()
{
    // A function-local static, built on its first call and shared by every benchmark. main prints
    // the size before any benchmark runs, so no timed loop pays for generating the text.
    static const QString text = reply20k();
    return text;
}

void BM_ParseTree(benchmark::State &state)
{
    for (auto _ : state) {
        auto nodes = MarkdownParser::parse(reply());
        benchmark::DoNotOptimize(nodes);
    }
    // Bytes are counted as UTF-8, so the reported throughput is bytes of Markdown per second.
    state.SetBytesProcessed(state.iterations() * reply().toUtf8().size());
}

void BM_ParseTreeSpanTree(benchmark::State &state)
{
    // Constructed once outside the loop, so only buildWidgets is timed.
    const MarkdownGenerator generator;
    for (auto _ : state) {
        auto blocks = generator.buildWidgets(reply(), MarkdownConfig::defaultConfig());
        benchmark::DoNotOptimize(blocks);
    }
    state.SetBytesProcessed(state.iterations() * reply().toUtf8().size());
}

// The document alone (spans to QTextDocument), before any layout.
void BM_DocumentBuild(benchmark::State &state)
{
    // The span blocks are built once, untimed. Each iteration then builds a fresh QTextDocument,
    // so every build starts from an empty document.
    const auto blocks = MarkdownGenerator().buildWidgets(reply(), MarkdownConfig::defaultConfig());
    for (auto _ : state) {
        QTextDocument document;
        MarkdownDocumentBuilder(&document, MarkdownDocumentBuilder::Theme()).build(blocks);
        benchmark::DoNotOptimize(document.characterCount());
    }
}

void BM_ViewRebuild(benchmark::State &state)
{
    MarkdownWidget view;
    // An 800-pixel width gives the layout something to wrap text against.
    view.resize(800, 100);
    view.show();
    for (auto _ : state) {
        view.setContent(reply());
        // The height the list needs: forces the whole layout.
        benchmark::DoNotOptimize(view.document()->documentLayout()->documentSize());
    }
}

} // namespace

// Nine repetitions, with only their aggregates (mean, median, stddev) reported.
BENCHMARK(BM_ParseTree)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_ParseTreeSpanTree)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_DocumentBuild)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_ViewRebuild)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

int main(int argc, char **argv)
{
    // Falls back to the offscreen platform so the widget benchmark runs without a display, while
    // still honouring a platform the caller chose.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::printf("reply: %lld bytes\n", static_cast<long long>(reply().toUtf8().size()));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
