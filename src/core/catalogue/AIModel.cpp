/*
 * Reads, writes and lists the model catalogue. A stored list is AES-deciphered preference text
 * parsed as JSON and turned into models by fromJson, whose field readers convert leniently except
 * for the three strict integers, which throw and so fail the whole list. The default list comes
 * from the downloaded preference or else the compiled table. Custom models keep their API keys in
 * the secret store under "model.apiKey." plus the id, and saveCustomModels and
 * moveStoredApiKeysToSecretStore keep that store and the list in step. A process-wide listener
 * list, held in a function-local static, carries change notifications.
 */
#include "core/catalogue/AIModel.h"

#include "BuildSettings.h"
#include "core/platform/EncryptionUtil.h"
#include "core/platform/JsonDepth.h"
#include "core/platform/Logging.h"
#include "core/platform/SecretStore.h"
#include "core/settings/AppSetting.h"
#include "core/settings/Prefs.h"

#include <QPointer>
#include <QSet>

#include <cmath>
#include <stdexcept>

namespace {

using Json = AIModel::Json;

// Returns a pointer into `object` for the key, or null when the key is absent; the pointer stays
// valid only while `object` lives unchanged.
const Json *member(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Absent and null both give an empty QString; any other kind goes through AppSetting::textForm, so
// a number or boolean becomes text instead of failing the model.
QString textField(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value || value->is_null())
        return QString();
    return AppSetting::textForm(*value);
}

// Numbers are taken as they are, strings are trimmed and parsed (" 0.5 " gives 0.5), and anything
// unparsable, absent or of another kind gives kDefaultTemperature; no range is enforced here.
double temperatureField(const Json &object)
{
    const Json *value = member(object, "temperature");
    if (!value)
        return AIModel::kDefaultTemperature;
    if (value->is_number())
        return value->get<double>();
    if (value->is_string()) {
        bool ok = false;
        const double parsed = QString::fromStdString(value->get<std::string>()).trimmed().toDouble(&ok);
        return ok ? parsed : AIModel::kDefaultTemperature;
    }
    return AIModel::kDefaultTemperature;
}

// Every kind has a fallback, so this never throws: null, arrays, objects, booleans, non-finite or
// huge floats and unparsable strings all give kDefaultMaxTokens.
qint64 maxTokensField(const Json &object)
{
    const Json *value = member(object, "maxTokens");
    if (!value)
        return AIModel::kDefaultMaxTokens;
    // nlohmann counts unsigned values as integers too, so this test must come before the signed
    // one; values above the qint64 maximum clamp to that maximum instead of being read as a
    // negative number.
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        return u > std::uint64_t(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(u);
    }
    if (value->is_number_integer())
        return value->get<qint64>();
    if (value->is_number_float()) {
        const double d = value->get<double>();
        // The bound 9.2e18 stays below 2^63 (about 9.22e18), so the cast cannot overflow;
        // truncation goes toward zero, so 12.9 gives 12 and -3.7 gives -3.
        if (std::isfinite(d) && std::fabs(d) < 9.2e18)
            return static_cast<qint64>(std::trunc(d));
        return AIModel::kDefaultMaxTokens;
    }
    if (value->is_string()) {
        if (const auto parsed = AppSetting::parseInt(QString::fromStdString(value->get<std::string>())))
            return *parsed;
    }
    return AIModel::kDefaultMaxTokens;
}

// "feature", "limit" and "sort" are integers or null; any other kind fails the element.
qint64 strictIntField(const Json &object, const char *key)
{
    // Absent and null read as 0; a float such as 1.0, a string such as "3" or an unsigned value
    // above the qint64 maximum all throw.
    const Json *value = member(object, key);
    if (!value || value->is_null())
        return 0;
    if (value->is_number_integer() &&
        !(value->is_number_unsigned() &&
          value->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max())))
        return value->get<qint64>();
    throw std::runtime_error(QStringLiteral("\"%1\" must be an integer, not %2")
                                 .arg(QLatin1String(key), AppSetting::typeName(*value))
                                 .toStdString());
}

