// Versions where a conversation's paths part: switching, adding and removing keep every
// message somewhere, the list stays the shown path, and a stored field that is not sound
// is recognised without trusting it.
#include "core/chat/MessageVersions.h"
#include "core/attachments/ImageStore.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using Message = MessageVersions::Message;
using List = MessageVersions::List;

namespace {

Message versionMessage(const char *role, const std::string &content)
{
    Message message = Message::object();
    message["role"] = role;
    message["content"] = content;
    return message;
}

// "role:content" of the shown path.
QStringList shownPath(const List &list)
{
    QStringList out;
    for (const Message &message : list)
        out << QString::fromStdString(message["role"].get<std::string>() + ":" + message["content"].get<std::string>());
    return out;
}

// Every content anywhere in the structure, sorted: what must never be lost.
QStringList everyContent(const List &list)
{
    QStringList out;
    for (const Message &message : list)
        MessageVersions::visitAll(
            message, [&out](const Message &m) { out << QString::fromStdString(m["content"].get<std::string>()); });
    out.sort();
    return out;
}

// `levels` messages each holding the next in its only other version, `innermost` last.
std::string nestedVersions(int levels, const std::string &opening, const std::string &innermost)
{
    std::string text;
    text.reserve(std::size_t(levels) * (opening.size() + 4) + innermost.size());
    for (int i = 0; i < levels; ++i)
        text += opening;
    text += innermost;
    for (int i = 0; i < levels; ++i)
        text += "]]}}";
    return text;
}

List versionsFromText(const std::string &text)
{
    return *MessageVersions::parse(QString::fromStdString(text));
}

} // namespace

// Adding versions of a reply and of a question, then switching between them: the list is
// always one whole path, and no message is lost or duplicated along the way.
TEST(MessageVersions, AddingAndShowingKeepEveryPathWhole)
{
    List list{versionMessage("user", "q1"), versionMessage("assistant", "a1"), versionMessage("user", "q2"),
              versionMessage("assistant", "a2")};
    // A regenerate of the last reply, then an edit of the first question.
    MessageVersions::add(list, 3, {versionMessage("assistant", "a2 again")});
    EXPECT_EQ(shownPath(list), (QStringList{"user:q1", "assistant:a1", "user:q2", "assistant:a2 again"}));
    EXPECT_EQ(MessageVersions::infoOf(list[3]).count, 2);
    EXPECT_EQ(MessageVersions::infoOf(list[3]).shown, 2);
    MessageVersions::add(list, 0, {versionMessage("user", "q1 edited"), versionMessage("assistant", "b1")});
    EXPECT_EQ(shownPath(list), (QStringList{"user:q1 edited", "assistant:b1"}));
    const QStringList all = everyContent(list);
    EXPECT_EQ(all, (QStringList{"a1", "a2", "a2 again", "b1", "q1", "q1 edited", "q2"}));

    // Back to the first question: its whole path returns, with the reply's own versions.
    ASSERT_TRUE(MessageVersions::show(list, 0, 1));
    EXPECT_EQ(shownPath(list), (QStringList{"user:q1", "assistant:a1", "user:q2", "assistant:a2 again"}));
    EXPECT_EQ(MessageVersions::infoOf(list[0]).shown, 1);
    ASSERT_TRUE(MessageVersions::show(list, 3, 1));
    EXPECT_EQ(shownPath(list).last(), QStringLiteral("assistant:a2"));
    EXPECT_EQ(everyContent(list), all);
    ASSERT_TRUE(MessageVersions::show(list, 0, 2));
    EXPECT_EQ(shownPath(list), (QStringList{"user:q1 edited", "assistant:b1"}));
    ASSERT_TRUE(MessageVersions::show(list, 0, 1));
    EXPECT_EQ(shownPath(list).last(), QStringLiteral("assistant:a2")) << "the nested choice is kept";
    EXPECT_EQ(everyContent(list), all);

    // Versions that do not exist change nothing.
    const List before = list;
    for (const auto &[index, version] : {std::pair{0, 0}, {0, 3}, {1, 1}, {9, 1}, {-1, 1}})
        EXPECT_FALSE(MessageVersions::show(list, index, version)) << index << "/" << version;
    EXPECT_EQ(list, before);
}

// Removing the shown version shows the one before it (the next when it was the first) and
// drops the field when one version is left.
TEST(MessageVersions, RemovingTheShownVersionShowsANeighbour)
{
    List list{versionMessage("user", "q"), versionMessage("assistant", "v1")};
    MessageVersions::add(list, 1, {versionMessage("assistant", "v2")});
    MessageVersions::add(list, 1, {versionMessage("assistant", "v3"), versionMessage("user", "after v3")});
    ASSERT_TRUE(MessageVersions::show(list, 1, 2));
    ASSERT_TRUE(MessageVersions::removeShown(list, 1));
    EXPECT_EQ(shownPath(list), (QStringList{"user:q", "assistant:v1"}));
    EXPECT_EQ(MessageVersions::infoOf(list[1]).count, 2);
    EXPECT_EQ(MessageVersions::infoOf(list[1]).shown, 1);
    ASSERT_TRUE(MessageVersions::removeShown(list, 1));
    EXPECT_EQ(shownPath(list), (QStringList{"user:q", "assistant:v3", "user:after v3"}));
    EXPECT_FALSE(list[1].contains("versions"));
    EXPECT_FALSE(MessageVersions::removeShown(list, 1)) << "the last version stays";
    EXPECT_FALSE(MessageVersions::removeShown(list, 0));
}

