#pragma once
// JPEG files with EXIF blocks built byte by byte, for the reader's tests; and
// the other formats that carry an orientation: a PNG with its eXIf chunk, a
// WebP with its EXIF chunk, a TIFF with its orientation tag.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageIOHandler>
#include <QImageWriter>
#include <QList>
#include <QPainter>
#include <QtEndian>

#include <zlib.h>

namespace fixtures {

// Writes numbers in the byte order of the block being built.
struct ByteWriter {
    bool motorola = false;
    QByteArray bytes;

    void u8(unsigned v) { bytes.append(char(v & 0xFF)); }
    void u16(unsigned v)
    {
        if (motorola) {
            u8(v >> 8);
            u8(v);
        } else {
            u8(v);
            u8(v >> 8);
        }
    }
    void u32(quint32 v)
    {
        if (motorola) {
            u16(v >> 16);
            u16(v);
        } else {
            u16(v);
            u16(v >> 16);
        }
    }
    static void put16(QByteArray& b, qsizetype at, unsigned v, bool motorola)
    {
        b[at] = char(motorola ? v >> 8 : v);
        b[at + 1] = char(motorola ? v : v >> 8);
    }
    static void put32(QByteArray& b, qsizetype at, quint32 v, bool motorola)
    {
        put16(b, at + (motorola ? 0 : 2), v >> 16, motorola);
        put16(b, at + (motorola ? 2 : 0), v & 0xFFFF, motorola);
    }
};

// A TIFF structure: directories with entries; values longer than four bytes go
// to a data area after the directories; links name another directory.
class TiffBuilder {
public:
    explicit TiffBuilder(bool motorola) : m_motorola(motorola) {}

    int addDirectory()
    {
        m_dirs.append(Dir{});
        return int(m_dirs.size()) - 1;
    }
    // A value given as the raw bytes of its components in the block's order.
    void entry(int dir, unsigned tag, unsigned format, quint32 count, const QByteArray& value)
    {
        m_dirs[dir].entries.append({tag, format, count, value, -1, false, 0});
    }
    void shortEntry(int dir, unsigned tag, unsigned value)
    {
        ByteWriter w{m_motorola, {}};
        w.u16(value);
        entry(dir, tag, 3, 1, w.bytes);
    }
    void stringEntry(int dir, unsigned tag, const QByteArray& text)
    {
        QByteArray v = text;
        v.append('\0');
        entry(dir, tag, 2, quint32(v.size()), v);
    }
    void rationalEntry(int dir, unsigned tag, QList<QPair<quint32, quint32>> values)
    {
        ByteWriter w{m_motorola, {}};
        for (auto [n, d] : values) {
            w.u32(n);
            w.u32(d);
        }
        entry(dir, tag, 5, quint32(values.size()), w.bytes);
    }
    // An entry whose 32-bit value is the offset of another directory.
    void linkEntry(int dir, unsigned tag, int target) { m_dirs[dir].entries.append({tag, 4, 1, {}, target, false, 0}); }
    // An entry of undefined bytes whose value is a whole directory (a maker note).
    void directoryValueEntry(int dir, unsigned tag, int target)
    {
        m_dirs[dir].entries.append({tag, 7, 0, {}, target, true, 0});
    }
    void next(int dir, int target) { m_dirs[dir].next = target; }
    // Directories that are written as a value, not listed on their own.
    void embedded(int dir) { m_dirs[dir].embedded = true; }

