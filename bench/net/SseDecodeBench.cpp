// SSE decoding throughput (MB/s) of a 5 MB OpenAI-style stream through the real decoder
// (the line decoder alone, and with event framing), against a plain memchr line splitter
// over the same bytes, cut into the same network-sized chunks.
#include "core/providers/net/SseEventParser.h"
#include "core/providers/net/SseLineDecoder.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kStreamBytes = 5 * 1024 * 1024;
constexpr size_t kChunkBytes = 1400; // about one TCP segment

// A stream shaped like a real reply: role chunk, many content chunks with mixed scripts,
// keep-alive comments, CRLF in places, usage chunk, [DONE].
const std::string &recordedStream()
{
    static const std::string stream = [] {
        const char *words[] = {"Hello", " world",         ", 你好",       " ünïcödé",
                               " 😀",    " code `x = 1;`", "\\n| a | b |", " $E=mc^2$"};
        std::string s = "data: "
                        "{\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{"
                        "\"role\":\"assistant\",\"content\":\"\"},\"finish_reason\":null}]}\n\n";
        size_t i = 0;
        while (s.size() < kStreamBytes) {
            if (i % 50 == 0)
                s += ": keep-alive\n\n";
            const char *eol = i % 3 == 0 ? "\r\n" : "\n";
            s += std::string("data: "
                             "{\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"created\":1753357673,\"model\":"
                             "\"m\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"") +
                 words[i % 8] + "\"},\"finish_reason\":null}],\"usage\":null}" + eol + eol;
            ++i;
        }
        s += "data: "
             "{\"choices\":[],\"usage\":{\"prompt_tokens\":9,\"completion_tokens\":3,\"total_tokens\":12}}\n\ndata: "
             "[DONE]\n\n";
        return s;
    }();
    return stream;
}

void BM_SseLineDecoder(benchmark::State &state)
{
    const std::string &bytes = recordedStream();
    for (auto _ : state) {
        SseLineDecoder decoder;
        QString line;
        size_t lines = 0;
        for (size_t at = 0; at < bytes.size(); at += kChunkBytes) {
            decoder.feed(QByteArrayView(bytes.data() + at, std::min(kChunkBytes, bytes.size() - at)));
            while (decoder.nextLine(line))
                ++lines;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_SseLineDecoderWithEvents(benchmark::State &state)
{
    const std::string &bytes = recordedStream();
    for (auto _ : state) {
        SseLineDecoder decoder;
        SseEventParser parser;
        SseEventParser::Event event;
        QString line;
        size_t events = 0;
        for (size_t at = 0; at < bytes.size(); at += kChunkBytes) {
            decoder.feed(QByteArrayView(bytes.data() + at, std::min(kChunkBytes, bytes.size() - at)));
            while (decoder.nextLine(line)) {
                if (parser.processLine(line, event))
                    ++events;
            }
        }
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// The baseline: split bytes at LF with memchr, carrying a partial line across chunks; no
// decoding, no framing.
void BM_MemchrLineSplitter(benchmark::State &state)
{
    const std::string &bytes = recordedStream();
    for (auto _ : state) {
        std::string carry;
        size_t lines = 0;
        for (size_t at = 0; at < bytes.size(); at += kChunkBytes) {
            const char *p = bytes.data() + at;
            const char *end = p + std::min(kChunkBytes, bytes.size() - at);
            while (p < end) {
                const char *lf = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
                if (!lf) {
                    carry.append(p, end);
                    break;
                }
                carry.append(p, lf);
                benchmark::DoNotOptimize(carry.data());
                carry.clear();
                ++lines;
                p = lf + 1;
            }
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

} // namespace

BENCHMARK(BM_SseLineDecoder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SseLineDecoderWithEvents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemchrLineSplitter)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
