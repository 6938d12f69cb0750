// bench_chat_view: the UI-thread cost of showing a long conversation. Stored chats of 20,
// 200 and 2,000 messages (questions; replies with prose, lists, code blocks, formulas and
// tables; generated from a fixed seed) are shown in an 800x600 window by the conversation's
// message list and by the straightforward build (one laid-out Markdown view per message in
// a vertical layout inside a scroll area). For each we report:
//  - open: setting the messages and scrolling to the end, until the first frame is painted;
//  - memory added: peak resident size during the open and the scroll minus the size before;
//  - scrolling from the end to the top in wheel notches (72 pixels): time per notch
//    including the frame it paints;
//  - a 50 KB reply streamed in 2,000 pieces at the end of the 2,000-message chat and of an
//    empty chat: each piece applied at once (the cost of one frame's update) plus the frame.
// Run by ./velmora bench; VELMORA_CHAT_VIEW_SIZES (such as "20,200") and
// VELMORA_CHAT_VIEW_BASELINE=0 and VELMORA_CHAT_VIEW_PIECES shorten a run. --screenshot FILE writes a picture of the
// list with a few messages, the last one streaming, and a hovered one.
#include "BenchCommon.h"
#include "core/render/RenderEngine.h"
#include "gui/markdown/CodeWrapper.h"
#include "gui/markdown/MarkdownWidget.h"
#include "gui/workspace/MessageItemWidget.h"
#include "gui/workspace/MessageListView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>

