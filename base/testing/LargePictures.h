#pragma once
// Large photographs in the formats pictures come in (baseline and
// progressive JPEG, PNG, TIFF, GIF, ICO), of the sizes phones and cameras
// take, for the tests of what decoding them costs the window. Each is made
// once and kept in the folder the build keeps its test data in, so that a
// run makes it at most once, however many tests read it; a file is written
// under a name of its own first, so that test programs running side by side
// never read one half written.

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>
#include <QString>
#include <QtEndian>

#include <vector>

namespace largepictures {

enum class Kind { BaselineJpeg, ProgressiveJpeg, Png, Tiff, Gif, Ico };

struct Picture {
    Kind kind;
    const char* name;
    QSize size;
};

// The largest JPEG of the tests: 150 megapixels; under the address
// sanitizer 120, whose pixels fit in one of its largest allocations.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr QSize kLargestJpeg(12000, 10000);
#else
inline constexpr QSize kLargestJpeg(15000, 10000);
#endif

// The pictures of the tests: 24 to 150 megapixels.
inline const QList<Picture>& all()
{
    static const QList<Picture> pictures{
        {Kind::BaselineJpeg, "baseline.jpg", kLargestJpeg}, {Kind::ProgressiveJpeg, "progressive.jpg", kLargestJpeg},
        {Kind::Png, "photograph.png", QSize(6000, 4000)},   {Kind::Tiff, "photograph.tif", QSize(8000, 6000)},
        {Kind::Gif, "photograph.gif", QSize(10000, 10000)}, {Kind::Ico, "photograph.ico", QSize(6000, 4000)},
    };
    return pictures;
}

// A short name of the kind ("baseline JPEG") and its file suffix ("jpg").
inline const char* describe(Kind kind)
{
    switch (kind) {
    case Kind::BaselineJpeg: return "baseline JPEG";
    case Kind::ProgressiveJpeg: return "progressive JPEG";
    case Kind::Png: return "PNG";
    case Kind::Tiff: return "TIFF";
    case Kind::Gif: return "GIF";
    case Kind::Ico: return "ICO";
    }
    return "";
}

inline const char* suffix(Kind kind)
{
    switch (kind) {
    case Kind::BaselineJpeg:
    case Kind::ProgressiveJpeg: return "jpg";
    case Kind::Png: return "png";
    case Kind::Tiff: return "tif";
    case Kind::Gif: return "gif";
    case Kind::Ico: return "ico";
    }
    return "";
}

// The type a web server gives a picture of the kind.
inline QByteArray servedType(Kind kind)
{
    switch (kind) {
    case Kind::BaselineJpeg:
    case Kind::ProgressiveJpeg: return "image/jpeg";
    case Kind::Png: return "image/png";
    case Kind::Tiff: return "image/tiff";
    case Kind::Gif: return "image/gif";
    case Kind::Ico: return "image/x-icon";
    }
    return {};
}

// The picture of that kind at another size.
inline Picture sized(Kind kind, QSize size)
{
    for (const Picture& picture : all())
        if (picture.kind == kind) return {kind, picture.name, size};
    return {kind, "picture", size};
}

// A photograph of 56 megapixels, as a server might offer it: progressive.
inline Picture fetchedPhotograph()
{
    return {Kind::ProgressiveJpeg, "fetched.jpg", QSize(8000, 7000)};
}

// A photograph's kind of picture: gradients, soft shapes and grain, which
// cost a decoder what a real photograph of the size costs.
inline QImage photograph(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    quint32 grain = 2463534242u;
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        const int band = (y / 61) % 7;
        for (int x = 0; x < size.width(); ++x) {
            grain ^= grain << 13;
            grain ^= grain >> 17;
            grain ^= grain << 5;
            const int g = int(grain & 31);
            const int shape = ((x / 83 + band) % 5) * 9;
            line[x] = qRgb((x * 160 / size.width() + shape + g) & 255, (y * 170 / size.height() + g) & 255,
                           (90 + shape * 2 + g) & 255);
        }
    }
    return image;
}

// The picture in 256 colours, as a GIF holds it.
inline QImage indexed(QSize size)
{
    QImage image(size, QImage::Format_Indexed8);
    QList<QRgb> colours;
    for (int i = 0; i < 256; ++i) colours << qRgb(i, (i * 5) & 255, 255 - i);
    image.setColorTable(colours);
    quint32 grain = 88172645u;
    for (int y = 0; y < size.height(); ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < size.width(); ++x) {
            grain ^= grain << 13;
            grain ^= grain >> 17;
            grain ^= grain << 5;
            line[x] = uchar((x / 40 + y / 50 + (grain & 3)) & 255);
        }
    }
    return image;
}