// A missing or non-string "type" gives openai; a string is handed to ModelTypes::fromText, which
// decides what unknown text becomes.
ModelType typeField(const Json &object)
{
    const Json *value = member(object, "type");
    if (!value || !value->is_string())
        return ModelType::openai;
    return ModelTypes::fromText(QString::fromStdString(value->get<std::string>()));
}

// Reads, deciphers and parses a stored model list; throws on any failure.
QList<AIModel> loadStoredList(const Pref<QString> &pref)
{
    // A JSON parse error is rethrown as std::runtime_error with a "FormatException: " prefix, so
    // callers need only catch std::exception; shape errors come from listFromJson.
    const QString stored = pref.value();
    const QString plain = EncryptionUtil::decryptAES(stored);
    Json json;
    try {
        json = JsonDepth::parseOrThrow<Json>(plain.toStdString());
    } catch (const Json::exception &e) {
        throw std::runtime_error(std::string("FormatException: ") + e.what());
    }
    return AIModel::listFromJson(json);
}

// hasContext tells a listener registered with a context apart from one without, so a context that
// has since died (the QPointer reads null) can be detected.
struct Listener
{
    int handle;
    bool hasContext;
    QPointer<QObject> context;
    AIModel::ModelsChangedListener callback;
};

// A function-local static, built on first use, so no listener list exists before the first
// registration or notification.
QList<Listener> &listeners()
{
    static QList<Listener> list;
    return list;
}

// Handles start at 1 and only grow, so each registration in a process gets its own handle.
int g_nextHandle = 1;

} // namespace

AIModel::AIModel(Fields fields)
    : m_f(std::move(fields))
{
}

// Json is ordered_json, so keys come out in insertion order and the stored text keeps this order.
Json AIModel::toJson() const
{
    Json json = Json::object();
    json["id"] = m_f.id.toStdString();
    json["productName"] = m_f.productName.toStdString();
    json["modelId"] = m_f.modelId.toStdString();
    json["baseUrl"] = m_f.baseUrl.toStdString();
    json["publisher"] = m_f.publisher.toStdString();
    json["apiKey"] = m_f.apiKey.toStdString();
    json["temperature"] = m_f.temperature;
    json["maxTokens"] = m_f.maxTokens;
    json["type"] = ModelTypes::textForm(m_f.type).toStdString();
    json["feature"] = m_f.feature;
    json["limit"] = m_f.limit;
    json["sort"] = m_f.sort;
    // A budget set while thinking is off is not written, so reading it back gives a budget of 0.
    if (m_f.thinking) {
        json["thinking"] = true;
        json["thinkingBudget"] = m_f.thinkingBudget;
    }
    return json;
}

// Shape and the three strict integers are the only failures; every other field falls back to its
// default rather than throwing.
AIModel AIModel::fromJson(const Json &json)
{
    if (!json.is_object())
        throw std::runtime_error(
            QStringLiteral("a model must be a JSON object, not %1").arg(AppSetting::typeName(json)).toStdString());
    Fields f;
    f.id = textField(json, "id");
    f.productName = textField(json, "productName");
    f.modelId = textField(json, "modelId");
    f.baseUrl = textField(json, "baseUrl");
    f.publisher = textField(json, "publisher");
    f.apiKey = textField(json, "apiKey");
    f.temperature = temperatureField(json);
    f.maxTokens = maxTokensField(json);
    f.type = typeField(json);
    f.feature = strictIntField(json, "feature");
    f.limit = strictIntField(json, "limit");
    f.sort = strictIntField(json, "sort");
    // Optional and lenient: anything but true is off, a budget that is no count is the default.
    const Json *thinking = member(json, "thinking");
    f.thinking = thinking && thinking->is_boolean() && thinking->get<bool>();
    const Json *budget = member(json, "thinkingBudget");
    // The budget counts only when thinking is on and it is a positive integer; 20,000,000 is
    // capped to 10,000,000, and anything else leaves the default 0.
    if (f.thinking && budget && budget->is_number_integer() && budget->get<qint64>() > 0)
        f.thinkingBudget = qMin<qint64>(budget->get<qint64>(), 10'000'000);
    return AIModel(std::move(f));
}

