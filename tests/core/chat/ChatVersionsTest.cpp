// Versions in a live conversation against the stand-in provider and a real notebook file:
// regenerate and edit keep what was there, switching sends and stores only the shown path,
// deleting takes one version, and a stored field that cannot be read changes nothing.
#include "StandinServer.h"
#include "StandinService.h"
#include "TestProfile.h"

#include "core/chat/ChatProcess.h"
#include "core/i18n/TranslationController.h"
#include "core/platform/LocalTime.h"
#include "core/settings/AppSetting.h"
#include "core/settings/Prefs.h"
#include "core/store/DatabaseService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString kVersionsBook = QStringLiteral("Versions");

// "role:content" of each element, read as a reader that knows only the plain list does.
QStringList plainReaderView(const QString &stored)
{
    QStringList out;
    for (const QJsonValue &message : QJsonDocument::fromJson(stored.toUtf8()).array())
        out << message[QStringLiteral("role")].toString() + QLatin1Char(':') +
                   message[QStringLiteral("content")].toString();
    return out;
}

QStringList shownOf(const QList<MessageEntry> &entries)
{
    QStringList out;
    for (const MessageEntry &entry : entries)
        out << entry.role + QLatin1Char(':') + entry.content;
    return out;
}

ProviderScript replyOf(const std::string &text, int delayMs = 0)
{
    ProviderScript script;
    script.pieces = {text};
    script.delayMs = delayMs;
    return script;
}

class ChatVersionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_service.install(m_server);
        ASSERT_TRUE(m_server.start());
        m_db.initialize();
        m_db.createLocalNotebook(kVersionsBook);
        AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("en_US"));
    }

    AIModel model() const
    {
        return AIModel({.id = QStringLiteral("Mine"),
                        .productName = QStringLiteral("My GPT"),
                        .modelId = QStringLiteral("gpt-x"),
                        .baseUrl = QString::fromStdString(m_server.baseUrl() + "/openai"),
                        .apiKey = QStringLiteral("test-key"),
                        .type = ModelType::openai});
    }

    QString chatWith(const QString &messages = {})
    {
        Note note;
        note.title = QStringLiteral("Chat");
        note.content = QString();
        note.parentId = QStringLiteral("0");
        note.isFolder = 0;
        note.createdAt = LocalTime::now();
        note.updatedAt = note.createdAt;
        const QString id = m_db.insertNote(kVersionsBook, note);
        if (!messages.isEmpty())
            m_db.saveConversation(kVersionsBook, id, QStringLiteral("Mine"), messages);
        return id;
    }

    std::unique_ptr<ChatProcess> open(const QString &chatId)
    {
        auto session = std::make_unique<ChatProcess>(chatId, kVersionsBook, nullptr, &m_network, &m_db);
        EXPECT_TRUE(QTest::qWaitFor([&] { return session->isLoaded(); }, 5000));
        return session;
    }

    QString stored(const QString &chatId)
    {
        const auto row = m_db.getConversation(kVersionsBook, chatId);
        return row ? row->value(QStringLiteral("messages")).toString() : QString();
    }

    void waitIdle(ChatProcess &session)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !session.isProcessing(); }, 15000));
    }

    void exchange(ChatProcess &session, const QString &question, const std::string &reply)
    {
        m_service.openai.setScript(replyOf(reply));
        session.sendMessage(question, model());
        waitIdle(session);
    }

    // The last request's body: what the model was sent.
    std::string lastRequest() const { return m_server.requests().back().body; }

    TestProfile m_profile;
    StandinService m_service;
    StandinServer m_server;
    QNetworkAccessManager m_network;
    DatabaseService m_db;
};

} // namespace

