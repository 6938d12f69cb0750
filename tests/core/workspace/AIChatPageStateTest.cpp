// The chat workspace's steps against a real notebook folder and the stand-in relay:
// start-up, ordering, the remembered selection, new chats, search, rename, delete,
// sending and stopping, a chat left while streaming, sending without models and the dates.
#include "RestoreGuard.h"
#include "StandinServer.h"
#include "StandinService.h"
#include "TestProfile.h"
#include "WorkspaceFixture.h"

#include "core/account/AuthService.h"
#include "core/catalogue/ModelCatalog.h"
#include "core/chat/ChatProcess.h"
#include "core/i18n/TranslationController.h"
#include "core/platform/Clock.h"
#include "core/platform/EncryptionUtil.h"
#include "core/settings/AppSetting.h"
#include "core/settings/Prefs.h"
#include "core/store/DatabaseService.h"
#include "core/workspace/AIChatPageState.h"
#include "core/workspace/ChatTreeModel.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <memory>

using namespace WorkspaceFixture;

namespace {

QStringList titles(const QList<Note> &notes)
{
    QStringList out;
    for (const Note &note : notes)
        out << note.title;
    return out;
}

} // namespace

class AIChatPageStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_profile.resetPreferences();
        m_service.install(m_server);
        ASSERT_TRUE(m_server.start());
        AuthService::instance().setDeviceIdSourceForTesting([] { return QStringLiteral("dev123"); });
        AppSetting::setUserStringConfig(QStringLiteral("proxy_urls"),
                                        QString::fromStdString(m_server.baseUrl() + "/relay"));
        AppSetting::setUserIntConfig(QStringLiteral("proxyurl_index"), 0);
        AppSetting::setUserStringConfig(QStringLiteral("cloudflarePathID"), QStringLiteral("acct42"));
        script(pieces(3, 0));
    }

    void TearDown() override
    {
        m_state.reset();
        AuthService::instance().setDeviceIdSourceForTesting({});
    }

    // Every provider answers with the same script, whichever built-in model is chosen.
    void script(const ProviderScript &s) { scriptAll(m_service, s); }

    QString insert(const QString &title, const QString &parent = QStringLiteral("0"), bool folder = false,
                   int minutesAgo = 0)
    {
        return insertNote(m_db, title, parent, folder, minutesAgo);
    }

    // A notebook "Default" holding its first chat "Default".
    void makeBook()
    {
        m_db.initialize();
        m_db.createLocalNotebook(kBook);
    }

    AIChatPageState &open()
    {
        m_state = std::make_unique<AIChatPageState>(&m_network, &m_db, nullptr);
        m_state->open();
        EXPECT_FALSE(m_state->isLoading());
        settle();
        return *m_state;
    }

    // Until the shown chat's session has loaded its stored messages.
    void settle()
    {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                ChatProcess *session = m_state->selectedSession();
                return !m_state->selectedIsChat() || (session && session->isLoaded());
            },
            5000));
    }

    QString selectedId() const
    {
        const auto &s = m_state->selectedNote();
        return s && s->id ? *s->id : QString();
    }

    Note noteById(const QString &id) { return m_db.getNote(kBook, id); }

    void sendAndWait(const QString &text)
    {
        m_state->_sendMessage(text);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !m_state->isBusy(); }, 15000));
    }

    TestProfile m_profile;
    // The service outlives the server: the server's threads stop before the scripts they read go.
    StandinService m_service;
    StandinServer m_server;
    QNetworkAccessManager m_network;
    DatabaseService m_db;
    std::unique_ptr<AIChatPageState> m_state;
};

TEST_F(AIChatPageStateTest, FirstStartCreatesRemembersAndSelectsDefault)
{
    AIChatPageState &state = open();
    ASSERT_EQ(state.notebookList().size(), 1);
    EXPECT_EQ(state.currentNotebook()->id, kBook);
    EXPECT_EQ(AppSetting::getUserStringConfig(QStringLiteral("last_notebook_id"), QString()), kBook);
    EXPECT_EQ(titles(state.notes()), QStringList{QStringLiteral("Default")});
    ASSERT_TRUE(state.selectedNote());
    EXPECT_EQ(state.selectedNote()->title, QStringLiteral("Default"));
    EXPECT_NE(state.selectedSession(), nullptr);
    ASSERT_TRUE(state.models());
    EXPECT_FALSE(state.models()->isEmpty());
    EXPECT_TRUE(state.selectedModel());
}