namespace {

// Both views are sized 800 by 600 before they are shown; the screenshot sets its own 900-pixel
// height.
constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr int kWheelStep = 24; // three lines of 24 pixels per notch, in both views

// ---- content ------------------------------------------------------------------------

const char *const kWords[] = {"the",    "model",    "returns", "a",        "value",   "when",   "each",    "request",
                              "is",     "parsed",   "into",    "tokens",   "and",     "then",   "cached",  "for",
                              "later",  "queries",  "so",      "latency",  "drops",   "while",  "memory",  "grows",
                              "slowly", "because",  "entries", "expire",   "after",   "an",     "hour",    "of",
                              "idle",   "time",     "we",      "can",      "measure", "this",   "with",    "simple",
                              "counts", "database", "index",   "function", "returns", "vector", "numbers", "matrix"};

// Makes the Markdown text of the stored chats from one seeded mt19937, so the same seed gives the
// same words, marks, counts and lines, and every run and both views see identical content. Each
// pick consumes one value, so adding or reordering a pick changes all text made after it.
class TextMaker
{
public:
    explicit TextMaker(unsigned seed)
        : m_random(seed)
    {
    }
    // Returns a value in [0, n); n must be positive, and every caller passes a constant or an
    // array size.
    int pick(int n) { return int(m_random() % unsigned(n)); }
    // The first word is capitalised; each later word becomes bold with odds of 1 in 14 and,
    // failing that, inline code with odds of 1 in 18. Words are joined by single spaces and the
    // sentence ends with a period and a space, which paragraphOf trims from its last sentence.
    QString sentence(int words)
    {
        QString s;
        for (int i = 0; i < words; ++i) {
            QString w = QString::fromLatin1(kWords[pick(int(std::size(kWords)))]);
            if (i == 0)
                w[0] = w[0].toUpper();
            else if (pick(14) == 0)
                w = QStringLiteral("**%1**").arg(w);
            else if (pick(18) == 0)
                w = QStringLiteral("`%1()`").arg(w);
            s += (i ? QStringLiteral(" ") : QString()) + w;
        }
        return s + QStringLiteral(". ");
    }
    // Two to five sentences of 8 to 19 words each, closed by a blank line so the next Markdown
    // block starts apart.
    QString paragraph() { return paragraphOf(2 + pick(4)); }
    QString paragraphOf(int sentences)
    {
        QString p;
        for (int i = 0; i < sentences; ++i)
            p += sentence(8 + pick(12));
        return p.trimmed() + QStringLiteral("\n\n");
    }

private:
    std::mt19937 m_random;
};

// The extra block is chosen by index % 7: 0 and 4 add a bullet list, 1 and 5 a Python code block,
// 2 an inline and a display formula, 3 a table, 6 a heading. Only odd indexes are replies, so
// index 1 gives a code block and index 3 a table.
QString reply(TextMaker &t, int index)
{
    QString out = t.paragraph();
    const int kind = index % 7;
    if (kind == 0 || kind == 4) {
        for (int i = 0; i < 3 + t.pick(4); ++i)
            out += QStringLiteral("- ") + t.sentence(6 + t.pick(8)).trimmed() + QStringLiteral("\n");
        out += QStringLiteral("\n");
    }
    if (kind == 1 || kind == 5) {
        out += QStringLiteral("```python\n");
        const int lines = 5 + t.pick(20);
        for (int i = 0; i < lines; ++i)
            out += QStringLiteral("    value_%1 = compute(%2, step=%1)  # %3\n").arg(i).arg(index).arg(t.pick(1000));
        out += QStringLiteral("```\n\n");
    }
    if (kind == 2) {
        out += QStringLiteral("The rate is $r_{%1} = \\frac{%1}{n + %2}$ per step, and in total\n\n")
                   .arg(index)
                   .arg(t.pick(50));
        // index % 97 + 2 keeps the upper bound of the sum between 2 and 98 whatever the index.
        out += QStringLiteral("$$\\sum_{k=1}^{%1} k^2 = \\frac{%1(%1+1)(2\\cdot %1+1)}{6}$$\n\n").arg(index % 97 + 2);
    }
    if (kind == 3) {
        out += QStringLiteral("| name | value | note |\n|---|---:|---|\n");
        for (int row = 0; row < 3 + t.pick(5); ++row)
            out += QStringLiteral("| item %1 | %2 | %3 |\n").arg(row).arg(t.pick(10000)).arg(t.sentence(3).trimmed());
        out += QStringLiteral("\n");
    }
    if (kind == 6)
        out += QStringLiteral("### Summary %1\n\n").arg(index);
    out += t.paragraph();
    if (t.pick(3) == 0)
        out += t.paragraph();
    return out.trimmed();
}

QList<MessageEntry> storedChat(int count)
{
    // The seed depends on the count, so each size gets its own chat and the same count always
    // gives the same one; the screenshot's storedChat(8) is therefore stable too.
    TextMaker t(unsigned(count) * 7919u + 17u);
    QList<MessageEntry> messages;
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0) {
            QString q = t.paragraphOf(1 + t.pick(3)).trimmed();
            if (t.pick(8) == 0)
                q += QStringLiteral("\n\n```\nerror: value %1 out of range\n```").arg(i);
            messages.append({QStringLiteral("user"), q, QStringLiteral("You")});
        } else {
            messages.append({QStringLiteral("assistant"), reply(t, i), QStringLiteral("Gemini 2.0")});
        }
    }
    return messages;
}

// ---- measuring ------------------------------------------------------------------------

// Wall-clock time and the UI thread's own CPU time: on a shared machine the second shows
// the work done, the first also the waiting for a core.
struct Stopwatch
{
    QElapsedTimer wall;
    double cpuStart = 0;
    void start()
    {
        cpuStart = bench::threadCpuMs();
        wall.start();
    }
    double wallMs() const { return double(wall.nsecsElapsed()) / 1e6; }
    double cpuMs() const { return bench::threadCpuMs() - cpuStart; }
};

// Median, 99th percentile and maximum of a set of samples. With bench::quantile's index min(n - 1,
// q * n), p99 equals the maximum for any n below 100: for 50 samples, 0.99 × 50 = 49.5 gives index
// 49, the last.
struct Spread
{
    double p50 = 0;
    double p99 = 0;
    double max = 0;
    static Spread of(const std::vector<double> &v)
    {
        return {bench::quantile(v, 0.5), bench::quantile(v, 0.99), bench::quantile(v, 1.0)};
    }
};

