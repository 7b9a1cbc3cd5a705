#pragma once
// Small picture files whose decoder would make far more pixels than their
// header says: a GIF whose logical screen is huge behind a frame of one
// pixel, icons (ICO, ICNS) whose directory says nothing or a small size but
// which hold a huge PNG, and an MNG animation whose frame is huge around a
// picture of one pixel. And that PNG: a picture of zeros, a megabyte or so of
// file, built without making the picture.

#include <QByteArray>
#include <QtEndian>

#include <vector>
#include <zlib.h>

namespace oversized {

inline void appendPngChunk(QByteArray& png, const char* type, const QByteArray& data)
{
    char length[4];
    qToBigEndian(quint32(data.size()), length);
    png.append(length, 4);
    const QByteArray typed = QByteArray(type, 4) + data;
    png.append(typed);
    char crc[4];
    qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size()))), crc);
    png.append(crc, 4);
}

// A width x height PNG of zeros with four channels of `bits` bits.
inline QByteArray zeroPng(int width, int height, int bits = 8)
{
    QByteArray header(13, 0);
    qToBigEndian(quint32(width), header.data());
    qToBigEndian(quint32(height), header.data() + 4);
    header[8] = char(bits);
    header[9] = 6;  // RGBA
    z_stream z{};
    if (deflateInit(&z, Z_BEST_COMPRESSION) != Z_OK) return {};
    std::vector<Bytef> row(size_t(1 + qint64(width) * 4 * bits / 8), 0);
    QByteArray deflated;
    std::vector<Bytef> out(1 << 16);
    for (int y = 0; y <= height; ++y) {
        const bool last = y == height;
        z.next_in = row.data();
        z.avail_in = last ? 0 : uInt(row.size());
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            deflated.append(reinterpret_cast<const char*>(out.data()), qsizetype(out.size() - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    appendPngChunk(png, "IHDR", header);
    appendPngChunk(png, "IDAT", deflated);
    appendPngChunk(png, "IEND", {});
    return png;
}

inline QByteArray littleEndian16(int v)
{
    return QByteArray(1, char(v & 0xff)) + QByteArray(1, char((v >> 8) & 0xff));
}

inline QByteArray littleEndian32(quint32 v)
{
    QByteArray bytes(4, 0);
    qToLittleEndian(v, bytes.data());
    return bytes;
}

inline QByteArray bigEndian32(quint32 v)
{
    QByteArray bytes(4, 0);
    qToBigEndian(v, bytes.data());
    return bytes;
}

// A GIF of 35 bytes: one black pixel on a logical screen of width x height.
inline QByteArray gifWithScreen(int width, int height)
{
    QByteArray gif("GIF89a");
    gif += littleEndian16(width) + littleEndian16(height);
    gif += QByteArray::fromHex("800000");                  // a global table of two colours
    gif += QByteArray::fromHex("000000ffffff");            // black, white
    gif += QByteArray::fromHex("2c00000000010001000000");  // a frame of 1 x 1 at the corner
    gif += QByteArray::fromHex("0202440100");              // its pixel, coded
    gif += QByteArray(1, ';');
    return gif;
}

// An icon file of one picture, the PNG, whose directory says it is 16 x 16.
inline QByteArray iconHolding(const QByteArray& png)
{
    QByteArray icon = littleEndian16(0) + littleEndian16(1) + littleEndian16(1);
    icon += QByteArray::fromHex("10100000") + littleEndian16(1) + littleEndian16(32);
    icon += littleEndian32(quint32(png.size())) + littleEndian32(22);
    return icon + png;
}

// An Apple icon file of one picture, the PNG (no size is stated anywhere
// but in the PNG itself).
inline QByteArray appleIconHolding(const QByteArray& png)
{
    const QByteArray element = QByteArray("ic10") + bigEndian32(quint32(png.size() + 8)) + png;
    return QByteArray("icns") + bigEndian32(quint32(element.size() + 8)) + element;
}

// An MNG animation of some 120 bytes: a frame of width x height (its header,
// which Qt's reader does not tell) holding one picture, whose header says
// pictureWidth x pictureHeight (its data is one pixel's), magnified this
// many times across and down.
inline QByteArray mngWithFrame(int width, int height, int pictureWidth = 1, int pictureHeight = 1, int magnified = 1)
{
    QByteArray mng("\x8aMNG\r\n\x1a\n", 8);
    QByteArray frame = bigEndian32(quint32(width)) + bigEndian32(quint32(height));
    frame += bigEndian32(1) + bigEndian32(1) + bigEndian32(1) + bigEndian32(0) + bigEndian32(0);  // ticks, counts
    appendPngChunk(mng, "MHDR", frame);
    if (magnified > 1) {
        // Objects 1 to 1, replicated, magnified across and down.
        const QByteArray factor = QByteArray(1, char(magnified >> 8)) + QByteArray(1, char(magnified & 0xff));
        appendPngChunk(mng, "MAGN", QByteArray::fromHex("0001000101") + factor + factor);
    }
    appendPngChunk(mng, "IHDR",
                   bigEndian32(quint32(pictureWidth)) + bigEndian32(quint32(pictureHeight)) +
                       QByteArray::fromHex("0806000000"));
    appendPngChunk(mng, "IDAT", qCompress(QByteArray(5, '\0')).mid(4));  // one row: no filter, a clear pixel
    appendPngChunk(mng, "IEND", {});
    appendPngChunk(mng, "MEND", {});
    return mng;
}

}  // namespace oversized