TEST_F(AIChatPageStateTest, EveryOrderingIndexListsFoldersAndChatsTogether)
{
    makeBook();
    // "Default" was created now; the others are older, in this order of change.
    insert(QStringLiteral("b-folder"), QStringLiteral("0"), true, 30);
    insert(QStringLiteral("a-chat"), QStringLiteral("0"), false, 20);
    insert(QStringLiteral("C-chat"), QStringLiteral("0"), false, 10);
    const struct
    {
        int order;
        QStringList expected;
    } cases[] = {
        {0, {"Default", "C-chat", "a-chat", "b-folder"}}, {1, {"b-folder", "a-chat", "C-chat", "Default"}},
        {2, {"C-chat", "Default", "a-chat", "b-folder"}}, {3, {"b-folder", "a-chat", "Default", "C-chat"}},
        {7, {"Default", "C-chat", "a-chat", "b-folder"}}, {-1, {"Default", "C-chat", "a-chat", "b-folder"}},
    };
    for (const auto &c : cases) {
        AppSetting::setUserIntConfig(QStringLiteral("notes_order_by"), c.order);
        AIChatPageState &state = open();
        EXPECT_EQ(titles(state.notes()), c.expected) << "order " << c.order;
    }
}

TEST_F(AIChatPageStateTest, ARememberedChatInsideAFolderIsNotFoundAndTheFirstItemIsTaken)
{
    makeBook();
    const QString folder = insert(QStringLiteral("Folder"), QStringLiteral("0"), true, -5);
    const QString inner = insert(QStringLiteral("Inner"), folder);
    AppSetting::setUserStringConfig(QStringLiteral("last_note_id_") + kBook, inner);
    AIChatPageState &state = open();
    EXPECT_EQ(selectedId(), folder) << "the newest top-level item, a folder";
    EXPECT_FALSE(state.selectedIsChat());
    EXPECT_EQ(state.selectedSession(), nullptr);
}

TEST_F(AIChatPageStateTest, SelectingAFolderRemembersItAndANewChatGoesIntoItExpanded)
{
    makeBook();
    const QString folder = insert(QStringLiteral("Folder"), QStringLiteral("0"), true, 5);
    AIChatPageState &state = open();
    state._selectNote(noteById(folder));
    EXPECT_EQ(AppSetting::getUserStringConfig(QStringLiteral("last_note_id_") + kBook, QString()), folder);
    EXPECT_FALSE(state.selectedIsChat());

    state._createNewNote();
    ASSERT_TRUE(state.selectedNote());
    EXPECT_EQ(state.selectedNote()->parentId, folder);
    EXPECT_TRUE(state.expandedFolders().contains(folder));
    EXPECT_EQ(titles(state.folderChildren().value(folder)), QStringList{state.selectedNote()->title});
    ChatTreeModel model(&state);
    const QModelIndex created = model.indexOfNote(selectedId());
    ASSERT_TRUE(created.isValid());
    EXPECT_EQ(created.data(ChatTreeModel::DepthRole).toInt(), 1);
    EXPECT_TRUE(created.data(ChatTreeModel::SelectedRole).toBool());
}

TEST_F(AIChatPageStateTest, SearchLeavesOnSpacesEmptiesWithoutHitsAndCloses)
{
    makeBook();
    const QString hotel = insert(QStringLiteral("Hotel booking"), QStringLiteral("0"), false, 10);
    AIChatPageState &state = open();

    state.setSearchText(QStringLiteral("hotel"));
    state._performSearch();
    EXPECT_TRUE(state.isSearching());
    EXPECT_EQ(titles(state.notes()), QStringList{QStringLiteral("Hotel booking")});
    EXPECT_EQ(selectedId(), hotel);

    state.setSearchText(QStringLiteral("   "));
    state._performSearch();
    EXPECT_FALSE(state.isSearching());
    EXPECT_EQ(state.notes().size(), 2);

    state.setSearchText(QStringLiteral("nothing like this"));
    state._performSearch();
    EXPECT_TRUE(state.isSearching());
    EXPECT_TRUE(state.notes().isEmpty());
    EXPECT_FALSE(state.selectedNote());

    state._performEndSearch();
    EXPECT_FALSE(state.isSearching());
    EXPECT_TRUE(state.searchText().isEmpty());
    EXPECT_EQ(state.notes().size(), 2);
}