// An element that throws ends the loop, so one bad element discards the whole list; an empty array
// gives an empty list.
QList<AIModel> AIModel::listFromJson(const Json &json)
{
    if (!json.is_array())
        throw std::runtime_error(
            QStringLiteral("a model list must be a JSON array, not %1").arg(AppSetting::typeName(json)).toStdString());
    QList<AIModel> models;
    models.reserve(qsizetype(json.size()));
    for (const Json &element : json)
        models.append(fromJson(element));
    return models;
}

QList<AIModel> AIModel::builtInModels()
{
    struct Row
    {
        const char *id;
        const char *productName;
        const char *modelId;
        ModelType type;
        const char *publisher;
        qint64 maxTokens;
    };
    static const Row rows[] = {
        {"Claude Sonnet 5", "Claude Sonnet 5", "anthropic/claude-sonnet-5", ModelType::openrouter, "Anthropic", 409600},
        {"DeepSeek V4 Flash 0731", "DeepSeek V4 Flash", "deepseek/deepseek-v4-flash-0731", ModelType::openrouter,
         "DeepSeek", 409600},
        {"DeepSeek V4 Pro 0813", "DeepSeek V4 Pro", "deepseek/deepseek-v4-pro-0813", ModelType::openrouter, "DeepSeek",
         409600},
        {"Gemini 3.7 Flash", "Gemini 3.7 Flash", "google/gemini-3.7-flash", ModelType::openrouter, "Google", 409600},
        {"Gemma 4 26B (Free)", "Gemma 4 26B", "google/gemma-4-26b-a4b-it:free", ModelType::openrouter, "Google",
         409600},
        {"GLM 5.3", "GLM 5.3", "z-ai/glm-5.2:free", ModelType::openrouter, "Z.ai", 409600},
        {"GPT-5 Mini", "GPT-5 Mini", "openai/gpt-5-mini", ModelType::openrouter, "OpenAI", 409600},
        {"GPT-5.6 Luna Pro", "GPT-5.6 Luna Pro", "openai/gpt-5.6-luna-pro", ModelType::openrouter, "OpenAI", 409600},
        {"GPT-OSS 120B", "GPT-OSS 120B", "@cf/openai/gpt-oss-120b", ModelType::cloudflare, "OpenAI", 50000},
        {"GPT-OSS 20B", "GPT-OSS 20B", "openai/gpt-oss-20b", ModelType::openrouter, "OpenAI", 409600},
        {"Grok 4.6", "Grok 4.6", "x-ai/grok-4.6", ModelType::openrouter, "xAI", 409600},
        {"Kimi K2.6", "Kimi K2.6", "@cf/moonshotai/kimi-k2.6", ModelType::cloudflare, "Moonshot AI", 100000},
        {"Laguna S 2.1 (Free)", "Laguna S 2.1", "poolside/laguna-s-2.1:free", ModelType::openrouter, "Poolside",
         409600},
        {"Ling-3.0-flash (Free)", "Ling-3.0 Flash", "inclusionai/ling-3.0-flash:free", ModelType::openrouter,
         "InclusionAI", 409600},
        {"Mistral Nemo", "Mistral Nemo", "mistralai/mistral-nemo", ModelType::openrouter, "Mistral AI", 409600},
        {"Mistral Small 3.1 24B", "Mistral Small 3.1", "@cf/mistralai/mistral-small-3.1-24b-instruct",
         ModelType::cloudflare, "Mistral AI", 50000},
        {"NVIDIA: Nemotron 3 Super (free)", "NVIDIA: Nemotron 3 Super", "nvidia/nemotron-3-super-120b-a12b:free",
         ModelType::openrouter, "NVIDIA", 409600},
        {"Nemotron 3 Ultra (Free)", "Nemotron 3 Ultra", "nvidia/nemotron-3-ultra-550b-a55b:free", ModelType::openrouter,
         "NVIDIA", 409600},
        {"Nemotron 3 Nano 30B (Free)", "Nemotron 3 Nano 30B", "nvidia/nemotron-3-nano-30b-a3b:free",
         ModelType::openrouter, "NVIDIA", 409600},
        {"North Mini Code (Free)", "North Mini Code", "cohere/north-mini-code:free", ModelType::openrouter, "Cohere",
         409600},
        {"Qwen3 30B A3B", "Qwen3 30B A3B", "@cf/qwen/qwen3-30b-a3b-fp8", ModelType::cloudflare, "Alibaba", 12000},
        {"Solar Pro 4", "Solar Pro 4", "upstage/solar-pro4", ModelType::openrouter, "Upstage", 409600},
    };
    // The base URL follows the row's type: cloudflare rows get the Cloudflare address and all
    // others the OpenRouter one.
    const QString openRouter = QString::fromUtf8(BuildSettings::kOpenRouterBaseUrl);
    const QString cloudflare = QString::fromUtf8(BuildSettings::kCloudflareBaseUrl);
    QList<AIModel> models;
    models.reserve(std::size(rows));
    for (const Row &row : rows) {
        // The API key "key" makes usesRelay true; feature, limit, sort and thinking keep the
        // Fields defaults.
        models.append(AIModel({
            .id = QString::fromUtf8(row.id),
            .productName = QString::fromUtf8(row.productName),
            .modelId = QString::fromUtf8(row.modelId),
            .baseUrl = row.type == ModelType::cloudflare ? cloudflare : openRouter,
            .publisher = QString::fromUtf8(row.publisher),
            .apiKey = QStringLiteral("key"),
            .temperature = kDefaultTemperature,
            .maxTokens = row.maxTokens,
            .type = row.type,
        }));
    }
    return models;
}

