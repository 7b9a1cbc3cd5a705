#include "import/JpegInfo.h"

#include "fileio/RegularFile.h"

#include <QFile>
#include <QIODevice>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

std::atomic<bool> echoDiagnostics{true};

void note(JpegInfo& info, const char* prefix, const QString& text)
{
    info.diagnostics << text;
    if (echoDiagnostics.load(std::memory_order_relaxed))
        std::fprintf(stderr, "%s%s\n", prefix, text.toLocal8Bit().constData());
}

// A warning: reading goes on as far as it safely can.
void warn(JpegInfo& info, const QString& text)
{
    note(info, "Nonfatal Error : ", text);
}
// A format error that ends the read of this file.
void error(JpegInfo& info, const QString& text)
{
    note(info, "Error : ", text);
}
// A message printed as it stands.
void plain(JpegInfo& info, const QString& text)
{
    note(info, "", text);
}
// A message only kept in the record: nothing is wrong.
void quiet(JpegInfo& info, const QString& text)
{
    info.diagnostics << text;
}

QString hex4(unsigned tag)
{
    return QString::asprintf("%04x", tag & 0xFFFFu);
}

// Byte sizes of the TIFF number formats 1..12; format 0 holds nothing.
constexpr unsigned kFormatSize[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

enum : unsigned {
    FormatByte = 1,
    FormatString,
    FormatShort,
    FormatLong,
    FormatRational,
    FormatSByte,
    FormatUndefined,
    FormatSShort,
    FormatSLong,
    FormatSRational,
    FormatFloat,
    FormatDouble
};

enum : unsigned {
    TagMake = 0x010F,
    TagModel = 0x0110,
    TagOrientation = 0x0112,
    TagDateTime = 0x0132,
    TagExifOffset = 0x8769,
    TagGpsOffset = 0x8825,
    TagDateTimeOriginal = 0x9003,
    TagDateTimeDigitized = 0x9004,
    TagMakerNote = 0x927C,
    TagInteropOffset = 0xA005,
    GpsTagLatitude = 2,
    GpsTagLongitude = 4,
};

constexpr int kMaxNesting = 5;
constexpr int kMaxDateFields = 10;
// Real files hold a handful of directories; a block made to link them in
// circles or fan-outs stops here.
constexpr int kMaxDirectories = 256;

// The TIFF part of one EXIF block: offsets are taken from its start, and every
// read is checked against its end.
class ExifBlock {
public:
    ExifBlock(const uchar* data, quint64 size, JpegInfo& info) : m_data(data), m_size(size), m_info(info) {}

    void read()
    {
        if (m_size < 2 || !(std::memcmp(m_data, "II", 2) == 0 || std::memcmp(m_data, "MM", 2) == 0)) {
            warn(m_info, QStringLiteral("Invalid Exif alignment marker."));
            return;
        }
        m_motorola = m_data[0] == 'M';
        if (m_size < 8 || u16(2) != 42) {
            warn(m_info, QStringLiteral("Invalid Exif start (1)"));
            return;
        }
        const quint64 first = u32(4);
        if (first < 8 || first > 16) warn(m_info, QStringLiteral("Suspicious offset of first IFD value"));
        m_info.orientationTags = 0;
        directory(first, 0, Main);
    }

private:
    // Main: the main picture's directory (IFD0), the only one whose
    // orientation is the picture's. Linked: a directory read for the same
    // tags, but whose orientation belongs to something else (the thumbnail's
    // IFD1 and any after it, the Exif and interoperability directories).
    // MakerNote: checked for its bounds only.
    enum Kind { Main, Linked, Gps, MakerNote };

    bool fits(quint64 offset, quint64 length) const { return offset <= m_size && length <= m_size - offset; }

    unsigned u16(quint64 at) const
    {
        if (!fits(at, 2)) return 0;
        const uchar* p = m_data + at;
        return m_motorola ? unsigned(p[0]) << 8 | p[1] : unsigned(p[1]) << 8 | p[0];
    }
    quint32 u32(quint64 at) const
    {
        if (!fits(at, 4)) return 0;
        const uchar* p = m_data + at;
        return m_motorola ? quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]
                          : quint32(p[3]) << 24 | quint32(p[2]) << 16 | quint32(p[1]) << 8 | p[0];
    }

    // A value of the given number format at the offset, as a number; zero
    // where the format holds no number or the bytes are not in the block.
    double number(quint64 at, unsigned format) const
    {
        if (format > 12 || !fits(at, kFormatSize[format])) return 0;
        switch (format) {
        case FormatSByte: return double(qint8(m_data[at]));
        case FormatByte: return double(m_data[at]);
        case FormatShort: return double(u16(at));
        case FormatLong: return double(u32(at));
        case FormatRational:
        case FormatSRational: {
            const quint32 num = u32(at), den = u32(at + 4);
            if (den == 0) return 0;
            if (format == FormatSRational) return double(qint32(num)) / double(qint32(den));
            return double(num) / double(den);
        }
        case FormatSShort: return double(qint16(u16(at)));
        case FormatSLong: return double(qint32(u32(at)));
        case FormatFloat: {
            const quint32 bits = u32(at);
            float f;
            std::memcpy(&f, &bits, sizeof f);
            return double(f);
        }
        case FormatDouble: {
            const quint64 hi = u32(m_motorola ? at : at + 4), lo = u32(m_motorola ? at + 4 : at);
            const quint64 bits = hi << 32 | lo;
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return d;
        }
        default: warn(m_info, QStringLiteral("Illegal format code %1 in ConvertAnyFormat").arg(format)); return 0;
        }
    }

    QByteArray text(quint64 at, quint64 length) const
    {
        if (!fits(at, length)) return {};
        QByteArray s(reinterpret_cast<const char*>(m_data + at), qsizetype(length));
        const qsizetype end = s.indexOf('\0');
        if (end >= 0) s.truncate(end);
        return s;
    }

    void directory(quint64 start, int level, Kind kind)
    {
        if (level >= kMaxNesting) {
            warn(m_info, QStringLiteral("Maximum directory nesting exceeded (corrupt exif header)"));
            return;
        }
        if (m_visited.contains(start) || m_visited.size() >= kMaxDirectories) {
            warn(m_info, QStringLiteral("Directory at offset %1 already read or too many directories").arg(start));
            return;
        }
        m_visited.insert(start);
        // The entry count itself has to lie in the block.
        if (!fits(start, 2)) {
            warn(m_info, QStringLiteral("Illegally sized directory"));
            return;
        }
        const quint64 count = u16(start);
        const quint64 end = start + 2 + 12 * count;
        if (end + 4 > m_size && !(end == m_size || end + 2 == m_size)) {
            warn(m_info, QStringLiteral("Illegally sized directory"));
            return;
        }

        for (quint64 i = 0; i < count; ++i) {
            const quint64 entry = start + 2 + 12 * i;
            const unsigned tag = u16(entry);
            const unsigned format = u16(entry + 2);
            const quint64 components = u32(entry + 4);
            if (format > 12) {
                warn(m_info, QStringLiteral("Illegal number format %1 for tag %2").arg(format).arg(hex4(tag)));
                continue;
            }
            if (components > 0x10000) {
                warn(m_info,
                     QStringLiteral("Illegal number of components %1 for tag %2").arg(components).arg(hex4(tag)));
                continue;
            }
            const quint64 byteCount = components * kFormatSize[format];
            quint64 value = entry + 8;
            if (byteCount > 4) {
                value = u32(entry + 8);
                if (!fits(value, byteCount)) {
                    warn(m_info, QStringLiteral("Illegal value pointer for tag %1").arg(hex4(tag)));
                    continue;
                }
            }
            switch (kind) {
            case Main:
            case Linked: mainTag(tag, format, value, byteCount, level, kind); break;
            case Gps:
                if ((tag == GpsTagLatitude || tag == GpsTagLongitude) && format != FormatRational &&
                    format != FormatSRational)
                    warn(m_info, QStringLiteral("Inappropriate format (%1) for GPS coordinates!").arg(format));
                break;
            case MakerNote: break;  // checked for its bounds only
            }
        }

        if ((kind != Main && kind != Linked) || end + 4 > m_size) return;
        const quint64 link = u32(end);
        if (link == 0) return;
        if (link >= m_size) {
            // A link just past the end was left by old tools that cut the
            // thumbnail off; let it pass quietly.
            if (link >= m_size + 20) warn(m_info, QStringLiteral("Illegal subdirectory link"));
            return;
        }
        directory(link, level + 1, Linked);
    }

    void mainTag(unsigned tag, unsigned format, quint64 value, quint64 byteCount, int level, Kind kind)
    {
        switch (tag) {
        case TagMake: m_info.cameraMake = text(value, byteCount); break;
        case TagModel: m_info.cameraModel = text(value, byteCount); break;
        case TagDateTime:
        case TagDateTimeOriginal:
        case TagDateTimeDigitized:
            if (m_info.dateTimes.size() >= kMaxDateFields)
                warn(m_info, QStringLiteral("More than %1 date fields!  This is nuts").arg(kMaxDateFields));
            else
                m_info.dateTimes << text(value, byteCount);
            break;
        case TagOrientation: {
            // A thumbnail's or a sub-directory's orientation is not the picture's.
            if (kind != Main) break;
            // A tag without a value (no component, or a format of none) is no tag.
            if (byteCount == 0 || !fits(value, kFormatSize[format])) {
                warn(m_info, QStringLiteral("Orientation tag without a value"));
                break;
            }
            if (m_info.orientationTags >= 2) {
                warn(m_info, QStringLiteral("More than two orientation tags!"));
                break;
            }
            if (m_info.orientationTags == 0) {
                const double v = number(value, format);
                // Anything that is no small whole number is as undefined as 9.
                const int orientation = (std::isfinite(v) && v > -1e6 && v < 1e6) ? int(v) : -1;
                m_info.orientation = orientation;
                if (orientation < 0 || orientation > 8) {
                    warn(m_info, QStringLiteral("Undefined rotation value %1").arg(orientation));
                    m_info.orientation = 0;
                }
            }
            ++m_info.orientationTags;
            break;
        }
        case TagExifOffset:
        case TagInteropOffset: {
            const quint64 sub = u32(value);
            if (sub > m_size)
                warn(m_info, QStringLiteral("Illegal exif or interop ofset directory link"));
            else
                directory(sub, level + 1, Linked);
            break;
        }
        case TagGpsOffset: {
            const quint64 sub = u32(value);
            if (sub > m_size)
                warn(m_info, QStringLiteral("Illegal GPS directory link"));
            else
                directory(sub, level + 1, Gps);
            break;
        }
        case TagMakerNote:
            if (m_info.cameraMake.contains("Canon")) directory(value, level + 1, MakerNote);
            break;
        default: break;
        }
    }

    const uchar* m_data;
    quint64 m_size;
    JpegInfo& m_info;
    bool m_motorola = false;
    QSet<quint64> m_visited;
};

