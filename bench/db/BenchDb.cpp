// Measures DatabaseService on a notebook of 10,000 chats and 200,000 messages: listing the
// root, searching a word that is in 1% of the messages, saving a 200-message list, deleting
// a folder of 1,000 chats. Each figure is set against the same SQL run by the sqlite3
// program on the same file in the same run (the floor; it includes the program's start,
// which is measured separately and also subtracted). Medians over several runs.
#include "core/platform/CommonUtil.h"
#include "core/store/DatabaseService.h"
#include "core/store/sqlite/SqliteTransaction.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// 10 folders of 900 chats plus 1,000 chats at the root make the 10,000 chats; at 20 messages each
// they hold the 200,000 messages. The folder of 1,000 chats for the delete test is made separately
// and is not part of these counts.
constexpr int kFolders = 10;
constexpr int kChatsPerFolder = 900;
constexpr int kRootChats = 1000;
constexpr int kMessagesPerChat = 20;
constexpr int kDeleteFolderChats = 1000;
// Not among kWords, and titles are built only from kWords and numbers, so only the messages marked
// by messageList contain it.
const QString kWord = QStringLiteral("zephyrine");
const QString kBook = QStringLiteral("Bench");

const char *const kWords[] = {"the",    "model",    "answer", "question", "code",   "table",    "list",
                              "value",  "function", "return", "error",    "stream", "token",    "reply",
                              "chat",   "folder",   "note",   "search",   "render", "markdown", "window",
                              "thread", "memory",   "speed",  "result",   "example"};

// A linear congruential step over quint32, so it wraps modulo 2^32, and the low 8 bits are dropped
// from the result; the fixed start gives the same words on every run.
quint32 g_seed = 12345;
quint32 nextRandom()
{
    g_seed = g_seed * 1664525u + 1013904223u;
    return g_seed >> 8;
}

QString sentence(int words)
{
    QString out;
    for (int i = 0; i < words; ++i) {
        if (i)
            out += QLatin1Char(' ');
        out += QLatin1String(kWords[nextRandom() % std::size(kWords)]);
    }
    return out;
}

// Only backslashes and double quotes are escaped, which covers the generated words; backslashes go
// first so the ones added before quotes are not doubled again.
QString escapeJson(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return out;
}

// A stored message list of `count` messages; `marked` says which carry the search word.
QString messageList(int count, const std::function<bool(int)> &marked)
{
    QString json = QStringLiteral("[");
    for (int i = 0; i < count; ++i) {
        const bool user = i % 2 == 0;
        QString content = sentence(user ? 12 : 30);
        if (marked(i))
            content += QLatin1Char(' ') + kWord;
        if (i)
            json += QLatin1Char(',');
        json += QStringLiteral(R"({"role":"%1","content":"%2","timestamp":%3%4})")
                    .arg(user ? QStringLiteral("user") : QStringLiteral("assistant"), escapeJson(content))
                    .arg(1700000000000LL + i)
                    .arg(user ? QString() : QStringLiteral(R"(,"model":"gpt-4o","modelName":"GPT-4o")"));
    }
    return json + QLatin1Char(']');
}

// Zero-padded fields from one counter: minute n % 60, hour (n / 60) % 24, day 1 + (n / 3600) % 28,
// month 1 + (n / 100000) % 12, then seconds and a fraction. For n = 3600: minute 00, hour 12, day
// 02, month 01.
QString timeText(int n)
{
    // Distinct, ordered times spread over the days of 2024.
    return QStringLiteral("2024-%1-%2T%3:%4:%5.%6")
        .arg(1 + (n / 100000) % 12, 2, 10, QLatin1Char('0'))
        .arg(1 + (n / 3600) % 28, 2, 10, QLatin1Char('0'))
        .arg((n / 60) % 24, 2, 10, QLatin1Char('0'))
        .arg(n % 60, 2, 10, QLatin1Char('0'))
        .arg((n * 7) % 60, 2, 10, QLatin1Char('0'))
        .arg(n % 1000, 3, 10, QLatin1Char('0'));
}

// Holds the two insert statements, prepared once and reused for every row; reset clears the
// previous run before new values are bound.
struct Inserter
{
    SqliteStatement item;
    SqliteStatement conversation;
    int counter = 0;

