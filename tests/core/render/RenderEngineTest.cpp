/*
 * Tests RenderEngine, which renders TeX to SVG and highlights code on a worker. Results come back
 * through callbacks from requestMath, requestHighlight and requestHighlightLines, or at once from
 * its cache through math and highlight. Helpers spin the Qt event loop until a callback fires and
 * flatten HiNode trees into scopes, text or the bundle's JSON shape. One engine is shared by the
 * suite so the slow load happens once; tests that change caps, hold the queue or point at missing
 * bundles build their own. When node is installed, results are also compared byte for byte with
 * the same bundles run under Node.js.
 */
#include "core/render/RenderEngine.h"
#include "RestoreGuard.h"
#include "core/render/MathSvg.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <optional>

using render::HighlightResult;
using render::HiNode;
using render::MathResult;
using render::RenderEngine;

namespace {

// The first request loads the engine and a bundle; on a loaded 2-core machine that takes
// seconds, so waits are generous (they end as soon as the result is there).
constexpr int kWaitMs = 120000;

// Sends one request and spins the event loop until the callback fills out or kWaitMs passes. On a
// timeout the failure is recorded against tex and a default MathResult is returned, so the test
// goes on and fails on its own checks.
MathResult mathOf(RenderEngine &engine, const QString &tex, bool display,
                  const QString &color = QStringLiteral("#000000"))
{
    std::optional<MathResult> out;
    engine.requestMath(tex, display, color, nullptr, [&](const MathResult &r) { out = r; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, kWaitMs)) << tex.toStdString();
    return out.value_or(MathResult{});
}

// This is the code-highlighting counterpart of mathOf, with the same wait and the same default
// result on a timeout.
HighlightResult codeOf(RenderEngine &engine, const QString &code, const QString &language)
{
    std::optional<HighlightResult> out;
    engine.requestHighlight(code, language, nullptr, [&](const HighlightResult &r) { out = r; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, kWaitMs)) << code.toStdString();
    return out.value_or(HighlightResult{});
}

// All scopes of a tree, in document order.
void collectScopes(const QList<HiNode> &nodes, QStringList &out)
{
    for (const HiNode &n : nodes) {
        // Only nodes with a null scope are left out. Children are walked right after their parent,
        // so the list follows document order with nested scopes included.
        if (!n.scope.isNull())
            out << n.scope;
        collectScopes(n.children, out);
    }
}

// Concatenates the text leaves in order. For a lossless highlight the result equals the source,
// which lets tests check that no character was dropped, added or moved.
QString textOf(const QList<HiNode> &nodes)
{
    QString out;
    for (const HiNode &n : nodes)
        out += n.isText() ? n.text : textOf(n.children);
    return out;
}

// The bundle's own JSON shape, to compare with Node's output.
QJsonArray toJson(const QList<HiNode> &nodes)
{
    // A text node becomes a plain string and any other node an object holding c for its children.
    // s is added only when the scope is non-empty, so the result can be compared with the runner's
    // output as compact JSON.
    QJsonArray out;
    for (const HiNode &n : nodes) {
        if (n.isText()) {
            out.append(n.text);
        } else {
            QJsonObject o;
            if (!n.scope.isEmpty())
                o.insert(QStringLiteral("s"), n.scope);
            o.insert(QStringLiteral("c"), toJson(n.children));
            out.append(o);
        }
    }
    return out;
}

// The fixture owns a single RenderEngine for the whole suite, created in SetUpTestSuite and
// deleted in TearDownTestSuite. Later tests reach a warm engine and a cache already filled by
// earlier ones, so tests that raise its limits must put them back.
class RenderEngineTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_engine = new RenderEngine(); }
    static void TearDownTestSuite()
    {
        delete s_engine;
        s_engine = nullptr;
    }
    static RenderEngine *s_engine;
};
RenderEngine *RenderEngineTest::s_engine = nullptr;

