// The remote configuration as the service hands it out: arbitrary bytes as the configuration
// list, as the model list, or as the enciphered model list kept in the preferences. The
// refresh takes or refuses them without crashing, and the model catalogue reads whatever
// was stored.
#include "FuzzSupport.h"
#include "core/catalogue/AIModel.h"
#include "core/catalogue/BackgroundService.h"
#include "core/settings/AppSetting.h"
#include "core/settings/Prefs.h"

#include <QUrl>

namespace {

const QByteArray kConfig = R"({"code":1,"configs":[{"name":"greeting","value":"hi"}]})";
const QByteArray kModels =
    R"({"code":1,"models":[{"id":"m1","name":"One","type":"openai","url":"https://example.invalid/v1","model":"one"}]})";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QDir dir(FuzzSupport::profile());
    if (size == 0)
        return 0;
    const int mode = data[0] % 3;
    const QByteArrayView body(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    // A fresh preference file each time: a fuzzed list may store any keys.
    QFile::remove(QDir(dir.filePath(QStringLiteral("config"))).filePath(QStringLiteral("preferences.json")));
    AppSetting::reloadForTesting();
    const QString config = dir.filePath(QStringLiteral("config.json"));
    const QString models = dir.filePath(QStringLiteral("models.json"));
    FuzzSupport::writeFile(config, mode == 0 ? body : QByteArrayView(kConfig));
    FuzzSupport::writeFile(models, mode == 1 ? body : QByteArrayView(kModels));
    {
        AppSetting::Batch batch;
        Prefs::configUrl.set(QUrl::fromLocalFile(config).toString());
        Prefs::configBackupUrl.set(QUrl::fromLocalFile(dir.filePath(QStringLiteral("none.json"))).toString());
        Prefs::modelsUrl.set(QUrl::fromLocalFile(models).toString());
        Prefs::modelsBackupUrl.set(QUrl::fromLocalFile(dir.filePath(QStringLiteral("none.json"))).toString());
        Prefs::modelsVersion.set(2);
        Prefs::currentModelsVersion.set(1);
    }

    if (mode == 2) {
        Prefs::defaultModels.set(QString::fromUtf8(body));
    } else {
        BackgroundService service(nullptr);
        service._checkConfiguration();
        QCoreApplication::processEvents();
    }
    for (const AIModel &model : AIModel::getAllModels())
        (void)model.id();
    return 0;
}
