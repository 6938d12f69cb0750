// Pictures in a conversation: the user's message keeps the names of its stored pictures,
// a reopened chat sends them again with the history, and names that are not the store's
// never leave the stored list nor reach a request.
#include "ImageBytes.h"
#include "StandinServer.h"
#include "StandinService.h"
#include "TestProfile.h"

#include "core/attachments/ImageStore.h"
#include "core/chat/ChatProcess.h"
#include "core/platform/LocalTime.h"
#include "core/store/DatabaseService.h"

#include <QNetworkAccessManager>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Name of the one notebook every test here writes to; SetUp creates it and puts the chat note
// inside it, so each test starts with a chat that has no conversation row yet.
const QString kPictureBook = QStringLiteral("Pictures");

} // namespace

// Each test gets a new TestProfile, a started StandinServer answering with the StandinService
// scripts, and the database opened on one notebook holding one chat note whose id is kept in
// m_chat.
class ChatImagesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_service.install(m_server);
        ASSERT_TRUE(m_server.start());
        m_db.initialize();
        m_db.createLocalNotebook(kPictureBook);
        Note note;
        note.title = QStringLiteral("Chat");
        note.content = QString();
        // Parent "0" puts the note at the notebook's top level, next to the folder the deletion
        // test builds with the same parent; isFolder 0 makes it a chat rather than a folder.
        note.parentId = QStringLiteral("0");
        note.isFolder = 0;
        note.createdAt = LocalTime::now();
        note.updatedAt = note.createdAt;
        m_chat = m_db.insertNote(kPictureBook, note);
    }

    // The base URL is built from the running server's address plus "/openai", so every request of
    // these tests reaches the local StandinServer and is recorded there.
    AIModel model() const
    {
        return AIModel({.id = QStringLiteral("Mine"),
                        .productName = QStringLiteral("Mine"),
                        .modelId = QStringLiteral("gpt-x"),
                        .baseUrl = QString::fromStdString(m_server.baseUrl() + "/openai"),
                        .apiKey = QStringLiteral("test-key"),
                        .type = ModelType::openai});
    }

    std::unique_ptr<ChatProcess> open()
    {
        // The null callback means no workspace updates are recorded here; the test reads the
        // session's entries directly instead.
        auto session = std::make_unique<ChatProcess>(m_chat, kPictureBook, nullptr, &m_network, &m_db);
        // The stored conversation loads after construction, so the test waits up to five seconds
        // of event loop for isLoaded before it reads any entries.
        EXPECT_TRUE(QTest::qWaitFor([&] { return session->isLoaded(); }, 5000));
        return session;
    }

    QString stored()
    {
        const auto row = m_db.getConversation(kPictureBook, m_chat);
        // An absent row gives an empty string, so a startsWith or contains check on a chat that
        // was never saved simply fails.
        return row ? row->value(QStringLiteral("messages")).toString() : QString();
    }

    TestProfile m_profile;
    StandinService m_service;
    StandinServer m_server;
    QNetworkAccessManager m_network;
    DatabaseService m_db;
    QString m_chat;
};