TEST_F(RenderEngineTest, ValidFormulasGiveSvgWithSaneSizes)
{
    struct Case
    {
        const char *tex;
        bool display;
        double minWidth, maxWidth, minHeight, maxHeight;
    };
    // Sizes are in ex and are checked against loose ranges. Every result's vertical alignment must
    // lie between zero and minus its height. sizeForFont(16) must give widthEx * 8, so one ex
    // counts as half the font size.
    const Case cases[] = {
        {"x", false, 0.5, 3, 0.5, 3},
        {"\\frac{a}{b}", false, 1, 4, 1.5, 5},
        {"\\sum_{i=0}^{n} i = \\frac{n(n+1)}{2}", true, 10, 30, 4, 10},
        {"\\begin{pmatrix}a & b\\\\ c & d\\end{pmatrix}", true, 4, 12, 4, 10},
        {"\\ce{H2O}", false, 2, 8, 1, 4},
        {"\\text{中文} + 1", false, 3, 15, 1, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tex);
        const MathResult r = mathOf(*s_engine, QString::fromUtf8(c.tex), c.display);
        ASSERT_EQ(r.status, MathResult::Status::Rendered) << r.error.toStdString();
        EXPECT_TRUE(r.svg.startsWith("<svg"));
        EXPECT_GE(r.widthEx, c.minWidth);
        EXPECT_LE(r.widthEx, c.maxWidth);
        EXPECT_GE(r.heightEx, c.minHeight);
        EXPECT_LE(r.heightEx, c.maxHeight);
        EXPECT_LE(r.verticalAlignEx, 0.0);
        EXPECT_GT(r.verticalAlignEx, -r.heightEx);
        EXPECT_DOUBLE_EQ(r.sizeForFont(16).width(), r.widthEx * 8);
    }
    // A fraction reaches below the baseline, a lone letter hardly.
    EXPECT_LT(mathOf(*s_engine, QStringLiteral("\\frac{a}{b}"), false).verticalAlignEx, -0.5);
}

TEST_F(RenderEngineTest, TexErrorsAreInvalidWithMathJaxMessage)
{
    // Each message is MathJax's own error text. It must come through unchanged as the error, with
    // an Invalid status and no SVG.
    const struct
    {
        const char *tex;
        const char *message;
    } cases[] = {
        {"\\frac{a", "Missing close brace"},
        {"\\unknowncommand", "Undefined control sequence \\unknowncommand"},
        {"x^", "Missing superscript or subscript argument"},
        {"\\begin{matrix} a", "Missing \\end{matrix}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tex);
        const MathResult r = mathOf(*s_engine, QString::fromUtf8(c.tex), false);
        EXPECT_EQ(r.status, MathResult::Status::Invalid);
        EXPECT_EQ(r.error, QString::fromUtf8(c.message));
        EXPECT_TRUE(r.svg.isEmpty());
    }
}

// Hostile TeX ends as an error or a fallback to the source, never as a stuck worker.
TEST_F(RenderEngineTest, PathologicalTexIsBoundedAndTheEngineStaysUsable)
{
    // The deep case is 1500 opening braces, then x, then 1500 closing ones. The two self-expanding
    // macros, by contrast, are stopped by MathJax's own substitution limit and come back Invalid
    // with the loop message.
    const QString deep = QString(1500, QLatin1Char('{')) + QStringLiteral("x") + QString(1500, QLatin1Char('}'));
    const QString loop =
        QStringLiteral("MathJax maximum macro substitution count exceeded; is here a recursive macro call?");
    const struct
    {
        QString tex;
        MathResult::Status status;
        QString error;
    } cases[] = {
        {QStringLiteral("\\def\\a{\\a\\a}\\a"), MathResult::Status::Invalid, loop},
        {QStringLiteral("\\newcommand{\\b}{\\b x}\\b"), MathResult::Status::Invalid, loop},
        // Exhausts the engine's stack: MathJax throws instead of reporting a TeX error.
        {deep, MathResult::Status::Unavailable, QStringLiteral("Maximum call stack size exceeded.")},
    };
    // The watchdog must not end the deep case first on a slow or loaded machine (a
    // sanitizer build, two test processes at once): it is what ends a runaway formula,
    // checked on its own below.
    RenderEngine::Limits patient = s_engine->limits();
    patient.callTimeout = std::chrono::seconds(60);
    s_engine->setLimits(patient);
    // The guard holds a lambda that puts default Limits back on the shared engine, so later tests
    // in the suite do not inherit the 60 s timeout.
    const RestoreGuard restore([] { s_engine->setLimits(RenderEngine::Limits{}); });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tex.left(40).toStdString());
        const MathResult r = mathOf(*s_engine, c.tex, true);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.error, c.error);
    }
    // A plain formula rendered afterwards shows that the engine still serves requests after the
    // stack overflow and the macro loops.
    EXPECT_TRUE(mathOf(*s_engine, QStringLiteral("\\alpha"), false).isRendered());
}

