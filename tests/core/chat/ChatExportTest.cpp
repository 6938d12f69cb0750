// Chats written out as Markdown, stored JSON and a self-contained HTML page, folder exports'
// file names, and our JSON read back as a new chat.
#include "TestProfile.h"

#include "core/chat/ChatExport.h"
#include "core/i18n/TranslationController.h"
#include "core/platform/LocalTime.h"
#include "core/settings/AppSetting.h"
#include "core/store/DatabaseService.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Every test writes into this one notebook. SetUp creates it, and each insert, save and load below
// names it.
const QString kExportBook = QStringLiteral("Book");

// A message whose "images" value nests `levels` arrays: parsed without trouble, but every
// copy or print of it recurses once per level.
QByteArray nestedChat(int levels)
{
    // Top-level array, message object, then `levels` arrays under "images". So nestedChat(159)
    // nests 161 containers deep, one level past the 160 that reading allows.
    return QByteArray(R"([{"role":"user","content":"hi","images":)") + QByteArray(levels, '[') +
           QByteArray(levels, ']') + QByteArray("}]");
}

// A reply with code, a table, an inline and a display formula, and a stored field no
// reader of ours knows (it must travel through export and import untouched).
const QString kStored = QString::fromUtf8(
    R"([{"role":"user","content":"Show <me> the \"area\" & a loop","timestamp":1,"images":["ab12.png"]},)"
    R"({"role":"assistant","content":"The area is $\\pi r^2$, and\n\n$$\\int_0^1 x\\,dx = \\frac{1}{2}$$\n\n)"
    R"(```python\ndef area(r):\n    return 3.14 * r * r\n```\n\n| r | area |\n|---|---:|\n| 1 | 3.14 |\n)"
    R"(","timestamp":2,"model":"gpt-x","modelName":"My GPT","future":{"kept":[1,2]}},)"
    R"({"role":"system","content":"Error: <boom>","timestamp":3,"error":true}])");

// Each test gets a fresh profile, database and temporary folder. Nothing carries over from one
// test to the next.
class ChatExportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The language is fixed to English so the localised labels the tests compare against
        // ("You", "System", "Thinking", "Could not write") come out as written.
        AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("en_US"));
        m_translations.initTranslations();
        // The controller has to be registered before anything renders or reports a problem.
        // TearDown clears the registration so no pointer to this member outlives the fixture.
        TranslationController::registerInstance(&m_translations);
        m_db.initialize();
        m_db.createLocalNotebook(kExportBook);
    }
    void TearDown() override { TranslationController::registerInstance(nullptr); }

    // Adds a note under `parent` and returns the id that insertNote gives back. isFolder is 1 for
    // a folder and 0 for a chat, and the content starts empty.
    QString insert(const QString &title, int isFolder, const QString &parent = QStringLiteral("0"))
    {
        Note note;
        note.title = title;
        note.content = QString();
        note.parentId = parent;
        note.isFolder = isFolder;
        note.createdAt = LocalTime::now();
        note.updatedAt = note.createdAt;
        return m_db.insertNote(kExportBook, note);
    }

    // Returns the stored message list, or an empty string when the chat has no conversation row.
    QString stored(const QString &chatId)
    {
        const auto row = m_db.getConversation(kExportBook, chatId);
        return row ? row->value(QStringLiteral("messages")).toString() : QString();
    }

    // An unopenable file yields a marker rather than empty bytes. A failed comparison then shows
    // that the read failed, not that the file was empty.
    static QByteArray readAll(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }

    // Members are built in declaration order, so the profile exists before the controller and
    // database and is destroyed after them.
    TestProfile m_profile;
    TranslationController m_translations;
    DatabaseService m_db;
    QTemporaryDir m_dir;
};