TEST_F(AIChatPageStateTest, RenamingAnUnselectedChatSelectsItAndAnEmptyTitleChangesNothing)
{
    makeBook();
    const QString other = insert(QStringLiteral("Other"), QStringLiteral("0"), false, 10);
    AIChatPageState &state = open();
    ASSERT_NE(selectedId(), other);
    state.renameNoteTitle(noteById(other), QStringLiteral("Renamed"));
    EXPECT_EQ(selectedId(), other);
    EXPECT_EQ(state.selectedNote()->title, QStringLiteral("Renamed"));
    EXPECT_EQ(noteById(other).title, QStringLiteral("Renamed"));
    EXPECT_TRUE(titles(state.notes()).contains(QStringLiteral("Renamed")));

    state.renameNoteTitle(noteById(other), QString());
    EXPECT_EQ(noteById(other).title, QStringLiteral("Renamed"));
}

TEST_F(AIChatPageStateTest, DeletingTheSelectedChatInAnExpandedFolderClearsTheSelection)
{
    makeBook();
    const QString folder = insert(QStringLiteral("Folder"), QStringLiteral("0"), true, 5);
    const QString inner = insert(QStringLiteral("Inner"), folder);
    AIChatPageState &state = open();
    state._toggleFolderExpansion_new(noteById(folder));
    state._selectNote(noteById(inner));
    settle();
    ASSERT_EQ(selectedId(), inner);
    state.deleteItem(noteById(inner));
    EXPECT_FALSE(state.selectedNote());
    EXPECT_TRUE(state.folderChildren().value(folder).isEmpty());
    EXPECT_EQ(state.chatProcesses().count(inner), 0u);
}

// After a move or a rename the selected item is read again from the store, so the automatic
// rename of its first exchange and a later move start from its real parent.
TEST_F(AIChatPageStateTest, TheSelectedItemIsReadAgainFromTheStoreAfterAMove)
{
    makeBook();
    const QString folder = insert(QStringLiteral("Folder"), QStringLiteral("0"), true, 5);
    const QString chat = insert(QStringLiteral("Chat"));
    AIChatPageState &state = open();
    state._selectNote(noteById(chat));
    settle();
    const Note before = *state.selectedNote();
    m_db.moveNoteToParent(kBook, chat, folder);
    // What the move dialog asks for once it has written the move.
    state._reloadNote(before, false);
    state._reloadNote(before.copyWith({.parentId = folder}), false);
    ASSERT_TRUE(state.selectedNote());
    EXPECT_EQ(state.selectedNote()->parentId, folder);

    sendAndWait(QStringLiteral("Inside"));
    EXPECT_EQ(noteById(chat).title, QStringLiteral("Inside"));
    EXPECT_EQ(state.selectedNote()->parentId, folder);
    EXPECT_EQ(state.selectedNote()->title, QStringLiteral("Inside"));
}

// A rename the store refuses (a write-protected notebook) leaves the stored title in the list
// and the selection, and the notification says the change was not saved.
TEST_F(AIChatPageStateTest, ARenameTheStoreRefusesShowsTheStoredTitleAndSaysSo)
{
    makeBook();
    const QString chat = insert(QStringLiteral("Stored"));
    m_db.closeCurrentDatabase();
    ASSERT_TRUE(QFile::setPermissions(m_db.notebookFilePath(kBook),
                                      QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("en_US"));
    TranslationController translations;
    translations.initTranslations();
    TranslationController::registerInstance(&translations);
    RestoreGuard unregister([] { TranslationController::registerInstance(nullptr); });
    AIChatPageState &state = open();
    ASSERT_TRUE(m_db.isReadOnly(kBook));
    state._selectNote(noteById(chat));
    settle();
    QSignalSpy notices(&state, &AIChatPageState::notificationRequested);
    state.renameNoteTitle(noteById(chat), QStringLiteral("Renamed"));
    EXPECT_EQ(noteById(chat).title, QStringLiteral("Stored"));
    ASSERT_TRUE(state.selectedNote());
    EXPECT_EQ(state.selectedNote()->title, QStringLiteral("Stored"));
    EXPECT_FALSE(titles(state.notes()).contains(QStringLiteral("Renamed")));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices.first().at(2).toBool());
    EXPECT_TRUE(notices.first().at(1).toString().startsWith(QStringLiteral("The change was not saved: ")))
        << notices.first().at(1).toString().toStdString();
}