    explicit Inserter(SqliteConnection &db)
        : item(db.prepare(QStringLiteral(
              "INSERT INTO titleitems (id, title, is_folder, parent_id, content, tags, created_at, updated_at) "
              "VALUES (?, ?, ?, ?, '', '', ?, ?)")))
        , conversation(db.prepare(
              QStringLiteral("INSERT INTO conversations (id, titleitem_id, messages, model_id, created_at, updated_at) "
                             "VALUES (?, ?, ?, 'gpt-4o', ?, ?)")))
    {
    }

    QString add(const QString &title, int isFolder, const QString &parent)
    {
        const QString id = CommonUtil::generateCompactUuid();
        const QString time = timeText(++counter);
        item.reset();
        item.bindAll(id, title, qint64(isFolder), parent, time, time).run();
        return id;
    }

    // Takes the current counter without advancing it, so the conversation gets the time of the
    // item added just before; it has to follow the add of its chat.
    void addConversation(const QString &chat, const QString &messages)
    {
        const QString time = timeText(counter);
        conversation.reset();
        conversation.bindAll(CommonUtil::generateCompactUuid(), chat, messages, time, time).run();
    }
};

// The same SQL run by the sqlite3 program on the notebook file; an empty program path means it was
// not found, and every floor figure is then skipped.
struct Floor
{
    QString program;
    QString file;

    bool available() const { return !program.isEmpty(); }

    // The time covers starting the process, sending the SQL on standard input, closing it so the
    // program reaches end of input and exits, and waiting with no time limit. A non-zero exit is
    // printed to stderr, but the time is still returned.
    qint64 run(const QString &sql) const
    {
        QElapsedTimer timer;
        timer.start();
        QProcess process;
        process.start(program, {QStringLiteral("-batch"), file});
        process.write(sql.toUtf8());
        process.closeWriteChannel();
        process.waitForFinished(-1);
        const QByteArray output = process.readAllStandardOutput();
        const qint64 elapsed = timer.nsecsElapsed();
        if (process.exitCode() != 0)
            std::fprintf(stderr, "sqlite3 failed: %s\n", process.readAllStandardError().constData());
        Q_UNUSED(output);
        return elapsed;
    }
};

// Sorts a copy and takes the middle sample, or the mean of the two middle ones for an even count:
// {4, 1, 3, 2} ns sorts to 1, 2, 3, 4 and gives 2.5 ns, returned as 0.0000025 ms.
double medianMs(std::vector<qint64> samples)
{
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    const double mid = n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2.0;
    return mid / 1e6;
}

qint64 timed(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed();
}

