// Black-box tests of velmora-cli: the built binary runs against a temporary profile.
#include "BuildSettings.h"
#include "core/settings/AppSetting.h"
#include "core/store/DatabaseService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct Result
{
    int code = -1;
    QString out;
    QString err;
};

class VelmoraCli : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_previousSupport = qgetenv("VELMORA_SUPPORT_DIR");
        m_previousConfig = qgetenv("VELMORA_CONFIG_DIR");
        ASSERT_TRUE(m_dir.isValid());
        QDir(m_dir.path()).mkpath(QStringLiteral("support"));
        QDir(m_dir.path()).mkpath(QStringLiteral("config"));
        qputenv("VELMORA_SUPPORT_DIR", (m_dir.path() + QStringLiteral("/support")).toUtf8());
        qputenv("VELMORA_CONFIG_DIR", (m_dir.path() + QStringLiteral("/config")).toUtf8());
        AppSetting::reloadForTesting();
        m_binary = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/velmora-cli");
        ASSERT_TRUE(QFileInfo::exists(m_binary)) << m_binary.toStdString();
    }

    void TearDown() override
    {
        qputenv("VELMORA_SUPPORT_DIR", m_previousSupport);
        qputenv("VELMORA_CONFIG_DIR", m_previousConfig);
        AppSetting::reloadForTesting();
    }

    Result run(const QStringList &args)
    {
        QProcess process;
        process.start(m_binary, args);
        EXPECT_TRUE(process.waitForFinished(30000));
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    QString storage() const { return m_dir.path() + QStringLiteral("/support/velmora/conversations"); }

    QTemporaryDir m_dir;
    QString m_binary;
    QByteArray m_previousSupport;
    QByteArray m_previousConfig;
};

Note record(const QString &title, int isFolder, const QString &parent, const QString &time)
{
    Note note;
    note.title = title;
    note.content = QString();
    note.parentId = parent;
    note.isFolder = isFolder;
    note.createdAt = *LocalTime::parse(time);
    note.updatedAt = note.createdAt;
    return note;
}

// The titles column of `chats` output (the last field, indentation kept).
QStringList treeTitles(const QString &out)
{
    QStringList titles;
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        titles.append(line.section(QLatin1Char('\t'), 3));
    return titles;
}

} // namespace

TEST_F(VelmoraCli, CreatesAndListsNotebooksInTheProfile)
{
    Result r = run({QStringLiteral("create-notebook"), QStringLiteral("Work \u4E2D")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("Work \u4E2D\n"));
    EXPECT_TRUE(QFileInfo::exists(storage() + QStringLiteral("/Work \u4E2D.covdata")));
    run({QStringLiteral("create-notebook"), QStringLiteral("Alpha")});

    r = run({QStringLiteral("notebooks")});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, QStringLiteral("Alpha\nWork \u4E2D\n"));

    r = run({QStringLiteral("chats"), QStringLiteral("Alpha")});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(treeTitles(r.out), QStringList{QStringLiteral("Default")});

    // Existing notebook, a name that leaves the folder: refused, nothing written.
    for (const QString &name : {QStringLiteral("Alpha"), QStringLiteral("../outside")}) {
        r = run({QStringLiteral("create-notebook"), name});
        EXPECT_EQ(r.code, 1) << name.toStdString();
        EXPECT_FALSE(r.err.isEmpty());
    }
    EXPECT_EQ(run({QStringLiteral("chats"), QStringLiteral("Alpha")}).out.count(QLatin1Char('\n')), 1);
    EXPECT_FALSE(QFileInfo::exists(m_dir.path() + QStringLiteral("/support/velmora/outside.covdata")));
}

TEST_F(VelmoraCli, CreateNotebookChecksTheNameBeforeAnyPath)
{
    // A file outside the folder must not even be noticed ("already exists").
    QDir(m_dir.path()).mkpath(QStringLiteral("support/velmora"));
    QFile outside(m_dir.path() + QStringLiteral("/support/velmora/outside.covdata"));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.close();
    for (const char *name :
         {"../outside", "../../x", "a/b", "CON", "nul.txt", "COM3", "lpt1", "a:b", "what?", "dot.", "space "}) {
        const Result r = run({QStringLiteral("create-notebook"), QString::fromUtf8(name)});
        EXPECT_EQ(r.code, 1) << name;
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("velmora-cli: not a valid notebook name: ")))
            << name << ": " << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << name;
    }
    EXPECT_TRUE(QDir(storage()).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(QFileInfo(outside).size(), 0);
}

