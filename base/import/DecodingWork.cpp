#include "import/DecodingWork.h"

#include "import/JpegInfo.h"

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

namespace {

std::atomic<bool> decodingReadsHeld{false};
std::atomic<qint64> decodingReadsHeldFrom{0};
std::atomic<int> decodingReadsWaiting{0};

// Reads a device forward in blocks, from its position at the start.
class ForwardReader {
public:
    ForwardReader(QIODevice* device, const JobControl& control)
        : m_device(device), m_control(control), m_blockStart(device->pos())
    {
    }

    // The offset of the next byte, from the device's start.
    qint64 offset() const { return m_blockStart + m_at; }
    bool stopped() const { return m_stopped; }

    // The next byte, or -1 at the end.
    int next()
    {
        if (m_at == m_block.size() && !fill()) return -1;
        return uchar(m_block[m_at++]);
    }
    // Skips count bytes (back, when negative); false when the stream ends before.
    bool skip(qint64 count)
    {
        if (count >= -m_at && count <= m_block.size() - m_at) {
            m_at += count;
            return true;
        }
        const qint64 target = offset() + count;
        if (target < 0 || target > m_device->size() || !m_device->seek(target)) return false;
        m_blockStart = target;
        m_block.clear();
        m_at = 0;
        return true;
    }
    // Skips to the next 0xff byte (consumed); false at the end.
    bool skipPastNextFf()
    {
        for (;;) {
            const char* begin = m_block.constData() + m_at;
            const void* found = std::memchr(begin, 0xff, size_t(m_block.size() - m_at));
            if (found) {
                m_at += static_cast<const char*>(found) - begin + 1;
                return true;
            }
            m_at = m_block.size();
            if (!fill()) return false;
        }
    }

private:
    bool fill()
    {
        if (m_control.stopped()) {
            m_stopped = true;
            return false;
        }
        m_blockStart += m_block.size();
        m_block = m_device->read(kBlock);
        m_at = 0;
        return !m_block.isEmpty();
    }

    static constexpr qint64 kBlock = 256 * 1024;
    QIODevice* m_device;
    JobControl m_control;
    qint64 m_blockStart;
    QByteArray m_block;
    qint64 m_at = 0;
    bool m_stopped = false;
};

DecodingPlan refused(const QString& why)
{
    DecodingPlan plan;
    plan.refused = true;
    plan.why = why;
    return plan;
}

DecodingPlan stoppedPlan()
{
    return refused(QStringLiteral("the reading was given up"));
}

// What libjpeg makes of a JPEG's frame header and first scan: the picture's
// size, each component's sampling, and whether it comes in several scans.
struct JpegFrame {
    bool seen = false;
    bool progressive = false;
    qint64 width = 0;
    qint64 height = 0;
    QList<std::pair<int, int>> sampling;  // each component's horizontal and vertical factors
    int firstScanComponents = -1;

    // Reads a frame header's bytes after its length.
    void read(const QByteArray& header, int code)
    {
        if (seen || header.size() < 6) return;
        const auto* p = reinterpret_cast<const uchar*>(header.constData());
        seen = true;
        progressive = code == 0xc2 || code == 0xc6 || code == 0xca || code == 0xce;
        height = (p[1] << 8) | p[2];
        width = (p[3] << 8) | p[4];
        for (qsizetype at = 6; at + 3 <= header.size() && sampling.size() < p[5]; at += 3)
            sampling.append({std::max(1, p[at + 1] >> 4), std::max(1, p[at + 1] & 15)});
    }

