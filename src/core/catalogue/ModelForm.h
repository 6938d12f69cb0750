#pragma once

#include "core/catalogue/AIModel.h"
#include "core/catalogue/ModelType.h"

#include <QList>
#include <QString>

#include <utility>

// The six text fields and the provider kind of the model dialog, with the dialog's checks.
// Shared by the models page and velmora-cli, so both refuse the same input.
class ModelForm
{
public:
    enum class Field
    {
        displayName,
        modelId,
        baseUrl,
        apiKey,
        temperature,
        maxTokens,
    };
    using Error = std::pair<Field, QString>; // field and its translation key

    QString displayName;
    QString modelId;
    QString baseUrl;
    QString apiKey;
    QString temperature = QStringLiteral("0.7");
    QString maxTokens = QString::number(AIModel::kDefaultMaxTokens);
    ModelType type = ModelType::openai;
    // The "thinking" switch and Anthropic's budget in tokens (0: the default); kept only
    // for kinds that take the switch (AIModel::kindTakesThinking).
    bool thinking = false;
    qint64 thinkingBudget = 0;

    // The fields filled from a stored model.
    static ModelForm fromModel(const AIModel &model);

    // Every failed check, in field order, each with its error key; empty when valid.
    QList<Error> validate() const;
    // The record the dialog stores (valid forms only): publisher "Custom", the rest zero.
    AIModel toModel(const QString &id) const;

    // The temperature as the dialog shows it: a whole number keeps one decimal place.
    static QString temperatureText(double temperature);
    static bool isValidBaseUrl(const QString &text);

    // The kinds a custom model may have, in the drop-down's order, with their label keys.
    static const QList<ModelType> &offeredTypes();
    static QString providerLabelKey(ModelType type);
    // The example base URL of the URL dialog for a kind (build settings).
    static QString exampleBaseUrl(ModelType type);
};