    QByteArray build() const
    {
        // Directories first, in order, then the data area.
        QList<quint32> dirOffset(m_dirs.size(), 0);
        quint32 at = 8;
        for (int i = 0; i < m_dirs.size(); ++i) {
            if (m_dirs[i].embedded) continue;
            dirOffset[i] = at;
            at += 2 + 12 * quint32(m_dirs[i].entries.size()) + 4;
        }
        // Embedded directories live in the data area, each as one value.
        for (int i = 0; i < m_dirs.size(); ++i) {
            if (!m_dirs[i].embedded) continue;
            dirOffset[i] = at;
            at += 2 + 12 * quint32(m_dirs[i].entries.size()) + 4;
        }
        QByteArray data;
        ByteWriter out{m_motorola, {}};
        out.bytes.append(m_motorola ? "MM" : "II");
        out.u16(42);
        out.u32(8);
        auto writeDir = [&](int i) {
            const Dir& d = m_dirs[i];
            out.u16(unsigned(d.entries.size()));
            for (const Entry& e : d.entries) {
                out.u16(e.tag);
                out.u16(e.format);
                if (e.target >= 0 && e.asValue) {
                    const int size = 2 + 12 * int(m_dirs[e.target].entries.size()) + 4;
                    out.u32(quint32(size));
                    out.u32(dirOffset[e.target]);
                } else if (e.target >= 0) {
                    out.u32(1);
                    out.u32(dirOffset[e.target]);
                } else if (e.value.size() <= 4) {
                    out.u32(e.count);
                    out.bytes.append(e.value.leftJustified(4, '\0'));
                } else {
                    out.u32(e.count);
                    out.u32(at + quint32(data.size()));
                    data.append(e.value);
                    if (data.size() % 2) data.append('\0');
                }
            }
            out.u32(d.next >= 0 ? dirOffset[d.next] : 0);
        };
        for (int i = 0; i < m_dirs.size(); ++i)
            if (!m_dirs[i].embedded) writeDir(i);
        for (int i = 0; i < m_dirs.size(); ++i)
            if (m_dirs[i].embedded) writeDir(i);
        out.bytes.append(data);
        return out.bytes;
    }

private:
    struct Entry {
        unsigned tag;
        unsigned format;
        quint32 count;
        QByteArray value;
        int target;
        bool asValue;
        int pad;
    };
    struct Dir {
        QList<Entry> entries;
        int next = -1;
        bool embedded = false;
    };
    bool m_motorola;
    QList<Dir> m_dirs;
};

// The TIFF part of an EXIF block holding just the orientation.
inline QByteArray orientationTiff(int orientation, bool motorola)
{
    TiffBuilder t(motorola);
    const int d = t.addDirectory();
    t.shortEntry(d, 0x0112, unsigned(orientation));
    return t.build();
}

// The TIFF part of an EXIF block with the main picture's directory (IFD0)
// and the thumbnail's (IFD1) linked after it, each with the orientation given
// (0: none), as a tool that turned the picture but not its thumbnail leaves it.
inline QByteArray mainAndThumbnailTiff(int mainOrientation, int thumbnailOrientation, bool motorola)
{
    TiffBuilder t(motorola);
    const int ifd0 = t.addDirectory(), ifd1 = t.addDirectory();
    t.stringEntry(ifd0, 0x010F, "Camera");
    if (mainOrientation > 0) t.shortEntry(ifd0, 0x0112, unsigned(mainOrientation));
    t.next(ifd0, ifd1);
    t.shortEntry(ifd1, 0x0103, 6);  // a JPEG thumbnail
    if (thumbnailOrientation > 0) t.shortEntry(ifd1, 0x0112, unsigned(thumbnailOrientation));
    return t.build();
}

// A block that reaches every kind of directory the reader walks: the main
// one with its successor, the Exif directory with a Canon maker note and the
// interoperability directory, and the GPS directory.
inline QByteArray richTiff(int orientation, bool motorola)
{
    TiffBuilder t(motorola);
    const int ifd0 = t.addDirectory(), ifd1 = t.addDirectory(), exif = t.addDirectory(), interop = t.addDirectory(),
              gps = t.addDirectory(), maker = t.addDirectory();
    t.stringEntry(ifd0, 0x010F, "Canon");
    t.stringEntry(ifd0, 0x0110, "Test Camera Model");
    t.shortEntry(ifd0, 0x0112, unsigned(orientation));
    t.stringEntry(ifd0, 0x0132, "2024:01:02 03:04:05");
    t.linkEntry(ifd0, 0x8769, exif);
    t.linkEntry(ifd0, 0x8825, gps);
    t.next(ifd0, ifd1);
    t.shortEntry(ifd1, 0x0103, 6);
    t.stringEntry(exif, 0x9003, "2024:01:02 03:04:05");
    t.stringEntry(exif, 0x9004, "2024:01:02 03:04:06");
    t.linkEntry(exif, 0xA005, interop);
    t.directoryValueEntry(exif, 0x927C, maker);
    t.stringEntry(interop, 0x0001, "R98");
    t.rationalEntry(gps, 2, {{52, 1}, {30, 1}, {0, 1}});
    t.rationalEntry(gps, 4, {{13, 1}, {24, 1}, {0, 1}});
    t.shortEntry(maker, 0x0001, 1);
    t.shortEntry(maker, 0x0004, 2);
    t.embedded(maker);
    return t.build();
}

// An APP1 section holding "Exif\0\0" and the TIFF part.
inline QByteArray exifSection(const QByteArray& tiff)
{
    QByteArray s("\xFF\xE1", 2);
    const int length = 2 + 6 + int(tiff.size());
    s.append(char(length >> 8)).append(char(length & 0xFF));
    s.append("Exif\0\0", 6);
    s.append(tiff);
    return s;
}

// A picture whose four quarters differ, wider than tall, so that every turn and
// mirror gives a different result.
inline QImage quarters(int width = 64, int height = 32)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(0, 0, width / 2, height / 2, Qt::red);
    p.fillRect(width / 2, 0, width - width / 2, height / 2, Qt::green);
    p.fillRect(0, height / 2, width / 2, height - height / 2, Qt::blue);
    p.fillRect(width / 2, height / 2, width - width / 2, height - height / 2, Qt::white);
    p.fillRect(0, 0, 4, 4, Qt::black);  // marks the first pixel's corner
    return image;
}

