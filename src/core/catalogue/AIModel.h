#pragma once

#include "core/catalogue/ModelType.h"

#include <nlohmann/json.hpp>

#include <QCoro/QCoroTask>
#include <QHashFunctions>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// One model of the catalogue: an immutable value. Built-in models carry the API key text
// "key", which routes them through the service's relay instead of the provider.
class AIModel
{
public:
    using Json = nlohmann::ordered_json;

    static constexpr double kDefaultTemperature = 0.7;
    static constexpr qint64 kDefaultMaxTokens = 409600;

    // All twelve fields; construct with designated initialisers:
    // AIModel({.id = "x", .productName = "X", .type = ModelType::claude}).
    struct Fields
    {
        QString id = {};
        QString productName = {};
        QString modelId = {};
        QString baseUrl = {};
        QString publisher = {};
        QString apiKey = {};
        double temperature = kDefaultTemperature;
        qint64 maxTokens = kDefaultMaxTokens;
        ModelType type = ModelType::openai;
        qint64 feature = 0;
        qint64 limit = 0;
        qint64 sort = 0;
        // Ask for the model's thinking where the kind must be asked (Anthropic, Gemini),
        // with Anthropic's budget in tokens (0: the default). Stored only when on.
        bool thinking = false;
        qint64 thinkingBudget = 0;
    };

    AIModel() = default;
    explicit AIModel(Fields fields);

    const QString &id() const { return m_f.id; }
    const QString &productName() const { return m_f.productName; }
    const QString &modelId() const { return m_f.modelId; }
    const QString &baseUrl() const { return m_f.baseUrl; }
    const QString &publisher() const { return m_f.publisher; }
    const QString &apiKey() const { return m_f.apiKey; }
    double temperature() const { return m_f.temperature; }
    qint64 maxTokens() const { return m_f.maxTokens; }
    ModelType type() const { return m_f.type; }
    qint64 feature() const { return m_f.feature; }
    qint64 limit() const { return m_f.limit; }
    qint64 sort() const { return m_f.sort; }
    bool thinking() const { return m_f.thinking; }
    qint64 thinkingBudget() const { return m_f.thinkingBudget; }
    // Whether the kind takes a thinking switch (the others think, or not, on their own).
    static bool kindTakesThinking(ModelType type) { return type == ModelType::claude || type == ModelType::gemini; }
    const Fields &fields() const { return m_f; }

    // True for models reached through the relay (API key text "key").
    bool usesRelay() const { return m_f.apiKey == QLatin1String("key"); }

    // The stored JSON form: twelve keys in a fixed order, then "thinking" and
    // "thinkingBudget" when thinking is on.
    Json toJson() const;
    // Reads the stored JSON form with its lenient conversions. Throws std::runtime_error
    // when `json` is not an object or "feature", "limit" or "sort" is neither an integer
    // nor null: that fails the whole list being loaded.
    static AIModel fromJson(const Json &json);
    // A JSON array of models, each through fromJson; throws when `json` is not an array
    // or an element fails.
    static QList<AIModel> listFromJson(const Json &json);

    // The compiled built-in table (22 rows, in order).
    static QList<AIModel> builtInModels();

    // The built-in list: the downloaded list when one is stored and readable (each with
    // API key "key"), else the compiled table. Never fails.
    static QList<AIModel> getDefaultModels();
    // The user's custom models; empty when none are stored or they cannot be read. Each
    // model's API key comes from storedApiKey when the stored list holds none.
    static QList<AIModel> getCustomModels();
    // The one place a custom model's API key is read: the secret store, under the model's
    // id ("" when none is stored). Keys are never kept in the preference file.
    static QString storedApiKey(const QString &modelId);
    // Stores the custom list in "keyCustomModels" in its usual format with every "apiKey"
    // empty; the keys go to the secret store, and keys of models no longer in the list are
    // removed from it. Answers whether the list reached the preference file.
    static bool saveCustomModels(const QList<AIModel> &models);
    // Moves keys still found in the stored list (written by an older version) into the
    // secret store and, once they are safely there, stores the list without them.
    static QCoro::Task<void> moveStoredApiKeysToSecretStore();
    // Built-in list followed by the custom list.
    static QList<AIModel> getAllModels();
    // The models whose on/off flag (boolean preference under the id, default on) is on.
    // Never empty while a model exists: see switchOnFirstModel.
    static QList<AIModel> getAllEnabledModels();
    // For a preference file (damaged, old, or edited by hand) in which no listed model is
    // on: switches on the first built-in model, else the first custom one, and logs it.
    static std::optional<AIModel> switchOnFirstModel(const QList<AIModel> &defaultModels,
                                                     const QList<AIModel> &customModels);

    // Process-wide change listeners, called synchronously in registration order by
    // notifyModelsChanged. add* answers a handle for removeModelsChangedListener; with a
    // context object the listener also goes away when the context is destroyed.
    using ModelsChangedListener = std::function<void()>;
    static int addModelsChangedListener(ModelsChangedListener listener);
    static int addModelsChangedListener(QObject *context, ModelsChangedListener listener);
    static void removeModelsChangedListener(int handle);
    static void notifyModelsChanged();

    friend bool operator==(const AIModel &a, const AIModel &b);
    friend bool operator!=(const AIModel &a, const AIModel &b) { return !(a == b); }

private:
    Fields m_f;
};

size_t qHash(const AIModel &model, size_t seed = 0) noexcept;

template <> struct std::hash<AIModel>
{
    size_t operator()(const AIModel &model) const noexcept { return qHash(model); }
};