// A folder takes its whole subtree along: the open chat below it closes, and a reply still
// streaming in a chat below it ends without writing anything back.
TEST_F(AIChatPageStateTest, DeletingAnAncestorFolderClosesTheOpenChatAndDropsStreamingOnes)
{
    makeBook();
    const QString outer = insert(QStringLiteral("Outer"), QStringLiteral("0"), true, 5);
    const QString inner = insert(QStringLiteral("Inner"), outer, true);
    const QString openChat = insert(QStringLiteral("Open"), inner);
    const QString streaming = insert(QStringLiteral("Streaming"), inner);
    AIChatPageState &state = open();
    state._toggleFolderExpansion_new(noteById(outer));
    state._toggleFolderExpansion_new(noteById(inner));

    state._selectNote(noteById(streaming));
    settle();
    script(pieces(20, 60));
    state._sendMessage(QStringLiteral("a long one"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.isBusy(); }, 5000));
    QPointer<ChatProcess> streamingSession = state.selectedSession();
    state._selectNote(noteById(openChat));
    settle();
    ASSERT_EQ(selectedId(), openChat);
    ASSERT_TRUE(streamingSession);

    state.deleteItem(noteById(outer));
    // As if the open chat itself had been deleted: the list reloads and shows an item that exists.
    ASSERT_TRUE(state.selectedNote());
    EXPECT_NE(selectedId(), openChat);
    EXPECT_NO_THROW(noteById(selectedId()));
    EXPECT_EQ(state.chatProcesses().count(openChat), 0u);
    EXPECT_EQ(state.chatProcesses().count(streaming), 0u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return streamingSession.isNull(); }, 5000));
    EXPECT_FALSE(m_db.getConversation(kBook, streaming)) << "no orphan conversation row";
}

TEST_F(AIChatPageStateTest, DeletingTheRememberedTopLevelChatSelectsTheFirstItem)
{
    makeBook();
    const QString older = insert(QStringLiteral("Older"), QStringLiteral("0"), false, 10);
    AIChatPageState &state = open();
    const QString first = selectedId();
    state.deleteItem(noteById(first));
    EXPECT_EQ(selectedId(), older);
    EXPECT_EQ(titles(state.notes()), QStringList{QStringLiteral("Older")});
}

TEST_F(AIChatPageStateTest, TheFirstExchangeRenamesTheChatAndLaterOnesDoNot)
{
    AIChatPageState &state = open();
    const QString chat = selectedId();
    sendAndWait(QStringLiteral("  What is SSE?  "));
    ChatProcess *session = state.selectedSession();
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(session->messages().size(), 2);
    EXPECT_EQ(QString::fromStdString(session->messages().last()["content"].get<std::string>()),
              QStringLiteral("p0 p1 p2 "));
    EXPECT_EQ(noteById(chat).title, QStringLiteral("  What is SSE?  ")) << "the whole first message";
    EXPECT_EQ(state.selectedNote()->title, QStringLiteral("  What is SSE?  "));
    EXPECT_TRUE(storedMessages(m_db, chat).contains(QStringLiteral("p0 p1 p2 ")));

    sendAndWait(QStringLiteral("And then?"));
    EXPECT_EQ(noteById(chat).title, QStringLiteral("  What is SSE?  "));
    EXPECT_EQ(state.selectedSession()->messages().size(), 4);

    // Loading a chat holding one exchange does not rename it.
    const QString second = insert(QStringLiteral("Loaded"));
    m_db.saveConversation(kBook, second, QString(),
                          QStringLiteral(R"([{"role":"user","content":"q"},{"role":"assistant","content":"a"}])"));
    state._selectNote(noteById(second));
    settle();
    EXPECT_EQ(noteById(second).title, QStringLiteral("Loaded"));
}

