// What a screen reader gets for a message: the reply read as lines, and the announcements
// of a streamed reply.
#include "TestProfile.h"

#include "core/i18n/TranslationController.h"
#include "core/settings/AppSetting.h"
#include "core/settings/Prefs.h"
#include "core/workspace/ReplyAnnouncer.h"
#include "core/workspace/SpokenText.h"

#include <QSignalSpy>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

// Words are passed in directly, so ofMarkdown is tested apart from translations. Each @name is
// filled per use: "Heading level @level" at level 1 reads "Heading level 1", as the first case
// shows.
SpokenText::Words plainWords()
{
    return {QStringLiteral("Heading level @level"),
            QStringLiteral("checked"),
            QStringLiteral("not checked"),
            QStringLiteral("code"),
            QStringLiteral("Table, @rows rows, @columns columns"),
            QStringLiteral("Row @number"),
            QStringLiteral("image")};
}

} // namespace

TEST(SpokenText, ReadsWhatTheLayoutShowsAsWords)
{
    struct Case
    {
        const char *name;
        const char *markdown;
        const char *spoken;
    };
    // The row count in "Table, 2 rows" excludes the header row, and "1 rows" is not made singular.
    // Each body cell is read after its header, as in "Name: Ann; Age: 31". An image without alt
    // text reads as "image" plus the last path segment of its link without the query. Blank lines
    // never survive, not even within a code block.
    const Case cases[] = {
        {"heading levels", "# Title\n\ntext\n\n### Part", "Heading level 1: Title\ntext\nHeading level 3: Part"},
        {"table row by row with its headers", "| Name | Age |\n|---|---|\n| Ann | 31 |\n| Bo | 4 |",
         "Table, 2 rows, 2 columns\nRow 1: Name: Ann; Age: 31\nRow 2: Name: Bo; Age: 4"},
        {"task states", "- [x] milk\n- [ ] bread\n- plain", "• checked, milk\n• not checked, bread\n• plain"},
        {"ordered list keeps its start", "3. c\n4. d", "3. c\n4. d"},
        {"inline and display formulas read as TeX", "Euler: $e^{i\\pi}+1=0$\n\n$$\\int_0^1 x\\,dx$$",
         "Euler: e^{i\\pi}+1=0\n\\int_0^1 x\\,dx"},
        {"formula in a table cell", "| f |\n|---|\n| $x^2$ |", "Table, 1 rows, 1 columns\nRow 1: f: x^2"},
        {"code block with and without language", "```python\nprint(1)\n\n\nx = 2\n```\n\n```\nraw\n```",
         "code, python\nprint(1)\nx = 2\ncode\nraw"},
        {"image alt text, else its file name", "![a red fox](fox.png) and ![](https://h.example/p/cat.jpg?s=1)",
         "a red fox and image cat.jpg"},
        {"no empty lines between blocks or in loose lists", "one\n\n\n\ntwo\n\n- a\n\n- b\n\n---\n\n> quoted",
         "one\ntwo\n• a\n• b\nquoted"},
        {"bracket formulas read as TeX too", "a \\(x\\) b", "a x b"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SpokenText::ofMarkdown(QString::fromUtf8(c.markdown), plainWords()), QString::fromUtf8(c.spoken))
            << c.name;
}

TEST(SpokenText, CleanDropsFrameMarkersAndBlankRuns)
{
    // The raw text mixes the markers 0xFDD0 and 0xFDD1, two paragraph separators, a run of blank
    // lines, an object replacement character and trailing spaces. clean must reduce all of this to
    // the two words on two lines.
    const QString raw = QString(QChar(0xFDD0)) + QStringLiteral("first") + QChar(QChar::ParagraphSeparator) +
                        QChar(QChar::ParagraphSeparator) + QStringLiteral("  \n\n") + QChar(0xFDD1) +
                        QChar(QChar::ObjectReplacementCharacter) + QStringLiteral("second  ");
    EXPECT_EQ(SpokenText::clean(raw), QStringLiteral("first\nsecond"));
}

class ReplyAnnouncerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_profile.resetPreferences();
        // The language is set before initTranslations, so announcements come out as the English
        // phrases the tests compare against.
        AppSetting::setUserStringConfig("app_language", "en_US");
        m_translations.initTranslations();
        // The controller is a member, so TearDown unregisters it before it is destroyed and no
        // later test reaches it.
        TranslationController::registerInstance(&m_translations);
    }
    void TearDown() override { TranslationController::registerInstance(nullptr); }

    // A reply streamed in `pieces` pieces, each reported as the session reports it.
    static QList<QString> stream(ReplyAnnouncer &announcer, const QString &reply, int pieces, bool error = false)
    {
        // The spy is created before the first observe and is local to this call, so it counts this
        // stream's announcements and no earlier ones.
        QSignalSpy spy(&announcer, &ReplyAnnouncer::announcement);
        const MessageEntry question{QStringLiteral("user"), QStringLiteral("q"), QStringLiteral("You")};
        // A finished question followed by an empty assistant entry that is streaming is how a new
        // exchange in "chat" begins.
        announcer.observe(QStringLiteral("chat"), false, &question);
        MessageEntry reply_{QStringLiteral("assistant"), QString(), QStringLiteral("AI")};
        announcer.observe(QStringLiteral("chat"), true, &reply_);
        // The growing prefix is reported in steps of size / pieces. For the 501-character reply
        // cut into 50 pieces that is step 10, giving 51 reports. max keeps the step at 1 when the
        // reply is shorter than the number of pieces.
        const int step = std::max<int>(1, int(reply.size()) / pieces);
        for (int at = 0; at < reply.size(); at += step) {
            reply_.content = reply.left(at + step);
            announcer.observe(QStringLiteral("chat"), true, &reply_);
        }
        // The error flag rides only on the final report, the one that is no longer streaming.
        reply_.error = error;
        announcer.observe(QStringLiteral("chat"), false, &reply_);
        QList<QString> said;
        for (const QList<QVariant> &args : spy)
            said << args.at(0).toString();
        return said;
    }

    TestProfile m_profile;
    TranslationController m_translations;
};

