// Cost of reading the model catalogue, which the workspace does on every model change:
// the compiled table, and a stored 22-model list (Base64, AES-256-CTR, JSON, fromJson).
#include "core/catalogue/AIModel.h"
#include "core/platform/EncryptionUtil.h"
#include "core/settings/Prefs.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

QString storedBuiltInList()
{
    AIModel::Json list = AIModel::Json::array();
    for (const AIModel &model : AIModel::builtInModels())
        list.push_back(model.toJson());
    return QString::fromStdString(list.dump());
}

void BM_BuiltInTable(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(AIModel::builtInModels());
}
BENCHMARK(BM_BuiltInTable);

void BM_AllEnabledModelsFromStoredList(benchmark::State &state)
{
    Prefs::defaultModels.set(EncryptionUtil::encryptAES(storedBuiltInList()));
    for (auto _ : state)
        benchmark::DoNotOptimize(AIModel::getAllEnabledModels());
}
BENCHMARK(BM_AllEnabledModelsFromStoredList);

void BM_EncipherList(benchmark::State &state)
{
    const QString text = storedBuiltInList();
    state.SetBytesProcessed(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(EncryptionUtil::encryptAES(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * text.toUtf8().size());
}
BENCHMARK(BM_EncipherList);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir profile;
    qputenv("VELMORA_CONFIG_DIR", profile.path().toUtf8());
    qputenv("VELMORA_SUPPORT_DIR", profile.path().toUtf8());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
