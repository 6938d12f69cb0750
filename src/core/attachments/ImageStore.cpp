/*
 * Keeps attached images as files in one folder, each named by the SHA-256 hex digest of its bytes
 * plus a format ending; setDirectory may override the folder. read, removeUnused and mediaTypeOf
 * go through isValidName, so only names of exactly that shape reach a path. store writes through
 * NoFollowWriter and returns the name. read returns the bytes within the image size bound.
 * removeUnused deletes the named files a callback reports unused. namesOf and namesInMessages
 * gather the names referenced by stored values and by chat JSON.
 */
#include "core/attachments/ImageStore.h"

#include "core/attachments/AttachmentRules.h"
#include "core/chat/MessageVersions.h"
#include "core/platform/CommonUtil.h"
#include "core/platform/JsonDepth.h"
#include "core/platform/Logging.h"
#include "core/platform/NoFollowWriter.h"
#include "core/platform/PrivateFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QVariant>

#include <nlohmann/json.hpp>

namespace {

QString &imageStoreOverride()
{
    // Empty means no override, so directory() falls back to the support folder.
    static QString directory;
    return directory;
}

QString endingOf(const QString &format)
{
    // Both "jpeg" and "jpg" map to the stored ending "jpg". Any other format returns empty, and
    // store then refuses it.
    if (format == QLatin1String("jpeg") || format == QLatin1String("jpg"))
        return QStringLiteral("jpg");
    if (format == QLatin1String("png") || format == QLatin1String("webp") || format == QLatin1String("gif"))
        return format;
    return QString();
}

} // namespace

QString ImageStore::directory()
{
    if (!imageStoreOverride().isEmpty())
        return imageStoreOverride();
    return QDir(CommonUtil::getSupportFilePathDir()).filePath(QStringLiteral("velmora/images"));
}

void ImageStore::setDirectory(const QString &directory)
{
    imageStoreOverride() = directory;
}

bool ImageStore::isValidName(const QString &name)
{
    // Anchored at both ends: "$" alone would let a final line break through.
    static const QRegularExpression shape(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}\\.(png|jpg|webp|gif)")));
    // The pattern allows only lowercase hex and one dot, so a valid name holds no separator or
    // "..", and pathOf stays inside the folder.
    return shape.match(name).hasMatch();
}

QString ImageStore::mediaTypeOf(const QString &name)
{
    if (!isValidName(name))
        return QString();
    const QString ending = name.section(QLatin1Char('.'), -1);
    // A name ending in ".jpg" gives "image/jpeg" and one ending in ".webp" gives "image/webp"; an
    // invalid name gives empty.
    return ending == QLatin1String("jpg") ? QStringLiteral("image/jpeg") : QStringLiteral("image/") + ending;
}

QString ImageStore::pathOf(const QString &name)
{
    return isValidName(name) ? QDir(directory()).filePath(name) : QString();
}

std::optional<QString> ImageStore::store(const QByteArray &bytes, const QString &format)
{
    const QString ending = endingOf(format);
    if (ending.isEmpty() || bytes.isEmpty())
        return std::nullopt;
    // Equal bytes always give the same name, so storing the same picture twice keeps one file. The
    // same bytes passed as "jpeg" and as "png" give two names.
    const QString name = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()) +
                         QLatin1Char('.') + ending;
    const QString folder = directory();
    if (!PrivateFiles::makeFolder(folder))
        return std::nullopt;
    // A file already there is kept only when it holds these very bytes: its name promises
    // them. Anything else there, a link included, is replaced by a rename, never written through.
    if (read(name) == bytes)
        return name;
    // An empty string from the writer means success; the file is written with mode 0600.
    const QString why = NoFollowWriter(folder).write(name, bytes, 0600);
    if (!why.isEmpty()) {
        Logging::line(lcChat, QStringLiteral("ImageStore: could not write ") + name + QStringLiteral(": ") + why);
        return std::nullopt;
    }
    return name;
}

std::optional<QByteArray> ImageStore::read(const QString &name)
{
    const QString path = pathOf(name);
    if (path.isEmpty())
        return std::nullopt;
    const QFileInfo info(path);
    // The size check before opening avoids reading an oversized file. The read below still takes
    // one byte over the bound, in case the file grew in between.
    if (info.isSymLink() || !info.isFile() || info.size() > AttachmentRules::kMaxImageBytes)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.read(AttachmentRules::kMaxImageBytes + 1);
    if (bytes.isEmpty() || bytes.size() > AttachmentRules::kMaxImageBytes)
        return std::nullopt;
    return bytes;
}

int ImageStore::removeUnused(const QStringList &names, const std::function<bool(const QString &)> &stillUsed)
{
    int removed = 0;
    for (const QString &name : names) {
        const QString path = pathOf(name);
        // Invalid names are skipped before stillUsed is asked, so the callback only ever sees
        // valid names.
        if (path.isEmpty() || stillUsed(name))
            continue;
        // Only successful removals are counted; a file already gone makes remove fail and adds
        // nothing.
        if (QFile::remove(path))
            ++removed;
    }
    return removed;
}

QStringList ImageStore::namesOf(const QVariant &value)
{
    QStringList names;
    for (const QVariant &item : value.toList()) {
        // Only items stored as strings count. A value that is not a list gives an empty result,
        // and a duplicate keeps its first position.
        if (item.typeId() != QMetaType::QString)
            continue;
        const QString name = item.toString();
        if (isValidName(name) && !names.contains(name))
            names.append(name);
    }
    return names;
}

QStringList ImageStore::namesInMessages(const QString &messages)
{
    QStringList names;
    const std::string text = messages.toStdString();
    // Too deep to parse safely (such a chat opens read-only): the names are read off the text
    // itself, so no picture a stored chat names is ever taken for an orphan and removed.
    if (!JsonDepth::within(text, JsonDepth::kChatLimit)) {
        // Unanchored, so it finds names anywhere in the raw text, whichever field holds them.
        static const QRegularExpression shape(QStringLiteral("[0-9a-f]{64}\\.(?:png|jpg|webp|gif)"));
        for (auto it = shape.globalMatch(messages); it.hasNext();) {
            const QString name = it.next().captured();
            if (!names.contains(name))
                names.append(name);
        }
        return names;
    }
    // Parsing without exceptions yields a discarded value on bad JSON; that is not an array, so
    // the result is empty.
    const auto list = nlohmann::ordered_json::parse(text, nullptr, false);
    if (!list.is_array())
        return names;
    // Other versions of a message keep their pictures too.
    const auto collect = [&names](const nlohmann::ordered_json &message) {
        // A message without an "images" array adds nothing, and items in that array that are not
        // strings or not valid names are skipped.
        const auto images = message.find("images");
        if (images == message.end() || !images->is_array())
            return;
        for (const auto &item : *images) {
            if (!item.is_string())
                continue;
            const QString name = QString::fromStdString(item.get<std::string>());
            if (isValidName(name) && !names.contains(name))
                names.append(name);
        }
    };
    for (const auto &message : list)
        MessageVersions::visitAll(message, collect);
    return names;
}
