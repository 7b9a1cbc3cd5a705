#include "import/DecodingWork.h"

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
    ForwardReader(QIODevice* device, const DecodeControl& control)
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
    DecodeControl m_control;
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

// Counts the scans of a JPEG whose two first bytes were read.
DecodingPlan planJpeg(ForwardReader& in)
{
    int scans = 0;
    qint64 markerBytes = 0;
    for (;;) {
        // The next marker: fill bytes of 0xff may come before its code.
        int code = in.next();
        if (code != 0xff) break;  // the end, or bytes where a marker belongs: the decoder says what
        while (code == 0xff) code = in.next();
        if (code < 0) break;
        if (code == 0xd9) break;                                       // end of image
        if ((code >= 0xd0 && code <= 0xd7) || code == 0x01) continue;  // no length
        const int high = in.next();
        const int low = in.next();
        if (low < 0) break;
        const int length = (high << 8) | low;
        if (length < 2 || !in.skip(length - 2)) break;
        if (code == 0xfe || (code >= 0xe0 && code <= 0xef)) {
            markerBytes += length;
            if (markerBytes > kJpegMaxMarkerBytes)
                return refused(QStringLiteral("the picture has more than %1 MB of comments and other segments")
                                   .arg(kJpegMaxMarkerBytes >> 20));
        }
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
    return DecodingPlan();
}

quint32 bigEndian32(const uchar* p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

// Walks a PNG's chunks after its signature; the device's first byte is at start.
DecodingPlan planPng(QIODevice* device, qint64 start, const DecodeControl& control)
{
    DecodingPlan plan;
    QList<StreamPart> dropped;
    int chunks = 0;
    int textChunks = 0;
    qint64 textBytes = 0;
    qint64 at = start + 8;
    const qint64 end = device->size();
    while (at + 12 <= end) {
        if ((chunks & 255) == 0 && control.stopped()) return stoppedPlan();
        uchar head[8];
        if (!device->seek(at) || device->read(reinterpret_cast<char*>(head), 8) != 8) break;
        const quint32 length = bigEndian32(head);
        if (length > 0x7fffffffu) break;  // no chunk is this long: the decoder says what is wrong
        const qint64 whole = qint64(length) + 12;
        const char* type = reinterpret_cast<const char*>(head + 4);
        if (std::memcmp(type, "IDAT", 4) != 0 && ++chunks > kMaxPngChunks)
            return refused(QStringLiteral("the picture has more than %1 chunks besides its pixels").arg(kMaxPngChunks));
        if (std::memcmp(type, "tEXt", 4) == 0 || std::memcmp(type, "zTXt", 4) == 0 ||
            std::memcmp(type, "iTXt", 4) == 0 || std::memcmp(type, "sPLT", 4) == 0) {
            ++textChunks;
            textBytes += length;
            dropped.append({at, std::min(whole, end - at)});
        }
        at += whole;
        if (std::memcmp(type, "IEND", 4) == 0) break;
    }
    if (textChunks <= kMaxPngTextChunks && textBytes <= kMaxPngTextBytes) return plan;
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
DecodingPlan planIcon(QIODevice* device, qint64 start, const DecodeControl& control)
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
DecodingPlan planAppleIcon(QIODevice* device, qint64 start, const DecodeControl& control)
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

}  // namespace

DecodingPlan planDecoding(QIODevice* device, const DecodeControl& control)
{
    if (!device || device->isSequential() || !device->isReadable()) return DecodingPlan();
    const qint64 start = device->pos();
    uchar signature[8] = {};
    const qint64 got = device->peek(reinterpret_cast<char*>(signature), 8);
    DecodingPlan plan;
    if (got >= 2 && signature[0] == 0xff && signature[1] == 0xd8) {
        ForwardReader in(device, control);
        in.skip(2);
        plan = planJpeg(in);
    } else if (got == 8 && std::memcmp(signature, "\x89PNG\r\n\x1a\n", 8) == 0) {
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
    }
    device->seek(start);
    return plan;
}

DecodingDevice::DecodingDevice(QIODevice* source, QList<StreamPart> parts, const DecodeControl& control)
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