TEST_F(VelmoraCli, ListsTheTreeInTheChosenOrderAndSearches)
{
    DatabaseService db;
    db.initialize();
    db.createLocalNotebook(QStringLiteral("Book"));
    const QString book = QStringLiteral("Book");
    db.deleteNote(book, db.getNotes(book, QStringLiteral("0"), QStringLiteral("title ASC"))[0].id.value());
    const QString folder = db.insertNote(
        book, record(QStringLiteral("Trips"), 1, QStringLiteral("0"), QStringLiteral("2024-01-03T00:00:00.000")));
    db.insertNote(book, record(QStringLiteral("Rome"), 0, folder, QStringLiteral("2024-01-01T00:00:00.000")));
    const QString budget = db.insertNote(
        book, record(QStringLiteral("Budget"), 0, QStringLiteral("0"), QStringLiteral("2024-01-02T00:00:00.000")));
    db.insertNote(book,
                  record(QStringLiteral("Cooking"), 0, QStringLiteral("0"), QStringLiteral("2024-01-01T00:00:00.000")));
    db.saveConversation(book, budget, QStringLiteral("m"),
                        QStringLiteral(R"([{"role":"user","content":"rome hotel prices"}])"));
    db.closeCurrentDatabase();

    const struct
    {
        const char *order;
        QStringList expected;
    } cases[] = {
        {"0",
         {QStringLiteral("Trips/"), QStringLiteral("  Rome"), QStringLiteral("Budget"), QStringLiteral("Cooking")}},
        {"1",
         {QStringLiteral("Cooking"), QStringLiteral("Budget"), QStringLiteral("Trips/"), QStringLiteral("  Rome")}},
        {"2",
         {QStringLiteral("Budget"), QStringLiteral("Cooking"), QStringLiteral("Trips/"), QStringLiteral("  Rome")}},
        {"3",
         {QStringLiteral("Trips/"), QStringLiteral("  Rome"), QStringLiteral("Cooking"), QStringLiteral("Budget")}},
        {"9",
         {QStringLiteral("Trips/"), QStringLiteral("  Rome"), QStringLiteral("Budget"), QStringLiteral("Cooking")}},
    };
    for (const auto &c : cases) {
        const Result r = run({QStringLiteral("chats"), book, QStringLiteral("--order"), QString::fromLatin1(c.order)});
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(treeTitles(r.out), c.expected) << c.order;
    }
    // Without --order the app's preference "notes_order_by" decides.
    ASSERT_TRUE(AppSetting::setUserIntConfig(QStringLiteral("notes_order_by"), 2));
    EXPECT_EQ(treeTitles(run({QStringLiteral("chats"), book}).out), cases[2].expected);

    const Result found = run({QStringLiteral("search"), book, QStringLiteral("ROME")});
    EXPECT_EQ(found.code, 0);
    const QStringList lines = found.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(budget + QLatin1Char('\t')));
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("\tBudget")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("\tRome")));

    // A mistyped notebook is reported and no file is made for it.
    const Result missing = run({QStringLiteral("search"), QStringLiteral("Bok"), QStringLiteral("x")});
    EXPECT_EQ(missing.code, 1);
    EXPECT_TRUE(missing.err.contains(QStringLiteral("no such notebook: Bok")));
    EXPECT_FALSE(QFileInfo::exists(storage() + QStringLiteral("/Bok.covdata")));
}