// Returns the first number after a field of /proc/self/status, in kB: for the line "VmRSS:
// 123456 kB" it returns 123456. It returns 0 when the file cannot be opened or the field is
// absent, so memory figures read 0 where there is no such file.
long statusKb(const char *field)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// Starts a new peak: the kernel resets the high-water mark of the resident size.
bool resetPeak()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    // True only when the file opens and the one byte is written; main uses the result to mark
    // memory figures as approximate.
    return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
}

// Polls done between rounds of event processing that wait at most 20 ms for new events; after
// limitMs, two minutes by default, it returns without reporting, and the caller goes on with
// whatever state there is.
void waitUntil(const std::function<bool()> &done, int limitMs = 120000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}

// Lets posted work run (layout requests, scroll, paint) without waiting for timers.
void frame()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // Outside an event loop, items let go with deleteLater() go only when asked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void wheelUp(QWidget *viewport)
{
    // The event is aimed at the viewport's centre; an angle delta of 120 upward is one wheel
    // notch, and sendEvent delivers it before returning, so the timed sample includes handling it.
    const QPoint at(viewport->width() / 2, viewport->height() / 2);
    QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &event);
}

// ---- the two views ------------------------------------------------------------------------

// What the bench drives: the list under test or the straightforward build.
class ChatView
{
public:
    virtual ~ChatView() = default;
    virtual QWidget *widget() = 0;
    virtual QAbstractScrollArea *area() = 0;
    virtual void open(const QList<MessageEntry> &messages) = 0;
    virtual void append(const QList<MessageEntry> &messages) = 0;
    virtual void update(int index, const MessageEntry &entry) = 0;
    virtual void scrollToEnd() = 0;
    virtual int pendingRenders() const = 0;
    virtual int built() const = 0;
};

class ListView : public ChatView
{
public:
    ListView() { m_view.resize(kWidth, kHeight); }
    QWidget *widget() override { return &m_view; }
    QAbstractScrollArea *area() override { return &m_view; }
    void open(const QList<MessageEntry> &messages) override { m_view.setMessages(messages); }
    void append(const QList<MessageEntry> &messages) override { m_view.appendMessages(messages); }
    void update(int index, const MessageEntry &entry) override { m_view.updateMessage(index, entry, false); }
    void scrollToEnd() override { m_view.scrollToEnd(false); }
    // Adds each built item's pending renderings plus one for a pending update; positions that have
    // no item are skipped.
    int pendingRenders() const override
    {
        int n = 0;
        for (int i = 0; i < m_view.count(); ++i) {
            if (const MessageItemWidget *item = m_view.itemAt(i))
                n += item->body()->pendingRenders() + (item->body()->updatePending() ? 1 : 0);
        }
        return n;
    }
    int built() const override { return m_view.builtCount(); }

private:
    MessageListView m_view;
};