// A regenerate keeps the earlier reply as a version; switching back makes it the history the
// next question is sent with, and the stored list is always the shown path.
TEST_F(ChatVersionsTest, RegenerateKeepsTheEarlierReplyAndSwitchingChangesWhatIsSent)
{
    const QString chat = chatWith();
    auto session = open(chat);
    exchange(*session, QStringLiteral("q1"), "first answer");
    m_service.openai.setScript(replyOf("second answer"));
    session->regenerate(model());
    waitIdle(*session);
    EXPECT_EQ(shownOf(session->entries()), (QStringList{"user:q1", "assistant:second answer"}));
    EXPECT_EQ(session->entryAt(1).versionCount, 2);
    EXPECT_EQ(session->entryAt(1).versionShown, 2);
    EXPECT_EQ(plainReaderView(stored(chat)), (QStringList{"user:q1", "assistant:second answer"}));
    EXPECT_TRUE(stored(chat).contains(QStringLiteral("first answer")));

    session->showVersion(1, 1);
    EXPECT_EQ(plainReaderView(stored(chat)), (QStringList{"user:q1", "assistant:first answer"}));
    EXPECT_EQ(session->entryAt(1).versionShown, 1);
    exchange(*session, QStringLiteral("q2"), "third");
    EXPECT_NE(lastRequest().find("first answer"), std::string::npos) << lastRequest();
    EXPECT_EQ(lastRequest().find("second answer"), std::string::npos) << "another version is no history";
    EXPECT_EQ(plainReaderView(stored(chat)),
              (QStringList{"user:q1", "assistant:first answer", "user:q2", "assistant:third"}));

    // Reopened, the chat shows the same path and still has both versions.
    session.reset();
    session = open(chat);
    EXPECT_EQ(session->entryAt(1).versionCount, 2);
    EXPECT_EQ(session->entryAt(1).content, QStringLiteral("first answer"));
    // Showing the other reply shows it without the exchange that followed the first.
    session->showVersion(1, 2);
    EXPECT_EQ(shownOf(session->entries()), (QStringList{"user:q1", "assistant:second answer"}));
    session->showVersion(1, 1);
    EXPECT_EQ(shownOf(session->entries()),
              (QStringList{"user:q1", "assistant:first answer", "user:q2", "assistant:third"}));

    // With the setting off, a regenerate replaces the shown reply and keeps the others.
    Prefs::regenerateKeepsVersions.set(false);
    m_service.openai.setScript(replyOf("replaced"));
    session->regenerate(model());
    waitIdle(*session);
    Prefs::regenerateKeepsVersions.remove();
    EXPECT_EQ(session->entryAt(3).versionCount, 1);
    EXPECT_EQ(plainReaderView(stored(chat)).last(), QStringLiteral("assistant:replaced"));
    EXPECT_FALSE(stored(chat).contains(QStringLiteral("\"third\"")));
    EXPECT_EQ(session->entryAt(1).versionCount, 2);
}

// An edit sends the new question as a new version; the earlier question keeps what followed
// it. A stop while the edited question's reply streams puts the earlier path back.
TEST_F(ChatVersionsTest, EditKeepsTheEarlierPathAndAStopPutsItBack)
{
    const QString chat = chatWith();
    auto session = open(chat);
    exchange(*session, QStringLiteral("q1"), "a1");
    exchange(*session, QStringLiteral("q2"), "a2");
    const QString before = stored(chat);

    m_service.openai.setScript(replyOf("slow", 200));
    session->editAndResend(0, QStringLiteral("q1 edited"), model());
    EXPECT_TRUE(session->isProcessing());
    EXPECT_EQ(session->entryAt(0).versionCount, 2);
    session->cancel();
    EXPECT_EQ(shownOf(session->entries()), (QStringList{"user:q1", "assistant:a1", "user:q2", "assistant:a2"}));
    EXPECT_EQ(session->entryAt(0).versionCount, 1);
    EXPECT_EQ(plainReaderView(stored(chat)), plainReaderView(before));

    m_service.openai.setScript(replyOf("b1"));
    session->editAndResend(2, QStringLiteral("q2 edited"), model());
    waitIdle(*session);
    EXPECT_EQ(shownOf(session->entries()), (QStringList{"user:q1", "assistant:a1", "user:q2 edited", "assistant:b1"}));
    EXPECT_NE(lastRequest().find("a1"), std::string::npos);
    EXPECT_EQ(lastRequest().find("\"q2\""), std::string::npos) << lastRequest();
    EXPECT_EQ(plainReaderView(stored(chat)),
              (QStringList{"user:q1", "assistant:a1", "user:q2 edited", "assistant:b1"}));
    EXPECT_EQ(session->entryAt(2).versionCount, 2);
    session->showVersion(2, 1);
    EXPECT_EQ(plainReaderView(stored(chat)), (QStringList{"user:q1", "assistant:a1", "user:q2", "assistant:a2"}));
}

