#include "import/DecodingWork.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>

namespace {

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

qint64 DecodingDevice::readData(char* data, qint64 maxSize)
{
    if (m_control.stopped()) {
        setErrorString(QStringLiteral("the reading was given up"));
        return -1;
    }
    qint64 done = 0;
    qint64 partStart = 0;
    for (const StreamPart& part : std::as_const(m_parts)) {
        if (done == maxSize) break;
        const qint64 partEnd = partStart + part.length;
        if (m_pos < partEnd) {
            const qint64 within = m_pos - partStart;
            const qint64 count = std::min(maxSize - done, part.length - within);
            if (!m_source->seek(part.offset + within)) return done > 0 ? done : -1;
            const qint64 got = m_source->read(data + done, count);
            if (got < 0) return done > 0 ? done : -1;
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
