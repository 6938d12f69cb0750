// The preference file as found on disk: arbitrary bytes. Loading never crashes, a damaged
// file is reported as such, and a value set afterwards survives a reload.
#include "FuzzSupport.h"
#include "core/settings/PreferenceStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QDir dir(FuzzSupport::profile());
    const QString path = dir.filePath(QStringLiteral("fuzz-preferences.json"));
    QFile::remove(path + QStringLiteral(".bad"));
    FuzzSupport::writeFile(path, QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    {
        PreferenceStore store(path);
        (void)store.wasDamaged();
        (void)store.value(QStringLiteral("app_language"));
        if (!store.setValue(QStringLiteral("fuzz_written"), PreferenceStore::Json(42)))
            std::abort();
    }
    PreferenceStore reloaded(path);
    const auto value = reloaded.value(QStringLiteral("fuzz_written"));
    if (!value || *value != PreferenceStore::Json(42) || reloaded.wasDamaged())
        std::abort();
    return 0;
}
