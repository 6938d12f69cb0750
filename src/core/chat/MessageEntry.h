#pragma once

#include <QString>

// One message as the conversation view shows it. `name` is already resolved by the page
// ("You", "System", the model's name or "AI"); `error` marks a failed reply.
struct MessageEntry
{
    QString role;
    QString content;
    QString name;
    bool error = false;

    bool isUser() const { return role == QLatin1String("user"); }
    friend bool operator==(const MessageEntry &, const MessageEntry &) = default;
};