TEST_F(VelmoraCli, ACraftedTreeIsListedOnceAndEnds)
{
    DatabaseService db;
    db.initialize();
    const QString book = QStringLiteral("Book");
    db.createLocalNotebook(book);
    const QString folder = db.insertNote(
        book, record(QStringLiteral("Trips"), 1, QStringLiteral("0"), QStringLiteral("2024-01-03T00:00:00.000")));
    // A folder claiming the root marker as its id and parent, and one holding itself.
    db._switchDatabase(book).exec(
        QStringLiteral("INSERT INTO titleitems (id, title, is_folder, parent_id, created_at, updated_at) VALUES "
                       "('0', 'Loop', 1, '0', '2024-01-01T00:00:00.000', '2024-01-04T00:00:00.000'),"
                       "('self', 'Self', 1, 'self', '2024-01-01T00:00:00.000', '2024-01-04T00:00:00.000')"));
    db.insertNote(book, record(QStringLiteral("Rome"), 0, folder, QStringLiteral("2024-01-01T00:00:00.000")));
    db.closeCurrentDatabase();

    const Result r = run({QStringLiteral("chats"), book, QStringLiteral("--order"), QStringLiteral("2")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(treeTitles(r.out), (QStringList{"Default", "Trips/", "  Rome"}));
}

TEST_F(VelmoraCli, ExportsMarkdownAndStoredJson)
{
    DatabaseService db;
    db.initialize();
    db.createLocalNotebook(QStringLiteral("Book"));
    const QString chat =
        db.insertNote(QStringLiteral("Book"), record(QStringLiteral("Greetings"), 0, QStringLiteral("0"),
                                                     QStringLiteral("2024-01-01T00:00:00.000")));
    const QString stored = QString::fromUtf8(
        R"([{"role":"user","content":"Say hi in \"Chinese\"","timestamp":1},)"
        R"({"role":"assistant","content":"**你好** 👋","timestamp":2,"model":"qwen-max","modelName":"Qwen Max"},)"
        R"({"role":"assistant","content":"again"},)"
        R"({"role":"system","content":"Error: Exception: timeout","timestamp":3,"error":true}])");
    db.saveConversation(QStringLiteral("Book"), chat, QStringLiteral("qwen-plus"), stored);
    db.closeCurrentDatabase();

    Result r = run(
        {QStringLiteral("export"), QStringLiteral("Book"), chat, QStringLiteral("--format"), QStringLiteral("json")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, stored + QLatin1Char('\n'));

    r = run({QStringLiteral("export"), QStringLiteral("Book"), chat});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.toStdString(),
              std::string("# Greetings\n\n**You**:\n\nSay hi in \"Chinese\"\n\n**Qwen Max**:\n\n**你好** 👋\n\n"
                          "**qwen-plus**:\n\nagain\n\n**System**:\n\nError: Exception: timeout\n"));

    // The page: the rendered reply, no script; the same bytes the app writes.
    r = run(
        {QStringLiteral("export"), QStringLiteral("Book"), chat, QStringLiteral("--format"), QStringLiteral("html")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("<!DOCTYPE html>")));
    EXPECT_TRUE(r.out.contains(QString::fromUtf8("<strong>你好</strong> 👋")));
    EXPECT_FALSE(r.out.contains(QStringLiteral("<script")));

    const struct
    {
        QStringList args;
        int code;
        const char *message;
    } failures[] = {
        {{QStringLiteral("export"), QStringLiteral("Book"), QStringLiteral("nope")}, 1, "Note not found"},
        {{QStringLiteral("export"), QStringLiteral("Book"), chat, QStringLiteral("--format"), QStringLiteral("pdf")},
         2,
         "Usage"},
        {{QStringLiteral("export"), QStringLiteral("Book")}, 2, "Usage"},
        {{QStringLiteral("frobnicate")}, 2, "unknown command"},
        {{}, 2, "Commands:"},
    };
    for (const auto &f : failures) {
        r = run(f.args);
        EXPECT_EQ(r.code, f.code) << f.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromLatin1(f.message))) << r.err.toStdString();
    }
}

