// Cost of reading the model catalogue, which the workspace does on every model change:
// the compiled table, and a stored 22-model list (Base64, AES-256-CTR, JSON, fromJson).
// Also a server's list of 10,000 models: reading it (on a pool thread) and narrowing it
// with the model dialog's search (on the UI thread, once per keystroke).
#include "core/catalogue/AIModel.h"
#include "core/catalogue/DiscoveredModels.h"
#include "core/platform/EncryptionUtil.h"
#include "core/settings/Prefs.h"

#include <QCoreApplication>
#include <QSortFilterProxyModel>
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

QByteArray tenThousandModelList()
{
    QByteArray body = "{\"object\":\"list\",\"data\":[";
    for (int i = 0; i < 10000; ++i) {
        if (i > 0)
            body += ',';
        body += "{\"id\":\"vendor/model-" + QByteArray::number(i) +
                "\",\"object\":\"model\",\"created\":1715367049,\"owned_by\":\"someone\"}";
    }
    return body + "]}";
}

void BM_ParseTenThousandModels(benchmark::State &state)
{
    const QByteArray body = tenThousandModelList();
    QString error;
    for (auto _ : state)
        benchmark::DoNotOptimize(ModelDiscovery::parseList(ModelType::openrouter, body, &error));
    state.SetBytesProcessed(int64_t(state.iterations()) * body.size());
}
BENCHMARK(BM_ParseTenThousandModels)->Unit(benchmark::kMillisecond);

// One keystroke in the search field: the proxy filters all rows again.
void BM_SearchTenThousandModels(benchmark::State &state)
{
    QString error;
    DiscoveredModels models;
    models.setModels(ModelDiscovery::parseList(ModelType::openai, tenThousandModelList(), &error));
    QSortFilterProxyModel filter;
    filter.setSourceModel(&models);
    filter.setFilterCaseSensitivity(Qt::CaseInsensitive);
    const QStringList typed{QStringLiteral("m"), QStringLiteral("mo"), QStringLiteral("model-99"),
                            QStringLiteral("model-999")};
    qsizetype i = 0;
    for (auto _ : state) {
        filter.setFilterFixedString(typed.at(i++ % typed.size()));
        benchmark::DoNotOptimize(filter.rowCount());
    }
}
BENCHMARK(BM_SearchTenThousandModels)->Unit(benchmark::kMillisecond);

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
