#pragma once

#include <QByteArray>
#include <QtEndian>

// Picture files made by hand: just the header each format declares its size in, which is
// all the checks before decoding read. (Decodable pictures come from QImage in GUI tests.)
namespace ImageBytes {

inline QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

inline QByteArray littleEndian16(quint16 value)
{
    QByteArray bytes(2, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// Signature, IHDR of `width` × `height` (8-bit RGB), IEND; the chunk checksums are not real.
inline QByteArray png(quint32 width, quint32 height)
{
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    bytes +=
        bigEndian32(13) + "IHDR" + bigEndian32(width) + bigEndian32(height) + QByteArray("\x08\x02\x00\x00\x00", 5);
    bytes += bigEndian32(0);
    bytes += bigEndian32(0) + "IEND" + bigEndian32(0);
    return bytes;
}

// SOI, an APP0 segment, then a baseline frame header of `width` × `height`.
inline QByteArray jpeg(quint16 width, quint16 height)
{
    QByteArray bytes("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
    bytes += QByteArray("\xff\xc0\x00\x11\x08", 5);
    bytes += char(height >> 8);
    bytes += char(height & 0xff);
    bytes += char(width >> 8);
    bytes += char(width & 0xff);
    bytes += QByteArray("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
    return bytes;
}

inline QByteArray gif(quint16 width, quint16 height)
{
    return QByteArray("GIF89a") + littleEndian16(width) + littleEndian16(height) + QByteArray("\x00\x00\x00", 3);
}

// RIFF container with a VP8X chunk (sizes stored minus one, 24 bits each).
inline QByteArray webp(quint32 width, quint32 height)
{
    QByteArray bytes("RIFF\x16\x00\x00\x00WEBPVP8X\x0a\x00\x00\x00\x00\x00\x00\x00", 24);
    for (quint32 value : {width - 1, height - 1})
        for (int shift = 0; shift < 24; shift += 8)
            bytes += char((value >> shift) & 0xff);
    return bytes;
}

} // namespace ImageBytes