inline QByteArray jpegBytes(const QImage& image, int quality = 90)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return bytes;
}

// Puts a section into a JPEG right after its APP0 header (or after the start
// marker when there is none).
inline QByteArray withSection(const QByteArray& jpeg, const QByteArray& section)
{
    qsizetype at = 2;
    if (jpeg.size() > 6 && uchar(jpeg[2]) == 0xFF && uchar(jpeg[3]) == 0xE0)
        at = 4 + (uchar(jpeg[4]) << 8 | uchar(jpeg[5]));
    QByteArray out = jpeg;
    out.insert(at, section);
    return out;
}

inline QByteArray jpegWithOrientation(int orientation, bool motorola, const QImage& image = quarters())
{
    return withSection(jpegBytes(image), exifSection(orientationTiff(orientation, motorola)));
}

// A JPEG with an EXIF block of each of these orientations, in this order (0:
// a block without one).
inline QByteArray jpegWithExifBlocks(const QList<int>& orientations, const QImage& image = quarters())
{
    QByteArray sections;
    for (const int orientation : orientations) {
        TiffBuilder t(false);
        const int d = t.addDirectory();
        if (orientation > 0)
            t.shortEntry(d, 0x0112, unsigned(orientation));
        else
            t.stringEntry(d, 0x010F, "Camera");
        sections += exifSection(t.build());
    }
    return withSection(jpegBytes(image), sections);
}

// An APP1 section of XMP, as editors write it, saying nothing of the turn.
inline QByteArray xmpSection()
{
    const QByteArray data = QByteArray("http://ns.adobe.com/xap/1.0/", 29) +
                            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>";
    QByteArray s("\xFF\xE1", 2);
    const int length = 2 + int(data.size());
    s.append(char(length >> 8)).append(char(length & 0xFF));
    return s + data;
}

inline QByteArray encoded(const QImage& image, const char* format, int quality = -1, int orientation = 1)
{
    // Qt's transformations for the EXIF orientations 1 to 8.
    static const QImageIOHandler::Transformations transformations[] = {QImageIOHandler::TransformationNone,
                                                                       QImageIOHandler::TransformationMirror,
                                                                       QImageIOHandler::TransformationRotate180,
                                                                       QImageIOHandler::TransformationFlip,
                                                                       QImageIOHandler::TransformationFlipAndRotate90,
                                                                       QImageIOHandler::TransformationRotate90,
                                                                       QImageIOHandler::TransformationMirrorAndRotate90,
                                                                       QImageIOHandler::TransformationRotate270};
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (orientation >= 1 && orientation <= 8) writer.setTransformation(transformations[orientation - 1]);
    return writer.write(image) ? buffer.data() : QByteArray();
}

inline QByteArray pngChunk(const char* type, const QByteArray& data)
{
    QByteArray chunk(4, '\0');
    qToBigEndian(quint32(data.size()), chunk.data());
    const QByteArray typed = QByteArray(type, 4) + data;
    QByteArray crc(4, '\0');
    qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size()))), crc.data());
    return chunk + typed + crc;
}

// A PNG of the picture whose eXIf chunk, right after its header, holds the
// TIFF part of an EXIF block.
inline QByteArray pngWithExif(const QByteArray& tiff, const QImage& image = quarters())
{
    QByteArray png = encoded(image, "png");
    png.insert(8 + 25, pngChunk("eXIf", tiff));  // after the signature and the header chunk
    return png;
}

// A lossless WebP of the picture in the extended form, with an EXIF chunk
// after its pixels holding the TIFF part of an EXIF block.
inline QByteArray webpWithExif(const QByteArray& tiff, const QImage& image = quarters())
{
    const auto littleEndian = [](quint32 value, int bytes) {
        QByteArray b(bytes, '\0');
        for (int i = 0; i < bytes; ++i) b[i] = char(value >> (8 * i));
        return b;
    };
    const auto chunk = [&](const char* type, const QByteArray& data) {
        return QByteArray(type, 4) + littleEndian(quint32(data.size()), 4) + data +
               (data.size() % 2 ? QByteArray(1, '\0') : QByteArray());
    };
    const QByteArray simple = encoded(image, "webp", 100);
    // The extended header: the flag of an EXIF block, the canvas's size less one.
    const QByteArray header = littleEndian(0x08, 4) + littleEndian(quint32(image.width() - 1), 3) +
                              littleEndian(quint32(image.height() - 1), 3);
    const QByteArray body = QByteArray("WEBP") + chunk("VP8X", header) + simple.mid(12) + chunk("EXIF", tiff);
    return QByteArray("RIFF") + littleEndian(quint32(body.size()), 4) + body;
}

// A TIFF of the picture whose orientation tag says it is stored in this
// orientation.
inline QByteArray tiffWithOrientation(int orientation, const QImage& image = quarters())
{
    return encoded(image, "tiff", -1, orientation);
}

}  // namespace fixtures