TEST_F(RenderEngineTest, ColourReplacesCurrentColorAndComesFromTheCache)
{
    const QString tex = QStringLiteral("a^2 + b^2 = c^2");
    // The white rendering goes through the worker and fills the cache. Its SVG must carry the
    // colour as both fill and stroke, with no currentColor left.
    const MathResult white = mathOf(*s_engine, tex, false, QStringLiteral("#ffffff"));
    ASSERT_TRUE(white.isRendered());
    EXPECT_FALSE(white.svg.contains("currentColor"));
    EXPECT_TRUE(white.svg.contains("fill=\"#ffffff\""));
    EXPECT_TRUE(white.svg.contains("stroke=\"#ffffff\""));

    // Another colour of the same formula is answered at once, without the worker.
    const std::optional<MathResult> black = s_engine->math(tex, false, QStringLiteral("#000000"));
    ASSERT_TRUE(black.has_value());
    EXPECT_TRUE(black->svg.contains("fill=\"#000000\""));
    EXPECT_FALSE(black->svg.contains("#ffffff"));
    // A pendingCount of zero shows that the synchronous math call queued nothing. The cache entry
    // serves any colour, but display mode is part of its key.
    EXPECT_EQ(s_engine->pendingCount(), 0);
    // Display mode is another formula.
    EXPECT_FALSE(s_engine->math(tex, true, QStringLiteral("#000000")).has_value());
}

// A formula's picture stays in the cache for the day: it must hold its bytes, not the three
// bytes per character a UTF-8 conversion sets aside (the cache's limit counts what is held).
TEST(MathSvg, AResultHoldsOnlyItsOwnBytes)
{
    const QString svg = QStringLiteral("<svg width=\"2ex\" height=\"1ex\">") + QString(4000, QLatin1Char('x')) +
                        QStringLiteral("</svg>");
    // The SVG is 30 + 4000 + 6 = 4036 ASCII characters. A UTF-8 conversion reserving three bytes
    // each would hold about 12,100, while the check allows at most 63 bytes over the size.
    const MathResult result = render::MathSvg::fromEngine(svg, QString());
    ASSERT_EQ(result.svg.size(), svg.size());
    EXPECT_LT(result.svg.capacity(), result.svg.size() + 64);
}

TEST_F(RenderEngineTest, EquationTagsAreDroppedSoQtSvgCanDrawTheFormula)
{
    // Covers \tag, \tag* and a tag inside align. Each must render as a single svg element with no
    // nested one and stay under 20 ex wide.
    for (const char *tex : {"x^2 \\tag{1}", "E = mc^2 \\tag*{(a)}", "\\begin{align} a &= b \\tag{2}\\end{align}"}) {
        SCOPED_TRACE(tex);
        const MathResult r = mathOf(*s_engine, QString::fromUtf8(tex), true);
        ASSERT_TRUE(r.isRendered()) << r.error.toStdString();
        EXPECT_EQ(r.svg.count("<svg"), 1);
        EXPECT_LT(r.widthEx, 20);
    }
}

