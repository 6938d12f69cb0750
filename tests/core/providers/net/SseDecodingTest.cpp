/*
 * Tests the server-sent-events path layer by layer. SseLineDecoder turns byte chunks into UTF-8
 * lines and keeps an unfinished line as remainder, and SseEventParser folds lines into typed
 * events. SseEventReader runs both over raw bytes under a size limit, and ReplyStream hands
 * pieces, at most one error and the end to listeners. Most cases cut the same bytes at different
 * offsets and expect identical output.
 */
#include "core/providers/net/HttpPolicy.h"
#include "core/providers/net/ReplyStream.h"
#include "core/providers/net/SseEventParser.h"
#include "core/providers/net/SseEventReader.h"
#include "core/providers/net/SseLineDecoder.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

// Feeds `bytes` cut at the given offsets and collects every complete line.
QStringList linesOf(const QByteArray &bytes, const std::vector<qsizetype> &cuts, QString *remainder = nullptr)
{
    SseLineDecoder decoder;
    QStringList lines;
    qsizetype from = 0;
    // Lines are drained after every feed, as a streaming consumer would do. A line finished by a
    // later chunk is therefore seen only once it is whole.
    auto drain = [&] {
        QString line;
        while (decoder.nextLine(line))
            lines << line;
    };
    // Cuts must be ascending offsets inside bytes, because each slice runs from the previous cut
    // to this one. The tail after the last cut is fed separately below.
    for (qsizetype cut : cuts) {
        decoder.feed(QByteArrayView(bytes).sliced(from, cut - from));
        drain();
        from = cut;
    }
    decoder.feed(QByteArrayView(bytes).sliced(from));
    drain();
    if (remainder)
        *remainder = decoder.takeRemainder();
    return lines;
}

// Returns offsets 1 to size-1, so each byte arrives in a feed of its own.
std::vector<qsizetype> everyByte(const QByteArray &bytes)
{
    std::vector<qsizetype> cuts;
    for (qsizetype i = 1; i < bytes.size(); ++i)
        cuts.push_back(i);
    return cuts;
}

} // namespace

TEST(SseLineDecoder, LinesComeOutWholeWhereverTheChunksAreCut)
{
    // The text mixes CRLF, bare LF, a blank line, a comment line and three- and four-byte UTF-8
    // characters. It ends without a line break, so "last" must stay as remainder in every case.
    const QByteArray text = QStringLiteral("data: 你好\r\n\r\n: keep-alive\ndata: é😀x\nlast").toUtf8();
    const QStringList expected{QStringLiteral("data: 你好"), QString(), QStringLiteral(": keep-alive"),
                               QStringLiteral("data: é😀x")};
    struct Case
    {
        const char *name;
        std::vector<qsizetype> cuts;
    };
    // inChinese lands after the first byte of a three-byte character and inEmoji after two bytes
    // of a four-byte one. inCrLf falls between CR and LF, where ending the line at CR would add an
    // extra empty line at the LF.
    const qsizetype inChinese = text.indexOf("\xe4\xbd\xa0") + 1; // inside the first character
    const qsizetype inCrLf = text.indexOf("\r\n") + 1;            // between CR and LF
    const qsizetype inEmoji = text.indexOf("\xf0\x9f") + 2;
    const std::vector<Case> cases{
        {"one chunk", {}},
        {"inside a Chinese character", {inChinese}},
        {"between CR and LF", {inCrLf}},
        {"inside a four-byte character", {inEmoji}},
        {"every byte its own chunk", everyByte(text)},
    };
    for (const Case &c : cases) {
        QString remainder;
        EXPECT_EQ(linesOf(text, c.cuts, &remainder), expected) << c.name;
        EXPECT_EQ(remainder, QStringLiteral("last")) << c.name;
    }
}