// Doubles each single quote and wraps the text in quotes: it's becomes 'it''s'.
QString sqlText(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// Prints ours, the floor, the floor less the program's start-up, and the two ratios. The net time
// is clamped to at least 0.001 ms, so a start-up longer than the whole floor never gives a zero or
// negative divisor. Without floor samples the floor columns show dashes.
void report(const char *name, int runs, const std::vector<qint64> &ours, const std::vector<qint64> &floor,
            double startup)
{
    const double o = medianMs(ours);
    if (floor.empty()) {
        std::printf("%-40s %5d %10.3f %12s %14s %8s\n", name, runs, o, "-", "-", "-");
        return;
    }
    const double f = medianMs(floor);
    const double net = std::max(f - startup, 0.001);
    std::printf("%-40s %5d %10.3f %12.3f %14.3f %8.2f %8.2f\n", name, runs, o, f, net, o / f, o / net);
}

int runBench()
{
    QTemporaryDir dir;
    // The variable is set before the service is created; the temporary directory and its files are
    // removed when dir goes out of scope at the end of runBench.
    qputenv("VELMORA_SUPPORT_DIR", dir.path().toUtf8());
    DatabaseService db;
    db.initialize();
    db.createLocalNotebook(kBook);
    SqliteConnection &connection = db._switchDatabase(kBook);

    QElapsedTimer generation;
    generation.start();
    QString savedChat;
    int messageNumber = 0;
    {
        // All rows go in under one immediate transaction, committed once at the end.
        SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
        Inserter inserter(connection);
        // For chat k, counting from 0, the messages carry global numbers 20k to 20k + 19, so only
        // chats whose range holds a number equal to 37 modulo 100 are hit, each at i = 17, an
        // assistant message: one chat in five, 2,000 chats found.
        auto addChat = [&](const QString &parent, int n) {
            const QString chat = inserter.add(QStringLiteral("Chat %1 ").arg(n) + sentence(3), 0, parent);
            // Every hundredth message of the notebook carries the word: 1% of 200,000.
            const int first = messageNumber;
            inserter.addConversation(chat,
                                     messageList(kMessagesPerChat, [first](int i) { return (first + i) % 100 == 37; }));
            messageNumber += kMessagesPerChat;
            return chat;
        };
        int n = 0;
        for (int f = 0; f < kFolders; ++f) {
            const QString folder = inserter.add(QStringLiteral("Folder %1").arg(f), 1, QStringLiteral("0"));
            for (int c = 0; c < kChatsPerFolder; ++c)
                addChat(folder, ++n);
        }
        for (int c = 0; c < kRootChats; ++c)
            savedChat = addChat(QStringLiteral("0"), ++n);
        transaction.commit();
    }
    const double generationSeconds = generation.nsecsElapsed() / 1e9;
    const QString file = db.notebookFilePath(kBook);
    std::printf("notebook: %d chats, %d messages, %.1f MB, generated in %.2f s (one transaction)\n",
                kFolders * kChatsPerFolder + kRootChats, messageNumber, QFileInfo(file).size() / 1e6,
                generationSeconds);

    Floor floor{QStandardPaths::findExecutable(QStringLiteral("sqlite3")), file};
    if (!floor.available())
        std::printf("sqlite3 program not found: no floor figures\n");

    double startup = 0;
    if (floor.available()) {
        std::vector<qint64> samples;
        // Fifteen runs of a trivial query give the program's own start-up, which the net column
        // subtracts.
        for (int i = 0; i < 15; ++i)
            samples.push_back(floor.run(QStringLiteral("SELECT 1;")));
        startup = medianMs(samples);
        std::printf("sqlite3 program start-up (SELECT 1): median %.3f ms\n", startup);
    }
    std::printf("\n%-40s %5s %10s %12s %14s %8s %8s\n", "operation", "runs", "ours ms", "sqlite3 ms", "sqlite3-start",
                "ratio", "net");

    // 1. The root's children.
    {
        // Run counts are odd, here and below, so each median is a single sample.
        const int runs = 21;
        std::vector<qint64> ours, base;
        qsizetype rows = 0;
        for (int i = 0; i < runs; ++i)
            ours.push_back(timed(
                [&] { rows = db.getNotes(kBook, QStringLiteral("0"), QStringLiteral("updated_at DESC")).size(); }));
        if (floor.available())
            for (int i = 0; i < runs; ++i)
                base.push_back(floor.run(
                    QStringLiteral("SELECT * FROM titleitems WHERE parent_id = '0' ORDER BY updated_at DESC;")));
        report(qPrintable(QStringLiteral("getNotes root (%1 rows)").arg(rows)), runs, ours, base, startup);
    }

    // 2. Search for a word in 1% of the messages.
    {
        const int runs = 11;
        std::vector<qint64> ours, base;
        qsizetype hits = 0;
        for (int i = 0; i < runs; ++i)
            ours.push_back(timed([&] { hits = db.searchNotes(kBook, kWord).size(); }));
        const QString pattern = sqlText(QLatin1Char('%') + kWord + QLatin1Char('%'));
        const QString sql =
            QStringLiteral(
                "SELECT * FROM titleitems WHERE is_folder = 0 AND (title LIKE %1 OR content LIKE %1) ORDER BY "
                "updated_at DESC;"
                "SELECT * FROM titleitems WHERE id IN (SELECT titleitem_id FROM conversations WHERE messages LIKE %1) "
                "AND is_folder = 0 ORDER BY updated_at DESC;")
                .arg(pattern);
        if (floor.available())
            for (int i = 0; i < runs; ++i)
                base.push_back(floor.run(sql));
        report(qPrintable(QStringLiteral("searchNotes (%1 chats found)").arg(hits)), runs, ours, base, startup);
    }

    // 3. Saving a 200-message list over an existing conversation.
    {
        const int runs = 21;
        // The two lists differ only by the word on message 3, and saves alternate between them, so
        // every save changes the stored text.
        const QString lists[2] = {messageList(200, [](int) { return false; }),
                                  messageList(200, [](int i) { return i == 3; })};
        std::vector<qint64> ours, base;
        for (int i = 0; i < runs; ++i)
            ours.push_back(
                timed([&] { db.saveConversation(kBook, savedChat, QStringLiteral("gpt-4o"), lists[i % 2]); }));
        // The conversation row's own id, needed by the floor's UPDATE; read once after the timed
        // saves.
        const QString rowId = db.getConversation(kBook, savedChat)->value(QStringLiteral("id")).toString();
        if (floor.available())
            for (int i = 0; i < runs; ++i)
                base.push_back(floor.run(
                    QStringLiteral("BEGIN IMMEDIATE; SELECT * FROM conversations WHERE titleitem_id = %1 LIMIT 1;"
                                   "UPDATE conversations SET messages = %2, model_id = 'gpt-4o', updated_at = %3 WHERE "
                                   "id = %4; COMMIT;")
                        .arg(sqlText(savedChat), sqlText(lists[i % 2]), sqlText(LocalTime::now().toIsoString()),
                             sqlText(rowId))));
        report(
            qPrintable(QStringLiteral("saveConversation (200 messages, %1 KB)").arg(lists[0].toUtf8().size() / 1024)),
            runs, ours, base, startup);
    }

    // 4. Deleting a folder of 1,000 chats with their conversations; the folder is made anew,
    //    untimed, before each run.
    {
        const int runs = 7;
        // Makes a fresh folder of 1,000 chats with 20-message conversations in one transaction,
        // outside any timing; the counter starts at 500000, so these rows take month 06 in
        // timeText, against month 01 for the notebook's counters up to 10,010.
        auto makeFolder = [&]() {
            SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
            Inserter inserter(connection);
            inserter.counter = 500000;
            const QString folder = inserter.add(QStringLiteral("Doomed"), 1, QStringLiteral("0"));
            for (int c = 0; c < kDeleteFolderChats; ++c) {
                const QString chat = inserter.add(QStringLiteral("d%1").arg(c), 0, folder);
                inserter.addConversation(chat, messageList(kMessagesPerChat, [](int) { return false; }));
            }
            transaction.commit();
            return folder;
        };
        std::vector<qint64> ours, base;
        for (int i = 0; i < runs; ++i) {
            const QString folder = makeFolder();
            ours.push_back(timed([&] { db.deleteNote(kBook, folder); }));
        }
        if (floor.available()) {
            for (int i = 0; i < runs; ++i) {
                const QString folder = makeFolder();
                // The recursive clause collects the folder and everything beneath it by parent_id.
                // A WITH clause belongs to one statement, so it is written again for the second
                // DELETE; conversations go first, while the titleitems rows that the walk follows
                // still exist.
                const QString subtree =
                    QStringLiteral("WITH RECURSIVE subtree(id) AS (SELECT id FROM titleitems WHERE id = %1 "
                                   "UNION SELECT t.id FROM titleitems t JOIN subtree s ON t.parent_id = s.id) ")
                        .arg(sqlText(folder));
                base.push_back(floor.run(
                    QStringLiteral("BEGIN IMMEDIATE;") + subtree +
                    QStringLiteral("DELETE FROM conversations WHERE titleitem_id IN (SELECT id FROM subtree) OR "
                                   "titleitem_id = %1;")
                        .arg(sqlText(folder)) +
                    subtree + QStringLiteral("DELETE FROM titleitems WHERE id IN (SELECT id FROM subtree); COMMIT;")));
            }
        }
        report("deleteNote (folder of 1,000 chats)", runs, ours, base, startup);
    }
    std::printf("\nratio = ours / sqlite3 program; net = ours / (sqlite3 program - its start-up)\n");
    db.closeCurrentDatabase();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Info messages from the velmora categories are turned off so they do not break up the printed
    // table.
    QLoggingCategory::setFilterRules(QStringLiteral("velmora.*.info=false"));
    try {
        return runBench();
    } catch (const std::exception &e) {
        // A benchmark reports; it never fails the build or the run.
        std::printf("bench_db stopped: %s\n", e.what());
        return 0;
    }
}
