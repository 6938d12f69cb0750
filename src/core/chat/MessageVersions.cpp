/*
 * Keeps other versions of a conversation's path inside the message list itself. A message may
 * carry a "versions" object holding "shown" (from 1) and "others", an array of paths, each one the
 * run of messages of a version that is not shown; the shown version's path is the list from that
 * message on. Showing, adding and removing a version all rebuild the ordered set of paths with
 * takeAllVersions and put one back with showVersionPath. isSound bounds nesting before stored data
 * is believed, and visitAll walks nested versions without recursion.
 */
#include "core/chat/MessageVersions.h"

#include "core/platform/JsonDepth.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Message = MessageVersions::Message;
using List = MessageVersions::List;

const char *const kField = "versions";

std::string versionRoleOf(const Message &message)
{
    const auto it = message.find("role");
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// True when `value` nests at most `depth` levels; never looks deeper than that.
bool versionValueWithin(const Message &value, int depth)
{
    // A scalar ends the walk at any depth; a structured value with no depth left fails without its
    // children being looked at.
    if (!value.is_structured())
        return true;
    if (depth <= 0)
        return false;
    for (const Message &child : value)
        if (!versionValueWithin(child, depth - 1))
            return false;
    return true;
}

bool soundVersionsField(const Message &field, const std::string &role, int nesting);

bool soundVersionMessage(const Message &message, int nesting)
{
    if (!message.is_object())
        return false;
    for (auto it = message.begin(); it != message.end(); ++it) {
        // A nested versions field raises the nesting count; every other key is only checked for
        // plain depth.
        const bool sound = it.key() == kField ? soundVersionsField(it.value(), versionRoleOf(message), nesting)
                                              : versionValueWithin(it.value(), MessageVersions::kMaxValueDepth);
        if (!sound)
            return false;
    }
    return true;
}

bool soundVersionsField(const Message &field, const std::string &role, int nesting)
{
    // A field nested kMaxNesting levels deep is rejected, which bounds the mutual recursion with
    // soundVersionMessage.
    if (nesting >= MessageVersions::kMaxNesting || !field.is_object())
        return false;
    const auto shown = field.find("shown");
    const auto others = field.find("others");
    if (shown == field.end() || !shown->is_number_integer() || others == field.end() || !others->is_array() ||
        others->empty() || others->size() >= std::size_t(MessageVersions::kMaxVersions))
        return false;
    // Non-negative numbers are read as unsigned, so a huge one is no wrap-around.
    const std::uint64_t count = others->size() + 1;
    // Example: two other paths give a count of 3, so shown must be 1, 2 or 3.
    const bool within = shown->is_number_unsigned()
                            ? shown->get<std::uint64_t>() >= 1 && shown->get<std::uint64_t>() <= count
                            : shown->get<std::int64_t>() >= 1 && shown->get<std::int64_t>() <= std::int64_t(count);
    if (!within)
        return false;
    for (const Message &path : *others) {
        // A path's first message stands in for the owning message, so it must have the same role;
        // a missing role matches only another missing role.
        if (!path.is_array() || path.empty() || !path.front().is_object() || versionRoleOf(path.front()) != role)
            return false;
        for (const Message &message : path)
            if (!soundVersionMessage(message, nesting + 1))
                return false;
    }
    return true;
}

// Takes the messages from `index` on out of the list, as one JSON array.
Message takeVersionPath(List &list, int index)
{
    Message path = Message::array();
    for (qsizetype i = index; i < list.size(); ++i)
        path.push_back(std::move(list[i]));
    list.resize(index);
    return path;
}

// Every version of the message at `index`, in order, the shown path taken out of the
// list among them; the message loses its field.
std::vector<Message> takeAllVersions(List &list, int index, int &shown)
{
    const MessageVersions::Info info = MessageVersions::infoOf(list[index]);
    shown = info.shown;
    Message field;
    if (list[index].is_object() && list[index].contains(kField)) {
        // The field comes off before the path is moved out, so the shown path's first message
        // enters `all` without its own versions field.
        field = std::move(list[index][kField]);
        list[index].erase(kField);
    }
    std::vector<Message> all;
    if (info.count > 1)
        for (Message &path : field["others"])
            all.push_back(std::move(path));
    // The shown path goes back into its own place. Example: shown 2 with others [A, C] and B in
    // the list gives [A, B, C].
    all.insert(all.begin() + (shown - 1), takeVersionPath(list, index));
    return all;
}

// Shows `all[chosen]` from `index` on, the rest as its versions.
void showVersionPath(List &list, int index, std::vector<Message> all, std::size_t chosen)
{
    Message path = std::move(all[chosen]);
    all.erase(all.begin() + qsizetype(chosen));
    for (Message &message : path)
        list.append(std::move(message));
    if (all.empty())
        return;
    Message others = Message::array();
    for (Message &rest : all)
        others.push_back(std::move(rest));
    Message field = Message::object();
    // shown records the chosen path's place in the full order and the rest keep their order, so
    // the insert at shown - 1 in takeAllVersions rebuilds the same order. Example: showing C of
    // [A, B, C] stores shown 3 and others [A, B].
    field["shown"] = int(chosen) + 1;
    field["others"] = std::move(others);
    list[index][kField] = std::move(field);
}

} // namespace