inline QByteArray littleEndian16(int v)
{
    return QByteArray(1, char(v & 0xff)) + QByteArray(1, char((v >> 8) & 0xff));
}

// A GIF of one frame, coded with LZW as every GIF encoder codes it.
inline QByteArray gif(const QImage& picture)
{
    QByteArray out("GIF89a");
    out += littleEndian16(picture.width()) + littleEndian16(picture.height());
    out += QByteArray::fromHex("f70000");  // a global table of 256 colours
    const QList<QRgb> colours = picture.colorTable();
    for (int i = 0; i < 256; ++i) {
        const QRgb c = colours.value(i);
        out += char(qRed(c)), out += char(qGreen(c)), out += char(qBlue(c));
    }
    out += char(0x2c);
    out += littleEndian16(0) + littleEndian16(0) + littleEndian16(picture.width()) + littleEndian16(picture.height());
    out += char(0);
    out += char(8);  // the code size of 256 colours
    std::vector<quint16> table(4096 * 256, 0);
    std::vector<int> used;
    QByteArray data;
    quint32 bits = 0;
    int count = 0;
    int width = 9;
    int next = 258;
    const auto put = [&](int code) {
        bits |= quint32(code) << count;
        count += width;
        for (; count >= 8; count -= 8, bits >>= 8) data += char(bits & 0xff);
    };
    put(256);
    int prefix = -1;
    for (int y = 0; y < picture.height(); ++y) {
        const uchar* line = picture.constScanLine(y);
        for (int x = 0; x < picture.width(); ++x) {
            const int c = line[x];
            if (prefix < 0) {
                prefix = c;
                continue;
            }
            const int key = prefix * 256 + c;
            if (table[size_t(key)]) {
                prefix = table[size_t(key)];
                continue;
            }
            put(prefix);
            if (next >= (1 << width) && width < 12) ++width;
            if (next >= 4095) {
                put(256);
                for (const int k : used) table[size_t(k)] = 0;
                used.clear();
                next = 258;
                width = 9;
            } else {
                table[size_t(key)] = quint16(next++);
                used.push_back(key);
            }
            prefix = c;
        }
    }
    put(prefix);
    if (next >= (1 << width) && width < 12) ++width;
    put(257);
    if (count > 0) data += char(bits & 0xff);
    for (qsizetype at = 0; at < data.size(); at += 255) {
        const qsizetype n = std::min<qsizetype>(255, data.size() - at);
        out += char(n);
        out += data.mid(at, n);
    }
    out += char(0);
    out += ';';
    return out;
}

inline QByteArray encoded(const QImage& picture, const char* format, bool progressive = false, int compression = -1)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(85);
    writer.setProgressiveScanWrite(progressive);
    if (compression >= 0) writer.setCompression(compression);
    return writer.write(picture) ? buffer.data() : QByteArray();
}

// An icon file holding one PNG picture (as icons of large sizes do).
inline QByteArray icon(const QByteArray& png)
{
    QByteArray out = littleEndian16(0) + littleEndian16(1) + littleEndian16(1);
    out += QByteArray::fromHex("00000000") + littleEndian16(1) + littleEndian16(32);
    QByteArray numbers(8, 0);
    qToLittleEndian(quint32(png.size()), numbers.data());
    qToLittleEndian(quint32(22), numbers.data() + 4);
    return out + numbers + png;
}

inline QByteArray bytesOf(const Picture& picture)
{
    switch (picture.kind) {
    case Kind::BaselineJpeg: return encoded(photograph(picture.size), "jpeg");
    case Kind::ProgressiveJpeg: return encoded(photograph(picture.size), "jpeg", true);
    case Kind::Png: return encoded(photograph(picture.size), "png");
    case Kind::Tiff: return encoded(photograph(picture.size).convertToFormat(QImage::Format_RGB888), "tiff", false, 1);
    case Kind::Gif: return gif(indexed(picture.size));
    case Kind::Ico: return icon(encoded(photograph(picture.size), "png"));
    }
    return {};
}

// The picture's file in the build's test data folder, made when it is not
// there yet; empty when it cannot be made.
inline QString file(const Picture& picture)
{
    const QString folder = QStringLiteral(TESSALY_TEST_DATA_DIR);
    const QString path = QStringLiteral("%1/%2x%3-%4")
                             .arg(folder)
                             .arg(picture.size.width())
                             .arg(picture.size.height())
                             .arg(QString::fromLatin1(picture.name));
    if (QFile::exists(path)) return path;
    if (!QDir().mkpath(folder)) return {};
    QSaveFile out(path);
    const QByteArray bytes = bytesOf(picture);
    if (bytes.isEmpty() || !out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        return {};
    return path;
}

}  // namespace largepictures
