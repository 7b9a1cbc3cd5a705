#include "files/ProjectStreamScan.h"

#include "import/BoundedImageReading.h"

#include <QtEndian>
#include <cstring>

namespace projectstream {

namespace {

// Variant type numbers of the Qt 4 encoding.
enum Qt4Type : quint32 {
    Invalid = 0,
    Bool = 1,
    Int = 2,
    UInt = 3,
    LongLong = 4,
    ULongLong = 5,
    Double = 6,
    Char = 7,
    Map = 8,
    List = 9,
    String = 10,
    StringList = 11,
    ByteArray = 12,
    Rect = 19,
    RectF = 20,
    Size = 21,
    SizeF = 22,
    Line = 23,
    LineF = 24,
    Point = 25,
    PointF = 26,
    Pixmap = 65,
    Color = 67,
    Image = 70,
    Bitmap = 73,
    User = 127,
    Long = 129,
    Short = 130,
    SChar = 131,
    ULong = 132,
    UShort = 133,
    UChar = 134,
    Float = 135,
};

constexpr int kMaxDepth = 32;
constexpr quint32 kNullLength = 0xFFFFFFFFu;
// A PNG file of the stream holds its header, palette, transparency and
// resolution chunks besides its data and end; a few more are let through,
// not the thousands of (compressed) text chunks that keep a decoder busy.
constexpr int kMaxPngChunks = 32;  // besides IDAT

// Where a value sits in the stream: the top-level variant, an entry of the
// top-level map under a key that is known or not, or anywhere below.
enum class Place { Top, Known, Unknown };

class Scanner {
public:
    Scanner(const QByteArray& data, qsizetype pos, const QList<QByteArray>* knownKeys)
        : m_data(data), m_pos(pos), m_knownKeys(knownKeys)
    {
    }

    qsizetype pos() const { return m_pos; }

    bool variant(int depth, Place place = Place::Top)
    {
        if (depth > kMaxDepth || !countValues(1)) return false;
        const qsizetype start = m_pos;
        quint32 type = 0;
        if (!u32(type) || !skip(1))  // type, null flag
            return false;
        const bool passed = kind(type, depth, place);
        // The bytes of a picture are counted as its pixels, the rest here.
        if (passed && type != Image && type != Pixmap && type != Bitmap && type != Map && type != List)
            m_dataBytes += m_pos - start;
        return passed && m_dataBytes <= kMaxStateDataBytes;
    }

private:
    bool kind(quint32 type, int depth, Place place)
    {
        switch (type) {
        case Invalid:
            return string();  // an invalid variant is followed by an empty string
        // clang-format off
        case Bool: case SChar: case UChar: return skip(1);
        case Char: case Short: case UShort: return skip(2);
        case Int: case UInt: case Float: return skip(4);
        case LongLong: case ULongLong: case Double: case Long: case ULong: return skip(8);
        case Size: case Point: return skip(8);
        case Rect: case SizeF: case Line: case PointF: return skip(16);
        case RectF: case LineF: return skip(32);
        case Color: return colour();
        case String: return string();
        case ByteArray: return bytes();
        case StringList: return stringList();
        case Map: return map(depth, place);
        case List: return list(depth, place);
        case Image: case Pixmap: case Bitmap: return image(place);
        // clang-format on
        case User: return userValue();
        default: return false;
        }
    }

    // Qt's reader makes an object of every value, many times the size of its
    // few bytes in the stream.
    bool countValues(qint64 n)
    {
        m_values += n;
        return m_values <= kMaxStateValues;
    }
    qsizetype left() const { return m_data.size() - m_pos; }

    bool skip(qint64 n)
    {
        if (n < 0 || n > left()) return false;
        m_pos += qsizetype(n);
        return true;
    }

    bool u32(quint32& v)
    {
        if (left() < 4) return false;
        v = qFromBigEndian<quint32>(m_data.constData() + m_pos);
        m_pos += 4;
        return true;
    }

    bool length(quint32& n) { return u32(n) && (n == kNullLength || qint64(n) <= left()); }

    bool string()
    {
        quint32 n = 0;
        if (!length(n)) return false;
        if (n == kNullLength) return true;
        return (n & 1) == 0 && skip(n);
    }

    bool bytes()
    {
        quint32 n = 0;
        return length(n) && (n == kNullLength || skip(n));
    }

    bool stringList()
    {
        quint32 n = 0;
        if (!u32(n) || qint64(n) * 4 > left() || !countValues(n)) return false;
        for (quint32 i = 0; i < n; ++i)
            if (!string()) return false;
        return true;
    }

    bool map(int depth, Place place)
    {
        quint32 n = 0;
        // every entry needs at least a key length and a variant's type and flag
        if (!u32(n) || qint64(n) * 9 > left()) return false;
        for (quint32 i = 0; i < n; ++i) {
            const qsizetype key = m_pos;
            if (!string()) return false;
            m_dataBytes += m_pos - key;
            Place entry = place;
            if (place == Place::Top && m_knownKeys) {
                // the key's characters, after their length
                const QByteArray name = m_data.mid(key + 4, m_pos - key - 4);
                entry = m_knownKeys->contains(name) ? Place::Known : Place::Unknown;
            }
            if (!variant(depth + 1, entry)) return false;
        }
        return true;
    }

