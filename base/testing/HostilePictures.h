#pragma once
// Small picture files that make a decoder work for long: a progressive JPEG
// with thousands of empty scans (each one a pass over every block), and a
// PNG with many compressed text chunks (each one inflated). Made in the test,
// a few kilobytes each.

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
    QImage picture(side, side, QImage::Format_RGB32);
    picture.fill(qRgb(200, 60, 40));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "PNG")) return QByteArray();
    QByteArray bytes = buffer.data();
    // qCompress puts the length before the zlib stream.
    const QByteArray text = qCompress(QByteArray(inflatedBytes, 'a'), 9).mid(4);
    QByteArray inserted;
    for (int i = 0; i < chunks; ++i)
        inserted += pngChunk("zTXt", "Comment" + QByteArray(1, '\0') + QByteArray(1, '\0') + text);
    bytes.insert(8 + 25, inserted);  // after the signature and the header chunk
    return bytes;
}

}  // namespace hostile