// A new chat, or one with nothing stored, opens with the model the user picked last while it
// is enabled; a chat with a stored model shows its own; a next run starts with the pick.
TEST_F(AIChatPageStateTest, ChatsThatHoldNothingOpenWithTheModelPickedLast)
{
    AIChatPageState &state = open();
    ASSERT_GE(state.models()->size(), 3);
    const QString chain = state.selectedModel()->id();
    const AIModel picked = state.models()->last();
    const AIModel stored = state.models()->at(1);
    ASSERT_NE(picked.id(), chain);
    ASSERT_NE(stored.id(), picked.id());
    state.updateModel(picked);

    const QString old = insert(QStringLiteral("Old"));
    m_db.saveConversation(kBook, old, stored.id(), QStringLiteral(R"([{"role":"user","content":"q"}])"));
    state._selectNote(noteById(old));
    settle();
    EXPECT_EQ(state.selectedModel()->id(), stored.id());

    for (const QString &title : {QStringLiteral("Empty"), QString()}) {
        if (title.isEmpty()) {
            state._createNewNote();
        } else {
            state._selectNote(noteById(insert(title)));
        }
        settle();
        EXPECT_EQ(state.selectedModel()->id(), picked.id()) << title.toStdString();
    }

    m_state.reset();
    open();
    EXPECT_EQ(m_state->selectedModel()->id(), picked.id());

    // A pick that is switched off gives way to the chain.
    m_state.reset();
    Prefs::modelEnabled(picked.id()).set(false);
    open();
    EXPECT_EQ(m_state->selectedModel()->id(), chain);
}

TEST_F(AIChatPageStateTest, SpacesOnlySendNothingAndStopRemovesTheUnfinishedExchange)
{
    AIChatPageState &state = open();
    const QString chat = selectedId();
    state._sendMessage(QStringLiteral("   "));
    EXPECT_FALSE(state.isBusy());
    EXPECT_TRUE(state.selectedSession()->messages().isEmpty());

    script(pieces(50, 100));
    state._sendMessage(QStringLiteral("long one"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.isBusy(); }, 5000));
    state._clickOnSend(true, QString());
    EXPECT_FALSE(state.isBusy());
    EXPECT_TRUE(state.selectedSession()->messages().isEmpty());
    EXPECT_EQ(noteById(chat).title, QStringLiteral("Default")) << "a stopped first exchange renames nothing";
}

TEST_F(AIChatPageStateTest, AChatTooDeepToChangeTakesNoQuestionAndKeepsTheTypedText)
{
    makeBook();
    const QString chat = *m_db.getNotes(kBook, QStringLiteral("0"), QString()).first().id;
    const QString deep = QStringLiteral(R"([{"role":"user","content":"q","x":)") + QString(1000, u'[') +
                         QString(1000, u']') + QStringLiteral("}]");
    m_db.saveConversation(kBook, chat, QString(), deep);
    AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("en_US"));
    TranslationController translations;
    translations.initTranslations();
    TranslationController::registerInstance(&translations);
    RestoreGuard unregister([] { TranslationController::registerInstance(nullptr); });
    AIChatPageState &state = open();
    ASSERT_EQ(selectedId(), chat);
    ASSERT_TRUE(state.selectedSession()->isReadOnly());
    QSignalSpy cleared(&state, &AIChatPageState::messageFieldCleared);
    QSignalSpy notices(&state, &AIChatPageState::notificationRequested);
    state._sendMessage(QStringLiteral("hello"));
    EXPECT_FALSE(state.isBusy());
    EXPECT_EQ(cleared.count(), 0);
    ASSERT_EQ(notices.count(), 1);
    const QString notice = notices.at(0).at(1).toString();
    EXPECT_TRUE(notice.contains(QStringLiteral("read-only"))) << notice.toStdString();
    EXPECT_EQ(m_db.getConversation(kBook, chat)->value(QStringLiteral("messages")).toString(), deep);
    EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(AIChatPageStateTest, AChatLeftWhileStreamingKeepsItsSessionAndStoresItsReply)
{
    makeBook();
    const QString other = insert(QStringLiteral("Other"), QStringLiteral("0"), false, 10);
    AIChatPageState &state = open();
    const QString streaming = selectedId();
    script(pieces(8, 60));
    state._sendMessage(QStringLiteral("first"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.isBusy(); }, 5000));

    state._selectNote(noteById(other));
    settle();
    EXPECT_EQ(state.chatProcesses().count(streaming), 1u) << "a busy session stays";
    // A second chat streams at the same time.
    state._sendMessage(QStringLiteral("second"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.isBusy(); }, 5000));

    ASSERT_TRUE(QTest::qWaitFor([&] { return state.chatProcesses().count(streaming) == 0; }, 15000))
        << "the hidden session is dropped once its reply has ended";
    EXPECT_TRUE(storedMessages(m_db, streaming).contains(QStringLiteral("p7 ")));
    EXPECT_EQ(noteById(streaming).title, QStringLiteral("Default")) << "only the shown chat is renamed";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state.isBusy(); }, 15000));
    EXPECT_TRUE(storedMessages(m_db, other).contains(QStringLiteral("p7 ")));
}

