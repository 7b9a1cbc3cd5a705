#pragma once
// Small picture files that make a decoder work for long: a progressive JPEG
// with thousands of empty scans (each one a pass over every block), a JPEG
// with tens of thousands of empty comments (each one kept in a list), and a
// PNG with many compressed text chunks (each one inflated); and one that
// makes it take far more memory than its pixels: a progressive JPEG of a few
// hundred bytes whose coefficients, kept for the whole picture, take
// gigabytes. Made in the test, a few kilobytes each.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QtEndian>

#include <array>

namespace hostile {

// A progressive JPEG of side x side pixels of one colour followed, before its
// end, by this many scans without data.
inline QByteArray scanBombJpeg(int side, int emptyScans)
{
    QImage picture(side, side, QImage::Format_RGB32);
    picture.fill(qRgb(90, 120, 160));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    writer.setQuality(50);
    if (!writer.write(picture)) return QByteArray();
    QByteArray bytes = buffer.data();
    if (!bytes.endsWith("\xff\xd9")) return QByteArray();
    // A refinement of the first component's AC coefficients, no data.
    const QByteArray scan = QByteArray::fromHex("ffda000801010001 3f10").replace(' ', "");
    QByteArray scans;
    scans.reserve(scan.size() * emptyScans);
    for (int i = 0; i < emptyScans; ++i) scans += scan;
    bytes.insert(bytes.size() - 2, scans);
    return bytes;
}

// A progressive JPEG of width x height pixels whose one scan (the first
// components' DC) ends at once: libjpeg keeps every block's coefficients,
// 128 bytes a block of each component, for the picture's later scans. Three
// components are YCbCr, the first sampled hSampling x vSampling times as
// densely as the others; four are Adobe's CMYK, all sampled alike.
inline QByteArray emptyProgressiveJpeg(int width, int height, int components, int hSampling = 1, int vSampling = 1)
{
    const auto segment = [](int marker, const QByteArray& data) {
        QByteArray s(2, '\xff');
        s[1] = char(marker);
        s.append(char((data.size() + 2) >> 8)).append(char((data.size() + 2) & 0xff));
        return s + data;
    };
    QByteArray bytes("\xff\xd8", 2);
    if (components == 4) bytes += segment(0xee, QByteArray("Adobe") + QByteArray::fromHex("00640000000000"));
    bytes += segment(0xdb, QByteArray(1, '\0') + QByteArray(64, '\1'));  // a flat quantisation table
    QByteArray frame = QByteArray(1, char(8));
    frame.append(char(height >> 8)).append(char(height & 0xff)).append(char(width >> 8)).append(char(width & 0xff));
    frame.append(char(components));
    for (int c = 0; c < components; ++c)
        frame.append(char(c + 1)).append(char(c == 0 ? (hSampling << 4) | vSampling : 0x11)).append('\0');
    bytes += segment(0xc2, frame);
    // A DC table with one code, one bit long, for a difference of nothing.
    bytes += segment(0xc4, QByteArray::fromHex("000100000000000000000000000000000000"));
    QByteArray scan(1, char(components));
    for (int c = 0; c < components; ++c) scan.append(char(c + 1)).append('\0');
    scan += QByteArray::fromHex("000000");  // the DC coefficients, first pass
    bytes += segment(0xda, scan);
    return bytes + QByteArray("\xff\xd9", 2);
}

// A picture of side x side pixels of one colour, in the format; empty when
// it cannot be written.
inline QByteArray onePicture(int side, QRgb colour, const char* format)
{
    QImage picture(side, side, QImage::Format_RGB32);
    picture.fill(colour);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    return picture.save(&buffer, format) ? buffer.data() : QByteArray();
}

// A JPEG of side x side pixels of one colour with this many empty comments
// before its picture: libjpeg keeps every comment, adding each to the end of
// a list it walks from its start.
inline QByteArray commentBombJpeg(int side, int comments)
{
    QByteArray bytes = onePicture(side, qRgb(40, 160, 90), "JPEG");
    if (bytes.isEmpty()) return bytes;
    QByteArray empty("\xff\xfe\x00\x02", 4);
    bytes.insert(2, empty.repeated(comments));
    return bytes;
}

inline quint32 crc32Of(const QByteArray& bytes)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 c = 0xffffffffu;
    for (const char b : bytes) c = table[(c ^ uchar(b)) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

inline QByteArray pngChunk(const QByteArray& type, const QByteArray& data)
{
    QByteArray chunk(4, '\0');
    qToBigEndian(quint32(data.size()), chunk.data());
    chunk += type + data;
    QByteArray crc(4, '\0');
    qToBigEndian(crc32Of(type + data), crc.data());
    return chunk + crc;
}

// A PNG of side x side pixels with this many zTXt chunks after its header,
// each inflating to inflatedBytes of text.
inline QByteArray textChunkPng(int side, int chunks, int inflatedBytes)
{
    QByteArray bytes = onePicture(side, qRgb(200, 60, 40), "PNG");
    if (bytes.isEmpty()) return bytes;
    // qCompress puts the length before the zlib stream.
    const QByteArray text = qCompress(QByteArray(inflatedBytes, 'a'), 9).mid(4);
    QByteArray inserted;
    for (int i = 0; i < chunks; ++i)
        inserted += pngChunk("zTXt", "Comment" + QByteArray(1, '\0') + QByteArray(1, '\0') + text);
    bytes.insert(8 + 25, inserted);  // after the signature and the header chunk
    return bytes;
}

}  // namespace hostile