// One laid-out Markdown view per message, all at once.
class StackView : public ChatView
{
public:
    // Each message gets a laid-out MarkdownWidget stacked in a resizable column inside a
    // QScrollArea. After setWidget the area owns the column, and the column owns its layout and
    // every view added to it, so destroying the area frees them all.
    StackView()
    {
        m_area.resize(kWidth, kHeight);
        m_area.setWidgetResizable(true);
        m_area.setFrameShape(QFrame::NoFrame);
        m_area.verticalScrollBar()->setSingleStep(kWheelStep);
        m_column = new QWidget;
        m_layout = new QVBoxLayout(m_column);
        m_layout->setContentsMargins(16 + 16 + 32, 16, 16 + 16, 16);
        m_layout->setSpacing(8 + 24 + 4 + 28 + 8);
        m_area.setWidget(m_column);
    }
    QWidget *widget() override { return &m_area; }
    QAbstractScrollArea *area() override { return &m_area; }
    // Deletes the views of an earlier open before adding the new ones, so a second open replaces
    // the chat instead of stacking a second copy under it.
    void open(const QList<MessageEntry> &messages) override
    {
        for (MarkdownWidget *view : std::as_const(m_views))
            delete view;
        m_views.clear();
        append(messages);
    }
    void append(const QList<MessageEntry> &messages) override
    {
        for (const MessageEntry &entry : messages) {
            // Every message is parsed and laid out here at once, whether or not it is ever on
            // screen; that is the cost the list is set against.
            auto *view = new MarkdownWidget(entry.content, CodeWrapper::messageConfig(), MarkdownGenerator());
            m_layout->addWidget(view);
            m_views.append(view);
        }
    }
    // index must lie within the messages added so far; streamReply passes count + 1, the empty
    // reply it appended.
    void update(int index, const MessageEntry &entry) override { m_views[index]->setContent(entry.content); }
    void scrollToEnd() override
    {
        // The column's layout and the area's range have to settle before the end is known.
        QScrollBar *bar = m_area.verticalScrollBar();
        // Up to ten rounds: each activates the layout, delivers layout requests, sizes the column
        // to its height for the viewport width and moves to the new maximum. A round after the
        // first that leaves the maximum unchanged ends the loop, so heights that grow in round 1
        // and hold in round 2 stop it there.
        for (int round = 0; round < 10; ++round) {
            const int before = bar->maximum();
            m_layout->activate();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            const int width = m_area.viewport()->width();
            m_column->resize(width, m_column->heightForWidth(width));
            bar->setValue(bar->maximum());
            if (round > 0 && bar->maximum() == before)
                break;
        }
    }
    int pendingRenders() const override
    {
        int n = 0;
        for (const MarkdownWidget *view : m_views)
            n += view->pendingRenders() + (view->updatePending() ? 1 : 0);
        return n;
    }
    int built() const override { return int(m_views.size()); }

private:
    QScrollArea m_area;
    QWidget *m_column = nullptr;
    QVBoxLayout *m_layout = nullptr;
    QList<MarkdownWidget *> m_views;
};

// openMb is the peak resident growth over the open alone, scrolledMb the growth up to the end of
// the scroll; both are measured from the same before value.
struct Figures
{
    int messages = 0;
    double openMs = 0;
    double openCpuMs = 0;
    double openMb = 0;
    double scrolledMb = 0;
    int built = 0;
    int steps = 0;
    Spread scroll;
    Spread scrollCpu;
};

std::unique_ptr<ChatView> makeView(bool baseline)
{
    if (baseline)
        return std::make_unique<StackView>();
    return std::make_unique<ListView>();
}

// The chat text exists before the baseline is read, so it is not counted. malloc_trim hands freed
// heap back before the window appears and again after its first frame, and the peak is reset only
// then, so memory added starts from the shown empty view.
Figures openAndScroll(bool baseline, int count)
{
    Figures f;
    f.messages = count;
    const QList<MessageEntry> messages = storedChat(count);
    malloc_trim(0);
    std::unique_ptr<ChatView> view = makeView(baseline);
    view->widget()->show();
    frame();
    malloc_trim(0);
    resetPeak();
    const long before = statusKb("VmRSS:");

    Stopwatch watch;
    watch.start();
    view->open(messages);
    view->scrollToEnd();
    // repaint paints at once instead of queuing, so the timed span ends with the first frame
    // painted.
    view->widget()->repaint();
    f.openMs = watch.wallMs();
    f.openCpuMs = watch.cpuMs();
    f.openMb = double(statusKb("VmHWM:") - before) / 1024.0;
    f.built = view->built();

    // Renderings asked for while opening arrive first; then the wheel goes up to the top.
    waitUntil([&] { return view->pendingRenders() == 0; });
    frame();
    // The straightforward build loses its place while its views settle: back to the end.
    view->scrollToEnd();
    frame();
    QScrollBar *bar = view->area()->verticalScrollBar();
    std::vector<double> wall;
    std::vector<double> cpu;
    // One notch per sample until the bar reaches 0; the cap of 100,000 ends the loop if the top is
    // never reached.
    while (bar->value() > 0 && wall.size() < 100000) {
        watch.start();
        wheelUp(view->area()->viewport());
        frame();
        wall.push_back(watch.wallMs());
        cpu.push_back(watch.cpuMs());
    }
    f.scrolledMb = double(statusKb("VmHWM:") - before) / 1024.0;
    f.steps = int(wall.size());
    f.scroll = Spread::of(wall);
    f.scrollCpu = Spread::of(cpu);
    // The view is destroyed and its deferred deletions run before the caller moves on, so one
    // size's leftovers do not inflate the next.
    view.reset();
    frame();
    return f;
}

