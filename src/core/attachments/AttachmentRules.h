#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

#include <optional>

// What may go into a message from a file: a text file as a fenced code block, or an image.
// Decides from the bytes alone (never from the file's name) and reads image sizes from the
// header, so a huge picture is refused before anything decodes it.
class AttachmentRules
{
public:
    static constexpr qint64 kMaxTextBytes = 512 * 1024;
    static constexpr qint64 kMaxImageBytes = 20 * 1024 * 1024;
    // The decoder's bound for one image, as for the images of replies.
    static constexpr qint64 kMaxImagePixels = 4096LL * 4096;
    // The longest side of an image as it is sent and stored.
    static constexpr int kMaxSentSide = 2048;

    enum class Refusal
    {
        None,
        Unreadable,
        Empty,
        TextTooLarge,
        Binary,
        InvalidUtf8,
        ImageTooLarge,
        ImageTooManyPixels,
        ImageDamaged,
    };

    struct ImageHeader
    {
        // "png", "jpeg", "webp" or "gif".
        QString format;
        QSize size;
    };

    // The format named by the leading bytes, or "" when they are not one we take.
    static QString imageFormatOf(const QByteArray &head);
    // The format and the size the header declares; none when the header is missing,
    // cut short or malformed.
    static std::optional<ImageHeader> imageHeader(const QByteArray &data);

    // A file's bytes as a text attachment: 1 byte to 512 KB of valid UTF-8 without NUL.
    static Refusal checkText(const QByteArray &bytes);
    // A file's bytes as an image: a known format within 20 MB whose header declares a size
    // the decoder may take.
    static Refusal checkImage(const QByteArray &bytes, ImageHeader *header = nullptr);

    // The locale key of the message that says why.
    static QString refusalKey(Refusal refusal);

    // A file name as a heading shows it: the last path part, one line, no control characters.
    static QString displayName(const QString &fileName);
    // `text` in a fence longer than any backtick run inside it, headed by the file's name.
    static QString fencedBlock(const QString &fileName, const QString &text);
};
