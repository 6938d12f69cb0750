/*
 * Runs the models subcommand. run loads the whole catalogue, then sends the first argument to
 * listing, switching on or off, adding, removing, testing or discovering. Each handler writes
 * results to the context's output and reasons to its error stream, and returns a Cli exit code.
 * Adding and discovering read the API key from VELMORA_API_KEY and register a set key with the
 * log's secrets before saving or sending anything. Network steps use a local QNetworkAccessManager
 * watched by NetworkRoutes, and each asynchronous call is waited for with QCoro::waitFor.
 */
#include "ModelCommands.h"

#include "CliTranslations.h"
#include "core/catalogue/ModelCatalog.h"
#include "core/i18n/TranslationController.h"
#include "core/network/NetworkRoutes.h"
#include "core/platform/Logging.h"
#include "core/providers/ConnectionTest.h"
#include "core/providers/ModelDiscovery.h"

#include <QNetworkAccessManager>

#include <QCoro/QCoroTask>

namespace {

const char *kAddUsage = "models add --type openai|qwen|claude|gemini|deepseek --base-url URL --model-id M "
                        "--name NAME [--temperature X] [--max-tokens N]   (API key from VELMORA_API_KEY)";

// Prints every form of the subcommand and returns the usage exit code, so a caller can return its
// result directly.
int modelUsage(CliContext &context)
{
    context.err << "Usage: velmora-cli models\n"
                << "       velmora-cli models enable ID | disable ID | remove ID | test ID\n"
                << "       velmora-cli models discover [--type KIND --base-url URL]   (key from VELMORA_API_KEY)\n"
                << "       velmora-cli " << kAddUsage << "\n";
    return Cli::kUsage;
}

// Maps a form field back to the option the user typed, or to the environment variable for the key,
// so a save error names the argument to change; a value outside the switch gives an empty string.
QString fieldName(ModelForm::Field field)
{
    switch (field) {
    case ModelForm::Field::displayName:
        return QStringLiteral("--name");
    case ModelForm::Field::modelId:
        return QStringLiteral("--model-id");
    case ModelForm::Field::baseUrl:
        return QStringLiteral("--base-url");
    case ModelForm::Field::apiKey:
        return QStringLiteral("VELMORA_API_KEY");
    case ModelForm::Field::temperature:
        return QStringLiteral("--temperature");
    case ModelForm::Field::maxTokens:
        return QStringLiteral("--max-tokens");
    }
    return QString();
}

// Prints built-in models first, then custom ones, one tab-separated line each: id, on or off,
// origin and product name.
int list(const ModelCatalog &catalog, CliContext &context)
{
    for (const QList<AIModel> *models : {&catalog.defaultModels(), &catalog.customModels()}) {
        // Both calls yield a reference to the catalogue's own custom list, so comparing addresses
        // tells which of the two lists this pass is walking.
        const bool custom = models == &catalog.customModels();
        for (const AIModel &model : *models) {
            context.out << model.id() << '\t' << (catalog.isOn(model.id()) ? "on" : "off") << '\t'
                        << (custom ? "custom" : "built-in") << '\t' << model.productName() << '\n';
        }
    }
    return Cli::kOk;
}

int setEnabled(ModelCatalog &catalog, const QString &id, bool on, CliContext &context)
{
    // Checked first so an unknown id gets its own message; a false result from _toggleModel is
    // then read as the catalogue refusing to turn off the last enabled model.
    if (!catalog.findModel(id)) {
        context.err << "velmora-cli models: no model with id: " << id << "\n";
        return Cli::kFailed;
    }
    if (!catalog._toggleModel(id, on)) {
        context.err << "velmora-cli models: " << id << " is the last enabled model and stays on\n";
        return Cli::kFailed;
    }
    return Cli::kOk;
}

int remove(ModelCatalog &catalog, const QString &id, CliContext &context)
{
    // Only custom models are searched, so a built-in id is reported as "no custom model"; if an id
    // appears twice, the last match is kept.
    std::optional<AIModel> model;
    for (const AIModel &candidate : catalog.customModels()) {
        if (candidate.id() == id)
            model = candidate;
    }
    if (!model) {
        context.err << "velmora-cli models: no custom model with id: " << id << "\n";
        return Cli::kFailed;
    }
    if (!catalog._deleteCustomModel(*model)) {
        context.err << "velmora-cli models: cannot remove a model while only one model is enabled\n";
        return Cli::kFailed;
    }
    return Cli::kOk;
}

// Options come as option/value pairs, and each pass takes two arguments: "--type openai --name A"
// is read at i = 0 and i = 2. A trailing option with no value is a usage error.
int add(ModelCatalog &catalog, QStringList args, CliContext &context)
{
    ModelForm form;
    bool typeGiven = false;
    for (qsizetype i = 0; i < args.size(); i += 2) {
        const QString &option = args.at(i);
        if (i + 1 >= args.size()) {
            context.err << "velmora-cli models add: " << option << " needs a value\n";
            return modelUsage(context);
        }
        const QString &value = args.at(i + 1);
        if (option == QLatin1String("--type")) {
            // Reset on every --type, so an unknown type fails even after an earlier valid one;
            // repeating a valid --type keeps the last.
            typeGiven = false;
            // Only the types the form offers are accepted, compared by their name string.
            for (const ModelType type : ModelForm::offeredTypes()) {
                if (ModelTypes::name(type) == value) {
                    form.type = type;
                    typeGiven = true;
                }
            }
            if (!typeGiven) {
                context.err << "velmora-cli models add: --type must be one of openai, qwen, claude, gemini, deepseek\n";
                return Cli::kUsage;
            }
        } else if (option == QLatin1String("--base-url")) {
            form.baseUrl = value;
        } else if (option == QLatin1String("--model-id")) {
            form.modelId = value;
        } else if (option == QLatin1String("--name")) {
            form.displayName = value;
        } else if (option == QLatin1String("--temperature")) {
            form.temperature = value;
        } else if (option == QLatin1String("--max-tokens")) {
            form.maxTokens = value;
        } else {
            context.err << "velmora-cli models add: unknown option: " << option << "\n";
            return modelUsage(context);
        }
    }
    // --type is the only option required here; the other fields are left to saveModel's checks.
    if (!typeGiven) {
        context.err << "velmora-cli models add: --type is required\n";
        return modelUsage(context);
    }
    // The key is never read from the arguments; when set, it is registered with the log's secrets
    // so later output redacts it.
    form.apiKey = qEnvironmentVariable("VELMORA_API_KEY");
    if (!form.apiKey.isEmpty())
        Logging::registerSecret(form.apiKey);

    // saveModel checks the form in add mode; a result without a model means it was refused, and
    // each of its errors pairs a field with a message.
    const ModelCatalog::SaveResult result = catalog.saveModel(form, ModelCatalog::DialogMode::add);
    if (!result.model) {
        // Translations are loaded only on this failure path. Each error prints its translated
        // text, then the untranslated text in parentheses.
        CliTranslations::ensureLoaded();
        for (const ModelForm::Error &error : result.errors)
            context.err << "velmora-cli models add: " << fieldName(error.first) << ": " << trText(error.second) << " ("
                        << error.second << ")\n";
        return Cli::kFailed;
    }
    context.out << result.model->id() << '\n';
    return Cli::kOk;
}

// One line per model: base URL, kind, model id (tab-separated, plain text).
void printDiscovered(CliContext &context, const QString &baseUrl, ModelType type,
                     const QList<ModelDiscovery::Model> &models)
{
    for (const ModelDiscovery::Model &model : models)
        context.out << baseUrl << '\t' << ModelTypes::name(type) << '\t' << ModelDiscovery::shownName(model.id) << '\n';
}

// With neither option, it probes for local servers; with both, it lists the models of that
// endpoint. Exactly one of the two, an unknown option, or an option without a value is a usage
// error.
int discoverModels(QStringList args, CliContext &context)
{
    QString typeName;
    QString baseUrl;
    for (qsizetype i = 0; i < args.size(); i += 2) {
        if (i + 1 >= args.size())
            return modelUsage(context);
        if (args.at(i) == QLatin1String("--type"))
            typeName = args.at(i + 1);
        else if (args.at(i) == QLatin1String("--base-url"))
            baseUrl = args.at(i + 1);
        else
            return modelUsage(context);
    }
    // True when exactly one of the two is empty.
    if (typeName.isEmpty() != baseUrl.isEmpty())
        return modelUsage(context);
    CliTranslations::ensureLoaded();
    // The manager lives in this frame, and waitFor blocks until the coroutine ends, so it outlives
    // every request made through it.
    QNetworkAccessManager network;
    NetworkRoutes::instance().watch(&network);
    ModelDiscovery discovery(&network);
    if (typeName.isEmpty()) {
        // Probing gives each server that answered with its base URL, kind and models; an empty
        // list fails the command.
        const QList<ModelDiscovery::LocalServer> servers = QCoro::waitFor(discovery.findLocalServers());
        if (servers.isEmpty()) {
            context.err << "velmora-cli models discover: no local model server answered on ports 11434, 1234, "
                           "8080 or 8000\n";
            return Cli::kFailed;
        }
        for (const ModelDiscovery::LocalServer &server : servers)
            printDiscovered(context, server.baseUrl, server.type, server.models);
        return Cli::kOk;
    }
    std::optional<ModelType> type;
    // The kind is matched against ModelTypes::kAll rather than the form's offered types; if no
    // name matches, it is a usage error.
    for (const ModelType candidate : ModelTypes::kAll) {
        if (ModelTypes::name(candidate) == typeName)
            type = candidate;
    }
    if (!type) {
        context.err << "velmora-cli models discover: unknown --type: " << typeName << "\n";
        return Cli::kUsage;
    }
    const QString key = qEnvironmentVariable("VELMORA_API_KEY");
    if (!key.isEmpty())
        Logging::registerSecret(key);
    // The key from the environment is passed as read; when the result is not ok, its cause is
    // printed and the command fails.
    const ModelDiscovery::Result result = QCoro::waitFor(discovery.listModels(*type, baseUrl, key));
    if (!result.ok()) {
        context.err << "velmora-cli models discover: " << result.cause << "\n";
        return Cli::kFailed;
    }
    printDiscovered(context, baseUrl, *type, result.models);
    return Cli::kOk;
}

int testModel(const ModelCatalog &catalog, const QString &id, CliContext &context)
{
    // Any catalogue model can be tested, built-in or custom, whether it is on or off.
    const std::optional<AIModel> model = catalog.findModel(id);
    if (!model) {
        context.err << "velmora-cli models: no model with id: " << id << "\n";
        return Cli::kFailed;
    }
    CliTranslations::ensureLoaded();
    QNetworkAccessManager network;
    NetworkRoutes::instance().watch(&network);
    // describe gives the message for both outcomes: on failure it goes to the error stream with
    // exit code 1, on success to standard output.
    const ConnectionTest::Result result = QCoro::waitFor(ConnectionTest::run(&network, *model));
    if (!result.works) {
        context.err << "velmora-cli models test: " << ConnectionTest::describe(result) << "\n";
        return Cli::kFailed;
    }
    context.out << ConnectionTest::describe(result) << '\n';
    return Cli::kOk;
}

} // namespace

// Works on a copy of the arguments, so takeFirst leaves the context unchanged; the catalogue is
// loaded before any action, discover included.
int ModelCommands::run(CliContext &context)
{
    QStringList args = context.args;
    ModelCatalog catalog;
    catalog.loadAllModels();
    if (args.isEmpty())
        return list(catalog, context);
    const QString action = args.takeFirst();
    if (action == QLatin1String("add"))
        return add(catalog, args, context);
    if (action == QLatin1String("discover"))
        return discoverModels(args, context);
    // Every remaining action takes exactly one id: "models enable" or "models enable a b" prints
    // usage.
    if (args.size() != 1)
        return modelUsage(context);
    if (action == QLatin1String("enable") || action == QLatin1String("disable"))
        return setEnabled(catalog, args.first(), action == QLatin1String("enable"), context);
    if (action == QLatin1String("remove"))
        return remove(catalog, args.first(), context);
    if (action == QLatin1String("test"))
        return testModel(catalog, args.first(), context);
    return modelUsage(context);
}
