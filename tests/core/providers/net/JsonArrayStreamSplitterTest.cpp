/*
 * Tests a splitter that takes a streamed JSON array in arbitrary byte chunks and returns each
 * top-level element as its own bytes. Each body is fed in chunks of 1, 2 and 7 bytes and then
 * whole, and every chunking must give the same elements.
 */
#include "core/providers/net/JsonArrayStreamSplitter.h"

#include <gtest/gtest.h>

namespace {

// Slices the bytes into pieces of the given size, the last one shorter, and appends whatever each
// feed returns. An element that spans several slices therefore appears once, when it completes.
QList<QByteArray> splitAll(const QByteArray &bytes, qsizetype chunk)
{
    JsonArrayStreamSplitter splitter;
    QList<QByteArray> out;
    for (qsizetype at = 0; at < bytes.size(); at += chunk)
        out += splitter.feed(QByteArrayView(bytes).sliced(at, std::min(chunk, bytes.size() - at)));
    return out;
}

} // namespace

TEST(JsonArrayStreamSplitter, EmitsEachTopLevelElementWhateverTheChunking)
{
    struct Case
    {
        const char *name;
        QByteArray body;
        QList<QByteArray> elements;
    };
    // A bare object with no surrounding brackets still comes out whole. An element cut off at the
    // end of the body is not emitted.
    const std::vector<Case> cases{
        {"observed framing",
         "[{\n  \"a\": [1, {\"b\": 2}]\n}\n,\r\n{\n  \"c\": \"3\"\n}\n]",
         {"{\n  \"a\": [1, {\"b\": 2}]\n}", "{\n  \"c\": \"3\"\n}"}},
        {"braces and escaped quotes inside strings",
         R"([{"t":"} ] { \" \\"},{"u":"\\"}])",
         {R"({"t":"} ] { \" \\"})", R"({"u":"\\"})"}},
        {"multi-byte text", QByteArray("[{\"t\":\"你好😀\"}]"), {QByteArray("{\"t\":\"你好😀\"}")}},
        {"a bare error object", "{\n  \"error\": {\"code\": 503}\n}\n", {"{\n  \"error\": {\"code\": 503}\n}"}},
        {"an element cut off", "[{\"a\":1},{\"b\":", {"{\"a\":1}"}},
    };
    for (const Case &c : cases) {
        for (qsizetype chunk : {qsizetype(1), qsizetype(2), qsizetype(7), c.body.size()})
            EXPECT_EQ(splitAll(c.body, chunk), c.elements) << c.name << ", chunks of " << chunk;
    }
}
