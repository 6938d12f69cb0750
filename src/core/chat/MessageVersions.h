#pragma once

#include <QList>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

// Versions of a message where a conversation's paths part, kept so that every reader of
// the plain stored list still sees a normal chat: the list is the shown path, and the
// message where paths part carries the other versions in an optional field,
//
//   "versions": {"shown": 2, "others": [[version, message after it, …], …]}
//
// `shown` (from 1) is the place of the listed version among all of them; `others` holds
// the rest in order, each as its first message followed by what came after it. Messages
// inside a version may carry versions of their own.
class MessageVersions
{
public:
    using Message = nlohmann::ordered_json;
    using List = QList<Message>;

    // Bounds on what a stored field may hold before it is believed: versions nested inside
    // versions, versions of one message, and the depth of any other value of a message
    // inside a version (checked without recursing further, so no file can exhaust the stack).
    static constexpr int kMaxNesting = 32;
    static constexpr int kMaxVersions = 10000;
    static constexpr int kMaxValueDepth = 16;

    struct Info
    {
        int count = 1; // 1: the message has no other versions
        int shown = 1;
    };

    // The versions of a message whose field is sound; {1, 1} when it has none.
    static Info infoOf(const Message &message);
    // Whether the message's "versions" field, if any, is sound: right types, `shown`
    // within the versions, every version starting with a message of the same role, and
    // nothing nested deeper than the bounds.
    static bool isSound(const Message &message);

    // Replaces the path from `index` on by version `version` (from 1) of the message
    // there; the path shown so far becomes one of its versions. False (nothing changed)
    // when there is no such version.
    static bool show(List &list, int index, int version);
    // Makes `path` a new version of the message at `index`, shown in place of the path
    // from `index` on, which is kept as a version. Does nothing for an index past the list.
    static void add(List &list, int index, List path);
    // Removes the shown version of the message at `index` with what followed it and shows
    // the version before it (the next one when it was the first). False (nothing changed)
    // when the message has no other version.
    static bool removeShown(List &list, int index);
    // Calls `visit` with the message and every message inside its versions, however they
    // nest (without recursion: a crafted field cannot exhaust the stack).
    static void visitAll(const Message &message, const std::function<void(const Message &)> &visit);

    // The path without any versions: each message as shown, the field dropped.
    static List withoutVersions(List list);

    // The stored list (JSON text) as messages; none when it is not a JSON array.
    static std::optional<List> parse(const QString &stored);
};
