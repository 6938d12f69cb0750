/*
 * Inspects raw file bytes for the attachment checks. The leading bytes name one of four image
 * formats, and a per-format reader pulls the declared width and height from the header without
 * decoding any pixels. checkText and checkImage apply the size, content and pixel bounds in a
 * fixed order and answer a Refusal, which refusalKey maps to a locale key. displayName and
 * fencedBlock turn a file name and its text into the heading and code fence a message carries.
 * Each reader checks the length it needs before indexing, and returns none for a header it does
 * not recognise.
 */
#include "core/attachments/AttachmentRules.h"

#include <QStringDecoder>

#include <algorithm>
#include <utility>

namespace {

// Reads four bytes, most significant first: 00 00 01 00 gives 256.
quint32 bigEndian32(const QByteArray &data, qsizetype at)
{
    return (quint32(quint8(data[at])) << 24) | (quint32(quint8(data[at + 1])) << 16) |
           (quint32(quint8(data[at + 2])) << 8) | quint32(quint8(data[at + 3]));
}

quint32 littleEndian16(const QByteArray &data, qsizetype at)
{
    return quint32(quint8(data[at])) | (quint32(quint8(data[at + 1])) << 8);
}

// Reads three bytes, least significant first: 0f 00 01 gives 65551.
quint32 littleEndian24(const QByteArray &data, qsizetype at)
{
    return littleEndian16(data, at) | (quint32(quint8(data[at + 2])) << 16);
}

std::optional<QSize> pngSize(const QByteArray &data)
{
    // Signature, then the IHDR chunk: length 13, type, width, height.
    if (data.size() < 24 || data.mid(12, 4) != "IHDR")
        return std::nullopt;
    const quint32 width = bigEndian32(data, 16);
    const quint32 height = bigEndian32(data, 20);
    // Sides above the int range are refused, so the casts to int below keep their value.
    if (width == 0 || height == 0 || width > 0x7fffffff || height > 0x7fffffff)
        return std::nullopt;
    return QSize(int(width), int(height));
}

std::optional<QSize> gifSize(const QByteArray &data)
{
    if (data.size() < 10)
        return std::nullopt;
    // After the six-byte GIF87a or GIF89a signature come the width and height, two bytes each, low
    // byte first.
    const quint32 width = littleEndian16(data, 6);
    const quint32 height = littleEndian16(data, 8);
    if (width == 0 || height == 0)
        return std::nullopt;
    return QSize(int(width), int(height));
}

std::optional<QSize> webpSize(const QByteArray &data)
{
    // 30 bytes covers the furthest read below, which is the VP8X height ending at offset 29.
    if (data.size() < 30)
        return std::nullopt;
    // The first chunk's four-character type follows the 12-byte RIFF/WEBP header.
    const QByteArray chunk = data.mid(12, 4);
    if (chunk == "VP8X")
        return QSize(int(littleEndian24(data, 24) + 1), int(littleEndian24(data, 27) + 1));
    if (chunk == "VP8 ") {
        // Frame tag (3 bytes), start code 9d 01 2a, then 14-bit width and height.
        if (quint8(data[23]) != 0x9d || quint8(data[24]) != 0x01 || quint8(data[25]) != 0x2a)
            return std::nullopt;
        // Only the low 14 bits of each 16-bit field hold the size, hence the mask.
        const int width = int(littleEndian16(data, 26) & 0x3fff);
        const int height = int(littleEndian16(data, 28) & 0x3fff);
        if (width == 0 || height == 0)
            return std::nullopt;
        return QSize(width, height);
    }
    if (chunk == "VP8L") {
        if (quint8(data[20]) != 0x2f)
            return std::nullopt;
        // The four bytes after the byte checked at offset 20 pack width minus one in bits 0–13 and
        // height minus one in bits 14–27. For a 100×50 image, bits is 99 | 49 << 14, which gives
        // back 100 and 50.
        const quint32 bits = quint32(quint8(data[21])) | (quint32(quint8(data[22])) << 8) |
                             (quint32(quint8(data[23])) << 16) | (quint32(quint8(data[24])) << 24);
        return QSize(int((bits & 0x3fff) + 1), int(((bits >> 14) & 0x3fff) + 1));
    }
    return std::nullopt;
}

std::optional<QSize> jpegSize(const QByteArray &data)
{
    // Walk the segments up to the first start-of-frame marker.
    qsizetype at = 2;
    while (at + 4 <= data.size()) {
        if (quint8(data[at]) != 0xff)
            return std::nullopt;
        const quint8 marker = quint8(data[at + 1]);
        // A repeated 0xff is padding before the real marker byte, so the scan advances by one
        // byte.
        if (marker == 0xff) {
            ++at;
            continue;
        }
        // These markers carry no length field, so only their two bytes are skipped.
        if (marker == 0xd8 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
            at += 2;
            continue;
        }
        if (marker == 0xd9 || marker == 0xda)
            return std::nullopt; // image data before any frame header
        // The big-endian length counts its own two bytes but not the marker, so a segment ff e0 00
        // 10 moves at forward by 18. Requiring a length of at least 2 means every pass advances by
        // at least 4 bytes, so the loop ends.
        const qsizetype length = (qsizetype(quint8(data[at + 2])) << 8) | quint8(data[at + 3]);
        if (length < 2)
            return std::nullopt;
        const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame) {
            // A precision byte follows the length, then height and width as two big-endian bytes
            // each. So 9 bytes from at must be present, and the length must cover at least 7.
            if (at + 9 > data.size() || length < 7)
                return std::nullopt;
            const int height = (quint8(data[at + 5]) << 8) | quint8(data[at + 6]);
            const int width = (quint8(data[at + 7]) << 8) | quint8(data[at + 8]);
            if (width == 0 || height == 0)
                return std::nullopt;
            return QSize(width, height);
        }
        at += 2 + length;
    }
    return std::nullopt;
}

