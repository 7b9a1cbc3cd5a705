/*
 * Draws a computed picture of any size, encodes it in one of six formats and caches the result on
 * disk. file() builds a path from the format, size and recipe, and calls make() only when nothing
 * exists there. The colours come from levels() alone: pixel() turns its levels into a colour,
 * picture() fills an image from pixel(), and gif() uses the levels directly as palette indices. So
 * the formats start from the same picture, and pixel() tells a caller which colour was drawn at a
 * point, before any loss in encoding.
 */
#include "testing/LargePictures.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>
#include <vector>

namespace largepictures {

namespace {

// Bump when the pictures change, so that files of an earlier recipe are made again.
constexpr int kRecipe = 2;

QString folder()
{
    return QStringLiteral(TESSALY_TEST_DATA_DIR "/large-pictures");
}

// Six levels a channel: the GIF palette, and what every format shows.
int level(int value)
{
    // Rounds down, so 128 gives 640 / 255 = 2, and only 255 itself reaches level 5.
    return std::clamp(value, 0, 255) * 5 / 255;
}

int channelOf(int l)
{
    // Levels 0 to 5 become 0, 51, 102, 153, 204 and 255.
    return l * 51;
}

// The three levels of a pixel: shading across the picture, and blocks of
// another colour on a grid of eighths.
void levels(int x, int y, QSize size, int& r, int& g, int& b)
{
    const int w = size.width(), h = size.height();
    // Dividing by w - 1 lets the last column reach 255; the max keeps a picture one pixel wide
    // from dividing by zero.
    r = level(int(qint64(x) * 255 / std::max(1, w - 1)));
    g = level(int(qint64(y) * 255 / std::max(1, h - 1)));
    b = 2;
    const int cx = int(qint64(x) * 8 / std::max(1, w)), cy = int(qint64(y) * 8 / std::max(1, h));
    // The position inside a cell, scaled to run from 0 to w - 1 whatever the cell's width, so that
    // no cell size has to be rounded.
    const int inX = int(qint64(x) * 8 % std::max(1, w)), inY = int(qint64(y) * 8 % std::max(1, h));
    // Marks the middle half of every cell whose column and row add up to a multiple of 3. At w =
    // 800 a cell is 100 pixels wide, and the block covers its pixels 26 to 74.
    if ((cx + cy) % 3 == 0 && inX > w / 4 && inX < w * 3 / 4 && inY > h / 4 && inY < h * 3 / 4) {
        r = 5 - r;
        b = 5;
    }
}

QImage picture(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    // A size too large to allocate gives a null image, which make() reports.
    if (image.isNull()) return image;
    for (int y = 0; y < size.height(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) row[x] = pixel(x, y, size);
    }
    return image;
}

// A GIF of the picture in its 216 colours: LZW codes with a table of every
// prefix and byte, cleared whenever it is full.
QByteArray gif(QSize size)
{
    const int w = size.width(), h = size.height();
    QByteArray out;
    out += "GIF89a";
    auto put16 = [&](int v) {
        out += char(v & 0xFF);
        out += char((v >> 8) & 0xFF);
    };
    put16(w);
    put16(h);
    out += char(0xF7);  // a global table of 256 colours
    out += char(0);
    out += char(0);
    for (int i = 0; i < 256; ++i) {
        // The index is r * 36 + g * 6 + b, so 86 is levels 2, 2, 2. The largest is 215, and the
        // unused entries up to 255 repeat that colour.
        const int c = std::min(i, 215);
        out += char(channelOf(c / 36));
        out += char(channelOf(c / 6 % 6));
        out += char(channelOf(c % 6));
    }
    out += char(0x2C);
    put16(0);
    put16(0);
    put16(w);
    put16(h);
    out += char(0);
    out += char(8);  // the smallest code size

    constexpr int clear = 256, end = 257;
    // Indexed by prefix code * 256 + colour. Stored codes start at 258, so 0 can mean that the
    // pair is not known yet.
    std::vector<quint16> table(size_t(4096) * 256, 0);
    int next = 258, codeSize = 9;
    quint32 bits = 0;
    int bitCount = 0;
    QByteArray block;
    // A block's length takes one byte, hence the flush at 255 bytes.
    auto flushBlock = [&] {
        out += char(block.size());
        out += block;
        block.clear();
    };
    auto put = [&](int code) {
        // Codes are packed from the lowest bit up. The first, 256 in 9 bits, gives a byte of 0 and
        // leaves a single 1 bit for the next byte. At most 7 bits wait when 12 more arrive, so 32
        // are enough.
        bits |= quint32(code) << bitCount;
        bitCount += codeSize;
        while (bitCount >= 8) {
            block += char(bits & 0xFF);
            bits >>= 8;
            bitCount -= 8;
            if (block.size() == 255) flushBlock();
        }
    };
    put(clear);
    int prefix = -1;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int r, g, b;
            levels(x, y, size, r, g, b);
            const int index = r * 36 + g * 6 + b;
            if (prefix < 0) {
                prefix = index;
                continue;
            }
            // In a run of colour 86, the second pixel writes 86 and stores the pair as 258. The
            // third only extends the prefix to 258, and the fourth writes 258 and stores 259.
            quint16& known = table[size_t(prefix) * 256 + size_t(index)];
            if (known) {
                prefix = known;
                continue;
            }
            put(prefix);
            // Twelve bits reach no further than code 4095. The clear code still goes out at the
            // old width, and only then do the table and the width start over.
            if (next == 4096) {
                put(clear);
                std::fill(table.begin(), table.end(), 0);
                next = 258;
                codeSize = 9;
            } else {
                known = quint16(next);
                // The decoder stores each entry one code later than this loop, so the width grows
                // to 10 when 512 is stored, not 511.
                if (next == (1 << codeSize) && codeSize < 12) ++codeSize;
                ++next;
            }
            prefix = index;
        }
    }
    // The loop writes a prefix only when a pixel fails to extend it, so the last one is still
    // pending.
    put(prefix);
    // As the decoder reads it: a code size that the next entry would need.
    if (next == (1 << codeSize) && codeSize < 12) ++codeSize;
    put(end);
    if (bitCount > 0) block += char(bits & 0xFF);
    // An empty block must not be written here: a length of 0 ends the image data, as the next byte
    // does.
    if (!block.isEmpty()) flushBlock();
    out += char(0);
    out += char(0x3B);
    return out;
}