// Quitting stops the replies of every chat, shown or left while streaming, as a stop would:
// nothing half-written is stored, and the exchanges stored before stay.
TEST_F(AIChatPageStateTest, StoppingAllRepliesEndsHiddenAndShownStreamsAsAStop)
{
    makeBook();
    const QString other = insert(QStringLiteral("Other"), QStringLiteral("0"), false, 10);
    AIChatPageState &state = open();
    const QString first = selectedId();
    state._sendMessage(QStringLiteral("kept"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state.isBusy(); }, 15000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return storedMessages(m_db, first).contains(QStringLiteral("kept")); }, 5000));

    script(pieces(60, 80));
    state._sendMessage(QStringLiteral("hidden one"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.isBusy(); }, 5000));
    QPointer<ChatProcess> hidden = state.selectedSession();
    state._selectNote(noteById(other));
    settle();
    state._sendMessage(QStringLiteral("shown one"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.isBusy(); }, 5000));
    ASSERT_TRUE(hidden && hidden->isProcessing());

    QSignalSpy returned(&state, &AIChatPageState::questionReturned);
    state.stopAllReplies();
    EXPECT_FALSE(state.isBusy());
    EXPECT_TRUE(!hidden || !hidden->isProcessing());
    EXPECT_EQ(returned.count(), 1);
    settle();
    const QString stored = storedMessages(m_db, first);
    EXPECT_TRUE(stored.contains(QStringLiteral("kept")));
    EXPECT_FALSE(stored.contains(QStringLiteral("hidden one")));
    EXPECT_FALSE(storedMessages(m_db, other).contains(QStringLiteral("shown one")));
}

// An edit keeps the model's id: the selected model takes the edited record, and the next
// send goes to the new URL with the new key.
TEST_F(AIChatPageStateTest, AnEditedSelectedModelIsUsedByTheNextSend)
{
    ModelCatalog catalog;
    catalog.loadAllModels();
    ModelForm form;
    form.displayName = QStringLiteral("Local");
    form.modelId = QStringLiteral("local-model");
    form.baseUrl = QString::fromStdString(m_server.baseUrl() + "/openai/old/v1");
    form.apiKey = QStringLiteral("sk-old-key");
    const AIModel custom = *catalog.saveModel(form, ModelCatalog::DialogMode::add).model;

    AIChatPageState &state = open();
    state.listenToModelChanges();
    state.updateModel(custom);
    auto chatRequests = [this] {
        std::vector<StandinServer::RecordedRequest> found;
        for (const auto &r : m_server.requests()) {
            if (r.path.ends_with("/chat/completions"))
                found.push_back(r);
        }
        return found;
    };
    sendAndWait(QStringLiteral("one"));
    ASSERT_EQ(chatRequests().size(), 1u);
    EXPECT_EQ(chatRequests().front().path, "/openai/old/v1/chat/completions");
    m_server.clearRequests();

    form.baseUrl = QString::fromStdString(m_server.baseUrl() + "/openai/new/v1");
    form.apiKey = QStringLiteral("sk-new-key");
    ASSERT_TRUE(catalog.saveModel(form, ModelCatalog::DialogMode::edit, custom.id()).model);
    ASSERT_TRUE(state.selectedModel());
    EXPECT_EQ(state.selectedModel()->baseUrl(), form.baseUrl);
    EXPECT_EQ(Prefs::selectedModelId.value(), custom.id());
    sendAndWait(QStringLiteral("two"));
    const auto requests = chatRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests.front().path, "/openai/new/v1/chat/completions");
    const auto auth = requests.front().headers.find("Authorization");
    ASSERT_NE(auth, requests.front().headers.end());
    EXPECT_EQ(auth->second, "Bearer sk-new-key");
    EXPECT_EQ(QString::fromStdString(state.selectedSession()->messages().last()["content"].get<std::string>()),
              QStringLiteral("p0 p1 p2 "));
}