TEST_F(ReplyAnnouncerTest, FiftyPiecesAreAnnouncedOnceAtStartAndOnceAtEnd)
{
    ReplyAnnouncer announcer;
    QString reply = QStringLiteral("## Result\n\n");
    while (reply.size() < 500)
        reply += QStringLiteral("word ");
    const QList<QString> said = stream(announcer, reply, 50);
    // However many partial reports arrive, only the start and the end are announced, and the end
    // carries the whole reply as SpokenText reads it.
    ASSERT_EQ(said.size(), 2) << said.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(said.at(0), QStringLiteral("Assistant is replying"));
    EXPECT_TRUE(said.at(1).startsWith(QStringLiteral("Heading level 2: Result\nword word")))
        << said.at(1).toStdString();

    // With announceFullReply off, the end of a reply is announced as a fixed phrase instead of the
    // reply itself.
    Prefs::announceFullReply.set(false);
    EXPECT_EQ(stream(announcer, reply, 50),
              (QList<QString>{QStringLiteral("Assistant is replying"), QStringLiteral("Reply complete")}));
}

TEST_F(ReplyAnnouncerTest, ErrorsAreUrgentAndAChatSwitchSaysNothing)
{
    ReplyAnnouncer announcer;
    QSignalSpy spy(&announcer, &ReplyAnnouncer::announcement);
    stream(announcer, QStringLiteral("The model could not be reached."), 3, true);
    ASSERT_EQ(spy.size(), 2);
    EXPECT_EQ(spy.at(1).at(0).toString(), QStringLiteral("The model could not be reached."));
    // The second argument of the announcement is its urgency, and an error reply is announced as
    // Assertive.
    EXPECT_EQ(spy.at(1).at(1).value<ReplyAnnouncer::Urgency>(), ReplyAnnouncer::Urgency::Assertive);

    // Showing another chat that is streaming, then leaving it, is no reply of the user's.
    spy.clear();
    const MessageEntry busyReply{QStringLiteral("assistant"), QStringLiteral("half"), QStringLiteral("AI")};
    // The same assistant entry is reported as streaming in "other" and then as finished in "chat",
    // without a question from the user before either report, and neither report may produce an
    // announcement.
    announcer.observe(QStringLiteral("other"), true, &busyReply);
    announcer.observe(QStringLiteral("chat"), false, &busyReply);
    EXPECT_EQ(spy.size(), 0);
}