enum : int {
    MarkerSof0 = 0xC0,
    MarkerSof15 = 0xCF,
    MarkerDht = 0xC4,
    MarkerJpg = 0xC8,
    MarkerDac = 0xCC,
    MarkerSos = 0xDA,
    MarkerEoi = 0xD9,
    MarkerApp0 = 0xE0,
    MarkerApp1 = 0xE1,
    MarkerComment = 0xFE,
};

bool readSections(QIODevice& device, JpegInfo& info, bool keepSections)
{
    char soi[2];
    if (device.read(soi, 2) != 2 || uchar(soi[0]) != 0xFF || uchar(soi[1]) != 0xD8) return false;

    qsizetype kept = 0;
    bool haveComment = false;
    bool haveExif = false;
    for (;;) {
        // A marker may be preceded by up to six FF bytes in all.
        int marker = -1;
        for (int padding = 0;; ++padding) {
            char c;
            if (!device.getChar(&c)) {
                error(info, QStringLiteral("Premature end of file?"));
                return false;
            }
            if (uchar(c) != 0xFF) {
                marker = uchar(c);
                break;
            }
            if (padding >= 6) {
                plain(info, QStringLiteral("too many padding bytes"));
                return false;
            }
        }

        uchar lengthBytes[2];
        if (device.read(reinterpret_cast<char*>(lengthBytes), 2) != 2) {
            error(info, QStringLiteral("Premature end of file?"));
            return false;
        }
        const qsizetype length = qsizetype(lengthBytes[0]) << 8 | lengthBytes[1];
        if (length < 2) {
            error(info, QStringLiteral("invalid marker"));
            return false;
        }
        kept += length;
        if (kept > kJpegMaxHeaderBytes) {
            error(info, QStringLiteral("Could not allocate memory"));
            return false;
        }
        QByteArray data(length, Qt::Uninitialized);
        data[0] = char(lengthBytes[0]);
        data[1] = char(lengthBytes[1]);
        if (device.read(data.data() + 2, length - 2) != length - 2) {
            error(info, QStringLiteral("Premature end of file?"));
            return false;
        }

        if (marker == MarkerSos) {
            if (keepSections) info.sections.append({marker, data});
            return true;
        }
        if (marker == MarkerEoi) {
            plain(info, QStringLiteral("No image in jpeg!"));
            return false;
        }
        if (marker == MarkerComment) {
            if (haveComment) continue;
            haveComment = true;
            info.comment = data.mid(2);
            const qsizetype end = info.comment.indexOf('\0');
            if (end >= 0) info.comment.truncate(end);
        } else if (marker == MarkerApp0) {
            continue;
        } else if (marker == MarkerApp1) {
            if (length < 6 || std::memcmp(data.constData() + 2, "Exif", 4) != 0) continue;
            // The first EXIF block is the picture's: a later one (an editor's
            // copy that disagrees) is kept but not read. A block that only
            // begins like one is read for its warning and counts for nothing.
            if (!haveExif) readExifBlock(reinterpret_cast<const uchar*>(data.constData()), data.size(), info);
            haveExif = haveExif || (length >= 8 && std::memcmp(data.constData() + 2, "Exif\0\0", 6) == 0);
        } else if (isJpegFrameHeader(marker) && length >= 8) {
            const auto* p = reinterpret_cast<const uchar*>(data.constData());
            info.height = p[3] << 8 | p[4];
            info.width = p[5] << 8 | p[6];
            info.components = p[7];
        }
        if (keepSections) info.sections.append({marker, data});
    }
}

}  // namespace

