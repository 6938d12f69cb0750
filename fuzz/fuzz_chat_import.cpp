// A file chosen for import: arbitrary bytes. Reading never crashes; what it accepts is a
// JSON array of messages, each an object with a known role and text content, nested no
// deeper than the limit; anything nested deeper is refused as such.
#include "FuzzSupport.h"
#include "core/chat/ChatExport.h"
#include "core/platform/JsonDepth.h"

#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString path = QDir(FuzzSupport::profile()).filePath(QStringLiteral("import.json"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char *>(data), qsizetype(size));
    }
    const ChatExport::Imported imported = ChatExport::readImport(path);
    if (imported.problem.isEmpty()) {
        const std::string json = imported.messages.toStdString();
        if (!JsonDepth::within(json, JsonDepth::kChatLimit))
            std::abort();
        const auto list = nlohmann::ordered_json::parse(json, nullptr, false);
        if (!list.is_array())
            std::abort();
        for (const auto &message : list) {
            if (!message.is_object() || !message.contains("role") || !message["role"].is_string() ||
                !message.contains("content") || !message["content"].is_string())
                std::abort();
        }
    } else if (!imported.messages.isEmpty()) {
        std::abort();
    }
    return 0;
}