// An icon whose one entry is a PNG of the whole picture (its size in the
// directory is 0, which stands for 256 or more).
QByteArray ico(const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!QImageWriter(&buffer, "png").write(image)) return {};
    QByteArray out(6 + 16, '\0');
    char* at = out.data();
    qToLittleEndian<quint16>(0, at);
    qToLittleEndian<quint16>(1, at + 2);  // an icon
    qToLittleEndian<quint16>(1, at + 4);  // one entry
    at += 6;
    at[0] = at[1] = at[2] = at[3] = 0;
    qToLittleEndian<quint16>(1, at + 4);
    qToLittleEndian<quint16>(32, at + 6);
    qToLittleEndian<quint32>(quint32(png.size()), at + 8);
    // The PNG starts right after the 6-byte header and the 16-byte entry.
    qToLittleEndian<quint32>(22, at + 12);
    return out + png;
}

bool make(Format format, QSize size, const QString& path, QString* why)
{
    // QSaveFile writes to a temporary file and gives it the final name on commit, so a failed or
    // interrupted run leaves no partial picture under the path.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (why) *why = file.errorString();
        return false;
    }
    bool written = false;
    // Encoded straight from the levels, without holding the whole picture in memory.
    if (format == Format::Gif) {
        written = file.write(gif(size)) > 0;
    } else {
        const QImage image = picture(size);
        if (image.isNull()) {
            if (why) *why = QStringLiteral("no memory for the picture");
            return false;
        }
        if (format == Format::Ico) {
            const QByteArray bytes = ico(image);
            written = !bytes.isEmpty() && file.write(bytes) == bytes.size();
        } else {
            QImageWriter writer(&file, format == Format::Png ? "png" : format == Format::Tiff ? "tiff" : "jpeg");
            if (format == Format::BaselineJpeg || format == Format::ProgressiveJpeg) writer.setQuality(85);
            if (format == Format::ProgressiveJpeg) writer.setProgressiveScanWrite(true);
            if (format == Format::Tiff) writer.setCompression(1);  // LZW
            written = writer.write(image);
            if (!written && why) *why = writer.errorString();
        }
    }
    if (!written || !file.commit()) {
        // Keeps the image writer's message if there is one; the file's own error fills in only
        // when the text is still empty.
        if (why && why->isEmpty()) *why = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

}  // namespace

const char* name(Format format)
{
    switch (format) {
    case Format::BaselineJpeg: return "baseline JPEG";
    case Format::ProgressiveJpeg: return "progressive JPEG";
    case Format::Png: return "PNG";
    case Format::Tiff: return "TIFF";
    case Format::Gif: return "GIF";
    case Format::Ico: return "ICO";
    }
    return "";
}

const char* suffix(Format format)
{
    switch (format) {
    case Format::BaselineJpeg: return "jpg";
    case Format::ProgressiveJpeg: return "jpeg";
    case Format::Png: return "png";
    case Format::Tiff: return "tif";
    case Format::Gif: return "gif";
    case Format::Ico: return "ico";
    }
    return "";
}

unsigned pixel(int x, int y, QSize size)
{
    int r, g, b;
    levels(x, y, size, r, g, b);
    return qRgb(channelOf(r), channelOf(g), channelOf(b));
}

QString file(Format format, QSize size, QString* why)
{
    if (!QDir().mkpath(folder())) {
        if (why) *why = QStringLiteral("no test data folder ") + folder();
        return {};
    }
    const QString path = QStringLiteral("%1/picture-%2-%3x%4-r%5.%6")
                             .arg(folder())
                             .arg(int(format))
                             .arg(size.width())
                             .arg(size.height())
                             .arg(kRecipe)
                             .arg(QString::fromLatin1(suffix(format)));
    // Taken as it is, without looking inside; the name alone says what the file holds.
    if (QFile::exists(path)) return path;
    return make(format, size, path, why) ? path : QString();
}

}  // namespace largepictures