TEST_F(VelmoraCli, AChatTooDeepToOpenIsRefusedClearlyAndCanBeDeleted)
{
    DatabaseService db;
    db.initialize();
    db.createLocalNotebook(QStringLiteral("Book"));
    const auto at = QStringLiteral("2024-01-01T00:00:00.000");
    const QString folder =
        db.insertNote(QStringLiteral("Book"), record(QStringLiteral("Inbox"), 1, QStringLiteral("0"), at));
    const QString chat = db.insertNote(QStringLiteral("Book"), record(QStringLiteral("Deep"), 0, folder, at));
    const QString kept = db.insertNote(QStringLiteral("Book"), record(QStringLiteral("Kept"), 0, folder, at));
    db.saveConversation(QStringLiteral("Book"), chat, QStringLiteral("m"),
                        QStringLiteral(R"([{"role":"user","content":"q","images":)") + QString(100000, u'[') +
                            QString(100000, u']') + QStringLiteral("}]"));
    db.closeCurrentDatabase();

    // Each of these once died of a stack overflow.
    Result r = run({QStringLiteral("export"), QStringLiteral("Book"), chat});
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("nests deeper than 160 levels"))) << r.err.toStdString();
    // Refused before any request: the address is a closed port.
    qputenv("VELMORA_API_KEY", "test-key");
    r = run({QStringLiteral("ask"), QStringLiteral("--type"), QStringLiteral("openai"), QStringLiteral("--base-url"),
             QStringLiteral("http://127.0.0.1:1/v1"), QStringLiteral("--model-id"), QStringLiteral("x"),
             QStringLiteral("--notebook"), QStringLiteral("Book"), QStringLiteral("--chat"), chat,
             QStringLiteral("more")});
    qunsetenv("VELMORA_API_KEY");
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("read-only"))) << r.err.toStdString();

    const struct
    {
        QStringList args;
        int code;
        const char *message;
    } refusals[] = {
        {{QStringLiteral("delete"), QStringLiteral("Book"), folder}, 1, "not a chat"},
        {{QStringLiteral("delete"), QStringLiteral("Book"), QStringLiteral("nope")}, 1, "Note not found"},
        {{QStringLiteral("delete"), QStringLiteral("Nobook"), chat}, 1, "no such notebook"},
        {{QStringLiteral("delete"), QStringLiteral("Book")}, 2, "Usage"},
    };
    for (const auto &f : refusals) {
        r = run(f.args);
        EXPECT_EQ(r.code, f.code) << f.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromLatin1(f.message))) << r.err.toStdString();
    }
    r = run({QStringLiteral("delete"), QStringLiteral("Book"), chat});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    r = run({QStringLiteral("chats"), QStringLiteral("Book"), QStringLiteral("--order"), QStringLiteral("2")});
    EXPECT_EQ(treeTitles(r.out), (QStringList{"Default", "Inbox/", "  Kept"}));
    EXPECT_FALSE(db.getConversation(QStringLiteral("Book"), chat).has_value());
    EXPECT_EQ(db.getNote(QStringLiteral("Book"), kept).title, QStringLiteral("Kept"));
}

