// The workspace's live sessions against the stand-in provider and a real notebook: which
// are kept, which are dropped, and which are reported.
#include "StandinServer.h"
#include "StandinService.h"
#include "TestProfile.h"
#include "WorkspaceFixture.h"

#include "core/chat/ChatProcess.h"
#include "core/store/DatabaseService.h"
#include "core/workspace/ChatSessions.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

using namespace WorkspaceFixture;

class ChatSessionsTest : public ::testing::Test
{
protected:
    // The service's scripts are installed before the server starts so that every request finds
    // them; the database must be initialized before the notebook and its two notes are created,
    // and the note ids then serve as chat ids.
    void SetUp() override
    {
        m_service.install(m_server);
        ASSERT_TRUE(m_server.start());
        m_db.initialize();
        m_db.createLocalNotebook(kBook);
        m_first = insertNote(m_db, QStringLiteral("First"));
        m_second = insertNote(m_db, QStringLiteral("Second"));
    }

    // Points the model at the local server's "/openai" path, so every sendMessage in these tests
    // is answered by the script set on m_service.openai.
    AIModel model() const
    {
        return AIModel({.id = QStringLiteral("Mine"),
                        .productName = QStringLiteral("My GPT"),
                        .modelId = QStringLiteral("gpt-x"),
                        .baseUrl = QString::fromStdString(m_server.baseUrl() + "/openai"),
                        .apiKey = QStringLiteral("test-key"),
                        .type = ModelType::openai});
    }

    // EXPECT rather than ASSERT: after a 5 s timeout the session is still returned unloaded and
    // the test goes on.
    ChatProcess *openLoaded(const QString &chatId)
    {
        ChatProcess *session = m_sessions.obtain(chatId, kBook);
        EXPECT_TRUE(QTest::qWaitFor([&] { return session->isLoaded(); }, 5000));
        return session;
    }

    TestProfile m_profile;
    // The service outlives the server: the server's threads stop before the scripts they read go.
    StandinService m_service;
    StandinServer m_server;
    QNetworkAccessManager m_network;
    DatabaseService m_db;
    // Read through the lambda below on every call, so a test changes which chat counts as shown
    // just by assigning it.
    QString m_shown;
    // Declared after m_network and m_db, so it is built after them and destroyed before them.
    ChatSessions m_sessions{&m_network, &m_db, [this] { return m_shown; }};
    QString m_first;
    QString m_second;
};

TEST_F(ChatSessionsTest, AChatLeftWhileStreamingStreamsOnAndIsDroppedOnceStored)
{
    m_shown = m_first;
    ChatProcess *first = openLoaded(m_first);
    // Asking again for an open chat returns the same session object rather than a second one.
    EXPECT_EQ(m_sessions.obtain(m_first, kBook), first) << "one session per chat";

    m_service.openai.setScript(pieces(6, 40));
    first->sendMessage(QStringLiteral("q"), model());
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->isProcessing(); }, 5000));
    // The QPointer turns null once the session is deleted, so the test can wait for the drop
    // without holding a dangling pointer.
    QPointer<ChatProcess> hidden(first);

    m_shown = m_second;
    openLoaded(m_second);
    // The drop runs while the first session is still processing, which is the case that must keep
    // it.
    m_sessions.dropIdleHidden();
    EXPECT_TRUE(m_sessions.find(m_first)) << "a streaming session is kept while hidden";

    // Nothing else is called after the switch: the session is dropped on its own once its reply
    // has been stored, and the stored text containing "p5 " shows the stream ran on after the
    // switch.
    ASSERT_TRUE(QTest::qWaitFor([&] { return hidden.isNull(); }, 15000));
    EXPECT_FALSE(m_sessions.find(m_first));
    EXPECT_TRUE(storedMessages(m_db, m_first).contains(QStringLiteral("p5 ")));
    EXPECT_TRUE(m_sessions.find(m_second)) << "the shown session stays";
}

