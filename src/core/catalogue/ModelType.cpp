/*
 * Turns provider kinds into their short names and stored text forms and back. name has a case for
 * each kind, textForm prefixes "ModelType." to that name, and fromText tries each kind in kAll
 * order.
 */
#include "core/catalogue/ModelType.h"

namespace ModelTypes {

QString name(ModelType type)
{
    switch (type) {
    case ModelType::openai:
        return QStringLiteral("openai");
    case ModelType::claude:
        return QStringLiteral("claude");
    case ModelType::qwen:
        return QStringLiteral("qwen");
    case ModelType::gemini:
        return QStringLiteral("gemini");
    case ModelType::cloudflare:
        return QStringLiteral("cloudflare");
    case ModelType::deepseek:
        return QStringLiteral("deepseek");
    case ModelType::openrouter:
        return QStringLiteral("openrouter");
    }
    return QStringLiteral("openai");
}

QString textForm(ModelType type)
{
    return QStringLiteral("ModelType.") + name(type);
}

ModelType fromText(const QString &text)
{
    for (const ModelType type : kAll) {
        if (textForm(type) == text)
            return type;
    }
    // Unknown, empty or differently cased text reads as openai rather than failing, e.g.
    // "ModelType.Claude" gives openai.
    return ModelType::openai;
}

} // namespace ModelTypes
