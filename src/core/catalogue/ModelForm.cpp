/*
 * Converts between a stored AIModel and the text fields of the model dialog, checks those fields
 * and supplies per-provider choices. fromModel fills the form. validate returns one error per
 * failing field, as a Field and a translation key. toModel builds the record and falls back to
 * defaults for numbers that do not parse. The static helpers give the offered providers, their
 * label keys and example base URLs.
 */
#include "core/catalogue/ModelForm.h"

#include "core/providers/ModelDiscovery.h"

#include "BuildSettings.h"
#include "core/settings/AppSetting.h"

#include <QLocale>
#include <QUrl>

#include <cmath>
#include <optional>

namespace {

const QString kRequired = QStringLiteral("common.errors.required");

std::optional<double> parseReal(const QString &text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    // Non-finite results such as "inf" or "nan" are refused, so the range checks compare real
    // numbers.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<qint64> parseWhole(const QString &text)
{
    const QString trimmed = text.trimmed();
    // Decimal digits only: "0x10" or "1e3" are not what a user means by a token count.
    for (const QChar c : trimmed) {
        // Signs pass this filter and AppSetting::parseInt decides the rest; callers treat an empty
        // result as invalid, and "-5" is refused later by the range check.
        if (!c.isDigit() && c != QLatin1Char('+') && c != QLatin1Char('-'))
            return std::nullopt;
    }
    return AppSetting::parseInt(trimmed);
}

} // namespace

ModelForm ModelForm::fromModel(const AIModel &model)
{
    ModelForm form;
    form.displayName = model.productName();
    form.modelId = model.modelId();
    form.baseUrl = model.baseUrl();
    form.apiKey = model.apiKey();
    form.temperature = temperatureText(model.temperature());
    form.maxTokens = QString::number(model.maxTokens());
    form.type = model.type();
    form.thinking = model.thinking();
    form.thinkingBudget = model.thinkingBudget();
    return form;
}

QString ModelForm::temperatureText(double temperature)
{
    // Whole values keep one decimal, so 1 shows as "1.0"; other values use the shortest round-trip
    // form, so 0.7 shows as "0.7". The 1e15 bound keeps fixed notation from spelling out huge
    // numbers.
    if (std::isfinite(temperature) && temperature == std::trunc(temperature) && std::fabs(temperature) < 1e15)
        return QString::number(temperature, 'f', 1);
    return QString::number(temperature, 'g', QLocale::FloatingPointShortest);
}

bool ModelForm::isValidBaseUrl(const QString &text)
{
    if (text.isEmpty())
        return false;
    // Strict parsing refuses what a URI cannot hold (a space in the scheme or host); a text
    // without a scheme is a valid relative reference. The key goes to this address, so only
    // the web's own schemes are taken (no file:, javascript:, ftp: or data:).
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme.isEmpty() || scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QList<ModelForm::Error> ModelForm::validate() const
{
    QList<Error> errors;
    if (displayName.isEmpty())
        errors.append({Field::displayName, QStringLiteral("settings.ai_models.model_info.display_name_error")});
    if (modelId.isEmpty())
        errors.append({Field::modelId, QStringLiteral("settings.ai_models.model_info.model_name_error")});
    if (!isValidBaseUrl(baseUrl))
        errors.append({Field::baseUrl, QStringLiteral("settings.ai_models.model_info.base_url_error")});
    // A server on this machine may take no key; every other server needs one.
    if (apiKey.isEmpty() && !ModelDiscovery::isLocalHost(QUrl(baseUrl)))
        errors.append({Field::apiKey, QStringLiteral("settings.ai_models.model_info.api_key_error")});
    if (temperature.isEmpty()) {
        errors.append({Field::temperature, kRequired});
    } else {
        const auto value = parseReal(temperature);
        // The bounds are inclusive: 0 and 1 pass, and 1.01 fails.
        if (!value || *value < 0.0 || *value > 1.0)
            errors.append({Field::temperature, QStringLiteral("settings.ai_models.model_info.temperature_error")});
    }
    if (maxTokens.isEmpty()) {
        errors.append({Field::maxTokens, kRequired});
    } else {
        const auto value = parseWhole(maxTokens);
        // Zero and negative counts fail, as do texts that parseWhole refuses.
        if (!value || *value < 1)
            errors.append({Field::maxTokens, QStringLiteral("settings.ai_models.model_info.max_tokens_error")});
    }
    return errors;
}

AIModel ModelForm::toModel(const QString &id) const
{
    // Unparsable numbers fall back to the model defaults. Thinking stays on only for kinds that
    // take it, and its budget is clamped to at least 0 and is 0 whenever thinking is off.
    return AIModel({
        .id = id,
        .productName = displayName,
        .modelId = modelId,
        .baseUrl = baseUrl,
        .publisher = QStringLiteral("Custom"),
        .apiKey = apiKey,
        .temperature = parseReal(temperature).value_or(AIModel::kDefaultTemperature),
        .maxTokens = parseWhole(maxTokens).value_or(AIModel::kDefaultMaxTokens),
        .type = type,
        .thinking = thinking && AIModel::kindTakesThinking(type),
        .thinkingBudget = thinking && AIModel::kindTakesThinking(type) ? qMax<qint64>(0, thinkingBudget) : 0,
    });
}

const QList<ModelType> &ModelForm::offeredTypes()
{
    // Five providers are offered, in this order; cloudflare and openrouter have example URLs below
    // but are not in this list.
    static const QList<ModelType> types = {ModelType::openai, ModelType::qwen, ModelType::claude, ModelType::gemini,
                                           ModelType::deepseek};
    return types;
}

QString ModelForm::providerLabelKey(ModelType type)
{
    // The key is the fixed prefix followed by ModelTypes::name of the type.
    return QStringLiteral("settings.ai_models.providers.") + ModelTypes::name(type);
}

QString ModelForm::exampleBaseUrl(ModelType type)
{
    switch (type) {
    case ModelType::openai:
        return QString::fromUtf8(BuildSettings::kUrlExampleOpenAi);
    case ModelType::claude:
        return QString::fromUtf8(BuildSettings::kUrlExampleClaude);
    case ModelType::qwen:
        return QString::fromUtf8(BuildSettings::kUrlExampleQwen);
    case ModelType::gemini:
        return QString::fromUtf8(BuildSettings::kUrlExampleGemini);
    case ModelType::cloudflare:
        return QString::fromUtf8(BuildSettings::kCloudflareBaseUrl);
    case ModelType::deepseek:
        return QString::fromUtf8(BuildSettings::kUrlExampleDeepSeek);
    case ModelType::openrouter:
        return QString::fromUtf8(BuildSettings::kOpenRouterBaseUrl);
    }
    // Reached only for a value outside the enumerators, and it yields an empty example.
    return QString();
}