struct StreamFigures
{
    Spread wall;
    Spread cpu;
};

// Opens a chat of count messages, appends a question and an empty reply, then replaces the reply
// with ever longer prefixes of reply, one per piece; each sample covers one update and the frame
// after it.
StreamFigures streamReply(bool baseline, int count, const QString &reply, int pieces)
{
    std::unique_ptr<ChatView> view = makeView(baseline);
    view->widget()->show();
    view->open(storedChat(count));
    view->scrollToEnd();
    frame();
    view->append({{QStringLiteral("user"), QStringLiteral("Explain the method in detail."), QStringLiteral("You")},
                  {QStringLiteral("assistant"), QString(), QStringLiteral("Gemini 2.0")}});
    view->scrollToEnd();
    frame();
    const int last = count + 1;
    std::vector<double> wall;
    std::vector<double> cpu;
    Stopwatch watch;
    for (int i = 1; i <= pieces; ++i) {
        // Piece i holds reply.size() * i / pieces characters: for a 51,200-character reply in
        // 2,000 pieces, piece 1 holds 25 and piece 2,000 the whole reply.
        const MessageEntry entry{QStringLiteral("assistant"), reply.left(reply.size() * i / pieces),
                                 QStringLiteral("Gemini 2.0")};
        watch.start();
        view->update(last, entry);
        if (baseline)
            view->scrollToEnd(); // the list follows itself
        frame();
        wall.push_back(watch.wallMs());
        cpu.push_back(watch.cpuMs());
    }
    view.reset();
    frame();
    return {Spread::of(wall), Spread::of(cpu)};
}

// Parts that are not positive numbers are dropped, so "20,x,200" gives 20 and 200, and an unset or
// wholly invalid value gives the three default sizes.
QList<int> sizes()
{
    QList<int> out;
    for (const QString &part : qEnvironmentVariable("VELMORA_CHAT_VIEW_SIZES").split(QLatin1Char(','))) {
        if (part.toInt() > 0)
            out.append(part.toInt());
    }
    return out.isEmpty() ? QList<int>{20, 200, 2000} : out;
}

void warmRenderer()
{
    // Engine, MathJax and the highlighter load once per process; not part of any figure.
    MarkdownWidget warm(QStringLiteral("$x^2$\n\n```python\nx = 1\n```"));
    warm.show();
    // Waits until the warm-up view has nothing left to render, so the first measured open does not
    // pay for the loading.
    waitUntil([&] { return warm.pendingRenders() == 0 && !warm.updatePending(); });
}

// The per-1,000 figure scales the after-scroll memory; max(1, messages) avoids dividing by zero
// for an empty chat.
void printOpen(const char *label, const std::vector<Figures> &rows)
{
    for (const Figures &f : rows) {
        std::printf("  %-8s %5d messages: open to first frame %7.1f ms (UI thread CPU %6.1f ms, %4d items built); "
                    "memory added: open %6.1f MB, after scrolling to the top %6.1f MB (%5.1f MB per 1,000)\n",
                    label, f.messages, f.openMs, f.openCpuMs, f.built, f.openMb, f.scrolledMb,
                    f.scrolledMb * 1000.0 / std::max(1, f.messages));
        std::printf("  %-8s %5d messages: scroll to the top, %5d notches: frame p50 %6.2f ms, p99 %6.2f ms, max %7.2f "
                    "ms (UI thread CPU p50 %6.2f, p99 %6.2f, max %7.2f ms)\n",
                    label, f.messages, f.steps, f.scroll.p50, f.scroll.p99, f.scroll.max, f.scrollCpu.p50,
                    f.scrollCpu.p99, f.scrollCpu.max);
    }
}