TEST_F(RenderEngineTest, HighlightingGivesHighlightJsScopes)
{
    // Expected scopes are highlight.js class names in document order, nested ones included. "py"
    // is accepted as a name for python, and textOf checks that each tree still spells its input
    // exactly.
    const struct
    {
        const char *code;
        const char *language;
        QStringList scopes;
    } cases[] = {
        {"def area(r): return 3.14 * r ** 2  # circle",
         "python",
         {"keyword", "title.function", "params", "keyword", "number", "number", "comment"}},
        {"const f = (x) => `v${x}`;", "javascript", {"keyword", "title.function", "params", "string", "subst"}},
        {"fn main() { let x: u32 = 5; }",
         "rust",
         {"keyword", "title.function", "keyword", "variable", "type", "number"}},
        {"<a href=\"x\">t</a>", "xml", {"tag", "name", "attr", "string", "tag", "name"}},
        {"main :: IO ()", "haskell", {"title", "type"}},
        {"echo \"$HOME\" # hi", "bash", {"built_in", "string", "variable", "comment"}},
        {"SELECT id FROM t WHERE x = 1;", "sql", {"keyword", "keyword", "keyword", "operator", "number"}},
        {"x = 1", "py", {"number"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        const HighlightResult r = codeOf(*s_engine, QString::fromUtf8(c.code), QString::fromUtf8(c.language));
        EXPECT_FALSE(r.plain());
        QStringList scopes;
        collectScopes(r.nodes, scopes);
        EXPECT_EQ(scopes, c.scopes) << scopes.join(QLatin1Char(',')).toStdString();
        EXPECT_EQ(textOf(r.nodes), QString::fromUtf8(c.code));
    }
}

TEST_F(RenderEngineTest, SubLanguagesKeepTheirLanguageScope)
{
    // The script element's content must sit under a node scoped language:javascript, and the whole
    // tree must still spell the HTML source.
    const QString html = QStringLiteral("<script>let a = 1;</script>");
    const HighlightResult r = codeOf(*s_engine, html, QStringLiteral("html"));
    QStringList scopes;
    collectScopes(r.nodes, scopes);
    EXPECT_TRUE(scopes.contains(QStringLiteral("language:javascript"))) << scopes.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(textOf(r.nodes), html);
}

TEST_F(RenderEngineTest, ACodeBlockIsHighlightedInOneCallbackInLineOrder)
{
    // lines[4] is highlighted alone first, so it is already cached, and lines[0] and lines[3] are
    // identical. The batch must still come in one callback with one result per line, in input
    // order. The duplicate lines must give equal trees, the blank line an empty text, and nothing
    // may be left pending.
    const QStringList lines = {QStringLiteral("let a = 1;"), QStringLiteral(""), QStringLiteral("// done"),
                               QStringLiteral("let a = 1;"), QStringLiteral("return a;")};
    codeOf(*s_engine, lines[4], QStringLiteral("javascript")); // one line already cached
    int calls = 0;
    QList<HighlightResult> results;
    s_engine->requestHighlightLines(lines, QStringLiteral("javascript"), nullptr, [&](const QList<HighlightResult> &r) {
        ++calls;
        results = r;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls > 0; }, kWaitMs));
    ASSERT_EQ(results.size(), lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i)
        EXPECT_EQ(textOf(results[i].nodes), lines[i]);
    QStringList scopes;
    collectScopes(results[2].nodes, scopes);
    EXPECT_EQ(scopes, QStringList{QStringLiteral("comment")});
    EXPECT_EQ(toJson(results[0].nodes), toJson(results[3].nodes));
    EXPECT_EQ(s_engine->pendingCount(), 0);
    EXPECT_EQ(calls, 1);
}

TEST_F(RenderEngineTest, UnknownOrMissingLanguageIsPlainText)
{
    // An unknown name, an empty string and whitespace alone all give a plain result: one text node
    // holding the code unchanged.
    for (const char *language : {"no-such-language", "", "  "}) {
        SCOPED_TRACE(language);
        const QString code = QStringLiteral("int main() { return 0; }");
        const HighlightResult r = codeOf(*s_engine, code, QString::fromUtf8(language));
        EXPECT_TRUE(r.plain());
        ASSERT_EQ(r.nodes.size(), 1);
        EXPECT_TRUE(r.nodes[0].isText());
        EXPECT_EQ(r.nodes[0].text, code);
    }
}

TEST_F(RenderEngineTest, OverCapRequestsFallBackAtOnce)
{
    // The test uses its own engine so these small caps do not touch the shared one.
    RenderEngine engine;
    RenderEngine::Limits limits;
    limits.maxMathChars = 100;
    limits.maxCodeChars = 50;
    engine.setLimits(limits);

    QString huge;
    // The groups {x_0} to {x_59} are 10 × 5 + 50 × 6 = 350 characters, well over the 100 cap. math
    // answers Unavailable at once without queueing anything.
    for (int i = 0; i < 60; ++i)
        huge += QStringLiteral("{x_%1}").arg(i);
    const std::optional<MathResult> math = engine.math(huge, true, QStringLiteral("#000000"));
    ASSERT_TRUE(math.has_value());
    EXPECT_EQ(math->status, MathResult::Status::Unavailable);

    // "x = 1  # " is 9 characters, plus 60 y's makes 69, over the 50 cap. highlight returns plain
    // text at once with the line intact.
    const QString line = QStringLiteral("x = 1  # ") + QString(60, QLatin1Char('y'));
    const std::optional<HighlightResult> code = engine.highlight(line, QStringLiteral("python"));
    ASSERT_TRUE(code.has_value());
    EXPECT_TRUE(code->plain());
    EXPECT_EQ(textOf(code->nodes), line);
    EXPECT_EQ(engine.pendingCount(), 0);
}

TEST_F(RenderEngineTest, WatchdogDropsARunawayRequestAndTheEngineRecovers)
{
    RenderEngine engine;
    RenderEngine::Limits limits;
    // The timeout is 1 ms, and the math cap is raised so that the 25 × 25 matrix below gets past
    // the length check and reaches the worker. There the watchdog cuts it off, giving Unavailable
    // with the error "timeout".
    limits.callTimeout = std::chrono::milliseconds(1);
    limits.maxMathChars = 100000;
    engine.setLimits(limits);

    // Far more than a millisecond of work for MathJax.
    QString big = QStringLiteral("\\begin{pmatrix}");
    for (int r = 0; r < 25; ++r) {
        for (int c = 0; c < 25; ++c)
            big += QStringLiteral("\\frac{x_{%1}}{y^{%2}}").arg(r).arg(c) + (c < 24 ? QStringLiteral("&") : QString());
        big += QStringLiteral("\\\\");
    }
    big += QStringLiteral("\\end{pmatrix}");
    const MathResult slow = mathOf(engine, big, true);
    EXPECT_EQ(slow.status, MathResult::Status::Unavailable);
    EXPECT_EQ(slow.error, QStringLiteral("timeout"));

    // With the default limits back, both a formula and a cpp highlight must succeed after the
    // runaway call was dropped.
    engine.setLimits(RenderEngine::Limits{});
    const MathResult next = mathOf(engine, QStringLiteral("\\sqrt{2}"), false);
    EXPECT_TRUE(next.isRendered()) << next.error.toStdString();
    EXPECT_FALSE(codeOf(engine, QStringLiteral("int x = 1;"), QStringLiteral("cpp")).plain());
}

TEST_F(RenderEngineTest, MissingBundlesFallBackToSource)
{
    QTemporaryDir empty;
    // The engine is pointed at an empty directory, so it has no bundles to load. Math comes back
    // Unavailable with a non-empty error, and code comes back as plain text that keeps its source.
    RenderEngine engine(nullptr, empty.path());
    const MathResult math = mathOf(engine, QStringLiteral("x^2"), false);
    EXPECT_EQ(math.status, MathResult::Status::Unavailable);
    EXPECT_FALSE(math.error.isEmpty());
    const HighlightResult code = codeOf(engine, QStringLiteral("x = 1"), QStringLiteral("python"));
    EXPECT_TRUE(code.plain());
    EXPECT_EQ(textOf(code.nodes), QStringLiteral("x = 1"));
}

TEST_F(RenderEngineTest, ResultsOutliveNoDestroyedReceiver)
{
    RenderEngine engine;
    bool called = false;
    // The receiver is deleted before its result can arrive. Waiting for a second, identical
    // request with no receiver gives the first the same chance to be answered, and its callback
    // must not have run.
    auto *context = new QObject;
    engine.requestMath(QStringLiteral("y^3"), false, QStringLiteral("#000000"), context,
                       [&](const MathResult &) { called = true; });
    delete context;
    bool other = false;
    engine.requestMath(QStringLiteral("y^3"), false, QStringLiteral("#000000"), nullptr,
                       [&](const MathResult &) { other = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return other; }, kWaitMs));
    EXPECT_FALSE(called);
}