TEST(SseLineDecoder, LinesNotTakenStayForTheNextFeed)
{
    SseLineDecoder decoder;
    // Three lines arrive but only "a" is taken and the rest stay queued. "c" becomes a line only
    // when the later "\n" comes, and after draining nothing is left buffered.
    decoder.feed("a\nb\nc");
    QString line;
    ASSERT_TRUE(decoder.nextLine(line));
    EXPECT_EQ(line, QStringLiteral("a"));
    decoder.feed("\n");
    QStringList rest;
    while (decoder.nextLine(line))
        rest << line;
    EXPECT_EQ(rest, (QStringList{QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_FALSE(decoder.hasBufferedText());
}

TEST(SseLineDecoder, MalformedBytesBecomeReplacementCharacters)
{
    // The cut at offset 2 leaves the invalid byte at the end of the first chunk. It still becomes
    // a single U+FFFD, and the "b" after it survives.
    const QStringList lines = linesOf(QByteArray("a\xff"
                                                 "b\n"),
                                      {2});
    EXPECT_EQ(lines, QStringList{QStringLiteral("a\uFFFDb")});
}

TEST(SseLineDecoder, ALineLongerThanTheLimitBreaksTheStream)
{
    struct Case
    {
        const char *name;
        std::vector<QByteArray> feeds;
        QStringList lines; // taken before the decoder stopped
        bool tooLong;
    };
    // Each decoder is built with a 50-byte limit. A 50-byte line passes with either LF or CRLF. A
    // 60-byte line stops the decoder whether it arrives whole, grows unterminated over two 30-byte
    // feeds, or comes one byte at a time. Lines taken before it stop are kept, nothing after it is
    // delivered, and the remainder comes back empty.
    const QByteArray longLine(60, 'x');
    const std::vector<Case> cases{
        {"lines at the limit pass",
         {QByteArray(50, 'a') + "\n" + QByteArray(50, 'b') + "\r\n"},
         {QString(50, 'a'), QString(50, 'b')},
         false},
        {"a complete long line in one chunk", {"ok\n" + longLine + "\nlater\n"}, {"ok"}, true},
        {"an open line that keeps growing",
         {"ok\n" + QByteArray(30, 'x'), QByteArray(30, 'x'), "\nlater\n"},
         {"ok"},
         true},
        {"a long line cut into single bytes",
         [&] {
             std::vector<QByteArray> bytes;
             for (const char c : longLine)
                 bytes.push_back(QByteArray(1, c));
             return bytes;
         }(),
         {},
         true},
    };
    for (const Case &c : cases) {
        SseLineDecoder decoder(50);
        QStringList lines;
        for (const QByteArray &feed : c.feeds) {
            decoder.feed(feed);
            QString line;
            while (decoder.nextLine(line))
                lines << line;
        }
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_EQ(decoder.lineTooLong(), c.tooLong) << c.name;
        if (c.tooLong) {
            EXPECT_TRUE(decoder.takeRemainder().isEmpty()) << c.name;
        }
    }
}

TEST(SseEventReader, AnEventBuiltOfManyDataLinesIsBoundedToo)
{
    SseEventReader reader;
    // Each line is about 1 KB, far under the line limit, but no blank line ever ends the event, so
    // its data keeps growing. The loop may send a little over twice kMaxStreamLineBytes. It must
    // stop because feed returned false, with lineTooLong set and no event handed over.
    const QByteArray line = "data: " + QByteArray(1000, 'x') + "\n";
    int events = 0;
    bool more = true;
    for (qsizetype sent = 0; more && sent <= 2 * HttpPolicy::kMaxStreamLineBytes; sent += line.size())
        more = reader.feed(line, [&](const SseEventParser::Event &) { return ++events, true; });
    EXPECT_FALSE(more);
    EXPECT_TRUE(reader.lineTooLong());
    EXPECT_EQ(events, 0);
}

TEST(SseEventParser, FramesEventsAsTheEventStreamRulesSay)
{
    struct Case
    {
        const char *name;
        QStringList lines;
        std::vector<std::pair<QString, QString>> events; // type, data
        QStringList stray;
    };
    // A blank line dispatches the pending event, and its type defaults to message. Only the first
    // space after the colon is dropped, and data lines join with LF. An event field names the next
    // dispatched event only, and an event field without data dispatches nothing. id and retry are
    // taken as fields, while lines that are neither fields nor comments, such as a raw JSON error
    // body, are kept as stray for the caller.
    const std::vector<Case> cases{
        {"space after colon is optional",
         {"data:{\"a\":1}", "", "data: {\"a\":1}", ""},
         {{"message", "{\"a\":1}"}, {"message", "{\"a\":1}"}},
         {}},
        {"only one leading space is dropped", {"data:  x", ""}, {{"message", " x"}}, {}},
        {"comments are skipped", {": OPENROUTER PROCESSING", "", "data: 1", ""}, {{"message", "1"}}, {}},
        {"data lines are joined with LF", {"data: a", "data: b", ""}, {{"message", "a\nb"}}, {}},
        {"event names the next event only",
         {"event: ping", "data: {}", "", "data: x", ""},
         {{"ping", "{}"}, {"message", "x"}},
         {}},
        {"event without data fires nothing", {"event: message_stop", "", "data: y", ""}, {{"message", "y"}}, {}},
        {"id and retry are fields, raw text is stray",
         {"id: 7", "retry: 10", "{", "  \"error\": 1", "}"},
         {},
         {"{", "  \"error\": 1", "}"}},
    };
    for (const Case &c : cases) {
        SseEventParser parser;
        std::vector<std::pair<QString, QString>> events;
        SseEventParser::Event event;
        for (const QString &line : c.lines) {
            if (parser.processLine(line, event))
                events.emplace_back(event.type, event.data);
        }
        EXPECT_EQ(events, c.events) << c.name;
        EXPECT_EQ(parser.takeStrayLines(), c.stray) << c.name;
    }
}

TEST(SseEventParser, FlushHandsOverAnEventNoBlankLineEnded)
{
    SseEventParser parser;
    SseEventParser::Event event;
    // Without a closing blank line the data waits in the parser. The first flush hands it over,
    // and the second finds nothing left.
    EXPECT_FALSE(parser.processLine(QStringLiteral("data: tail"), event));
    ASSERT_TRUE(parser.flush(event));
    EXPECT_EQ(event.data, QStringLiteral("tail"));
    EXPECT_FALSE(parser.flush(event));
}

TEST(ReplyStream, DeliversPiecesThenOneErrorThenTheEndAndNothingAfterCancel)
{
    // After fail has delivered "boom", the second fail and the late piece are dropped, while
    // finish still emits the end once. The second stream is cancelled before any output: it emits
    // cancelRequested for the producer and then neither pieces nor finished.
    ReplyStream stream;
    QStringList seen;
    QObject::connect(&stream, &ReplyStream::pieceReceived, [&](const QString &p) { seen << "piece:" + p; });
    QObject::connect(&stream, &ReplyStream::errorOccurred, [&](const QString &e) { seen << "error:" + e; });
    QObject::connect(&stream, &ReplyStream::finished, [&] { seen << "end"; });
    stream.addPiece(QStringLiteral("a"));
    stream.fail(QStringLiteral("boom"));
    stream.fail(QStringLiteral("again"));
    stream.addPiece(QStringLiteral("late"));
    stream.finish();
    EXPECT_EQ(seen, (QStringList{"piece:a", "error:boom", "end"}));

    ReplyStream cancelled;
    bool producerStopped = false;
    int delivered = 0;
    QObject::connect(&cancelled, &ReplyStream::cancelRequested, [&] { producerStopped = true; });
    QObject::connect(&cancelled, &ReplyStream::pieceReceived, [&] { ++delivered; });
    QObject::connect(&cancelled, &ReplyStream::finished, [&] { ++delivered; });
    cancelled.cancel();
    cancelled.addPiece(QStringLiteral("x"));
    cancelled.finish();
    EXPECT_TRUE(producerStopped);
    EXPECT_EQ(delivered, 0);
}
