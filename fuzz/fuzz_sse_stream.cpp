// Server-sent events as a provider streams them: arbitrary bytes in arbitrary chunks through
// the line decoder and the event framing. Lines never hold a line feed, and no event holds
// more text than came in.
#include "FuzzSupport.h"
#include "core/providers/net/SseEventReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::profile();
    SseEventReader reader;
    qsizetype seen = 0;
    const qsizetype input = qsizetype(size);
    auto handler = [&](const SseEventParser::Event &event) {
        seen += event.data.size();
        if (event.type.contains(QLatin1Char('\n')) || event.data.size() > input || seen > 2 * input)
            std::abort();
        return event.data != QLatin1String("[DONE]");
    };
    bool open = true;
    for (const QByteArrayView chunk : FuzzSupport::chunks(data, size)) {
        if (!open)
            break;
        open = reader.feed(chunk.toByteArray(), handler);
    }
    if (open)
        reader.finish(handler);
    return 0;
}