void printStream(const char *label, int count, const StreamFigures &s)
{
    std::printf("  %-8s stream after %4d messages: update + frame p50 %6.2f ms, p99 %6.2f ms, max %7.2f ms (UI thread "
                "CPU p50 %6.2f, p99 %6.2f, max %7.2f ms)\n",
                label, count, s.wall.p50, s.wall.p99, s.wall.max, s.cpu.p50, s.cpu.p99, s.cpu.max);
}

// A few messages of the stored chat, a reply streaming in, and the pointer over one of them.
int screenshot(const QString &file)
{
    MessageListView view;
    view.resize(kWidth, 900);
    view.show();
    // Messages 2 to 6 of an 8-message chat, then a question; the streamed reply below is the long
    // reply cut before its first "More text follows", so it shows the first heading and the start
    // of its paragraph.
    QList<MessageEntry> messages = storedChat(8).mid(2, 5);
    messages.append(
        {QStringLiteral("user"), QStringLiteral("Show the method with a formula and a table."), QStringLiteral("You")});
    view.setMessages(messages);
    const QString reply = bench::longReply();
    view.appendMessages({{QStringLiteral("assistant"), QString(), QStringLiteral("Gemini 2.0")}});
    view.setBusy(true);
    view.updateMessage(view.count() - 1,
                       {QStringLiteral("assistant"), reply.left(reply.indexOf(QStringLiteral("More text follows"))),
                        QStringLiteral("Gemini 2.0")},
                       true);
    // Waits until the last item exists, has no update or rendering pending, and the view reports
    // being at the end, within waitUntil's two minutes.
    waitUntil([&] {
        const MessageItemWidget *last = view.itemAt(view.count() - 1);
        return last && !last->body()->updatePending() && last->body()->pendingRenders() == 0 && view.isAtEnd();
    });
    view.scrollToEnd(false);
    frame();
    // The pointer over the message above the reply: busy, so no action bar.
    if (MessageItemWidget *item = view.itemAt(view.count() - 2)) {
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), item->mapToGlobal(QPointF(10, 10)));
        QApplication::sendEvent(item, &enter);
    }
    frame();
    QImage image = view.grab().toImage();
    // And the idle look: hovered with its action bar.
    view.setBusy(false);
    view.scrollToEnd(false);
    frame();
    if (MessageItemWidget *item = view.itemAt(view.count() - 2)) {
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), item->mapToGlobal(QPointF(10, 10)));
        QApplication::sendEvent(item, &enter);
    }
    frame();
    const QImage idle = view.grab().toImage();
    // The two pictures side by side with an 8-pixel gray gap; the result is the exit code, 0 when
    // the file was written.
    QImage both(image.width() * 2 + 8, image.height(), QImage::Format_ARGB32);
    both.fill(Qt::gray);
    {
        QPainter p(&both);
        p.drawImage(0, 0, image);
        p.drawImage(image.width() + 8, 0, idle);
    }
    return both.save(file) ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    // Without a set platform the offscreen one is used, so the bench runs with no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    // Index 0 is the program, so at > 0 excludes it, and a file name must follow the flag.
    if (const qsizetype at = args.indexOf(QStringLiteral("--screenshot")); at > 0 && at + 1 < args.size())
        return screenshot(args[at + 1]);
    const bool withBaseline = qEnvironmentVariable("VELMORA_CHAT_VIEW_BASELINE") != QLatin1String("0");
    const bool peakResets = resetPeak();
    warmRenderer();

    const QList<int> counts = sizes();
    std::vector<Figures> ours;
    std::vector<Figures> base;
    // The list's figures are always taken; the straightforward build follows only when
    // VELMORA_CHAT_VIEW_BASELINE is not "0".
    for (const int n : counts)
        ours.push_back(openAndScroll(false, n));
    const QString reply = bench::longReply();
    // A missing, zero or negative VELMORA_CHAT_VIEW_PIECES gives 2,000 pieces.
    const int pieces = qEnvironmentVariableIntValue("VELMORA_CHAT_VIEW_PIECES") > 0
                           ? qEnvironmentVariableIntValue("VELMORA_CHAT_VIEW_PIECES")
                           : 2000;
    // Streaming runs after the last size given, which is the largest only when the list ends with
    // it.
    const int longChat = counts.last();
    const StreamFigures oursLong = streamReply(false, longChat, reply, pieces);
    const StreamFigures oursEmpty = streamReply(false, 0, reply, pieces);
    StreamFigures baseLong;
    StreamFigures baseEmpty;
    if (withBaseline) {
        for (const int n : counts)
            base.push_back(openAndScroll(true, n));
        baseLong = streamReply(true, longChat, reply, pieces);
        baseEmpty = streamReply(true, 0, reply, pieces);
    }

    std::printf("bench_chat_view: %dx%d window, stored chats of realistic messages, wheel notch %d px, 50 KB reply in "
                "%d pieces%s\n",
                kWidth, kHeight, 3 * kWheelStep, pieces,
                peakResets ? "" : " (peak RSS could not be reset: memory is approximate)");
    printOpen("list", ours);
    if (withBaseline)
        printOpen("baseline", base);
    printStream("list", longChat, oursLong);
    printStream("list", 0, oursEmpty);
    if (withBaseline) {
        printStream("baseline", longChat, baseLong);
        printStream("baseline", 0, baseEmpty);
    }

    // Goals are judged on the list only: open at the last size within 100 ms and within twice the
    // open at the first size, memory at the last size within 30 MB per 1,000 messages, the worst
    // scroll p99 over all sizes within 16 ms, and the worse stream p99 of the two chats within 8
    // ms.
    const Figures &first = ours.front();
    const Figures &lastFig = ours.back();
    double worstScroll = 0;
    double worstScrollCpu = 0;
    for (const Figures &f : ours) {
        worstScroll = std::max(worstScroll, f.scroll.p99);
        worstScrollCpu = std::max(worstScrollCpu, f.scrollCpu.p99);
    }
    const double perThousand = lastFig.scrolledMb * 1000.0 / std::max(1, lastFig.messages);
    const double streamP99 = std::max(oursLong.wall.p99, oursEmpty.wall.p99);
    const double streamCpuP99 = std::max(oursLong.cpu.p99, oursEmpty.cpu.p99);
    auto verdict = [](bool met) { return met ? "met" : "missed"; };
    // max(0.001, first.openMs) keeps the growth ratio finite when the first open measured zero.
    std::printf("  goals (wall clock / UI thread CPU): open at %d <= 100 ms: %s / %s (%.1f / %.1f ms); <= 2x open at "
                "%d: %s (%.1fx); memory <= 30 MB per 1,000: %s (%.1f MB); scroll p99 <= 16 ms: %s / %s (%.2f / %.2f "
                "ms); stream p99 <= 8 ms: %s / %s (%.2f / %.2f ms)\n",
                lastFig.messages, verdict(lastFig.openMs <= 100), verdict(lastFig.openCpuMs <= 100), lastFig.openMs,
                lastFig.openCpuMs, first.messages, verdict(lastFig.openMs <= 2 * first.openMs),
                lastFig.openMs / std::max(0.001, first.openMs), verdict(perThousand <= 30), perThousand,
                verdict(worstScroll <= 16), verdict(worstScrollCpu <= 16), worstScroll, worstScrollCpu,
                verdict(streamP99 <= 8), verdict(streamCpuP99 <= 8), streamP99, streamCpuP99);
    return 0;
}
