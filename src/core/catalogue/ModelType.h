#pragma once

#include <QString>

#include <array>

// Provider kind of a model. The declaration order is part of the stored format: text
// forms are matched front to back, and callers branch on the position.
enum class ModelType
{
    openai,
    claude,
    qwen,
    gemini,
    cloudflare,
    deepseek,
    openrouter,
};

namespace ModelTypes {

inline constexpr std::array<ModelType, 7> kAll = {
    ModelType::openai,     ModelType::claude,   ModelType::qwen,       ModelType::gemini,
    ModelType::cloudflare, ModelType::deepseek, ModelType::openrouter,
};

// The value's name ("openai").
QString name(ModelType type);
// The stored text form ("ModelType.openai").
QString textForm(ModelType type);
// The first value whose text form equals `text`; anything else reads as openai.
ModelType fromText(const QString &text);
// Position in the declaration order.
inline int position(ModelType type)
{
    return static_cast<int>(type);
}

} // namespace ModelTypes