TEST_F(ChatSessionsTest, HiddenSessionsGoWhenIdleFailedOrStopped)
{
    // Idle: dropped as soon as the selection moves.
    m_shown = m_first;
    openLoaded(m_first);
    m_shown = m_second;
    m_sessions.dropIdleHidden();
    EXPECT_FALSE(m_sessions.find(m_first));

    // Failed while hidden.
    ProviderScript failing = pieces(3, 80);
    failing.outcome = ProviderScript::Outcome::MidStreamError;
    m_service.openai.setScript(failing);
    // The second chat is shown when it is opened, because m_shown was set to it above.
    QPointer<ChatProcess> second = openLoaded(m_second);
    second->sendMessage(QStringLiteral("will fail"), model());
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->isProcessing(); }, 5000));
    // Only the selection moves here, with no call to dropIdleHidden; the session still goes once
    // the error ends its stream.
    m_shown = m_first;
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.isNull(); }, 15000));
    // The failure is kept in the stored messages as an entry flagged "error":true.
    EXPECT_TRUE(storedMessages(m_db, m_second).contains(QStringLiteral("\"error\":true")));

    // Stopped while hidden: the session reports its end from inside cancel().
    m_service.openai.setScript(pieces(50, 100));
    // The first chat's session was dropped in the idle case, so this obtains a new one and loads
    // it from the database.
    QPointer<ChatProcess> first = openLoaded(m_first);
    first->sendMessage(QStringLiteral("to stop"), model());
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->isProcessing(); }, 5000));
    m_shown = m_second;
    first->cancel();
    // A 5 s wait is enough because the end is reported during cancel() itself, not after a stream
    // runs out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 5000));
}

TEST_F(ChatSessionsTest, OnlyTheShownChatIsReported)
{
    int reports = 0;
    QList<MessageEntry> shownList;
    // Each report must name the shown chat; any report for the hidden chat fails here.
    QObject::connect(&m_sessions, &ChatSessions::reported, [&](const QString &chatId, bool, const QString &) {
        EXPECT_EQ(chatId, m_shown);
        ++reports;
    });
    QObject::connect(&m_sessions, &ChatSessions::messagesReset,
                     [&](const QList<MessageEntry> &messages) { shownList = messages; });
    QObject::connect(&m_sessions, &ChatSessions::messagesAppended,
                     [&](const QList<MessageEntry> &messages) { shownList += messages; });
    // Indexes into the mirrored list, so a change signal must follow the reset or append that
    // created that index.
    QObject::connect(&m_sessions, &ChatSessions::messageChanged,
                     [&](int index, const MessageEntry &message) { shownList[index] = message; });

    m_shown = m_first;
    ChatProcess *first = openLoaded(m_first);
    // Opening and loading the shown chat gives exactly one report.
    EXPECT_EQ(reports, 1);
    m_service.openai.setScript(pieces(4, 20));
    first->sendMessage(QStringLiteral("shown"), model());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !first->isProcessing(); }, 15000));
    // The list rebuilt only from reset, append and change signals must equal the session's own
    // entries.
    EXPECT_EQ(shownList, first->entries());
    const int reportsWhileShown = reports;

    // The other chat streams while it is not shown: nothing of it reaches the view.
    ChatProcess *second = m_sessions.obtain(m_second, kBook);
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->isLoaded(); }, 5000));
    QPointer<ChatProcess> hidden(second);
    second->sendMessage(QStringLiteral("hidden"), model());
    // No dropIdleHidden call: the hidden session is deleted on its own once its reply is finished.
    ASSERT_TRUE(QTest::qWaitFor([&] { return hidden.isNull(); }, 15000));
    EXPECT_EQ(reports, reportsWhileShown);
    // The mirror still matches the first chat, so no message signal from the hidden chat reached
    // it.
    EXPECT_EQ(shownList, first->entries());
}