// Deleting a message with versions takes only its shown version (for a question, its reply's)
// with what followed; the last version left is a plain message again.
TEST_F(ChatVersionsTest, DeletingTakesOnlyTheShownVersion)
{
    const QString chat = chatWith(QStringLiteral(
        R"([{"role":"user","content":"q"},{"role":"assistant","content":"v2","versions":{"shown":2,"others":[)"
        R"([{"role":"assistant","content":"v1"},{"role":"user","content":"more"},{"role":"assistant","content":"m"}],)"
        R"([{"role":"assistant","content":"v3"}]]}}])"));
    auto session = open(chat);
    EXPECT_EQ(session->versionedAt(0), 1);
    EXPECT_EQ(session->versionedAt(1), 1);
    session->deleteMessage(0); // the question: its reply's shown version goes
    EXPECT_EQ(shownOf(session->entries()), (QStringList{"user:q", "assistant:v1", "user:more", "assistant:m"}));
    EXPECT_EQ(plainReaderView(stored(chat)), shownOf(session->entries()));
    EXPECT_FALSE(stored(chat).contains(QStringLiteral("\"v2\"")));
    session->deleteVersion(1);
    EXPECT_EQ(shownOf(session->entries()), (QStringList{"user:q", "assistant:v3"}));
    EXPECT_EQ(session->versionedAt(1), -1);
    EXPECT_FALSE(stored(chat).contains(QStringLiteral("versions")));
    session->deleteMessage(1); // a plain pair again
    EXPECT_EQ(stored(chat), QStringLiteral("[]"));
}

// A versions field that cannot be trusted: the chat opens with its plain list, says so once,
// and nothing is written until the user changes the chat.
TEST_F(ChatVersionsTest, AnUnreadableVersionsFieldOpensThePlainListAndWritesNothing)
{
    struct Case
    {
        const char *name;
        std::string field;
    };
    const Case cases[] = {
        {"wrong type", R"("versions")"},
        {"points past the versions", R"({"shown":5,"others":[[{"role":"assistant","content":"b"}]]})"},
        {"malformed version", R"({"shown":1,"others":[["text"]]})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString messages = QString::fromStdString(
            R"([{"role":"user","content":"q"},{"role":"assistant","content":"a","versions":)" + c.field +
            R"(},{"role":"user","content":"q2"},{"role":"assistant","content":"a2"}])");
        const QString chat = chatWith(messages);
        auto session = open(chat);
        EXPECT_EQ(shownOf(session->entries()), (QStringList{"user:q", "assistant:a", "user:q2", "assistant:a2"}));
        EXPECT_EQ(session->entryAt(1).versionCount, 1);
        EXPECT_TRUE(session->takeUnreadableVersionsNotice());
        EXPECT_FALSE(session->takeUnreadableVersionsNotice()) << "told once";
        session->showVersion(1, 1);
        session->deleteVersion(1);
        EXPECT_EQ(stored(chat), messages);
        exchange(*session, QStringLiteral("q3"), "a3");
        EXPECT_EQ(plainReaderView(stored(chat)).size(), 6);
    }
}

// Versions nest inside versions far deeper than any reply from outside may; such a chat opens
// as usual. A field nested past any bound opens the chat read-only: its plain list is shown
// with a notice and nothing is ever written.
TEST_F(ChatVersionsTest, DeeplyNestedVersionsOpenAndAFieldPastEveryBoundIsReadOnly)
{
    std::string reply = R"({"role":"assistant","content":"inner"})";
    for (int level = 0; level < 24; ++level)
        reply = R"({"role":"assistant","content":"v)" + std::to_string(level) +
                R"(","versions":{"shown":1,"others":[[)" + reply + "]]}}";
    const QString nested = QString::fromStdString(R"([{"role":"user","content":"q"},)" + reply + "]");
    const QString chat = chatWith(nested);
    auto session = open(chat);
    EXPECT_FALSE(session->isReadOnly());
    EXPECT_EQ(session->entryAt(1).versionCount, 2);
    EXPECT_FALSE(session->takeUnreadableVersionsNotice());
    session->showVersion(1, 2);
    EXPECT_EQ(shownOf(session->entries()), (QStringList{"user:q", "assistant:v22"}));

    const std::string deep = std::string(10000, '[') + std::string(10000, ']');
    const QString messages = QString::fromStdString(
        R"([{"role":"user","content":"q"},{"role":"assistant","content":"a","versions":{"shown":1,"others":)" + deep +
        "}}]");
    const QString tooDeep = chatWith(messages);
    auto readOnly = open(tooDeep);
    EXPECT_TRUE(readOnly->isReadOnly());
    EXPECT_EQ(shownOf(readOnly->entries()).mid(0, 2), (QStringList{"user:q", "assistant:a"}));
    readOnly->showVersion(1, 1);
    readOnly->deleteVersion(1);
    readOnly->sendMessage(QStringLiteral("more"), model());
    EXPECT_FALSE(readOnly->isProcessing());
    EXPECT_EQ(stored(tooDeep), messages);
}
