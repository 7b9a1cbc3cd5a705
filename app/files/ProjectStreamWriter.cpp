/*
 * Serialises a masking state in Qt's 4.4 stream encoding, but encodes the pictures itself. A first
 * walk gathers the distinct pictures, threads turn them into PNG files, and a second walk writes
 * the variant and puts the finished bytes where each picture occurs, found again by the image's
 * cache key. A failure or a stop travels as an empty byte array or a write-failed stream status,
 * which writeStream turns into its answer.
 */
#include "files/ProjectStreamWriter.h"

#include "files/FileHandler.h"

#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QImageWriter>
#include <QVariantList>
#include <QVariantMap>
#include <QtEndian>
#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>
#include <zlib.h>

namespace projectstream {

namespace {

constexpr quint32 kMapType = 8;
constexpr quint32 kListType = 9;
constexpr quint32 kImageType = 70;

// Keyed by cache key, so a picture that sits in several places is encoded once. The walk must
// reach every container that write() descends into, or write() would find no PNG for a picture in
// there and fail. Null pictures are left out because write() marks them with a zero alone.
void collectPictures(const QVariant& v, QHash<qint64, QImage>& pictures)
{
    switch (v.typeId()) {
    case QMetaType::QVariantMap: {
        const QVariantMap map = v.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) collectPictures(it.value(), pictures);
        break;
    }
    case QMetaType::QVariantList:
        for (const QVariant& item : v.toList()) collectPictures(item, pictures);
        break;
    case QMetaType::QImage: {
        const QImage image = v.value<QImage>();
        if (!image.isNull()) pictures.insert(image.cacheKey(), image);
        break;
    }
    default: break;
    }
}

void putBigEndian(char*& at, quint32 v)
{
    qToBigEndian(v, at);
    at += 4;
}

// The CRC of a chunk whose type starts at typeAt and whose data runs to end.
void putChunkCrc(char*& at, const char* typeAt)
{
    const uLong crc = crc32(crc32(0L, nullptr, 0), reinterpret_cast<const Bytef*>(typeAt), uInt(at - typeAt));
    putBigEndian(at, quint32(crc));
}

// A 32-bit picture as a PNG file whose pixels are stored, not compressed:
// RGBA (or RGB for a picture without alpha), eight bits a channel, no filter.
// The file is built in place, in one buffer of its exact size.
QByteArray storedPng(const QImage& source, const JobControl& control)
{
    const bool alpha = source.format() != QImage::Format_RGB32;
    // The loop below reads pixels as QRgb, and PNG wants colours not multiplied by alpha, so other
    // layouts, premultiplied ones among them, are converted first.
    const QImage image = (source.format() == QImage::Format_ARGB32 || !alpha)
                             ? source
                             : source.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width();
    const int h = image.height();
    const qsizetype channels = alpha ? 4 : 3;
    const qsizetype rowBytes = 1 + w * channels;
    const qsizetype rawSize = rowBytes * h;
    // Each stored block costs five bytes of header. A picture of 200 by 100 with alpha has rows of
    // 801 bytes, 80100 in all, which need 2 blocks; idatSize is then 2 + 80100 + 10 + 4 = 80116,
    // for zlib header, rows, block headers and checksum.
    const qsizetype blocks = std::max<qsizetype>(1, (rawSize + 65534) / 65535);
    const qsizetype idatSize = 2 + rawSize + 5 * blocks + 4;
    // A PNG chunk length may not exceed 31 bits; write() takes the empty result as a failure.
    if (idatSize > 0x7FFFFFFF) return {};
    // Signature, IHDR, IDAT and IEND, where 12 is a chunk's length, type and CRC. The bytes start
    // uninitialised, so the code below has to fill every one.
    QByteArray png(8 + (12 + 13) + (12 + idatSize) + 12, Qt::Uninitialized);
    char* at = png.data();
    memcpy(at, "\x89PNG\r\n\x1a\n", 8);
    at += 8;

    putBigEndian(at, 13);
    const char* type = at;
    memcpy(at, "IHDR", 4);
    at += 4;
    putBigEndian(at, quint32(w));
    putBigEndian(at, quint32(h));
    *at++ = 8;              // bits per channel
    *at++ = alpha ? 6 : 2;  // RGBA or RGB
    *at++ = 0;              // deflate
    *at++ = 0;              // adaptive filtering
    *at++ = 0;              // no interlace
    putChunkCrc(at, type);

    putBigEndian(at, quint32(idatSize));
    type = at;
    memcpy(at, "IDAT", 4);
    at += 4;
    *at++ = 0x78;  // zlib header: deflate, 32K window, no dictionary
    *at++ = 0x01;
    uLong adler = adler32(0L, nullptr, 0);
    qsizetype blockLeft = 0;
    qsizetype rawLeft = rawSize;
    std::vector<char> row(static_cast<size_t>(rowBytes));
    for (int y = 0; y < h; ++y) {
        if (y % 64 == 0 && control.stopped()) return {};
        char* r = row.data();
        *r++ = 0;  // filter: none
        const QRgb* pixels = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const QRgb p = pixels[x];
            *r++ = char(qRed(p));
            *r++ = char(qGreen(p));
            *r++ = char(qBlue(p));
            if (alpha) *r++ = char(qAlpha(p));
        }
        adler = adler32(adler, reinterpret_cast<const Bytef*>(row.data()), uInt(rowBytes));
        // the row, split over stored blocks of at most 65535 bytes
        qsizetype done = 0;
        while (done < rowBytes) {
            if (blockLeft == 0) {
                // Blocks ignore row borders. rawLeft is what no block has claimed yet, lowered
                // first so that the last block gets the final flag: 80100 bytes give a block of
                // 65535 with flag 0, then one of 14565 with flag 1. The length and its complement
                // go low byte first, unlike PNG's own numbers.
                const quint16 length = quint16(std::min<qsizetype>(65535, rawLeft));
                rawLeft -= length;
                *at++ = char(rawLeft == 0 ? 1 : 0);
                *at++ = char(length & 0xFF);
                *at++ = char(length >> 8);
                *at++ = char(~length & 0xFF);
                *at++ = char((~length >> 8) & 0xFF);
                blockLeft = length;
            }
            // With rows of 801 bytes, 81 rows fill 64881 bytes of the first block; the next row
            // puts 654 bytes there and 147 in the second.
            const qsizetype n = std::min(blockLeft, rowBytes - done);
            memcpy(at, row.data() + done, size_t(n));
            at += n;
            done += n;
            blockLeft -= n;
        }
    }
    putBigEndian(at, quint32(adler));
    putChunkCrc(at, type);