// A stored downloaded list wins; any exception while reading it is logged and the compiled table
// is used instead.
QList<AIModel> AIModel::getDefaultModels()
{
    if (Prefs::defaultModels.exists()) {
        try {
            QList<AIModel> models = loadStoredList(Prefs::defaultModels);
            // Every downloaded model is forced onto the relay key, whatever its stored "apiKey"
            // says.
            for (AIModel &model : models)
                model.m_f.apiKey = QStringLiteral("key");
            return models;
        } catch (const std::exception &e) {
            Logging::line(lcModels,
                          QStringLiteral("Error loading default models from file: ") + QString::fromUtf8(e.what()));
        }
    }
    return builtInModels();
}

// Absent or unreadable lists both give an empty list; only the second is logged.
QList<AIModel> AIModel::getCustomModels()
{
    if (!Prefs::customModels.exists())
        return {};
    try {
        QList<AIModel> models = loadStoredList(Prefs::customModels);
        for (AIModel &model : models) {
            // Only an empty key is filled from the secret store, so a key still written in the
            // list (before moveStoredApiKeysToSecretStore has run) is kept as it is.
            if (model.m_f.apiKey.isEmpty())
                model.m_f.apiKey = storedApiKey(model.id());
            // Direct keys are registered with Logging::registerSecret; the relay text "key" and
            // empty keys are not.
            if (!model.apiKey().isEmpty() && !model.usesRelay())
                Logging::registerSecret(model.apiKey());
        }
        return models;
    } catch (const std::exception &e) {
        Logging::line(lcModels,
                      QStringLiteral("Error loading custom models from file: ") + QString::fromUtf8(e.what()));
        return {};
    }
}