MessageVersions::Info MessageVersions::infoOf(const Message &message)
{
    // Only sound fields are kept in memory, so a light look is enough here.
    Info info;
    if (!message.is_object())
        return info;
    const auto field = message.find(kField);
    if (field == message.end() || !field->is_object())
        return info;
    const auto others = field->find("others");
    const auto shown = field->find("shown");
    if (others == field->end() || !others->is_array() || others->empty() || shown == field->end() ||
        !shown->is_number_integer())
        return info;
    // Count is capped at kMaxVersions + 1 and shown is clamped into 1..count, so callers get a
    // usable range even from an unchecked field.
    info.count = int(std::min<std::size_t>(others->size(), kMaxVersions)) + 1;
    info.shown = int(std::clamp<std::int64_t>(shown->get<std::int64_t>(), 1, info.count));
    return info;
}

bool MessageVersions::isSound(const Message &message)
{
    if (!message.is_object())
        return true;
    const auto field = message.find(kField);
    return field == message.end() || soundVersionsField(*field, versionRoleOf(message), 0);
}

bool MessageVersions::show(List &list, int index, int version)
{
    if (index < 0 || index >= list.size())
        return false;
    const Info info = infoOf(list[index]);
    if (info.count < 2 || version < 1 || version > info.count)
        return false;
    if (version == info.shown)
        return true;
    int shown = 1;
    std::vector<Message> all = takeAllVersions(list, index, shown);
    showVersionPath(list, index, std::move(all), std::size_t(version - 1));
    return true;
}

void MessageVersions::add(List &list, int index, List path)
{
    if (index < 0 || index > list.size() || path.isEmpty())
        return;
    Message added = Message::array();
    for (Message &message : path)
        added.push_back(std::move(message));
    // At the end of the list there is no message to version against, so the path is only appended.
    if (index == list.size()) {
        for (Message &message : added)
            list.append(std::move(message));
        return;
    }
    int shown = 1;
    std::vector<Message> all = takeAllVersions(list, index, shown);
    all.push_back(std::move(added));
    // The new path becomes the last version and the one shown. Example: a message without versions
    // gets shown 2, with its old path as the only other.
    const std::size_t chosen = all.size() - 1;
    showVersionPath(list, index, std::move(all), chosen);
}

bool MessageVersions::removeShown(List &list, int index)
{
    if (index < 0 || index >= list.size() || infoOf(list[index]).count < 2)
        return false;
    int shown = 1;
    std::vector<Message> all = takeAllVersions(list, index, shown);
    all.erase(all.begin() + (shown - 1));
    // The version before the removed one is shown, or the new first one when version 1 went.
    // Example: removing version 3 of 3 shows version 2; removing one of two versions leaves a
    // single path and no field.
    showVersionPath(list, index, std::move(all), std::size_t(shown > 1 ? shown - 2 : 0));
    return true;
}

void MessageVersions::visitAll(const Message &message, const std::function<void(const Message &)> &visit)
{
    // An explicit stack instead of recursion; the message itself is visited first, then nested
    // messages in stack order, so the last path's last message comes next.
    std::vector<const Message *> pending{&message};
    while (!pending.empty()) {
        const Message *current = pending.back();
        pending.pop_back();
        if (!current->is_object())
            continue;
        visit(*current);
        const auto field = current->find(kField);
        if (field == current->end() || !field->is_object())
            continue;
        const auto others = field->find("others");
        if (others == field->end() || !others->is_array())
            continue;
        for (const Message &path : *others)
            if (path.is_array())
                for (const Message &inner : path)
                    pending.push_back(&inner);
    }
}

MessageVersions::List MessageVersions::withoutVersions(List list)
{
    for (Message &message : list)
        if (message.is_object())
            message.erase(kField);
    return list;
}

std::optional<MessageVersions::List> MessageVersions::parse(const QString &stored)
{
    // Deeper than a chat may nest, a list is not believed: copying it would recurse that deep.
    Message array = JsonDepth::parse<Message>(stored.toStdString(), JsonDepth::kChatLimit);
    // Anything that is not a JSON array gives nullopt; the messages are not checked with isSound
    // here.
    if (!array.is_array())
        return std::nullopt;
    List list;
    list.reserve(qsizetype(array.size()));
    for (Message &message : array)
        list.append(std::move(message));
    return list;
}