    // The bytes of libjpeg's buffer of the whole picture's coefficients,
    // which it keeps when the picture comes in several scans; 0 otherwise.
    qint64 coefficientBytes() const
    {
        if (!seen || sampling.isEmpty()) return 0;
        // A baseline picture whose first scan holds every component is
        // decoded as it is read (one without a scan is no picture at all).
        if (!progressive && (firstScanComponents < 0 || firstScanComponents >= int(sampling.size()))) return 0;
        int hMax = 1, vMax = 1;
        for (const auto& [h, v] : sampling) {
            hMax = std::max(hMax, h);
            vMax = std::max(vMax, v);
        }
        const auto up = [](qint64 value, qint64 multiple) { return (value + multiple - 1) / multiple * multiple; };
        qint64 bytes = 0;
        for (const auto& [h, v] : sampling) {
            const qint64 columns = (width * h + 8 * hMax - 1) / (8 * hMax);
            const qint64 rows = (height * v + 8 * vMax - 1) / (8 * vMax);
            bytes += up(columns, h) * up(rows, v) * 64 * qint64(sizeof(short));
        }
        return bytes;
    }
};

// What libjpeg's memory manager and the allocator beneath it take for each
// segment libjpeg keeps, besides its bytes: a record and a block of its own.
constexpr qint64 kJpegKeptSegmentOverhead = 128;

// Counts the scans of a JPEG whose two first bytes were read, and finds
// what libjpeg keeps of it.
DecodingPlan planJpeg(ForwardReader& in)
{
    int scans = 0;
    qint64 markerBytes = 0;
    qint64 keptBytes = 0;
    int keptSegments = 0;
    JpegFrame frame;
    for (;;) {
        // The next marker. As libjpeg does, bytes where a marker belongs (a
        // damaged stream) are passed over to the next 0xff, and a zero after
        // 0xff is no marker; fill bytes of 0xff may come before its code.
        int code = in.next();
        if (code < 0) break;
        if (code != 0xff && !in.skipPastNextFf()) break;
        code = 0xff;
        while (code == 0xff) code = in.next();
        if (code < 0) break;
        if (code == 0x00) continue;
        if (code == 0xd9) break;                                       // end of image
        if ((code >= 0xd0 && code <= 0xd7) || code == 0x01) continue;  // no length
        const int high = in.next();
        const int low = in.next();
        if (low < 0) break;
        const int length = (high << 8) | low;
        if (length < 2) break;
        if (isJpegFrameHeader(code) || (code == 0xda && frame.firstScanComponents < 0)) {
            QByteArray header;
            for (int i = 2; i < length; ++i) {
                const int c = in.next();
                if (c < 0) break;
                header.append(char(c));
            }
            if (header.size() < length - 2) break;
            if (code == 0xda)
                frame.firstScanComponents = header.isEmpty() ? 0 : uchar(header[0]);
            else
                frame.read(header, code);
        } else if (!in.skip(length - 2)) {
            break;
        }
        if (code == 0xfe || (code >= 0xe0 && code <= 0xef)) {
            markerBytes += length;
            if (markerBytes > kJpegMaxMarkerBytes)
                return refused(QStringLiteral("the picture has more than %1 MB of comments and other segments")
                                   .arg(kJpegMaxMarkerBytes >> 20));
        }
        // The decode keeps the comments and the colour profile (APP2) for
        // the picture, each segment in a block of its own; Qt's reader, which
        // reads the header's size, its EXIF segments (APP1) too.
        if (code == 0xfe || code == 0xe2) keptBytes += length + kJpegKeptSegmentOverhead;
        if ((code == 0xfe || code == 0xe1 || code == 0xe2) && ++keptSegments > kMaxJpegKeptSegments)
            return refused(QStringLiteral("the picture has more than %1 comments and other segments a decoder keeps")
                               .arg(kMaxJpegKeptSegments));
        if (code != 0xda) continue;
        if (++scans > kMaxJpegScans)
            return refused(
                QStringLiteral("the picture has more than %1 scans, more than any picture needs").arg(kMaxJpegScans));
        // The scan's coded data, up to the next marker (a stuffed zero, fill
        // bytes and restart markers belong to the data).
        for (;;) {
            if (!in.skipPastNextFf()) break;
            int after = in.next();
            while (after == 0xff) after = in.next();
            if (after < 0) break;
            if (after == 0x00 || (after >= 0xd0 && after <= 0xd7)) continue;
            // A marker: read again from its 0xff.
            if (!in.skip(-2)) return DecodingPlan();
            break;
        }
    }
    if (in.stopped()) return stoppedPlan();
    DecodingPlan plan;
    plan.decoderBytes = frame.coefficientBytes() + keptBytes;
    return plan;
}

quint32 bigEndian32(const uchar* p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

// One chunk of a PNG or MNG stream: its type, the length of its data, where
// it starts, and (when asked for) the first bytes of its data, known of them.
struct Chunk {
    QByteArray type;
    quint32 length = 0;
    qint64 at = 0;
    uchar data[20] = {};
    qint64 known = 0;
};

// Walks the chunks of a PNG or MNG stream after its signature (the device's
// first byte at start) as far as the stream's end, a chunk no stream has, or
// a visit that answers false, reading the data of the chunks of the types
// withData names (up to 20 bytes) and of the others nothing. A stream of
// more than kMaxPngChunks chunks besides its image data is refused; once
// control says stop, the walk stops, refused. An empty plan otherwise.
template <typename Visit>
DecodingPlan walkChunks(QIODevice* device, qint64 start, const JobControl& control, const QList<QByteArray>& withData,
                        Visit visit)
{
    int chunks = 0;
    const qint64 end = device->size();
    for (qint64 at = start + 8; at + 12 <= end;) {
        if ((chunks & 255) == 0 && control.stopped()) return stoppedPlan();
        uchar head[8];
        if (!device->seek(at) || device->read(reinterpret_cast<char*>(head), 8) != 8) break;
        Chunk chunk;
        chunk.length = bigEndian32(head);
        if (chunk.length > 0x7fffffffu) break;  // no chunk is this long: the decoder says what is wrong
        chunk.type = QByteArray(reinterpret_cast<const char*>(head + 4), 4);
        chunk.at = at;
        if (chunk.type != "IDAT" && chunk.type != "JDAT" && chunk.type != "JDAA" && ++chunks > kMaxPngChunks)
            return refused(QStringLiteral("the picture has more than %1 chunks besides its pixels").arg(kMaxPngChunks));
        if (withData.contains(chunk.type)) {
            const qint64 wanted = std::min<qint64>(chunk.length, sizeof chunk.data);
            chunk.known = std::max<qint64>(0, device->read(reinterpret_cast<char*>(chunk.data), wanted));
        }
        if (!visit(chunk)) break;
        at += qint64(chunk.length) + 12;
    }
    return DecodingPlan();
}

// Walks a PNG's chunks after its signature; the device's first byte is at start.
DecodingPlan planPng(QIODevice* device, qint64 start, const JobControl& control)
{
    QList<StreamPart> dropped;
    int textChunks = 0;
    qint64 textBytes = 0;
    StreamPart exif;
    const qint64 end = device->size();
    DecodingPlan plan = walkChunks(device, start, control, {}, [&](const Chunk& chunk) {
        if (chunk.type == "tEXt" || chunk.type == "zTXt" || chunk.type == "iTXt" || chunk.type == "sPLT") {
            ++textChunks;
            textBytes += chunk.length;
            dropped.append({chunk.at, std::min(qint64(chunk.length) + 12, end - chunk.at)});
        }
        if (chunk.type == "eXIf" && exif.length == 0)
            exif = {chunk.at + 8, std::min<qint64>(chunk.length, end - chunk.at - 8)};
        return chunk.type != "IEND";
    });
    plan.exif = exif;
    if (plan.refused || (textChunks <= kMaxPngTextChunks && textBytes <= kMaxPngTextBytes)) return plan;
    // The text is left out; every chunk carries its own check sum, so the
    // rest reads as a whole stream.
    qint64 from = start;
    for (const StreamPart& part : std::as_const(dropped)) {
        if (part.offset > from) plan.parts.append({from, part.offset - from});
        from = part.offset + part.length;
    }
    if (end > from) plan.parts.append({from, end - from});
    return plan;
}

quint16 littleEndian16(const uchar* p)
{
    return quint16(p[0] | (p[1] << 8));
}

quint32 littleEndian32(const uchar* p)
{
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

// The chunks of a WebP file looked at for its EXIF block: a picture has a
// handful, an animation one a frame.
constexpr int kMaxWebpChunks = 4096;

// A WebP file's chunks after its RIFF header (the device's first byte at
// start): the first EXIF chunk's data, the orientation of which Qt's reader
// does not read. Its decoder reads the rest.
DecodingPlan planWebp(QIODevice* device, qint64 start, const JobControl& control)
{
    DecodingPlan plan;
    const qint64 end = device->size();
    qint64 at = start + 12;
    for (int chunks = 0; chunks < kMaxWebpChunks && at + 8 <= end; ++chunks) {
        if ((chunks & 255) == 0 && control.stopped()) return stoppedPlan();
        uchar head[8];
        if (!device->seek(at) || device->read(reinterpret_cast<char*>(head), 8) != 8) break;
        const qint64 length = littleEndian32(head + 4);
        if (std::memcmp(head, "EXIF", 4) == 0) {
            plan.exif = {at + 8, std::min(length, end - at - 8)};
            break;
        }
        at += 8 + length + (length & 1);  // a chunk of an odd length is padded
    }
    return plan;
}

// Widens largest to hold a picture of width x height.
void include(QSize& largest, qint64 width, qint64 height)
{
    const auto clamp = [](qint64 v) { return int(std::clamp<qint64>(v, 0, std::numeric_limits<int>::max())); };
    largest = largest.expandedTo(QSize(clamp(width), clamp(height)));
}

// A GIF's decoder makes a picture of its logical screen, or of a frame's
// extent where the screen is unbelievable: the walk takes the largest of them
// all. The stream after its signature.
DecodingPlan planGif(ForwardReader& in)
{
    DecodingPlan plan;
    uchar screen[7];
    for (uchar& b : screen) {
        const int c = in.next();
        if (c < 0) return plan;
        b = uchar(c);
    }
    plan.largest = QSize(0, 0);
    include(plan.largest, littleEndian16(screen), littleEndian16(screen + 2));
    const auto skipTable = [&](int flags) { return !(flags & 0x80) || in.skip(3 * (qint64(2) << (flags & 7))); };
    const auto skipSubBlocks = [&] {
        for (;;) {
            const int length = in.next();
            if (length <= 0) return length == 0;
            if (!in.skip(length)) return false;
        }
    };
    if (!skipTable(screen[4])) return plan;
    for (;;) {
        const int introducer = in.next();
        if (introducer == 0x2c) {  // a frame
            uchar frame[9];
            for (uchar& b : frame) {
                const int c = in.next();
                if (c < 0) return plan;
                b = uchar(c);
            }
            include(plan.largest, qint64(littleEndian16(frame)) + littleEndian16(frame + 4),
                    qint64(littleEndian16(frame + 2)) + littleEndian16(frame + 6));
            if (!skipTable(frame[8]) || in.next() < 0 || !skipSubBlocks()) break;
        } else if (introducer == 0x21) {  // an extension
            if (in.next() < 0 || !skipSubBlocks()) break;
        } else {
            break;  // the end, or bytes that are no block: the decoder says what
        }
    }
    if (in.stopped()) return stoppedPlan();
    return plan;
}

// The size a picture stored inside another stream announces: a PNG's header,
// a JPEG 2000 stream's image header, or (for an icon) a bitmap's header,
// whose height counts the picture and its mask. Invalid when none is found.
QSize embeddedSize(QIODevice* device, qint64 at, qint64 length, bool bitmapAllowed)
{
    uchar head[64] = {};
    if (length < 8 || !device->seek(at)) return QSize();
    const qint64 got = device->read(reinterpret_cast<char*>(head), std::min<qint64>(length, sizeof head));
    if (got >= 24 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0)
        return QSize(int(std::min<quint32>(bigEndian32(head + 16), 0x7fffffff)),
                     int(std::min<quint32>(bigEndian32(head + 20), 0x7fffffff)));
    if (got >= 12 && std::memcmp(head, "\0\0\0\x0cjP  \r\n\x87\n", 12) == 0) {
        // Boxes of a JPEG 2000 file: the image header within its header box.
        qint64 box = at;
        const qint64 end = at + length;
        for (int boxes = 0; boxes < 64 && box + 8 <= end; ++boxes) {
            uchar b[16];
            if (!device->seek(box) || device->read(reinterpret_cast<char*>(b), 16) < 8) break;
            const quint32 size = bigEndian32(b);
            if (std::memcmp(b + 4, "jp2h", 4) == 0) {
                box += 8;  // into the header box
                continue;
            }
            if (std::memcmp(b + 4, "ihdr", 4) == 0)
                return QSize(int(std::min<quint32>(bigEndian32(b + 12), 0x7fffffff)),
                             int(std::min<quint32>(bigEndian32(b + 8), 0x7fffffff)));
            if (size < 8) break;
            box += size;
        }
        return QSize();
    }
    if (bitmapAllowed && got >= 12 && littleEndian32(head) >= 12) {
        const auto width = qint64(qint32(littleEndian32(head + 4)));
        const auto height = qint64(qint32(littleEndian32(head + 8)));
        return QSize(int(std::min<qint64>(std::abs(width), 0x7fffffff)),
                     int(std::min<qint64>(std::abs(height) / 2, 0x7fffffff)));
    }
    return QSize();
}

// Every picture of an icon file (ICO, CUR): the sizes its directory gives
// and the sizes the pictures' own headers give.
DecodingPlan planIcon(QIODevice* device, qint64 start, const JobControl& control)
{
    DecodingPlan plan;
    uchar head[6];
    if (!device->seek(start) || device->read(reinterpret_cast<char*>(head), 6) != 6) return plan;
    const int count = littleEndian16(head + 4);
    plan.largest = QSize(0, 0);
    for (int i = 0; i < count; ++i) {
        if ((i & 255) == 0 && control.stopped()) return stoppedPlan();
        uchar entry[16];
        if (!device->seek(start + 6 + 16 * qint64(i)) || device->read(reinterpret_cast<char*>(entry), 16) != 16) break;
        include(plan.largest, entry[0] ? entry[0] : 256, entry[1] ? entry[1] : 256);
        const QSize inside = embeddedSize(device, start + littleEndian32(entry + 12), littleEndian32(entry + 8), true);
        if (inside.isValid()) include(plan.largest, inside.width(), inside.height());
    }
    return plan;
}

// Every picture of an Apple icon file (ICNS): a PNG or JPEG 2000 picture may
// be of any size; the older kinds have the fixed sizes of their type.
DecodingPlan planAppleIcon(QIODevice* device, qint64 start, const JobControl& control)
{
    DecodingPlan plan;
    plan.largest = QSize(0, 0);
    const qint64 end = device->size();
    qint64 at = start + 8;
    for (int elements = 0; at + 8 <= end; ++elements) {
        if ((elements & 255) == 0 && control.stopped()) return stoppedPlan();
        uchar head[8];
        if (!device->seek(at) || device->read(reinterpret_cast<char*>(head), 8) != 8) break;
        const quint32 length = bigEndian32(head + 4);
        if (length < 8) break;
        const QSize inside = embeddedSize(device, at + 8, std::min<qint64>(length - 8, end - at - 8), false);
        if (inside.isValid()) include(plan.largest, inside.width(), inside.height());
        at += length;
    }
    return plan;
}

// a * b, no larger than a bound far above any size that is accepted.
qint64 saturated(qint64 a, qint64 b)
{
    constexpr qint64 bound = qint64(1) << 60;
    return b != 0 && a > bound / b ? bound : a * b;
}

// An MNG or JNG animation: Qt's decoder makes a picture of its frame (MHDR),
// and libmng keeps each picture inside (IHDR, JHDR, BASI) as an object of
// its own (4 bytes a pixel, 8 for 16-bit samples), each as large as a
// magnification (MAGN) makes it, and another of them for each clone (CLON).
// The stream after its signature; the device's first byte is at start.
DecodingPlan planAnimation(QIODevice* device, qint64 start, const JobControl& control)
{
    QSize largest(0, 0);
    QSize largestObject(0, 0);
    qint64 objectBytes = 0;
    qint64 largestObjectBytes = 0;
    int clones = 0;
    qint64 magnifyX = 1;
    qint64 magnifyY = 1;
    const QList<QByteArray> withData{"MHDR", "IHDR", "JHDR", "BASI", "MAGN"};
    DecodingPlan plan = walkChunks(device, start, control, withData, [&](const Chunk& chunk) {
        const bool header = chunk.type == "IHDR" || chunk.type == "JHDR" || chunk.type == "BASI";
        const uchar* data = chunk.data;
        if (chunk.known >= 8 && (header || chunk.type == "MHDR")) {
            const qint64 width = bigEndian32(data);
            const qint64 height = bigEndian32(data + 4);
            include(largest, width, height);
            if (header) {
                include(largestObject, width, height);
                // The sample depth: a JNG's colour and alpha, the others' one.
                const bool deep = chunk.type == "JHDR" ? (chunk.known >= 13 && (data[9] > 8 || data[12] > 8))
                                                       : (chunk.known >= 9 && data[8] > 8);
                const qint64 bytes = saturated(saturated(width, height), deep ? 8 : 4);
                objectBytes = std::min(objectBytes + bytes, qint64(1) << 60);
                largestObjectBytes = std::max(largestObjectBytes, bytes);
            }
        } else if (chunk.type == "MAGN") {
            // The factors after the objects' ids and the method: MX, MY, ML,
            // MR, MT and MB, of which those across and those down.
            for (int field = 0; field < 6 && 5 + 2 * field + 2 <= chunk.known; ++field) {
                const qint64 factor = (data[5 + 2 * field] << 8) | data[6 + 2 * field];
                qint64& along = field == 1 || field >= 4 ? magnifyY : magnifyX;
                along = std::max(along, factor);
            }
        } else if (chunk.type == "CLON") {
            ++clones;
        }
        return chunk.type != "MEND";
    });
    if (plan.refused) return plan;
    plan.largest = largest;
    include(plan.largest, saturated(largestObject.width(), magnifyX), saturated(largestObject.height(), magnifyY));
    const qint64 all = std::min(objectBytes + saturated(largestObjectBytes, clones), qint64(1) << 60);
    plan.decoderBytes = saturated(saturated(all, magnifyX), magnifyY);
    return plan;
}

}  // namespace

qint64 decodingBytes(qint64 decoderBytes, QSize picture, int bytesPerPixel, bool turnedCopy)
{
    const qint64 pixels = saturated(std::max(0, picture.width()), std::max(0, picture.height()));
    const qint64 pixelBytes = saturated(saturated(pixels, std::max(1, bytesPerPixel)), turnedCopy ? 2 : 1);
    return std::min(std::max<qint64>(0, decoderBytes) + pixelBytes, qint64(1) << 60);
}

QString decodingTooLarge(qint64 decoderBytes, qint64 allBytes)
{
    const auto mb = [](qint64 bytes) { return (bytes + 999999) / 1000000; };
    if (decoderBytes <= 0)
        return QStringLiteral("the picture would take %1 MB turned upright, more than the %2 MB one decode may take")
            .arg(mb(allBytes))
            .arg(kMaxDecodingBytes / 1000000);
    return QStringLiteral("decoding the picture would take %1 MB besides its pixels, %2 MB with them, more than the "
                          "%3 MB one decode may take")
        .arg(mb(decoderBytes))
        .arg(mb(allBytes))
        .arg(kMaxDecodingBytes / 1000000);
}

DecodingPlan planDecoding(QIODevice* device, const JobControl& control)
{
    if (!device || device->isSequential() || !device->isReadable()) return DecodingPlan();
    const qint64 start = device->pos();
    uchar signature[12] = {};
    const qint64 got = device->peek(reinterpret_cast<char*>(signature), 12);
    DecodingPlan plan;
    if (got >= 2 && signature[0] == 0xff && signature[1] == 0xd8) {
        ForwardReader in(device, control);
        in.skip(2);
        plan = planJpeg(in);
    } else if (got >= 8 && std::memcmp(signature, "\x89PNG\r\n\x1a\n", 8) == 0) {
        plan = planPng(device, start, control);
    } else if (got >= 6 && (std::memcmp(signature, "GIF87a", 6) == 0 || std::memcmp(signature, "GIF89a", 6) == 0)) {
        ForwardReader in(device, control);
        in.skip(6);
        plan = planGif(in);
    } else if (got >= 6 && signature[0] == 0 && signature[1] == 0 && (signature[2] == 1 || signature[2] == 2) &&
               signature[3] == 0 && (signature[4] || signature[5])) {
        plan = planIcon(device, start, control);
    } else if (got >= 4 && std::memcmp(signature, "icns", 4) == 0) {
        plan = planAppleIcon(device, start, control);
    } else if (got >= 8 && (std::memcmp(signature, "\x8aMNG\r\n\x1a\n", 8) == 0 ||
                            std::memcmp(signature, "\x8bJNG\r\n\x1a\n", 8) == 0)) {
        plan = planAnimation(device, start, control);
    } else if (got == 12 && std::memcmp(signature, "RIFF", 4) == 0 && std::memcmp(signature + 8, "WEBP", 4) == 0) {
        plan = planWebp(device, start, control);
    }
    device->seek(start);
    return plan;
}

DecodingDevice::DecodingDevice(QIODevice* source, QList<StreamPart> parts, const JobControl& control)
    : m_source(source), m_parts(std::move(parts)), m_control(control)
{
    if (m_parts.isEmpty() && source) {
        const qint64 from = source->isSequential() ? 0 : source->pos();
        m_parts.append({from, source->isSequential() ? 0 : std::max<qint64>(0, source->size() - from)});
    }
    for (const StreamPart& part : std::as_const(m_parts)) m_size += part.length;
}

bool DecodingDevice::seek(qint64 pos)
{
    if (pos < 0 || pos > m_size || !QIODevice::seek(pos)) return false;
    m_pos = pos;
    return true;
}

void DecodingDevice::holdReadsForTests(bool hold, qint64 from)
{
    decodingReadsHeldFrom.store(from);
    decodingReadsHeld.store(hold);
}

int DecodingDevice::readsHeldForTests()
{
    return decodingReadsWaiting.load();
}

qint64 DecodingDevice::readData(char* data, qint64 maxSize)
{
    if (m_decoderAtWork && decodingReadsHeld.load() && m_pos + maxSize > decodingReadsHeldFrom.load()) {
        ++decodingReadsWaiting;
        while (decodingReadsHeld.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        --decodingReadsWaiting;
    }
    // A read that fails ends the data instead of answering -1: libtiff, read
    // through Qt's TIFF reader, takes -1 for a count and clears the byte
    // before its buffer.
    if (m_control.stopped()) {
        setErrorString(QStringLiteral("the reading was given up"));
        return 0;
    }
    qint64 done = 0;
    qint64 partStart = 0;
    for (const StreamPart& part : std::as_const(m_parts)) {
        if (done == maxSize) break;
        const qint64 partEnd = partStart + part.length;
        if (m_pos < partEnd) {
            const qint64 within = m_pos - partStart;
            const qint64 count = std::min(maxSize - done, part.length - within);
            if (!m_source->seek(part.offset + within)) break;
            const qint64 got = m_source->read(data + done, count);
            if (got < 0) break;
            done += got;
            m_pos += got;
            if (got < count) break;
        }
        partStart = partEnd;
    }
    if (m_pos > m_furthest) {
        m_furthest = m_pos;
        if (m_control.permille && m_size > 0) m_control.permille->store(int(m_furthest * 1000 / m_size));
    }
    return done;
}
