#include "files/ProjectStreamWriter.h"

#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QImageWriter>
#include <QVariantList>
#include <QVariantMap>
#include <QtEndian>
#include <zlib.h>
#include <algorithm>
#include <thread>
#include <vector>

namespace projectstream {

namespace {

constexpr quint32 kMapType = 8;
constexpr quint32 kListType = 9;
constexpr quint32 kImageType = 70;

void collectPictures(const QVariant& v, QHash<qint64, QImage>& pictures)
{
    switch (v.typeId()) {
    case QMetaType::QVariantMap: {
        const QVariantMap map = v.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            collectPictures(it.value(), pictures);
        break;
    }
    case QMetaType::QVariantList:
        for (const QVariant& item : v.toList())
            collectPictures(item, pictures);
        break;
    case QMetaType::QImage: {
        const QImage image = v.value<QImage>();
        if (!image.isNull())
            pictures.insert(image.cacheKey(), image);
        break;
    }
    default:
        break;
    }
}

void appendBigEndian(QByteArray& out, quint32 v)
{
    char b[4];
    qToBigEndian(v, b);
    out.append(b, 4);
}

void appendChunk(QByteArray& png, const char* type, const QByteArray& data)
{
    appendBigEndian(png, quint32(data.size()));
    const qsizetype start = png.size();
    png.append(type, 4);
    png.append(data);
    const uLong crc = crc32(crc32(0L, nullptr, 0), reinterpret_cast<const Bytef*>(png.constData() + start),
                            uInt(png.size() - start));
    appendBigEndian(png, quint32(crc));
}

// A 32-bit picture as a PNG file whose pixels are stored, not compressed:
// RGBA (or RGB for a picture without alpha), eight bits a channel, no filter.
QByteArray storedPng(const QImage& source)
{
    const bool alpha = source.format() != QImage::Format_RGB32;
    const QImage image = (source.format() == QImage::Format_ARGB32 || !alpha)
                             ? source
                             : source.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width();
    const int h = image.height();
    const qsizetype channels = alpha ? 4 : 3;
    const qsizetype rowBytes = 1 + w * channels;
    QByteArray raw(rowBytes * h, Qt::Uninitialized);
    for (int y = 0; y < h; ++y) {
        char* row = raw.data() + y * rowBytes;
        *row++ = 0;  // filter: none
        const QRgb* pixels = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const QRgb p = pixels[x];
            *row++ = char(qRed(p));
            *row++ = char(qGreen(p));
            *row++ = char(qBlue(p));
            if (alpha)
                *row++ = char(qAlpha(p));
        }
    }

    // zlib stream of stored blocks
    QByteArray idat;
    const qsizetype blocks = std::max<qsizetype>(1, (raw.size() + 65534) / 65535);
    idat.reserve(2 + raw.size() + blocks * 5 + 4);
    idat.append(char(0x78));
    idat.append(char(0x01));
    qsizetype done = 0;
    do {
        const quint16 length = quint16(std::min<qsizetype>(65535, raw.size() - done));
        const bool last = done + length >= raw.size();
        idat.append(char(last ? 1 : 0));
        idat.append(char(length & 0xFF));
        idat.append(char(length >> 8));
        idat.append(char(~length & 0xFF));
        idat.append(char((~length >> 8) & 0xFF));
        idat.append(raw.constData() + done, length);
        done += length;
    } while (done < raw.size());
    const uLong adler = adler32(adler32(0L, nullptr, 0), reinterpret_cast<const Bytef*>(raw.constData()),
                                uInt(raw.size()));
    appendBigEndian(idat, quint32(adler));

    QByteArray header;
    appendBigEndian(header, quint32(w));
    appendBigEndian(header, quint32(h));
    header.append(char(8));               // bits per channel
    header.append(char(alpha ? 6 : 2));   // RGBA or RGB
    header.append(3, char(0));            // deflate, adaptive filtering, no interlace

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", idat);
    appendChunk(png, "IEND", QByteArray());
    return png;
}

QByteArray encodePng(const QImage& image)
{
    if (image.depth() == 32)
        return storedPng(image);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!QImageWriter(&buffer, "png").write(image))
        return {};
    return png;
}

void write(QDataStream& out, const QVariant& v, const QHash<qint64, QByteArray>& encoded)
{
    switch (v.typeId()) {
    case QMetaType::QVariantMap: {
        const QVariantMap map = v.toMap();
        out << kMapType << qint8(0) << quint32(map.size());
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            out << it.key();
            write(out, it.value(), encoded);
        }
        break;
    }
    case QMetaType::QVariantList: {
        const QVariantList list = v.toList();
        out << kListType << qint8(0) << quint32(list.size());
        for (const QVariant& item : list)
            write(out, item, encoded);
        break;
    }
    case QMetaType::QImage: {
        const QImage image = v.value<QImage>();
        out << kImageType << qint8(0);
        if (image.isNull()) {
            out << qint32(0);
            break;
        }
        const QByteArray png = encoded.value(image.cacheKey());
        if (png.isEmpty()) {
            out.setStatus(QDataStream::WriteFailed);
            break;
        }
        out << qint32(1);
        if (out.writeRawData(png.constData(), int(png.size())) != png.size())
            out.setStatus(QDataStream::WriteFailed);
        break;
    }
    default:
        out << v;
        break;
    }
}

}  // namespace

void writeVariant(QDataStream& out, const QVariant& value)
{
    QHash<qint64, QImage> pictures;
    collectPictures(value, pictures);
    const std::vector<QImage> images(pictures.cbegin(), pictures.cend());
    std::vector<QByteArray> pngs(images.size());
    {
        std::vector<std::thread> workers;
        for (size_t i = 1; i < images.size(); ++i)
            workers.emplace_back([&, i] { pngs[i] = encodePng(images[i]); });
        if (!images.empty())
            pngs[0] = encodePng(images[0]);
        for (std::thread& w : workers)
            w.join();
    }
    QHash<qint64, QByteArray> encoded;
    for (size_t i = 0; i < images.size(); ++i)
        encoded.insert(images[i].cacheKey(), pngs[i]);
    write(out, value, encoded);
}

}  // namespace projectstream