// `versions` lists the messages with versions and switches one (the stored list becomes the
// new shown path); `fork` copies the chat up to a message into a new chat beside it; Markdown
// export writes the shown path and JSON keeps the versions field.
TEST_F(VelmoraCli, VersionsAreListedAndSwitchedAndAChatIsForked)
{
    DatabaseService db;
    db.initialize();
    db.createLocalNotebook(QStringLiteral("Book"));
    const QString folder =
        db.insertNote(QStringLiteral("Book"), record(QStringLiteral("Folder"), 1, QStringLiteral("0"),
                                                     QStringLiteral("2024-01-01T00:00:00.000")));
    const QString chat = db.insertNote(QStringLiteral("Book"), record(QStringLiteral("Colours"), 0, folder,
                                                                      QStringLiteral("2024-01-01T00:00:00.000")));
    const QString stored = QString::fromUtf8(
        R"([{"role":"user","content":"q","versions":{"shown":1,"others":[[{"role":"user","content":"q edited"},)"
        R"({"role":"assistant","content":"b"}]]}},{"role":"assistant","content":"a","versions":{"shown":3,"others":)"
        R"([[{"role":"assistant","content":"a1"}],[{"role":"assistant","content":"a2"}]]}},)"
        R"({"role":"user","content":"more"},{"role":"assistant","content":"m"}])");
    db.saveConversation(QStringLiteral("Book"), chat, QStringLiteral("model-x"), stored);
    db.closeCurrentDatabase();
    const QString book = QStringLiteral("Book");

    Result r = run({QStringLiteral("versions"), book, chat});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("0\t2\t1\n1\t3\t3\n"));

    r = run({QStringLiteral("export"), book, chat});
    EXPECT_EQ(r.out.count(QStringLiteral("**You**")), 2) << "Markdown is the shown path";
    EXPECT_FALSE(r.out.contains(QStringLiteral("a2")));
    r = run({QStringLiteral("export"), book, chat, QStringLiteral("--format"), QStringLiteral("json")});
    EXPECT_EQ(r.out, stored + QLatin1Char('\n'));
    // With --all-versions, each other version follows the shown one (folded in HTML).
    r = run({QStringLiteral("export"), book, chat, QStringLiteral("--all-versions")});
    EXPECT_TRUE(r.out.contains(QStringLiteral("*Version 2 of 2:*\n\n**You**:\n\nq edited\n"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("*Version 1 of 3:*\n\n**model-x**:\n\na1\n"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("*Version 2 of 3:*\n\n**model-x**:\n\na2\n"))) << r.out.toStdString();
    r = run({QStringLiteral("export"), book, chat, QStringLiteral("--format"), QStringLiteral("html"),
             QStringLiteral("--all-versions")});
    EXPECT_EQ(r.out.count(QStringLiteral("<details class=\"version\">")), 3) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("<summary>Version 1 of 3</summary>")));

    r = run(
        {QStringLiteral("versions"), book, chat, QStringLiteral("--show"), QStringLiteral("1"), QStringLiteral("1")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(run({QStringLiteral("versions"), book, chat}).out, QStringLiteral("0\t2\t1\n1\t3\t1\n"));
    r = run({QStringLiteral("export"), book, chat});
    EXPECT_TRUE(r.out.contains(QStringLiteral("\n\na1\n"))) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("more"))) << "what followed the other version is not shown";

    // Failures leave the chat as it was.
    const QString before =
        run({QStringLiteral("export"), book, chat, QStringLiteral("--format"), QStringLiteral("json")}).out;
    const struct
    {
        QStringList args;
        int code;
    } failures[] = {
        {{QStringLiteral("versions"), book, chat, QStringLiteral("--show"), QStringLiteral("1"), QStringLiteral("4")},
         1},
        {{QStringLiteral("versions"), book, chat, QStringLiteral("--show"), QStringLiteral("3"), QStringLiteral("1")},
         1},
        {{QStringLiteral("versions"), book, chat, QStringLiteral("--show"), QStringLiteral("x"), QStringLiteral("1")},
         2},
        {{QStringLiteral("versions"), book, chat, QStringLiteral("--show"), QStringLiteral("1")}, 2},
        {{QStringLiteral("versions"), book, folder}, 1},
        {{QStringLiteral("fork"), book, chat, QStringLiteral("--at"), QStringLiteral("9")}, 1},
        {{QStringLiteral("fork"), book, chat}, 2},
    };
    for (const auto &f : failures) {
        r = run(f.args);
        EXPECT_EQ(r.code, f.code) << f.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(r.err.isEmpty());
    }
    EXPECT_EQ(run({QStringLiteral("export"), book, chat, QStringLiteral("--format"), QStringLiteral("json")}).out,
              before);

    r = run({QStringLiteral("fork"), book, chat, QStringLiteral("--at"), QStringLiteral("1")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    const QString forked = r.out.trimmed();
    EXPECT_EQ(forked.size(), 32);
    db.initialize();
    const Note copy = db.getNote(book, forked);
    EXPECT_EQ(copy.title, QStringLiteral("Colours (fork)"));
    EXPECT_EQ(copy.parentId, folder);
    const auto row = db.getConversation(book, forked);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->value(QStringLiteral("messages")).toString(),
              QStringLiteral(R"([{"role":"user","content":"q"},{"role":"assistant","content":"a1"}])"));
    EXPECT_EQ(row->value(QStringLiteral("model_id")).toString(), QStringLiteral("model-x"));
    db.closeCurrentDatabase();
    EXPECT_EQ(run({QStringLiteral("export"), book, chat, QStringLiteral("--format"), QStringLiteral("json")}).out,
              before);
}

TEST_F(VelmoraCli, VersionIsTheBuildsOneVersion)
{
    const Result result = run({QStringLiteral("--version")});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out, QStringLiteral("velmora-cli %1\n").arg(QString::fromUtf8(BuildSettings::kAppVersion)));
    EXPECT_TRUE(result.err.isEmpty());
    // The usage names the option.
    EXPECT_TRUE(run({QStringLiteral("--help")}).out.contains(QStringLiteral("velmora-cli --version")));
}
