#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Reads a file the user picked (a link to a file is fine) without ever blocking: a FIFO, a
// device or a folder is refused before anything is read from it.
class RegularFile
{
public:
    // At most `maxBytes + 1` bytes, so that a caller sees a larger file as such; none, with
    // `why` set, when the path is no regular file or cannot be read.
    static std::optional<QByteArray> read(const QString &path, qint64 maxBytes, QString *why);
};