    bool list(int depth, Place place)
    {
        quint32 n = 0;
        if (!u32(n) || qint64(n) * 5 > left()) return false;
        for (quint32 i = 0; i < n; ++i)
            if (!variant(depth + 1, place)) return false;
        return true;
    }

    bool colour()
    {
        if (left() < 11) return false;
        const qint8 spec = qint8(m_data[m_pos]);
        return spec >= 0 && spec <= 4 && skip(11);
    }

    bool userValue()
    {
        quint32 n = 0;
        if (!length(n) || n == kNullLength || n > 64) return false;
        QByteArray name = m_data.mid(m_pos, n);
        m_pos += n;
        if (name.endsWith('\0')) name.chop(1);
        if (name == "QPolygonF") return polygon();
        if (name == "QPainterPath") return painterPath();
        return false;
    }

    bool polygon()
    {
        quint32 n = 0;
        return u32(n) && skip(qint64(n) * 16);
    }

    bool painterPath()
    {
        quint32 raw = 0;
        if (!u32(raw)) return false;
        const qint32 n = qint32(raw);
        if (n == 0) return true;  // an empty path is only its count
        if (n < 0 || qint64(n) * 20 + 8 > left()) return false;
        for (qint32 i = 0; i < n; ++i) {
            quint32 type = 0;
            if (!u32(type) || type > 3 || (i == 0 && type != 0) || !skip(16)) return false;
        }
        quint32 start = 0, fill = 0;
        return u32(start) && qint32(start) >= 0 && qint32(start) < n && u32(fill) && fill <= 1;
    }

    // A picture travels as a non-null marker followed by a PNG file. Qt's
    // reader decodes every picture of the stream, whatever its key: one
    // under a key the state does not have is never read, and is refused
    // before it is decoded. Eight bits a channel are the most the program
    // writes (sixteen take twice the memory), and all the pictures of one
    // stream together may have only so many pixels.
    bool image(Place place)
    {
        quint32 marker = 0;
        if (!u32(marker)) return false;
        if (marker == 0) return true;
        if (place == Place::Unknown) return false;
        static const unsigned char signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
        if (left() < 8 || memcmp(m_data.constData() + m_pos, signature, 8) != 0) return false;
        m_pos += 8;
        bool first = true;
        int chunks = 0;
        for (;;) {
            quint32 n = 0;
            if (!u32(n) || n > 0x7FFFFFFFu || left() < 4) return false;
            const QByteArray type = m_data.mid(m_pos, 4);
            m_pos += 4;
            if (type != "IDAT" && ++chunks > kMaxPngChunks) return false;
            if (first) {
                if (type != "IHDR" || n != 13 || left() < 13) return false;
                const quint32 width = qFromBigEndian<quint32>(m_data.constData() + m_pos);
                const quint32 height = qFromBigEndian<quint32>(m_data.constData() + m_pos + 4);
                const quint8 bits = quint8(m_data[m_pos + 8]);
                if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu ||
                    qint64(width) * qint64(height) > maxPicturePixels() || bits > 8)
                    return false;
                m_pixels += qint64(width) * qint64(height);
                if (m_pixels > kMaxStatePixels) return false;
                first = false;
            }
            if (!skip(qint64(n) + 4))  // data and CRC
                return false;
            if (type == "IEND") return true;
        }
    }

    const QByteArray& m_data;
    qsizetype m_pos;
    const QList<QByteArray>* m_knownKeys;
    qint64 m_pixels = 0;
    qint64 m_values = 0;
    qint64 m_dataBytes = 0;
};

}  // namespace

qint64 maxPicturePixels()
{
    // No picture of the program is larger, and Qt's reader is given room for
    // one of this size (usePictureAllocationLimit).
    return kMaxPicturePixels;
}

bool scanVariant(const QByteArray& data, qsizetype& pos)
{
    if (pos < 0 || pos > data.size()) return false;
    Scanner scanner(data, pos, nullptr);
    if (!scanner.variant(0)) return false;
    pos = scanner.pos();
    return true;
}

bool scanState(const QByteArray& data, qsizetype& pos, const QStringList& keys)
{
    // A state is a map: anything else would be decoded only to be refused.
    if (pos < 0 || data.size() - pos < 4 || qFromBigEndian<quint32>(data.constData() + pos) != Map) return false;
    QList<QByteArray> known;
    for (const QString& key : keys) {
        QByteArray utf16(key.size() * 2, Qt::Uninitialized);
        qToBigEndian<quint16>(key.utf16(), key.size(), utf16.data());
        known << utf16;
    }
    Scanner scanner(data, pos, &known);
    if (!scanner.variant(0)) return false;
    pos = scanner.pos();
    return true;
}

}  // namespace projectstream
