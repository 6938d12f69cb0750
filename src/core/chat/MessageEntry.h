#pragma once

#include "core/chat/ReplyStats.h"

#include <QList>
#include <QMetaType>
#include <QString>

// One message of a conversation as its views show it. The session fills what it stores
// (role, text, the model that answered, whether the reply failed); `name` is the sender
// as the workspace shows it ("You", "System", the model's name or "AI").
struct MessageEntry
{
    QString role;
    QString content;
    QString name;
    bool error = false;
    QString modelName{}; // initialised, so entries may be written as {role, content, name}
    // Stored image names sent with a user's message (the image store's files).
    QList<QString> images{};
    // A reply's thinking, shown apart from the answer; never sent back to the model.
    QString reasoning{};
    int redactedThinking = 0;      // thinking blocks the provider kept to itself
    bool thinkingUnclosed = false; // the reply ended inside its thinking tag
    ReplyStats stats{};
    // Where the message has versions: how many, and which one (from 1) is shown.
    int versionCount = 1;
    int versionShown = 1;

    bool isUser() const { return role == QLatin1String("user"); }
    friend bool operator==(const MessageEntry &, const MessageEntry &) = default;
};

Q_DECLARE_METATYPE(MessageEntry)
