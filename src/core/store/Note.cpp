/*
 * Converts a note to and from a RowMap of column values and checks types strictly on the way in.
 * fromMap requires "title" to be text, "is_folder" to be an integer variant, and both times to be
 * text that LocalTime::parse accepts, and it throws std::runtime_error otherwise. toMap writes
 * values in the forms fromMap accepts, so a note read back from its own map gives the same fields.
 */
#include "core/store/Note.h"

#include <stdexcept>

namespace {

bool isText(const QVariant &v)
{
    return v.isValid() && !v.isNull() && v.typeId() == QMetaType::QString;
}

// Only integer variant types pass: a double or the text "1" in is_folder is rejected.
bool isInteger(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return false;
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

[[noreturn]] void failRecord(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

std::optional<QString> optionalText(const RowMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toString();
}

// A null or non-text value fails with the key's name; text that does not parse fails with the text
// itself.
LocalTime timeFrom(const RowMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    if (!isText(v))
        failRecord(QStringLiteral("%1 is not a text").arg(key));
    const auto parsed = LocalTime::parse(v.toString());
    if (!parsed)
        failRecord(QStringLiteral("Invalid date format: %1").arg(v.toString()));
    return *parsed;
}

// An absent value becomes an invalid QVariant, which optionalText reads back as absent, so a
// missing value survives toMap then fromMap.
QVariant optionalValue(const std::optional<QString> &text)
{
    return text ? QVariant(*text) : QVariant();
}

} // namespace

Note Note::fromMap(const RowMap &map)
{
    Note note;
    note.id = optionalText(map, QStringLiteral("id"));
    const QVariant title = map.value(QStringLiteral("title"));
    if (!isText(title))
        failRecord(QStringLiteral("title is not a text"));
    note.title = title.toString();
    note.content = optionalText(map, QStringLiteral("content"));
    note.tags = optionalText(map, QStringLiteral("tags"));
    // A null or missing parent_id is read as the root marker "0".
    note.parentId = optionalText(map, QStringLiteral("parent_id")).value_or(QStringLiteral("0"));
    const QVariant isFolder = map.value(QStringLiteral("is_folder"));
    if (!isInteger(isFolder))
        failRecord(QStringLiteral("is_folder is not an integer"));
    note.isFolder = static_cast<int>(isFolder.toLongLong());
    note.notebookId = optionalText(map, QStringLiteral("notebook_id"));
    note.createdAt = timeFrom(map, QStringLiteral("created_at"));
    note.updatedAt = timeFrom(map, QStringLiteral("updated_at"));
    return note;
}

// is_folder is written as qint64 and the times as ISO text, which are the forms isInteger and
// timeFrom accept.
RowMap Note::toMap() const
{
    return RowMap{
        {QStringLiteral("id"), optionalValue(id)},
        {QStringLiteral("title"), title},
        {QStringLiteral("content"), optionalValue(content)},
        {QStringLiteral("tags"), optionalValue(tags)},
        {QStringLiteral("parent_id"), parentId},
        {QStringLiteral("is_folder"), QVariant::fromValue<qint64>(isFolder)},
        {QStringLiteral("notebook_id"), optionalValue(notebookId)},
        {QStringLiteral("created_at"), createdAt.toIsoString()},
        {QStringLiteral("updated_at"), updatedAt.toIsoString()},
    };
}

// A field left unset in `changes` keeps its current value, so copyWith cannot clear id or content.
// isFolder, tags, notebookId and createdAt are always copied unchanged.
Note Note::copyWith(const Changes &changes) const
{
    Note copy = *this;
    if (changes.id)
        copy.id = changes.id;
    if (changes.title)
        copy.title = *changes.title;
    if (changes.content)
        copy.content = changes.content;
    if (changes.parentId)
        copy.parentId = *changes.parentId;
    if (changes.updatedAt)
        copy.updatedAt = *changes.updatedAt;
    return copy;
}

// A missing id prints as "null", for example "Note(id: null, title: A, isFolder: 1, parentId: 0)".
QString Note::toString() const
{
    return QStringLiteral("Note(id: ") + id.value_or(QStringLiteral("null")) + QStringLiteral(", title: ") + title +
           QStringLiteral(", isFolder: ") + QString::number(isFolder) + QStringLiteral(", parentId: ") + parentId +
           QStringLiteral(")");
}
