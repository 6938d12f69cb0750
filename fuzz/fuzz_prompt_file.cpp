// A prompt file as found in the prompts folder: arbitrary bytes. Reading never crashes; a
// file of valid UTF-8 comes out once, with its file's name as its title and its bytes as
// its text, anything else not at all; writing it back reads back the same text (but for a
// leading U+FEFF).
#include "FuzzSupport.h"
#include "core/prompts/PromptLibrary.h"

#include <QUtf8StringView>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QDir dir(QDir(FuzzSupport::profile()).filePath(QStringLiteral("prompts")));
    dir.removeRecursively();
    QDir().mkpath(dir.path());
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    FuzzSupport::writeFile(dir.filePath(QStringLiteral("Fuzzed.txt")), bytes);
    const QList<Prompt> loaded = PromptLibrary::load(dir.path(), {}, QStringLiteral("fuzz: "));
    const bool valid = QUtf8StringView(bytes).isValidUtf8();
    if (loaded.size() != (valid ? 1 : 0))
        std::abort();
    if (!valid)
        return 0;
    // A leading byte-order mark is no part of the text.
    const QByteArray text = bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes;
    if (loaded.first().title != QLatin1String("Fuzzed") || loaded.first().content.toUtf8() != text)
        std::abort();
    if (!PromptLibrary::write(dir.path(), QStringLiteral("Again"), loaded.first().content))
        std::abort();
    // Read back, a text that itself starts with U+FEFF loses it: the file then starts with a
    // byte-order mark, which reading drops.
    QString expected = loaded.first().content;
    if (expected.startsWith(QChar(0xFEFF)))
        expected.remove(0, 1);
    for (const Prompt &prompt : PromptLibrary::load(dir.path(), {}, QStringLiteral("fuzz: ")))
        if (prompt.title == QLatin1String("Again") && prompt.content != expected)
            std::abort();
    return 0;
}