bool isJpegFrameHeader(int marker)
{
    return marker >= MarkerSof0 && marker <= MarkerSof15 && marker != MarkerDht && marker != MarkerJpg &&
           marker != MarkerDac;
}

void JpegInfo::clear()
{
    *this = JpegInfo();
}

void setJpegDiagnosticsEcho(bool echo)
{
    echoDiagnostics.store(echo, std::memory_order_relaxed);
}

void readExifBlock(const uchar* section, qsizetype size, JpegInfo& info)
{
    if (size < 8 || std::memcmp(section + 2, "Exif\0\0", 6) != 0) {
        warn(info, QStringLiteral("Incorrect Exif header"));
        return;
    }
    readExifTiff(section + 8, size - 8, info);
}

void readExifTiff(const uchar* tiff, qsizetype size, JpegInfo& info)
{
    ExifBlock(tiff, quint64(std::max<qsizetype>(0, size)), info).read();
}

bool readJpegInfo(QIODevice& device, JpegInfo& info, bool keepSections)
{
    info.clear();
    if (readSections(device, info, keepSections)) return true;
    const QStringList diagnostics = info.diagnostics;
    info.clear();
    info.diagnostics = diagnostics;
    return false;
}

bool loadJpegInfo(const QString& fileName, JpegInfo& info)
{
    QFile file;
    if (!openRegularFile(file, fileName)) {
        info.clear();
        plain(info, QStringLiteral("can't open '%1'").arg(fileName));
        return false;
    }
    // A picture of another format (a PNG) is no error: only a file that
    // starts as a JPEG and then breaks is worth a message.
    const bool claimsJpeg = file.peek(2) == QByteArrayLiteral("\xFF\xD8");
    if (!readJpegInfo(file, info)) {
        const QString text = QStringLiteral("Not JPEG: %1").arg(fileName);
        claimsJpeg ? plain(info, text) : quiet(info, text);
        return false;
    }
    return true;
}