TEST_F(ChatExportTest, EachFormatOfAChatWithCodeATableAndFormulas)
{
    // The title carries <, & and quotes so that escaping can be checked in the HTML <title>.
    const QString chat = insert(QStringLiteral("Circles <&> \"pi\""), 0);
    m_db.saveConversation(kExportBook, chat, QStringLiteral("gpt-x"), kStored);
    const ChatExport::Chat loaded = ChatExport::load(m_db, kExportBook, chat);
    ChatExport exporter;

    // In Markdown the user is labelled "You" and the assistant by its modelName ("My GPT"). Text
    // is copied without HTML escaping.
    const QString md = QString::fromUtf8(exporter.render(loaded, ChatExport::Format::Markdown));
    EXPECT_TRUE(md.startsWith(QStringLiteral("# Circles <&> \"pi\"\n\n**You**:\n\nShow <me> the \"area\" & a loop\n\n"
                                             "**My GPT**:\n\nThe area is $\\pi r^2$")))
        << md.toStdString();
    EXPECT_TRUE(md.contains(QStringLiteral("```python\ndef area(r):\n")));
    EXPECT_TRUE(md.endsWith(QStringLiteral("\n**System**:\n\nError: <boom>\n")));

    // JSON export gives back the stored bytes exactly: key order, escapes and the unknown "future"
    // field all unchanged.
    EXPECT_EQ(exporter.render(loaded, ChatExport::Format::Json), kStored.toUtf8());

    const QString html = QString::fromUtf8(exporter.render(loaded, ChatExport::Format::Html));
    EXPECT_TRUE(html.startsWith(QStringLiteral("<!DOCTYPE html>")));
    // Nothing runs and nothing is fetched: no script, no address of any kind, no source.
    EXPECT_FALSE(html.contains(QStringLiteral("<script"), Qt::CaseInsensitive));
    // Any "http" at all fails this check. So the page may not even mention a web address, for
    // example in a stylesheet or a comment.
    EXPECT_FALSE(html.contains(QStringLiteral("http"), Qt::CaseInsensitive));
    EXPECT_FALSE(html.contains(QStringLiteral("src="), Qt::CaseInsensitive));
    EXPECT_FALSE(html.contains(QStringLiteral("url("), Qt::CaseInsensitive));
    EXPECT_FALSE(html.contains(QStringLiteral("@import")));
    // Both formulas as SVG, the display one as a block, neither as TeX source.
    EXPECT_EQ(html.count(QStringLiteral("<svg")), 2) << html.toStdString();
    // The display formula is drawn as a block, and its TeX goes into aria-label, where it is only
    // read aloud and never shown as source.
    EXPECT_TRUE(html.contains(QStringLiteral("<span class=\"math display\" role=\"img\" aria-label=\"\\int_0^1")));
    EXPECT_FALSE(html.contains(QStringLiteral("class=\"math-source\"")));
    // Highlighted code, the table with its alignment, escaped text everywhere.
    EXPECT_TRUE(html.contains(QStringLiteral("<pre><code class=\"language-python\"><span class=\"hljs-keyword\">def"
                                             "</span>")))
        << html.toStdString();
    // The ---: separator in the stored table makes the "area" column right-aligned, in the header
    // and in the body cell alike.
    EXPECT_TRUE(html.contains(QStringLiteral("<th style=\"text-align: right\">area</th>"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("<td style=\"text-align: right\">3.14</td>")));
    EXPECT_TRUE(html.contains(QStringLiteral("<title>Circles &lt;&amp;&gt; &quot;pi&quot;</title>")));
    EXPECT_TRUE(html.contains(QStringLiteral("Show &lt;me&gt; the &quot;area&quot; &amp; a loop")));
    EXPECT_TRUE(html.contains(QStringLiteral("<p class=\"error\">Error: &lt;boom&gt;</p>")));
    // The raw "<me>" must never appear. Only its escaped form from the line above may.
    EXPECT_FALSE(html.contains(QStringLiteral("<me>")));

    // A reply's own HTML and pictures stay text and links: nothing of theirs is loaded or run.
    ChatExport::Chat hostile = loaded;
    // The reply holds a script tag, a Markdown image and a raw img tag. The script comes out
    // escaped, and the Markdown image becomes a plain link to its address.
    hostile.messages = QStringLiteral(
        R"([{"role":"assistant","content":"<script>alert(1)</script>\n\n![x](https://e.example/t.png) <img src=x>"}])");
    const QString page = QString::fromUtf8(exporter.render(hostile, ChatExport::Format::Html));
    EXPECT_FALSE(page.contains(QStringLiteral("<script")));
    EXPECT_FALSE(page.contains(QStringLiteral("<img")));
    EXPECT_TRUE(page.contains(QStringLiteral("&lt;script&gt;")));
    EXPECT_TRUE(page.contains(QStringLiteral("<a class=\"image-link\" href=\"https://e.example/t.png\">x</a>")))
        << page.toStdString();

    // The page for a look in a browser (docs/screenshots).
    if (const QByteArray dir = qgetenv("VELMORA_SCREENSHOT_DIR"); !dir.isEmpty()) {
        // Runs only when the screenshot directory variable is set. It writes the HTML page there
        // so it can be opened in a browser.
        QDir().mkpath(QString::fromLocal8Bit(dir));
        EXPECT_EQ(exporter.exportChat(loaded, ChatExport::Format::Html,
                                      QString::fromLocal8Bit(dir) + QStringLiteral("/exported-chat.html")),
                  QString());
    }

    // Written to a file (formula ids differ from one rendering to the next, so the JSON is
    // compared); a target that cannot be written says which and why.
    const QString path = m_dir.filePath(QStringLiteral("chat.html"));
    // The path ends in .html but the format argument decides the contents. The written file holds
    // the stored JSON.
    EXPECT_EQ(exporter.exportChat(loaded, ChatExport::Format::Json, path), QString());
    EXPECT_EQ(readAll(path), kStored.toUtf8());
    // chat.html is now a file, so nothing can be created inside it. The message must start with
    // the native form of the path it could not write.
    const QString blocked = m_dir.filePath(QStringLiteral("chat.html/inside.md"));
    const QString problem = exporter.exportChat(loaded, ChatExport::Format::Markdown, blocked);
    EXPECT_TRUE(problem.startsWith(QStringLiteral("Could not write ") + QDir::toNativeSeparators(blocked)))
        << problem.toStdString();
    // A failed export leaves no partial file behind.
    EXPECT_FALSE(QFile::exists(blocked));
}

TEST_F(ChatExportTest, TitlesBecomeFileNamesEveryPlatformAccepts)
{
    // Order matters here. Each name lands in `taken`, so later cases collide with earlier ones.
    // Cases with a null expected name are checked only for length.
    const struct
    {
        QString title;
        const char *name;
    } cases[] = {
        {QStringLiteral(R"(a/b\c:d*e?f"g<h>i|j)"), "a_b_c_d_e_f_g_h_i_j.md"},
        {QStringLiteral("CON"), "_CON.md"},
        {QStringLiteral("nul.txt"), "_nul.txt.md"},
        {QStringLiteral("com1"), "_com1.md"},
        {QStringLiteral("Lpt9 "), "_Lpt9.md"},
        {QStringLiteral("  ends with dots. . "), "ends with dots.md"},
        {QStringLiteral(".."), "_.md"},
        {QStringLiteral(".hidden"), "_hidden.md"},
        {QString(), "Untitled.md"},
        {QStringLiteral("..."), "_ (2).md"},
        {QStringLiteral("line\nbreak\ttab\x7f"), "line_break_tab_.md"},
        {QStringLiteral("Notes"), "Notes.md"},
        {QStringLiteral("notes"), "notes (2).md"},
        {QStringLiteral("Notes"), "Notes (3).md"},
        {QString(300, QLatin1Char('x')), nullptr},
        {QString(99, QLatin1Char('a')) + QString::fromUtf8("\xF0\x9F\x98\x80"), nullptr},
        {QStringLiteral("-rf *"), "_rf _.md"},
        {QString::fromUtf8("invoice\u202Egpj.exe"), "invoicegpj.exe.md"},
        {QString::fromUtf8("\u2066\u200F"), "Untitled (2).md"},
        {QString(120, QChar(0x4E2D)), nullptr},
        {QString(120, QChar(0x4E2D)), nullptr},
    };
    // Names already handed out. It is case-insensitive: "notes" collides with "Notes". The tests
    // below also read the final state of this set.
    QSet<QString> taken;
    for (const auto &c : cases) {
        const QString name = ChatExport::safeFileName(c.title, taken, QStringLiteral("md"));
        if (c.name) {
            EXPECT_EQ(name, QString::fromUtf8(c.name)) << c.title.toStdString();
        }
        // The length limit applies to the stem, and the ".md" extension adds three characters on
        // top. Separately, the UTF-8 size must stay within 255 bytes.
        EXPECT_LE(name.size(), ChatExport::kMaxNameLength + 3) << c.title.toStdString();
        EXPECT_LE(name.toUtf8().size(), 255) << c.title.toStdString();
    }
    // Cut by bytes: 84 three-byte characters and ".md" fill 255 bytes; the numbered twin too.
    EXPECT_TRUE(taken.contains(QString(84, QChar(0x4E2D)) + QStringLiteral(".md")));
    // 84×3+3 = 255 bytes. The twin needs " (2).md", which is seven bytes, so 83 characters would
    // give 256 and it drops to 82: 82×3+7 = 253.
    EXPECT_TRUE(taken.contains(QString(82, QChar(0x4E2D)) + QStringLiteral(" (2).md")));
    // The 300-x title was already taken, so its second use gets " (2)". Those four characters come
    // out of the stem, leaving kMaxNameLength − 4 x's.
    EXPECT_EQ(ChatExport::safeFileName(QString(300, QLatin1Char('x')), taken, QStringLiteral("md")),
              QString(ChatExport::kMaxNameLength - 4, QLatin1Char('x')) + QStringLiteral(" (2).md"));
    // A surrogate pair is never cut in half.
    EXPECT_EQ(ChatExport::safeFileName(QString(99, QLatin1Char('b')) + QString::fromUtf8("\xF0\x9F\x98\x80"), taken),
              QString(99, QLatin1Char('b')));

    // A folder: one file per chat below it, sub-folders as folders, duplicates numbered.
    const QString folder = insert(QStringLiteral("Trips"), 1);
    // ":" becomes "_", so this title and the next one clash as "Rome_ day 1". The later one is
    // numbered.
    const QString rome = insert(QStringLiteral("Rome: day 1"), 0, folder);
    insert(QStringLiteral("rome_ day 1"), 0, folder);
    // AUX is a reserved device name, so the sub-folder becomes "_AUX". Numbering is per folder, so
    // the chat inside keeps its plain name.
    const QString sub = insert(QStringLiteral("AUX"), 1, folder);
    insert(QStringLiteral("Rome: day 1"), 0, sub);
    // Only this chat gets messages. The one in _AUX has none and exports as "[]".
    m_db.saveConversation(kExportBook, rome, QStringLiteral("m"), kStored);
    const QList<ChatExport::Entry> entries = ChatExport::loadFolder(
        m_db, kExportBook, folder, DatabaseService::orderingClauses().at(2), ChatExport::Format::Json);
    QStringList paths;
    for (const ChatExport::Entry &entry : entries)
        paths << entry.relativePath;
    paths.sort();
    // The paths are sorted before comparing, so the check does not depend on the order the
    // ordering clause returns.
    EXPECT_EQ(paths, (QStringList{"Rome_ day 1.json", "_AUX/Rome_ day 1.json", "rome_ day 1 (2).json"}));
    ChatExport exporter;
    const QString target = m_dir.filePath(QStringLiteral("out/Trips"));
    // The target's parent "out" does not exist yet, so exportFolder has to create missing
    // directories.
    ASSERT_EQ(exporter.exportFolder(entries, ChatExport::Format::Json, target), QString());
    EXPECT_EQ(readAll(target + QStringLiteral("/Rome_ day 1.json")), kStored.toUtf8());
    EXPECT_EQ(readAll(target + QStringLiteral("/_AUX/Rome_ day 1.json")), QByteArray("[]"));
    // This target lies under an exported file, so the export must fail with a non-empty message.
    EXPECT_FALSE(
        exporter.exportFolder(entries, ChatExport::Format::Json, m_dir.filePath("out/Trips/_AUX/Rome_ day 1.json/x"))
            .isEmpty());
}

TEST_F(ChatExportTest, OurJsonComesBackByteForByteAndAnythingElseIsRefused)
{
    const QString folder = insert(QStringLiteral("Inbox"), 1);
    // The chat sits at top level, but the import goes into "Inbox". The checks below confirm it
    // gets the new parent.
    const QString chat = insert(QStringLiteral("Original"), 0);
    m_db.saveConversation(kExportBook, chat, QStringLiteral("gpt-x"), kStored);
    ChatExport exporter;
    const QString path = m_dir.filePath(QStringLiteral("Circles.json"));
    ASSERT_EQ(exporter.exportChat(ChatExport::load(m_db, kExportBook, chat), ChatExport::Format::Json, path),
              QString());

    const ChatExport::Imported imported = ChatExport::readImport(path);
    ASSERT_EQ(imported.problem, QString());
    // The title comes from the file's base name, not from the title of the chat that was exported.
    EXPECT_EQ(imported.title, QStringLiteral("Circles"));
    const QString id = ChatExport::addImported(m_db, kExportBook, folder, imported, QStringLiteral("gpt-x"));
    // An import always becomes a new chat with a new id. Its stored messages match the original
    // byte for byte.
    EXPECT_NE(id, chat);
    EXPECT_EQ(stored(id), kStored);
    EXPECT_EQ(m_db.getNote(kExportBook, id).parentId, folder);
    EXPECT_EQ(m_db.getNote(kExportBook, id).title, QStringLiteral("Circles"));
    // What velmora-cli prints (the list and a line break) reads back the same.
    QFile printed(m_dir.filePath(QStringLiteral("printed.json")));
    ASSERT_TRUE(printed.open(QIODevice::WriteOnly));
    // A trailing line break is dropped on import, so the messages still equal kStored exactly.
    printed.write(kStored.toUtf8() + "\n");
    printed.close();
    EXPECT_EQ(ChatExport::readImport(printed.fileName()).messages, kStored);

    // Each refusal must report a problem containing the given phrase, return no messages, and make
    // addImported throw instead of adding an empty chat.
    const QByteArray ours = kStored.toUtf8();
    const struct
    {
        const char *name;
        QByteArray bytes;
        const char *problem;
    } refusals[] = {
        {"truncated", ours.left(ours.size() / 2), "damaged"},
        {"cut at the end", ours.chopped(1), "damaged"},
        {"unknown role", QByteArray(R"([{"role":"wizard","content":"x"}])"), "Message 1"},
        {"content not text", QByteArray(R"([{"role":"user","content":"a"},{"role":"user","content":7}])"), "Message 2"},
        {"no content", QByteArray(R"([{"role":"user","content":"a"},{"role":"assistant"}])"), "Message 2"},
        {"an object", QByteArray(R"({"messages":[]})"), "not a chat"},
        {"numbers", QByteArray("[1,2,3]"), "not a chat"},
        {"text", QByteArray("hello\n"), "not a chat"},
        {"invalid UTF-8", QByteArray("[{\"role\":\"user\",\"content\":\"\xff\xfe\"}]"), "not a chat"},
        {"a picture", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "not a chat"},
        {"empty", QByteArray(), "not a chat"},
        {"too big", QByteArray("[") + QByteArray(ChatExport::kMaxImportBytes, ' ') + QByteArray("]"), "larger than"},
        {"nested 100,000 deep", nestedChat(100000), "nests deeper than 160 levels"},
        {"nested one level too deep", nestedChat(159), "nests deeper than 160 levels"},
    };
    for (const auto &r : refusals) {
        const QString file = m_dir.filePath(QString::fromUtf8(r.name) + QStringLiteral(".json"));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(r.bytes);
        out.close();
        const ChatExport::Imported refused = ChatExport::readImport(file);
        EXPECT_TRUE(refused.problem.contains(QString::fromUtf8(r.problem)))
            << r.name << ": " << refused.problem.toStdString();
        EXPECT_TRUE(refused.messages.isEmpty()) << r.name;
        EXPECT_THROW(ChatExport::addImported(m_db, kExportBook, folder, refused, QString()), std::runtime_error)
            << r.name;
    }
    // A path that does not exist is reported as unreadable, not as damaged.
    const ChatExport::Imported missing = ChatExport::readImport(m_dir.filePath(QStringLiteral("nope.json")));
    EXPECT_TRUE(missing.problem.startsWith(QStringLiteral("Could not read "))) << missing.problem.toStdString();
    // A FIFO would block the read until something writes to it; a folder is no file either.
    const QString pipe = m_dir.filePath(QStringLiteral("pipe.json"));
    // Mode 0600 lets only the owner read and write. The test stops if the FIFO cannot be made.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    for (const QString &path : {pipe, m_dir.path()}) {
        const ChatExport::Imported refused = ChatExport::readImport(path);
        EXPECT_TRUE(refused.problem.contains(QStringLiteral("not a regular file"))) << refused.problem.toStdString();
    }
    // Nothing was added by any refusal: the folder holds the one import.
    EXPECT_EQ(m_db.getTree(kExportBook, folder, DatabaseService::orderingClauses().first()).size(), 1);
}

TEST_F(ChatExportTest, AStoredChatNestedTooDeeplyIsRefusedWithAClearErrorInsteadOfCrashing)
{
    // Stored by an older version or another writer before reading checked the depth.
    const QString chat = insert(QStringLiteral("Deep"), 0);
    // The stored list is deeper than import would ever accept, as if written before the depth
    // check.
    m_db.saveConversation(kExportBook, chat, QStringLiteral("gpt-x"), QString::fromUtf8(nestedChat(100000)));
    ChatExport exporter;
    for (const ChatExport::Format format : {ChatExport::Format::Markdown, ChatExport::Format::Html}) {
        try {
            // Markdown and HTML must both throw runtime_error with the depth message. If render
            // returns instead, the test fails.
            exporter.render(ChatExport::load(m_db, kExportBook, chat), format);
            ADD_FAILURE() << "rendered format " << int(format);
        } catch (const std::runtime_error &e) {
            EXPECT_NE(std::string(e.what()).find("nests deeper than 160 levels"), std::string::npos) << e.what();
        }
    }
    // The stored list is written out as it is, untouched.
    EXPECT_EQ(exporter.render(ChatExport::load(m_db, kExportBook, chat), ChatExport::Format::Json), nestedChat(100000));
    // At the limit it still exports.
    const QString shallow = insert(QStringLiteral("Shallow"), 0);
    // 62 inner arrays nest 64 deep. The test asserts that an HTML page is still produced at that
    // depth.
    m_db.saveConversation(kExportBook, shallow, QStringLiteral("gpt-x"), QString::fromUtf8(nestedChat(62)));
    EXPECT_FALSE(exporter.render(ChatExport::load(m_db, kExportBook, shallow), ChatExport::Format::Html).isEmpty());
}

TEST_F(ChatExportTest, TheExportedPageLinksOnlyToWebAndMailAddressesAndFetchesNothing)
{
    // The link tries case tricks, an embedded tab, an entity-encoded scheme, an autolink, and
    // data:, file: and relative targets. The formulas try \href and \style with url() in two
    // spellings.
    const QString reply = QStringLiteral(
        "[a](javascript:alert(1)) [b](JaVaScRiPt:alert(2)) [c](<java\tscript:alert(3)>) "
        "[d](&#106;avascript:alert(4)) <javascript:alert(5)> [e](data:text/html,x) [f](file:///etc/passwd) "
        "[g](notes.html) ![h](javascript:alert(6))\n\n"
        "[ok1](https://example.com/a) [ok2](mailto:me@example.com) [ok3](HTTP://example.org)\n\n"
        "$\\href{javascript:alert(7)}{x}$ $\\style{background:url(http://evil.example/y)}{y}$ "
        "$\\style{background: URL( 'http://evil.example/z' )}{z}$ $\\class{k}{\\frac{1}{2}}$");
    ChatExport::Chat chat;
    chat.title = QStringLiteral("Links");
    // The messages are built with nlohmann's dump so the backslashes and quotes in the reply come
    // out as valid JSON.
    chat.messages = QString::fromStdString(
        nlohmann::ordered_json::array({{{"role", "assistant"}, {"content", reply.toStdString()}}}).dump());
    ChatExport exporter;
    const QString page = QString::fromUtf8(exporter.render(chat, ChatExport::Format::Html));

    // Whatever a browser follows or fetches: links, sources and styles (the TeX source in an
    // aria-label and link text are only read).
    static const QRegularExpression addresses(QStringLiteral(R"re((href|src)\s*=\s*"([^"]*)")re"),
                                              QRegularExpression::CaseInsensitiveOption);
    // Every href or src value, lowercased, must be a web, mail or in-page (#) address.
    for (auto it = addresses.globalMatch(page); it.hasNext();) {
        const QString value = it.next().captured(2).toLower();
        EXPECT_TRUE(value.startsWith(QLatin1String("https://")) || value.startsWith(QLatin1String("http://")) ||
                    value.startsWith(QLatin1String("mailto:")) || value.startsWith(QLatin1Char('#')))
            << value.toStdString();
    }
    static const QRegularExpression styles(QStringLiteral(R"re(style\s*=\s*"([^"]*)")re"),
                                           QRegularExpression::CaseInsensitiveOption);
    int styled = 0;
    // Spaces are removed before the search, so "URL( '" is caught as well as "url(".
    for (auto it = styles.globalMatch(page); it.hasNext(); ++styled)
        EXPECT_FALSE(it.next().captured(1).toLower().remove(QLatin1Char(' ')).contains(QLatin1String("url(")));
    // At least one style attribute must exist, or the loop above would pass without checking
    // anything.
    EXPECT_GT(styled, 0);
    // Only ok1, ok2 and ok3 become anchors. Every refused target leaves no <a> at all.
    EXPECT_EQ(page.count(QStringLiteral("<a ")), 3) << page.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("<a href=\"https://example.com/a\" rel=\"noreferrer\">ok1</a>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<a href=\"mailto:me@example.com\" rel=\"noreferrer\">ok2</a>")));
    // Refused links keep their text; the formulas are still drawn.
    for (const char *text : {">a ", " b ", " g "})
        EXPECT_TRUE(page.contains(QString::fromLatin1(text))) << text;
    // All four formulas still render as SVG: the two with refused \href/\style and the two others.
    EXPECT_GE(page.count(QStringLiteral("<svg")), 4);
    EXPECT_FALSE(page.contains(QStringLiteral("class=\"math-source\"")));
}

TEST_F(ChatExportTest, AFolderExportFollowsNoLinkAndGoesOnPastAChatThatFails)
{
    // Links planted in the target folder: a file name pointing outside, and a sub-folder.
    const QString target = m_dir.filePath(QStringLiteral("out"));
    const QString elsewhere = m_dir.filePath(QStringLiteral("elsewhere"));
    // Both folders are made first so the links planted below point at real places.
    ASSERT_TRUE(QDir().mkpath(target) && QDir().mkpath(elsewhere));
    const QString victim = m_dir.filePath(QStringLiteral("victim.txt"));
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("precious");
    }
    // The link is relative to the target folder, so it resolves to victim.txt one level up.
    ASSERT_TRUE(QFile::link(QStringLiteral("../victim.txt"), target + QStringLiteral("/_CON.md")));
    ASSERT_TRUE(QFile::link(elsewhere, target + QStringLiteral("/sub")));

    QList<ChatExport::Entry> entries;
    auto add = [&](const QString &path, const QString &messages) {
        ChatExport::Entry entry;
        entry.relativePath = path;
        // completeBaseName gives "_CON" for "_CON.md" and "two" for "sub/two.md". The folder part
        // is dropped.
        entry.chat.title = QFileInfo(path).completeBaseName();
        entry.chat.messages = messages;
        entries << entry;
    };
    add(QStringLiteral("_CON.md"), QStringLiteral(R"([{"role":"user","content":"one"}])"));
    add(QStringLiteral("sub/two.md"), QStringLiteral(R"([{"role":"user","content":"two"}])"));
    // This chat's messages are not JSON, so rendering it fails. The exports after it must still
    // run.
    add(QStringLiteral("broken.md"), QStringLiteral("not json"));
    add(QStringLiteral("new/three.md"), QStringLiteral(R"([{"role":"user","content":"three"}])"));
    ChatExport exporter;
    // The export must replace the linked _CON.md with a real file and refuse to write through the
    // "sub" link.
    const QString problem = exporter.exportFolder(entries, ChatExport::Format::Markdown, target);

    EXPECT_EQ(readAll(victim), QByteArray("precious"));
    EXPECT_FALSE(QFileInfo(target + QStringLiteral("/_CON.md")).isSymLink());
    EXPECT_TRUE(readAll(target + QStringLiteral("/_CON.md")).contains("one"));
    EXPECT_TRUE(QDir(elsewhere).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    EXPECT_TRUE(readAll(target + QStringLiteral("/new/three.md")).contains("three"));
    // Each failure is told, one per line, and nothing else.
    const QStringList lines = problem.split(QLatin1Char('\n'));
    // There are two failures: sub/two.md, blocked by the linked folder, and broken.md, whose
    // messages do not parse.
    ASSERT_EQ(lines.size(), 2) << problem.toStdString();
    EXPECT_TRUE(lines.at(0).contains(QStringLiteral("sub/two.md"))) << lines.at(0).toStdString();
    EXPECT_TRUE(lines.at(1).contains(QStringLiteral("broken"))) << lines.at(1).toStdString();
    // No temporary file is left behind.
    EXPECT_EQ(QDir(target).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden, QDir::Name),
              (QStringList{"_CON.md", "new", "sub"}));
}

} // namespace

TEST_F(ChatExportTest, ThinkingIsQuotedInMarkdownClosedInHtmlAndKeptInJson)
{
    // The reasoning contains HTML tags and a blank line. Markdown must quote both lines, and HTML
    // must escape the tags.
    const QString messages = QStringLiteral(
        R"([{"role":"user","content":"Why?"},)"
        R"({"role":"assistant","content":"Because.","modelName":"R1","reasoning":"First <b>this</b>\n\nthen that",)"
        R"("usage":{"input_tokens":3,"output_tokens":9}}])");
    // Chat is an aggregate, filled in field order. The model name in the output comes from the
    // message's modelName.
    const ChatExport::Chat chat{QStringLiteral("T"), QStringLiteral("r1"), messages};
    ChatExport exporter;

    const QString md = QString::fromUtf8(exporter.render(chat, ChatExport::Format::Markdown));
    // The thinking goes first as a blockquote, with its blank line kept as a bare ">". The answer
    // follows after an empty line.
    EXPECT_TRUE(md.endsWith(QStringLiteral("**R1**:\n\n> **Thinking**\n>\n> First <b>this</b>\n>\n> then that\n\n"
                                           "Because.\n")))
        << md.toStdString();

    const QString html = QString::fromUtf8(exporter.render(chat, ChatExport::Format::Html));
    // Closed (no "open"), as plain text, before the answer.
    const qsizetype details = html.indexOf(QStringLiteral("<details class=\"thinking\"><summary>Thinking</summary>"));
    ASSERT_GE(details, 0) << html.toStdString();
    EXPECT_FALSE(html.contains(QStringLiteral("<details class=\"thinking\" open")));
    EXPECT_TRUE(html.contains(QStringLiteral("First &lt;b&gt;this&lt;/b&gt;\n\nthen that</pre>")));
    EXPECT_LT(details, html.indexOf(QStringLiteral("Because.")));

    // The reasoning and usage fields survive the JSON export unchanged.
    EXPECT_EQ(exporter.render(chat, ChatExport::Format::Json), messages.toUtf8());
}
