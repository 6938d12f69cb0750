#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The images of sent messages: files in "velmora/images" of the support folder, readable by
// the owner only, named by the SHA-256 of their bytes and a type ending. Messages refer to
// them by that name alone, so a name read back is checked to have that shape and never
// becomes a path of its own.
class ImageStore
{
public:
    // The folder; a test may point it elsewhere ("" goes back to the support folder's).
    static QString directory();
    static void setDirectory(const QString &directory);

    // 64 lowercase hex digits, a dot and png, jpg, webp or gif.
    static bool isValidName(const QString &name);
    // "image/png" and so on for a valid name; "" otherwise.
    static QString mediaTypeOf(const QString &name);
    // The file of a valid name; "" for any other text.
    static QString pathOf(const QString &name);

    // Writes the bytes under their hash (once: the same picture twice is one file) and
    // returns the name; none when the folder or the file cannot be written.
    static std::optional<QString> store(const QByteArray &bytes, const QString &format);
    // The bytes of a stored image: a regular file (not a link) of bounded size; none otherwise.
    static std::optional<QByteArray> read(const QString &name);

    // Removes those of `names` that `stillUsed` no longer needs; returns how many went.
    static int removeUnused(const QStringList &names, const std::function<bool(const QString &)> &stillUsed);
    // The valid names of a stored message's "images" value; anything else in it is dropped.
    static QStringList namesOf(const QVariant &value);
    // The valid names every message of a stored list (JSON text) refers to; unreadable
    // text names none.
    static QStringList namesInMessages(const QString &messages);
};