// A hundred versions of one reply: each can be shown, and the others stay in order.
TEST(MessageVersions, AHundredVersionsOfOneMessage)
{
    List list{versionMessage("user", "q"), versionMessage("assistant", "v1")};
    for (int i = 2; i <= 100; ++i)
        MessageVersions::add(list, 1, {versionMessage("assistant", "v" + std::to_string(i))});
    EXPECT_EQ(MessageVersions::infoOf(list[1]).count, 100);
    EXPECT_TRUE(MessageVersions::isSound(list[1]));
    for (const int version : {1, 57, 100, 2}) {
        ASSERT_TRUE(MessageVersions::show(list, 1, version));
        EXPECT_EQ(list[1]["content"].get<std::string>(), "v" + std::to_string(version));
        EXPECT_EQ(MessageVersions::infoOf(list[1]).shown, version);
    }
    EXPECT_EQ(everyContent(list).size(), 101);
}

// Stored fields that must not be believed: wrong types, places past the versions, versions
// of another role, and nesting far past any real chat (no stack is spent on it).
TEST(MessageVersions, UnsoundFieldsAreRecognised)
{
    const std::string deepVersions =
        nestedVersions(10000, R"({"role":"assistant","content":"x","versions":{"shown":1,"others":[[)",
                       R"({"role":"assistant","content":"x"})");
    const std::string deepValue = std::string(10000, '[') + "1" + std::string(10000, ']');
    struct Case
    {
        const char *name;
        std::string message;
    };
    const std::string reply = R"({"role":"assistant","content":"a")";
    const Case cases[] = {
        {"not an object", reply + R"(,"versions":[1,2]})"},
        {"no shown", reply + R"(,"versions":{"others":[[{"role":"assistant","content":"b"}]]}})"},
        {"shown zero", reply + R"(,"versions":{"shown":0,"others":[[{"role":"assistant","content":"b"}]]}})"},
        {"shown past the versions",
         reply + R"(,"versions":{"shown":3,"others":[[{"role":"assistant","content":"b"}]]}})"},
        {"shown huge", reply + R"(,"versions":{"shown":18446744073709551615,"others":[[{"role":"assistant"}]]}})"},
        {"shown text", reply + R"(,"versions":{"shown":"1","others":[[{"role":"assistant","content":"b"}]]}})"},
        {"no others", reply + R"(,"versions":{"shown":1,"others":[]}})"},
        {"empty version", reply + R"(,"versions":{"shown":1,"others":[[]]}})"},
        {"version not a list", reply + R"(,"versions":{"shown":1,"others":[{"role":"assistant"}]}})"},
        {"message not an object", reply + R"(,"versions":{"shown":1,"others":[[{"role":"assistant"},7]]}})"},
        {"another role", reply + R"(,"versions":{"shown":1,"others":[[{"role":"user","content":"b"}]]}})"},
        {"nested unsound",
         reply + R"(,"versions":{"shown":1,"others":[[{"role":"assistant","versions":{"shown":9,"others":[]}}]]}})"},
        {"10,000 nested versions", deepVersions},
        {"10,000 deep value",
         reply + R"(,"versions":{"shown":1,"others":[[{"role":"assistant","content":)" + deepValue + "}]]}}"},
    };
    for (const Case &c : cases) {
        const Message message = Message::parse(c.message);
        EXPECT_FALSE(MessageVersions::isSound(message)) << c.name;
    }
    EXPECT_TRUE(MessageVersions::isSound(Message::parse(reply + "}")));
    EXPECT_TRUE(MessageVersions::isSound(
        Message::parse(reply + R"(,"versions":{"shown":2,"others":[[{"role":"assistant","content":"b"}]]}})")));
}

// The image store's clean-up looks into every version, however deep, so a picture named
// only by another version is known (and one named nowhere is not).
TEST(MessageVersions, PicturesInsideVersionsAreNamed)
{
    const QString a(64, QLatin1Char('a'));
    const QString b(64, QLatin1Char('b'));
    const std::string nested =
        nestedVersions(3000, R"({"role":"user","content":"x","versions":{"shown":1,"others":[[)",
                       R"({"role":"user","content":"x","images":[")" + b.toStdString() + R"(.png"]})");
    const QString stored = QStringLiteral(R"([{"role":"user","content":"q","images":["%1.jpg"],)"
                                          R"("versions":{"shown":2,"others":[[%2]]}}])")
                               .arg(a, QString::fromStdString(nested));
    QStringList names = ImageStore::namesInMessages(stored);
    names.sort();
    EXPECT_EQ(names, (QStringList{a + QStringLiteral(".jpg"), b + QStringLiteral(".png")}));
    EXPECT_EQ(versionsFromText("[1]").size(), 1);
    EXPECT_FALSE(MessageVersions::parse(QStringLiteral("{}")));
}