bool validUtf8(const QByteArray &bytes)
{
    // Stateless decodes the whole buffer in one call, so a sequence cut off at the end counts as
    // an error instead of being held for a later call. The decoded text is discarded.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    Q_UNUSED(text);
    return !decoder.hasError();
}

} // namespace

QString AttachmentRules::imageFormatOf(const QByteArray &head)
{
    // startsWith on a shorter head simply returns false, so no length check is needed here.
    if (head.startsWith("\x89PNG\r\n\x1a\n"))
        return QStringLiteral("png");
    // Only the first three bytes are checked; jpegSize walks the rest.
    if (head.size() >= 3 && quint8(head[0]) == 0xff && quint8(head[1]) == 0xd8 && quint8(head[2]) == 0xff)
        return QStringLiteral("jpeg");
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a"))
        return QStringLiteral("gif");
    if (head.size() >= 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP")
        return QStringLiteral("webp");
    return QString();
}

std::optional<AttachmentRules::ImageHeader> AttachmentRules::imageHeader(const QByteArray &data)
{
    // An unknown format leaves size empty, and so does a known format with an unreadable header;
    // both give none.
    const QString format = imageFormatOf(data);
    std::optional<QSize> size;
    if (format == QLatin1String("png"))
        size = pngSize(data);
    else if (format == QLatin1String("jpeg"))
        size = jpegSize(data);
    else if (format == QLatin1String("gif"))
        size = gifSize(data);
    else if (format == QLatin1String("webp"))
        size = webpSize(data);
    if (!size)
        return std::nullopt;
    return ImageHeader{format, *size};
}

AttachmentRules::Refusal AttachmentRules::checkText(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return Refusal::Empty;
    if (bytes.size() > kMaxTextBytes)
        return Refusal::TextTooLarge;
    // NUL is valid UTF-8, so this check is what refuses binary data that would otherwise decode.
    // It runs before the UTF-8 check, so such files get the binary message.
    if (bytes.contains('\0'))
        return Refusal::Binary;
    if (!validUtf8(bytes))
        return Refusal::InvalidUtf8;
    return Refusal::None;
}

AttachmentRules::Refusal AttachmentRules::checkImage(const QByteArray &bytes, ImageHeader *header)
{
    if (bytes.isEmpty())
        return Refusal::Empty;
    if (bytes.size() > kMaxImageBytes)
        return Refusal::ImageTooLarge;
    const auto found = imageHeader(bytes);
    if (!found)
        return Refusal::ImageDamaged;
    // The product is taken in 64 bits, so sides near 65535 cannot overflow int. 4096×4096 exactly
    // passes, while 5000×4000 = 20,000,000 exceeds 16,777,216 and is refused.
    if (qint64(found->size.width()) * found->size.height() > kMaxImagePixels)
        return Refusal::ImageTooManyPixels;
    // header is written only on success, and it may be null.
    if (header)
        *header = *found;
    return Refusal::None;
}

QString AttachmentRules::refusalKey(Refusal refusal)
{
    switch (refusal) {
    case Refusal::None:
        return QString();
    case Refusal::Unreadable:
        return QStringLiteral("aichatpage.attach.refused_unreadable");
    case Refusal::Empty:
        return QStringLiteral("aichatpage.attach.refused_empty");
    case Refusal::TextTooLarge:
        return QStringLiteral("aichatpage.attach.refused_text_too_large");
    case Refusal::Binary:
        return QStringLiteral("aichatpage.attach.refused_binary");
    case Refusal::InvalidUtf8:
        return QStringLiteral("aichatpage.attach.refused_invalid_utf8");
    case Refusal::ImageTooLarge:
        return QStringLiteral("aichatpage.attach.refused_image_too_large");
    case Refusal::ImageTooManyPixels:
        return QStringLiteral("aichatpage.attach.refused_image_pixels");
    case Refusal::ImageDamaged:
        return QStringLiteral("aichatpage.attach.refused_image_damaged");
    }
    // Reached only for a value outside the enum's named cases.
    return QString();
}

QString AttachmentRules::displayName(const QString &fileName)
{
    QString name = fileName;
    // Both separators are searched and the later one wins, so "C:\docs\a`b.txt" and "/tmp/a`b.txt"
    // both become "ab.txt" after the filter below.
    const qsizetype slash = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (slash >= 0)
        name = name.mid(slash + 1);
    QString clean;
    clean.reserve(name.size());
    for (const QChar c : std::as_const(name))
        if (c.isPrint() && c != QLatin1Char('`'))
            clean.append(c);
    clean = clean.trimmed();
    // An empty result falls back to "file". The cap of 200 counts UTF-16 code units and applies
    // after trimming.
    return clean.isEmpty() ? QStringLiteral("file") : clean.left(200);
}

QString AttachmentRules::fencedBlock(const QString &fileName, const QString &text)
{
    int longest = 0;
    int run = 0;
    for (const QChar c : text) {
        // Any character other than a backtick resets the run, so longest ends as the longest run
        // of consecutive backticks anywhere in text.
        run = c == QLatin1Char('`') ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    // The fence has at least three backticks and one more than the longest run, so text holding
    // "````" gets a five-backtick fence that no line inside can match.
    const QString fence(std::max(3, longest + 1), QLatin1Char('`'));
    QString block = displayName(fileName) + QStringLiteral("\n\n") + fence + QLatin1Char('\n') + text;
    // Ensures the closing fence starts its own line; text that already ends in a newline gets
    // nothing added.
    if (!text.endsWith(QLatin1Char('\n')))
        block += QLatin1Char('\n');
    return block + fence;
}