namespace {

// A model's entry is this prefix plus its id, for example "model.apiKey.my-model";
// saveCustomModels removes stale entries by this prefix.
const QString kApiKeyPrefix = QStringLiteral("model.apiKey.");

// Blanks the key of every model not on the relay, so only the relay text "key" is written to the
// file; the list is dumped, AES-enciphered and set on the preference, whose result is returned.
bool writeCustomList(const QList<AIModel> &models)
{
    Json list = Json::array();
    for (const AIModel &model : models) {
        Json json = model.toJson();
        if (!model.usesRelay())
            json["apiKey"] = "";
        list.push_back(std::move(json));
    }
    return Prefs::customModels.set(EncryptionUtil::encryptAES(QString::fromStdString(list.dump())));
}

} // namespace

QString AIModel::storedApiKey(const QString &modelId)
{
    return SecretStore::instance().value(kApiKeyPrefix + modelId);
}

// Keys are written to the secret store before the list, and every prefixed entry not written in
// this call is then removed, so a deleted model or one switched to the relay loses its entry; with
// duplicate ids the last model's key wins, and an empty list removes every entry.
bool AIModel::saveCustomModels(const QList<AIModel> &models)
{
    SecretStore &store = SecretStore::instance();
    QSet<QString> kept;
    for (const AIModel &model : models) {
        if (model.usesRelay())
            continue;
        kept.insert(kApiKeyPrefix + model.id());
        store.setValue(kApiKeyPrefix + model.id(), model.apiKey());
    }
    for (const QString &name : store.names()) {
        if (name.startsWith(kApiKeyPrefix) && !kept.contains(name))
            store.remove(name);
    }
    return writeCustomList(models);
}

// The secret store is loaded before anything is read from or written to it.
QCoro::Task<void> AIModel::moveStoredApiKeysToSecretStore()
{
    SecretStore &store = SecretStore::instance();
    co_await store.load();
    if (!Prefs::customModels.exists())
        co_return;
    QList<AIModel> models;
    try {
        models = loadStoredList(Prefs::customModels);
    } catch (const std::exception &) {
        // An unreadable list is left untouched here.
        co_return; // getCustomModels reports an unreadable list
    }
    bool found = false;
    for (const AIModel &model : models) {
        // Empty and relay keys have nothing to move.
        if (model.apiKey().isEmpty() || model.usesRelay())
            continue;
        Logging::registerSecret(model.apiKey());
        store.setValue(kApiKeyPrefix + model.id(), model.apiKey());
        found = true;
    }
    // With no key to move, the list is not rewritten.
    if (!found)
        co_return;
    // The list loses its keys only once the secret store holds them.
    if (!co_await store.flush()) {
        Logging::line(lcModels,
                      QStringLiteral("Custom model keys stay in the model list: the secret store cannot be written"));
        co_return;
    }
    // writeCustomList blanks the keys in the list; if that write fails, the keys stay in both
    // places and the next run finds and moves them again.
    if (writeCustomList(models))
        Logging::line(lcModels, QStringLiteral("Custom model keys moved to the secret store"));
}

// Defaults come first, then custom models; models with the same id are not merged.
QList<AIModel> AIModel::getAllModels()
{
    return getDefaultModels() + getCustomModels();
}

// Each list is read once and reused for the fallback, so a downloaded list is parsed only once per
// call; enabled models keep the default-then-custom order.
QList<AIModel> AIModel::getAllEnabledModels()
{
    const QList<AIModel> defaultModels = getDefaultModels();
    const QList<AIModel> customModels = getCustomModels();
    QList<AIModel> enabled;
    for (const QList<AIModel> *list : {&defaultModels, &customModels}) {
        for (const AIModel &model : *list) {
            if (Prefs::modelEnabled(model.id()).value())
                enabled.append(model);
        }
    }
    // The fallback runs only when no listed model is on, and it writes the preference, so later
    // calls find that model on.
    if (enabled.isEmpty()) {
        if (const auto model = switchOnFirstModel(defaultModels, customModels))
            enabled.append(*model);
    }
    return enabled;
}

