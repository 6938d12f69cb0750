/*
 * Maps roles to and from their stored names, and reads or writes one message as a role and content
 * pair.
 */
#include "core/chat/ChatMessage.h"

#include <stdexcept>

QString roleName(Role role)
{
    switch (role) {
    case Role::user:
        return QStringLiteral("user");
    case Role::assistant:
        return QStringLiteral("assistant");
    case Role::system:
        return QStringLiteral("system");
    }
    // Reached only for a value outside the enum, which is named user.
    return QStringLiteral("user");
}

QString roleLogText(Role role)
{
    return QStringLiteral("Role.") + roleName(role);
}

ChatMessage ChatMessage::fromJson(const QVariantMap &map)
{
    const QString role = map.value(QStringLiteral("role")).toString();
    ChatMessage message;
    if (role == QStringLiteral("user"))
        message.role = Role::user;
    else if (role == QStringLiteral("assistant") || role == QStringLiteral("system"))
        message.role = Role::assistant;
    else
        throw std::runtime_error("Invalid role");
    const QVariant content = map.value(QStringLiteral("content"));
    // Missing content reads as empty; content of any type other than string is refused rather than
    // turned into text.
    if (content.isValid() && content.typeId() != QMetaType::QString)
        throw std::runtime_error("Invalid content");
    message.content = content.toString();
    return message;
}

nlohmann::ordered_json ChatMessage::toJson() const
{
    // Role::system is written as "system", which fromJson reads back as assistant.
    return {{"role", roleName(role).toStdString()}, {"content", content.toStdString()}};
}
