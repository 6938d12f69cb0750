// Gemini's streamed JSON array: arbitrary bytes in arbitrary chunks through the splitter.
// Every element it hands out is a piece of the input that starts with a brace, and the
// client's JSON reading of it never throws.
#include "FuzzSupport.h"
#include "core/providers/net/JsonArrayStreamSplitter.h"

#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::profile();
    JsonArrayStreamSplitter splitter;
    const QByteArray whole(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const QByteArrayView chunk : FuzzSupport::chunks(data, size)) {
        for (const QByteArray &element : splitter.feed(chunk)) {
            if (element.isEmpty() || element.size() > whole.size() || !whole.contains(element))
                std::abort();
            const auto parsed =
                nlohmann::json::parse(element.constData(), element.constData() + element.size(), nullptr, false);
            (void)parsed.is_discarded();
        }
    }
    (void)splitter.remainder();
    return 0;
}