// The built-in list is chosen whenever it is non-empty, even when custom models exist; with both
// lists empty nothing is written and none is returned.
std::optional<AIModel> AIModel::switchOnFirstModel(const QList<AIModel> &defaultModels,
                                                   const QList<AIModel> &customModels)
{
    const QList<AIModel> &from = defaultModels.isEmpty() ? customModels : defaultModels;
    if (from.isEmpty())
        return std::nullopt;
    const AIModel &first = from.first();
    Prefs::modelEnabled(first.id()).set(true);
    Logging::line(lcModels, QStringLiteral("No model was switched on: switched on ") + first.id());
    return first;
}

// A listener without a context stays until removeModelsChangedListener is called with its handle.
int AIModel::addModelsChangedListener(ModelsChangedListener listener)
{
    const int handle = g_nextHandle++;
    listeners().append({handle, false, nullptr, std::move(listener)});
    return handle;
}

// A null context still sets hasContext, so such a listener is pruned at the next notification
// without being called.
int AIModel::addModelsChangedListener(QObject *context, ModelsChangedListener listener)
{
    const int handle = g_nextHandle++;
    listeners().append({handle, true, context, std::move(listener)});
    return handle;
}

// An unknown handle is ignored; since handles are unique, at most one entry is removed.
void AIModel::removeModelsChangedListener(int handle)
{
    auto &list = listeners();
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i).handle == handle) {
            list.removeAt(i);
            return;
        }
    }
}

// Listeners whose context has been destroyed are pruned before the walk.
void AIModel::notifyModelsChanged()
{
    auto &list = listeners();
    list.removeIf([](const Listener &l) { return l.hasContext && !l.context; });
    // Walk a snapshot, so a listener that adds or removes listeners cannot break the walk;
    // one removed meanwhile is not called.
    const QList<Listener> snapshot = list;
    for (const Listener &listener : snapshot) {
        // A listener added during the walk is not in the snapshot, so it is first called at the
        // next notification.
        const bool stillRegistered =
            std::any_of(list.cbegin(), list.cend(), [&](const Listener &l) { return l.handle == listener.handle; });
        // The context is checked again because an earlier callback may have destroyed it.
        if (!stillRegistered || (listener.hasContext && !listener.context))
            continue;
        listener.callback();
    }
}

// All fields are compared, the API key included; temperatures are compared with ==, so a NaN
// temperature makes a model unequal to itself.
bool operator==(const AIModel &a, const AIModel &b)
{
    const AIModel::Fields &x = a.m_f;
    const AIModel::Fields &y = b.m_f;
    return x.id == y.id && x.productName == y.productName && x.modelId == y.modelId && x.baseUrl == y.baseUrl &&
           x.publisher == y.publisher && x.apiKey == y.apiKey && x.temperature == y.temperature &&
           x.maxTokens == y.maxTokens && x.type == y.type && x.feature == y.feature && x.limit == y.limit &&
           x.sort == y.sort && x.thinking == y.thinking && x.thinkingBudget == y.thinkingBudget;
}

// Hashes the same fields that operator== compares, in the same set, so equal models hash alike.
size_t qHash(const AIModel &model, size_t seed) noexcept
{
    const AIModel::Fields &f = model.fields();
    // 0.0 and -0.0 are equal, so they must hash alike.
    const double temperature = f.temperature == 0.0 ? 0.0 : f.temperature;
    return qHashMulti(seed, f.id, f.productName, f.modelId, f.baseUrl, f.publisher, f.apiKey, temperature, f.maxTokens,
                      int(f.type), f.feature, f.limit, f.sort, f.thinking, f.thinkingBudget);
}
