#pragma once

#include <QString>
#include <QVariantMap>

#include <nlohmann/json.hpp>

// Roles of a Workers AI conversation. `system` only carries the configured system prompt;
// stored "system" entries (error notices) are read as `assistant`.
enum class Role
{
    user,
    assistant,
    system
};

QString roleName(Role role);
// "Role." followed by the value name, for logs.
QString roleLogText(Role role);

struct ChatMessage
{
    Role role = Role::user;
    QString content;

    // Throws std::runtime_error("Invalid role") for a role other than "system", "user"
    // or "assistant" (including a missing or empty one).
    static ChatMessage fromJson(const QVariantMap &map);
    nlohmann::ordered_json toJson() const;

    bool operator==(const ChatMessage &) const = default;
};
