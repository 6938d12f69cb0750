// bench_soak: a long day of use in one running workspace. The stand-in service streams
// replies of about 20 KB (prose, code, a table, formulas) in 40 pieces into the real chat
// page; the user moves through 20 chats in turn, asks, waits for the reply and scrolls the
// conversation to its top and back. Resident memory (VmRSS) is printed every 50 replies;
// the goal is that it grows by at most 10 MB after the first 100 replies (caches bounded,
// sessions dropped, nothing leaking). VELMORA_SOAK_REPLIES changes the count (500).
#include "BenchCommon.h"
#include "StandinServer.h"
#include "StandinService.h"
#include "core/account/AuthService.h"
#include "core/chat/ChatProcess.h"
#include "core/platform/HeapTrimmer.h"
#include "core/platform/LocalTime.h"
#include "core/render/RenderEngine.h"
#include "core/settings/Prefs.h"
#include "core/store/DatabaseService.h"
#include "core/workspace/AIChatPageState.h"
#include "gui/markdown/MathPicture.h"
#include "gui/workspace/AIChatPage.h"
#include "gui/workspace/ComposerEdit.h"
#include "gui/workspace/MessageListView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QScrollBar>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <malloc.h>
#include <sqlite3.h>

namespace {

double residentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// What malloc hands out and what it holds from the system: a leak grows the first, a
// fragmented heap only the second, and memory outside malloc (mapped fonts, the JavaScript
// engines' own heaps) neither.
struct HeapMb
{
    double inUse;
    double held;
};

HeapMb heapMb()
{
    const struct mallinfo2 info = mallinfo2();
    return {double(info.uordblks + info.hblkhd) / 1048576.0, double(info.arena + info.hblkhd) / 1048576.0};
}

bool waitUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // What the running event loop does between events: objects given to deleteLater go.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// About 20 KB of a typical long answer, different for every reply so no cache is reused.
std::vector<std::string> replyPieces(int n)
{
    QString text;
    for (int section = 0; text.size() < 20 * 1024; ++section) {
        text += QStringLiteral("## Part %1.%2\n\nThis paragraph of reply %1 explains a step with **bold** words and "
                               "`code`, and the quantity $x_{%2} = \\frac{%1}{%2 + 1}$ along the way. More words "
                               "follow so that the paragraph wraps over a few lines of the view.\n\n")
                    .arg(n)
                    .arg(section);
        if (section % 3 == 0) {
            text += QStringLiteral("```cpp\n");
            for (int line = 0; line < 10; ++line)
                text += QStringLiteral("int step_%1_%2(int x) { return x * %2 + %1; } // line %2\n").arg(n).arg(line);
            text += QStringLiteral("```\n\n");
        }
        if (section % 4 == 1)
            text += QStringLiteral("| name | value |\n|---|---|\n| a%1 | %2 |\n| b%1 | %3 |\n\n")
                        .arg(n)
                        .arg(section)
                        .arg(section * 2);
        if (section % 5 == 2)
            text += QStringLiteral("$$\\sum_{k=1}^{%1} k = \\frac{%1(%1+1)}{2}$$\n\n").arg(n % 97 + section);
    }
    const std::string all = text.toStdString();
    std::vector<std::string> pieces;
    const size_t step = all.size() / 40 + 1;
    for (size_t at = 0; at < all.size(); at += step)
        pieces.push_back(all.substr(at, step));
    return pieces;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir profile;
    qputenv("VELMORA_SUPPORT_DIR", (profile.path() + QStringLiteral("/support")).toUtf8());
    qputenv("VELMORA_CONFIG_DIR", (profile.path() + QStringLiteral("/config")).toUtf8());
    qputenv("QT_LOGGING_RULES", "*=false");
    HeapTrimmer::tuneAllocator(); // as the app's main does
    QApplication app(argc, argv);
    const int replies =
        qEnvironmentVariableIsSet("VELMORA_SOAK_REPLIES") ? qEnvironmentVariableIntValue("VELMORA_SOAK_REPLIES") : 500;

    StandinService service;
    StandinServer server;
    service.install(server);
    if (!server.start()) {
        std::fprintf(stderr, "bench_soak: the stand-in service did not start\n");
        return 1;
    }
    AuthService::instance().setDeviceIdSourceForTesting([] { return QStringLiteral("soak"); });
    Prefs::proxyUrls.set(QString::fromStdString(server.baseUrl() + "/relay"));
    Prefs::proxyUrlIndex.set(0);

    DatabaseService db;
    QNetworkAccessManager network;
    auto page = std::make_unique<AIChatPage>(&network, nullptr, &db);
    page->resize(1280, 800);
    page->show();
    AIChatPageState &state = *page->state();
    if (!waitUntil([&] { return state.selectedIsChat(); }, 20000)) {
        std::fprintf(stderr, "bench_soak: the workspace did not open a chat\n");
        return 1;
    }
    // Twenty chats to move through.
    QList<Note> chats;
    for (int i = 0; i < 20; ++i) {
        Note note;
        note.title = QStringLiteral("Chat %1").arg(i);
        note.content = QString();
        note.parentId = QStringLiteral("0");
        note.isFolder = 0;
        note.notebookId = QStringLiteral("Default");
        note.createdAt = LocalTime::now();
        note.updatedAt = note.createdAt;
        note.id = db.insertNote(QStringLiteral("Default"), note);
        chats.append(note);
    }
    auto *list = page->findChild<MessageListView *>(QStringLiteral("messageList"));
    render::RenderEngine *engine = render::RenderEngine::shared();

    std::printf("bench_soak: %d replies of ~20 KB over 20 chats (VmRSS in MB)\n", replies);
    std::printf("  start: %.1f  (malloc: %.1f in use of %.1f held)\n", residentMb(), heapMb().inUse, heapMb().held);
    double after100 = 0;
    double last = 0;
    QElapsedTimer clock;
    clock.start();
    for (int n = 1; n <= replies; ++n) {
        ProviderScript script;
        script.pieces = replyPieces(n);
        script.expectedKey.clear();
        service.openai.setScript(script);
        service.anthropic.setScript(script);
        service.gemini.setScript(script);
        service.dashscope.setScript(script);
        service.workers.setScript(script);

        server.clearRequests(); // the stand-in's own log is no part of the app's memory
        state._selectNote(chats[(n - 1) % chats.size()]);
        if (!waitUntil([&] { return state.selectedSession() && state.selectedSession()->isLoaded(); }, 20000))
            return 1;
        state._sendMessage(QStringLiteral("Question %1").arg(n));
        if (!waitUntil([&] { return !state.isBusy(); }, 60000)) {
            std::fprintf(stderr, "bench_soak: reply %d did not end\n", n);
            return 1;
        }
        if (list) {
            list->verticalScrollBar()->setValue(0);
            QCoreApplication::processEvents();
            list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
            QCoreApplication::processEvents();
        }
        // The user reads the reply before the next question, as its formulas and code come in.
        // The stand-in streams a reply in a fraction of a second, faster than the render worker
        // draws its formulas; without this wait the bench measures a queue no person can make.
        if (!waitUntil([&] { return engine->pendingCount() == 0; }, 60000)) {
            std::fprintf(stderr, "bench_soak: the formulas of reply %d were not drawn\n", n);
            return 1;
        }
        if (n % 50 == 0) {
            // Sampled as the user reads, once the heap's free pages have gone back.
            QElapsedTimer idle;
            idle.start();
            waitUntil([&] { return idle.elapsed() > HeapTrimmer::kDelayMs + 500; }, 60000);
            last = residentMb();
            if (n == 100)
                after100 = last;
            const HeapMb heap = heapMb();
            // Formulas and code lines still queued for the render worker: a worker that falls
            // behind holds every waiting request.
            const int queued = engine->pendingCount();
            const double cachedMb =
                double(engine->cachedBytes() + render::MathPictures::shared()->cachedBytes()) / 1048576.0;
            // SQLite's page caches and statements, inside malloc's figure.
            const double sqliteMb = double(sqlite3_memory_used()) / 1048576.0;
            std::printf("  after %3d replies: %.1f  (malloc: %.1f in use of %.1f held; render caches %.1f; SQLite "
                        "%.1f; %d renderings queued; %.0f s)\n",
                        n, last, heap.inUse, heap.held, cachedMb, sqliteMb, queued, double(clock.elapsed()) / 1000.0);
            std::fflush(stdout);
        }
    }
    if (after100 > 0)
        std::printf("  growth after the first 100 replies: %.1f MB (goal: at most 10)\n", last - after100);
    page.reset();
    AuthService::instance().setDeviceIdSourceForTesting({});
    return 0;
}
