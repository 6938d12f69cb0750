// UI-thread cost of a conversation session for chats of 20, 200 and 2000 messages of about
// 1 KB each: opening the chat (row read, JSON parse, records) and the save that follows
// every reply (compact JSON of the whole list and the row update).
#include "core/chat/ChatProcess.h"
#include "core/platform/LocalTime.h"
#include "core/store/DatabaseService.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

const QString kBook = QStringLiteral("Bench");

// Opens the service and creates the notebook on the first call only; every later call returns the
// same instance, so all benchmarks and every chatWith call share one notebook in one process.
DatabaseService &library()
{
    static DatabaseService db;
    static bool ready = false;
    if (!ready) {
        db.initialize();
        db.createLocalNotebook(kBook);
        ready = true;
    }
    return db;
}

// A chat holding `count` messages, user and assistant in turn, with Markdown-ish text.
QString chatWith(int count)
{
    // Inserts a plain chat note under the root id "0", then stores its whole message list as one
    // JSON text; each content is the same short mixed-script prefix, with multi-byte characters
    // and Markdown marks, followed by 950 'x' characters.
    Note note;
    note.title = QStringLiteral("Chat %1").arg(count);
    note.content = QString();
    note.parentId = QStringLiteral("0");
    note.isFolder = 0;
    note.createdAt = LocalTime::now();
    note.updatedAt = note.createdAt;
    const QString id = library().insertNote(kBook, note);
    ChatProcess::Message list = ChatProcess::Message::array();
    const std::string body = std::string("Grüße 你好 — some `code` and **bold** text. ") + std::string(950, 'x');
    for (int i = 0; i < count; ++i) {
        ChatProcess::Message m = ChatProcess::Message::object();
        // Even positions are user messages, odd ones assistant replies.
        m["role"] = i % 2 ? "assistant" : "user";
        m["content"] = body;
        m["timestamp"] = 1700000000000 + i;
        list.push_back(std::move(m));
    }
    library().saveConversation(kBook, id, QStringLiteral("Model"), QString::fromStdString(list.dump()));
    return id;
}

void BM_OpenChat(benchmark::State &state)
{
    // The chat is built once per size, outside the timed loop; each iteration constructs a fresh
    // session and blocks until its load coroutine finishes, so the figure covers the whole open.
    const QString id = chatWith(int(state.range(0)));
    QNetworkAccessManager network;
    for (auto _ : state) {
        ChatProcess session(id, kBook, {}, &network, &library());
        QCoro::waitFor(session._loadMessages());
        benchmark::DoNotOptimize(session.messages().size());
    }
    // Items are messages, so the report also gives messages per second.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenChat)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_SaveAfterReply(benchmark::State &state)
{
    const QString id = chatWith(int(state.range(0)));
    QNetworkAccessManager network;
    // One session serves every iteration, so each save writes the same list again.
    ChatProcess session(id, kBook, {}, &network, &library());
    for (auto _ : state)
        session._saveConversation();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveAfterReply)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_EncodeOnly(benchmark::State &state)
{
    const QString id = chatWith(int(state.range(0)));
    QNetworkAccessManager network;
    ChatProcess session(id, kBook, {}, &network, &library());
    for (auto _ : state)
        benchmark::DoNotOptimize(ChatProcess::encodeMessages(session.messages()));
}
BENCHMARK(BM_EncodeOnly)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);

} // namespace

// The temporary directory is put into both variables before any benchmark first calls library(),
// and it is removed when main returns.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir profile;
    qputenv("VELMORA_CONFIG_DIR", profile.path().toUtf8());
    qputenv("VELMORA_SUPPORT_DIR", profile.path().toUtf8());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