TEST_F(ChatImagesTest, ThePicturesNamesAreStoredWithTheQuestionAndSentAgainAfterReopening)
{
    // ImageStore::store returns an optional name, taken here without a check; that name, not the
    // bytes, is what the question carries.
    const QString picture = *ImageStore::store(ImageBytes::png(640, 480), QStringLiteral("png"));
    {
        auto session = open();
        // The third argument lists the names of stored pictures attached to this question.
        session->sendMessage(QStringLiteral("What is it?"), model(), {picture});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !session->isProcessing(); }, 15000));
        ASSERT_EQ(session->entries().size(), 2);
        EXPECT_EQ(session->entries().at(0).images, QStringList{picture});
        // The expected reply describes one picture of 640 by 480, which shows that the server
        // received the picture's bytes with their size, not just its name.
        EXPECT_EQ(session->entries().at(1).content, QStringLiteral("1 image of 640 × 480"));
    }
    // Here the session has been destroyed at the end of the block, so this reads the row as left
    // by a finished exchange; "images" sits between content and timestamp.
    EXPECT_TRUE(stored().startsWith(QStringLiteral(R"([{"role":"user","content":"What is it?","images":[")") + picture +
                                    QStringLiteral(R"("],"timestamp":)")))
        << stored().toStdString();

    // Cleared so that the single request counted next is the reopened session's one.
    m_server.clearRequests();
    auto reopened = open();
    EXPECT_EQ(reopened->entries().at(0).images, QStringList{picture});
    reopened->sendMessage(QStringLiteral("And now?"), model());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reopened->isProcessing(); }, 15000));
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The reopened session must send the file again as a base64 data URL made from the same bytes,
    // so the history is rebuilt from the stored name.
    const std::string data = ImageBytes::png(640, 480).toBase64().toStdString();
    EXPECT_NE(requests[0].body.find(R"({"type":"image_url","image_url":{"url":"data:image/png;base64,)" + data),
              std::string::npos);
    // The new question carries no picture: the stand-in answers with its script.
    EXPECT_EQ(reopened->entries().last().content, QStringLiteral("Hello, world"));
    // The older question keeps its list through the second save.
    EXPECT_TRUE(stored().contains(QStringLiteral(R"("images":[")") + picture)) << stored().toStdString();
}

TEST_F(ChatImagesTest, NamesThatAreNotTheStoresAreKeptAsStoredButNeverShownOrSent)
{
    // A GIF is used here so the later check can see that the data URL's media type follows the
    // stored file.
    const QString picture = *ImageStore::store(ImageBytes::gif(8, 8), QStringLiteral("gif"));
    // The stored list holds a path outside the store, the number 7 and one real name; only the
    // real name reaches the session's entries.
    m_db.saveConversation(kPictureBook, m_chat, QStringLiteral("Mine"),
                          QStringLiteral(R"([{"role":"user","content":"q","images":["../../secret.png",7,")") +
                              picture + QStringLiteral(R"("]},{"role":"assistant","content":"a"}])"));
    auto session = open();
    EXPECT_EQ(session->entries().at(0).images, QStringList{picture});
    session->sendMessage(QStringLiteral("next"), model());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session->isProcessing(); }, 15000));
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The path name is absent from the request while the GIF data is present, so only the store's
    // name was turned into a picture.
    EXPECT_EQ(requests[0].body.find("secret"), std::string::npos);
    EXPECT_NE(requests[0].body.find("data:image/gif;base64,"), std::string::npos);
    // Carried through unchanged by the save, for whoever reads it next.
    EXPECT_TRUE(
        stored().startsWith(QStringLiteral(R"([{"role":"user","content":"q","images":["../../secret.png",7,")")))
        << stored().toStdString();
}

// Stored names are counted across chats, folders and notebooks: a picture goes only when no
// remaining conversation names it.
TEST_F(ChatImagesTest, DeletingAChatRemovesOnlyThePicturesNoOtherChatNames)
{
    const QString own = *ImageStore::store(ImageBytes::png(1, 1), QStringLiteral("png"));
    const QString shared = *ImageStore::store(ImageBytes::png(2, 2), QStringLiteral("png"));
    const QString elsewhere = *ImageStore::store(ImageBytes::png(3, 3), QStringLiteral("png"));
    // Builds a one-message list whose question names the given pictures, in the same layout the
    // session stores.
    auto messagesNaming = [](const QStringList &names) {
        return QStringLiteral(R"([{"role":"user","content":"q","images":[")") + names.join(QStringLiteral(R"(",")")) +
               QStringLiteral(R"("]}])");
    };
    Note folder;
    folder.title = QStringLiteral("Folder");
    folder.content = QString();
    folder.parentId = QStringLiteral("0");
    folder.isFolder = 1;
    folder.createdAt = LocalTime::now();
    folder.updatedAt = folder.createdAt;
    const QString folderId = m_db.insertNote(kPictureBook, folder);
    // Copying the folder keeps its timestamps; only title, kind and parent change for the chat
    // inside it.
    Note inside = folder;
    inside.title = QStringLiteral("Inside");
    inside.isFolder = 0;
    inside.parentId = folderId;
    const QString insideId = m_db.insertNote(kPictureBook, inside);
    const Notebook other = m_db.createLocalNotebook(QStringLiteral("Other"));
    Note otherChat = inside;
    otherChat.parentId = QStringLiteral("0");
    const QString otherId = m_db.insertNote(other.name, otherChat);

    m_db.saveConversation(kPictureBook, m_chat, QStringLiteral("m"), messagesNaming({own, shared, elsewhere}));
    m_db.saveConversation(kPictureBook, insideId, QStringLiteral("m"), messagesNaming({shared}));
    m_db.saveConversation(other.name, otherId, QStringLiteral("m"), messagesNaming({elsewhere}));

    // m_chat named all three pictures, but Inside still names shared and Other still names
    // elsewhere, so only own is removed.
    m_db.deleteNote(kPictureBook, m_chat);
    EXPECT_FALSE(ImageStore::read(own));
    EXPECT_TRUE(ImageStore::read(shared));
    EXPECT_TRUE(ImageStore::read(elsewhere));

    // Deleting the folder takes Inside's conversation with it, so shared loses its last name; the
    // row in the other notebook and its picture stay.
    m_db.deleteNote(kPictureBook, folderId);
    EXPECT_FALSE(ImageStore::read(shared));
    EXPECT_TRUE(ImageStore::read(elsewhere));
    EXPECT_TRUE(m_db.getConversation(other.name, otherId));
}