TEST_F(RenderEngineTest, HeldRequestsWaitForTheReleaseThenAllArrive)
{
    RenderEngine engine;
    // While the engine is held, requests only queue. After 300 ms nothing is answered and
    // pendingCount is 4: one formula, one single-line highlight and the batch's two lines, so a
    // batch counts once per line.
    engine.hold();
    std::optional<MathResult> math;
    std::optional<HighlightResult> code;
    std::optional<QList<HighlightResult>> lines;
    engine.requestMath(QStringLiteral("z^2"), true, QStringLiteral("#000000"), nullptr,
                       [&](const MathResult &r) { math = r; });
    engine.requestHighlight(QStringLiteral("x = 1"), QStringLiteral("python"), nullptr,
                            [&](const HighlightResult &r) { code = r; });
    engine.requestHighlightLines({QStringLiteral("y = 2"), QStringLiteral("z = 3")}, QStringLiteral("python"), nullptr,
                                 [&](const QList<HighlightResult> &r) { lines = r; });
    // Far longer than a request takes once the engines are loaded: nothing reaches the worker.
    QTest::qWait(300);
    EXPECT_FALSE(math || code || lines);
    EXPECT_EQ(engine.pendingCount(), 4);

    // release lets the queue through to the worker. All three callbacks must then arrive, and
    // pendingCount must fall back to 0.
    engine.release();
    EXPECT_FALSE(engine.isHeld());
    ASSERT_TRUE(QTest::qWaitFor([&] { return math && code && lines; }, kWaitMs));
    EXPECT_EQ(math->status, MathResult::Status::Rendered);
    EXPECT_FALSE(code->plain());
    ASSERT_EQ(lines->size(), 2);
    EXPECT_EQ(engine.pendingCount(), 0);
}

