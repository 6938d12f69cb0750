#pragma once

#include "core/platform/LocalTime.h"
#include "core/store/RowMap.h"

#include <QString>

#include <optional>

// One node of a notebook's chat tree: a chat or a folder. A plain value.
class Note
{
public:
    std::optional<QString> id;
    QString title;
    std::optional<QString> content;
    std::optional<QString> tags;
    QString parentId = QStringLiteral("0");
    int isFolder = 0;
    std::optional<QString> notebookId;
    LocalTime createdAt;
    LocalTime updatedAt;

    // Builds a node from a row or map with the keys of toMap(). Throws std::runtime_error
    // when "title" is not text, "is_folder" not an integer, or a time is not ISO 8601 text.
    static Note fromMap(const RowMap &map);
    // Keys in this order: id, title, content, tags, parent_id, is_folder, notebook_id,
    // created_at, updated_at.
    RowMap toMap() const;

    struct Changes
    {
        std::optional<QString> id = std::nullopt;
        std::optional<QString> title = std::nullopt;
        std::optional<QString> content = std::nullopt;
        std::optional<QString> parentId = std::nullopt;
        std::optional<LocalTime> updatedAt = std::nullopt;
    };
    Note copyWith(const Changes &changes) const;

    QString toString() const;

    // Nodes are equal when their ids are.
    bool operator==(const Note &other) const { return id == other.id; }
};
