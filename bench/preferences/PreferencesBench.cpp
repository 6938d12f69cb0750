// Loading a preference file with many keys (the remote configuration may write any key):
// the cost must grow linearly with the number of keys. The reported complexity and the
// per-key time at 10k and 160k keys show it.
#include "core/settings/PreferenceStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

QString writeFile(const QTemporaryDir &dir, int keys)
{
    QByteArray text = "{";
    for (int i = 0; i < keys; ++i)
        text += "\n  \"remote_setting_" + QByteArray::number(i) + "\": \"value " + QByteArray::number(i) + "\",";
    text += "\n  \"dark_mode\": true\n}";
    const QString path = dir.filePath(QStringLiteral("prefs-%1.json").arg(keys));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(text);
    return path;
}

void BM_LoadPreferenceFile(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        PreferenceStore store(path);
        benchmark::DoNotOptimize(store.contains(QStringLiteral("dark_mode")));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LoadPreferenceFile)->RangeMultiplier(4)->Range(10000, 160000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_WriteManyKeysInOneBatch(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("batch.json"));
    for (auto _ : state) {
        PreferenceStore store(path);
        store.beginBatch();
        for (int64_t i = 0; i < state.range(0); ++i)
            store.setValue(QStringLiteral("remote_setting_%1").arg(i), "x");
        store.endBatch();
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_WriteManyKeysInOneBatch)
    ->RangeMultiplier(4)
    ->Range(10000, 160000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