TEST_F(AIChatPageStateTest, WithoutModelsSendingStopsAfterItsLogLine)
{
    AIChatPageState &state = open();
    // Every flag off (a damaged preference file): the first built-in model is switched on.
    for (const AIModel &model : AIModel::getAllModels())
        AppSetting::setUserBoolConfig(model.id(), false);
    state._loadModels();
    ASSERT_EQ(state.models()->size(), 1);
    EXPECT_EQ(state.models()->first().id(), AIModel::getDefaultModels().first().id());
    // An empty downloaded list and no custom models leave nothing to switch on.
    AppSetting::setUserStringConfig(QStringLiteral("keyDefaultModels"),
                                    EncryptionUtil::encryptAES(QStringLiteral("[]")));
    state._loadModels();
    EXPECT_TRUE(state.models()->isEmpty());
    // The previously chosen model stays chosen; a list emptied before start-up has none.
    m_state.reset();
    AIChatPageState &fresh = open();
    EXPECT_FALSE(fresh.selectedModel());
    fresh._sendMessage(QStringLiteral("hi"));
    EXPECT_TRUE(fresh.selectedSession()->messages().isEmpty());
}

TEST(AIChatPageStateDates, FormatDateTimeFollowsTheDayTable)
{
    const QDateTime now(QDate(2025, 3, 4), QTime(10, 30));
    const struct
    {
        QDateTime time;
        QString expected;
    } cases[] = {
        {now.addSecs(-23 * 3600), QStringLiteral("Today 11:30")}, // yesterday's date, within 24 h
        {now.addSecs(-60), QStringLiteral("Today 10:29")},
        {now.addSecs(-25 * 3600), QStringLiteral("Yesterday 09:30")},
        {now.addSecs(-49 * 3600), QStringLiteral("Sun 09:30")},
        {now.addDays(-3), QStringLiteral("2025-03-01")},
        {now.addDays(-400), QStringLiteral("2024-01-29")},
        {now.addSecs(3600), QStringLiteral("Today 11:30")}, // future, less than a day
        {now.addDays(2), QStringLiteral("Thu 10:30")},      // future: negative days
    };
    for (const auto &c : cases)
        EXPECT_EQ(AIChatPageState::_formatDateTime(c.time, now), c.expected) << c.time.toString().toStdString();

    // The workspace reads "now" from its injected clock.
    AIChatPageState state(nullptr);
    state.setClock(std::make_shared<ManualClock>(now));
    EXPECT_EQ(state.now(), now);
}

TEST(AIChatPageStateLayout, TitlesAndTheDividerFollowTheirLimits)
{
    EXPECT_EQ(AIChatPageState::listTitle(QString(50, QLatin1Char('x'))), QString(50, QLatin1Char('x')));
    EXPECT_EQ(AIChatPageState::listTitle(QString(51, QLatin1Char('x'))),
              QString(47, QLatin1Char('x')) + QStringLiteral("..."));
    EXPECT_EQ(AIChatPageState::listTitle(QString(10000, QLatin1Char('y'))).size(), 50);

    const int window = 1400; // available = 1354, upper bound 754
    EXPECT_EQ(AIChatPageState::draggedSidebarWidth(300, -500, window), 280);
    EXPECT_EQ(AIChatPageState::draggedSidebarWidth(300, 1000, window), 754);
    EXPECT_EQ(AIChatPageState::draggedSidebarWidth(300, 50, window), 350);
    // At redraw only the upper bound applies: a narrower window narrows the list first.
    EXPECT_EQ(AIChatPageState::fittedSidebarWidth(700, 1200), 554);
    EXPECT_EQ(AIChatPageState::fittedSidebarWidth(300, 1200), 300);
}