// The same bundles under Node.js and under our engine (with its prelude) must agree byte
// for byte: this catches engine defects the prelude or the bundle patches do not cover.
TEST_F(RenderEngineTest, SameResultsAsNodeJs)
{
    // node is looked up on the executable search path; without it the comparison is skipped rather
    // than failed.
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty())
        GTEST_SKIP() << "Node.js is not installed";

    const QList<QPair<QString, bool>> formulas = {
        {QStringLiteral("E = mc^2"), false},
        {QStringLiteral("\\int_{-\\infty}^{\\infty} e^{-x^2}\\,dx = \\sqrt{\\pi}"), true},
        {QStringLiteral("\\begin{aligned} f(x) &= (x+1)^2 \\\\ &= x^2 + 2x + 1 \\end{aligned}"), true},
        {QStringLiteral("\\begin{cases} 1 & x > 0 \\\\ 0 & \\text{otherwise} \\end{cases}"), true},
        {QStringLiteral("\\mathbb{R}^n \\to \\mathcal{L}(V, W)"), false},
        {QStringLiteral("\\overbrace{a+b}^{n} \\underbrace{c}_{m}"), true},
        {QStringLiteral("\\sqrt[3]{\\frac{\\partial f}{\\partial t}}"), false},
        {QStringLiteral("\\color{red}{x} \\cancel{y} \\boldsymbol{\\alpha}"), false},
        {QStringLiteral("\\ce{2H2 + O2 -> 2H2O}"), false},
        {QStringLiteral("\\lim_{n\\to\\infty} \\left(1 + \\frac{1}{n}\\right)^n"), true},
        {QStringLiteral("\\operatorname{argmax}_\\theta \\prod_i p(x_i\\mid\\theta)"), true},
        {QStringLiteral("\\frac{a"), false},
        {QStringLiteral("\\unknowncommand"), false},
        {QStringLiteral("\\text{面积} = \\pi r^2"), false},
    };
    const QList<QPair<QString, QString>> code = {
        {QStringLiteral("import numpy as np\ndef f(x: int) -> float:\n    return np.sqrt(x)  # root\n"),
         QStringLiteral("python")},
        {QStringLiteral("class A<T> extends B { #p = 1; async *gen() { yield await x?.y ?? 0; } }"),
         QStringLiteral("typescript")},
        {QStringLiteral("#include <vector>\ntemplate <typename T> auto f(T t) -> decltype(t) { return t; }"),
         QStringLiteral("cpp")},
        {QStringLiteral("fn main() -> Result<(), Box<dyn Error>> { println!(\"{}\", 1); Ok(()) }"),
         QStringLiteral("rust")},
        {QStringLiteral("func (s *S) Do(ctx context.Context) error { return nil }"), QStringLiteral("go")},
        {QStringLiteral("public static void main(String[] args) { System.out.println(\"hi\"); }"),
         QStringLiteral("java")},
        {QStringLiteral("for f in *.txt; do echo \"${f%.txt}\" | sed 's/a/b/g'; done"), QStringLiteral("bash")},
        {QStringLiteral("{\"a\": [1, 2.5e3, true, null], \"b\": \"\\u00e9\"}"), QStringLiteral("json")},
        {QStringLiteral("key: value\nlist:\n  - 1\n  - 'two'  # c"), QStringLiteral("yaml")},
        {QStringLiteral("SELECT a, COUNT(*) FROM t GROUP BY a HAVING COUNT(*) > 1;"), QStringLiteral("sql")},
        {QStringLiteral("<div class=\"x\"><style>p { color: red }</style><script>let a = /re\\/x/g;</script></div>"),
         QStringLiteral("html")},
        {QStringLiteral("data Tree a = Leaf | Node (Tree a) a (Tree a) deriving (Show, Eq)"),
         QStringLiteral("haskell")},
        {QStringLiteral("αβγ = [x for x in range(10) if x % 2]"), QStringLiteral("python")},
        {QStringLiteral("<?php echo $a->b(\"c\"); ?>"), QStringLiteral("php")},
        {QStringLiteral(".a > .b:hover { margin: 0 auto !important; }"), QStringLiteral("css")},
        {QStringLiteral("# Title\n- item **bold** `code`"), QStringLiteral("markdown")},
        {QStringLiteral("FROM debian:12\nRUN apt-get update && apt-get install -y curl"), QStringLiteral("dockerfile")},
        {QStringLiteral("Get-ChildItem -Path C:\\ | Where-Object { $_.Length -gt 1kb }"), QStringLiteral("powershell")},
    };

    // Formulas go first and code second into one cases file. The runner must write exactly one
    // entry per case, and i walks both lists in that same order below.
    QJsonArray cases;
    for (const auto &f : formulas)
        cases.append(QJsonObject{{QStringLiteral("math"), f.first}, {QStringLiteral("display"), f.second}});
    for (const auto &c : code)
        cases.append(QJsonObject{{QStringLiteral("code"), c.first}, {QStringLiteral("lang"), c.second}});
    QTemporaryDir dir;
    const QString casesFile = dir.filePath(QStringLiteral("cases.json"));
    const QString outFile = dir.filePath(QStringLiteral("out.json"));
    {
        QFile f(casesFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(cases).toJson(QJsonDocument::Compact));
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The runner gets the bundle directory, the cases file and the output path. Its stderr is
    // forwarded to the test's own, and a non-zero exit fails the test before any comparison.
    process.start(node, {QStringLiteral(VELMORA_TEST_DATA_DIR "/render/node-runner.js"),
                         QStringLiteral(VELMORA_JS_BUNDLE_DIR), casesFile, outFile});
    ASSERT_TRUE(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, kWaitMs));
    ASSERT_EQ(process.exitCode(), 0);
    QFile outJson(outFile);
    ASSERT_TRUE(outJson.open(QIODevice::ReadOnly));
    const QJsonArray expected = QJsonDocument::fromJson(outJson.readAll()).array();
    ASSERT_EQ(expected.size(), cases.size());

    RenderEngine engine;
    // The same output is the point here: on a loaded machine (a sanitizer build among other
    // processes) the watchdog must not cut a call short and leave plain text.
    RenderEngine::Limits patient = engine.limits();
    patient.callTimeout = std::chrono::seconds(60);
    engine.setLimits(patient);
    int i = 0;
    for (const auto &f : formulas) {
        SCOPED_TRACE(f.first.toStdString());
        // Each element of the runner's output is itself a JSON text, so it is parsed again here
        // per case.
        const QJsonObject reference = QJsonDocument::fromJson(expected[i++].toString().toUtf8()).object();
        // "currentColor" as the colour keeps the SVG exactly as the engine returned it.
        const MathResult r = mathOf(engine, f.first, f.second, QStringLiteral("currentColor"));
        const QString error = reference.value(QStringLiteral("error")).toString();
        // A formula the reference renders must render here to the identical SVG string. One it
        // rejects must come back Invalid with the same message.
        if (error.isEmpty()) {
            ASSERT_TRUE(r.isRendered()) << r.error.toStdString();
            EXPECT_EQ(QString::fromUtf8(r.svg), reference.value(QStringLiteral("svg")).toString());
        } else {
            EXPECT_EQ(r.status, MathResult::Status::Invalid);
            EXPECT_EQ(r.error, error);
        }
    }
    for (const auto &c : code) {
        SCOPED_TRACE(c.first.toStdString());
        const QJsonObject reference = QJsonDocument::fromJson(expected[i++].toString().toUtf8()).object();
        const HighlightResult r = codeOf(engine, c.first, c.second);
        // For code, the language chosen, the non-plain status and the compact JSON of the node
        // tree must all match the reference.
        EXPECT_EQ(r.language, reference.value(QStringLiteral("lang")).toString());
        EXPECT_FALSE(r.plain());
        EXPECT_EQ(QJsonDocument(toJson(r.nodes)).toJson(QJsonDocument::Compact),
                  QJsonDocument(reference.value(QStringLiteral("nodes")).toArray()).toJson(QJsonDocument::Compact));
    }
}

} // namespace