    putBigEndian(at, 0);
    type = at;
    memcpy(at, "IEND", 4);
    at += 4;
    putChunkCrc(at, type);
    Q_ASSERT(at == png.constData() + png.size());
    return png;
}

QByteArray encodePng(const QImage& image, const JobControl& control)
{
    if (control.stopped()) return {};
    // Pictures of other depths go through Qt's PNG writer, where a stop is heard only before it
    // begins.
    if (image.depth() == 32) return storedPng(image, control);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!QImageWriter(&buffer, "png").write(image)) return {};
    return png;
}

// Writes raw bytes in slices, so that a stop is heard and progress told.
struct RawWriter {
    const JobControl& control;
    qint64 total = 0;
    qint64 written = 0;

    void write(QDataStream& out, const QByteArray& bytes)
    {
        constexpr qsizetype slice = qsizetype(4) << 20;
        for (qsizetype at = 0; at < bytes.size(); at += slice) {
            if (control.stopped()) {
                out.setStatus(QDataStream::WriteFailed);
                return;
            }
            const int n = int(std::min(slice, bytes.size() - at));
            if (out.writeRawData(bytes.constData() + at, n) != n) {
                out.setStatus(QDataStream::WriteFailed);
                return;
            }
            written += n;
            if (control.permille && total > 0) control.permille->store(int(500 + 500 * written / total));
        }
    }
};

void write(QDataStream& out, const QVariant& v, const QHash<qint64, QByteArray>& encoded, RawWriter& raw)
{
    switch (v.typeId()) {
    case QMetaType::QVariantMap: {
        const QVariantMap map = v.toMap();
        out << kMapType << qint8(0) << quint32(map.size());
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            out << it.key();
            write(out, it.value(), encoded, raw);
        }
        break;
    }
    case QMetaType::QVariantList: {
        const QVariantList list = v.toList();
        out << kListType << qint8(0) << quint32(list.size());
        for (const QVariant& item : list) write(out, item, encoded, raw);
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
        // A stopped or failed encoding looks empty here; the stream is failed rather than written
        // with the picture left out.
        if (png.isEmpty()) {
            out.setStatus(QDataStream::WriteFailed);
            break;
        }
        out << qint32(1);
        raw.write(out, png);
        break;
    }
    default: out << v; break;
    }
}

}  // namespace

void writeVariant(QDataStream& out, const QVariant& value, const JobControl& control)
{
    QHash<qint64, QImage> pictures;
    collectPictures(value, pictures);
    const std::vector<QImage> images(pictures.cbegin(), pictures.cend());
    // Sized before a thread starts and not resized while they run: each thread fills an element of
    // its own, so no lock is needed.
    std::vector<QByteArray> pngs(images.size());
    {
        std::vector<std::thread> workers;
        size_t onThisThread = 0;
        for (size_t i = 1; i < images.size(); ++i) {
            try {
                workers.emplace_back([&, i] { pngs[i] = encodePng(images[i], control); });
            } catch (const std::system_error&) {
                break;  // no thread to be had: the rest is encoded here
            }
        }
        // Workers hold the pictures from 1 on, this thread takes picture 0 and what is left over.
        // With 5 pictures and a third thread that cannot start, two workers have 1 and 2, and this
        // thread encodes 0, 3 and 4.
        onThisThread = workers.size() + 1;
        if (!images.empty()) pngs[0] = encodePng(images[0], control);
        for (size_t i = onThisThread; i < images.size(); ++i) pngs[i] = encodePng(images[i], control);
        // The workers use this function's locals by reference, and pngs may be read only once they
        // have ended.
        for (std::thread& w : workers) w.join();
    }
    if (control.stopped()) {
        out.setStatus(QDataStream::WriteFailed);
        return;
    }
    if (control.permille) control.permille->store(500);
    QHash<qint64, QByteArray> encoded;
    RawWriter raw{control};
    for (size_t i = 0; i < images.size(); ++i) {
        encoded.insert(images[i].cacheKey(), pngs[i]);
        raw.total += pngs[i].size();
    }
    write(out, value, encoded, raw);
}

bool writeStream(QIODevice& device, quint16 fingerprint, const QVariant& state, const JobControl& control)
{
    QDataStream out(&device);
    out.setVersion(QDataStream::Qt_4_4);
    out.setByteOrder(QDataStream::BigEndian);
    out << quint32(FileHandler::kProjectMagic) << quint32(FileHandler::kProjectVersion) << quint16(fingerprint);
    writeVariant(out, state, control);
    // A stop after the last write counts as a failure too. On false the device may already hold
    // part of a stream.
    return out.status() == QDataStream::Ok && !control.stopped();
}

}  // namespace projectstream
