#include "processors/ProcessorJPEG.h"

#include "fileio/PictureEncoding.h"
#include "processors/ParallelRows.h"

#include <QBuffer>
#include <QImageReader>

#include <cmath>
#include <cstdlib>

namespace tamrel {

namespace {

// Where the decoder reads: every read fails once stop is set, so that a
// decoding of a large picture, which takes a second, ends within it.
class StoppingBuffer : public QBuffer {
public:
    StoppingBuffer(QByteArray* bytes, const std::atomic<bool>* stop) : QBuffer(bytes), m_stop(stop) {}

protected:
    qint64 readData(char* data, qint64 length) override
    {
        if (stopped()) return -1;
        return QBuffer::readData(data, length);
    }

private:
    bool stopped() const { return m_stop && m_stop->load(std::memory_order_relaxed); }

    const std::atomic<bool>* m_stop;
};

}  // namespace

ProcessorJPEG::ProcessorJPEG(QImage* destination, const QImage* source, unsigned int targetSize)
    : ProcessorThread(destination, source), m_targetSize(targetSize)
{
    m_encoder = [this](const QImage& image, int quality, QByteArray& bytes) {
        return encodeJpeg(image, quality, bytes, &abortFlag());
    };
}

bool ProcessorJPEG::encodeJpeg(const QImage& image, int quality, QByteArray& bytes, const std::atomic<bool>* stop)
{
    pictureencoding::KeepGoing keepGoing;
    if (stop) keepGoing = [stop] { return !stop->load(std::memory_order_relaxed); };
    bytes = pictureencoding::jpeg(image, quality, keepGoing);
    return !bytes.isEmpty();
}

namespace {

// The red, green and blue bytes of a 32-bit picture, as the JPEG writer takes
// them from each pixel: encoding this gives the same bytes, once converted
// instead of once per quality tried.
QImage rgbForEncoding(const QImage& source, const std::atomic<bool>& stop)
{
    const QImage::Format format = source.format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
        format != QImage::Format_ARGB32_Premultiplied)
        return source;
    QImage rgb(source.size(), QImage::Format_RGB888);
    if (rgb.isNull()) return source;
    const int width = source.width();
    uchar* bits = rgb.bits();
    const qsizetype stride = rgb.bytesPerLine();
    // Looking at the stop every few rows: a large picture's fresh memory takes a while.
    tamrel::parallelRows(source.height(), 64, [&](int y0, int y1) {
        for (int y = y0; y < y1 && (y % 64 != 0 || !stop.load(std::memory_order_relaxed)); ++y) {
            const QRgb* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
            uchar* out = bits + stride * y;
            for (int x = 0; x < width; ++x) {
                out[3 * x] = uchar(qRed(in[x]));
                out[3 * x + 1] = uchar(qGreen(in[x]));
                out[3 * x + 2] = uchar(qBlue(in[x]));
            }
        }
    });
    return rgb;
}

}  // namespace

void ProcessorJPEG::run()
{
    const unsigned int target = m_targetSize;
    m_encoded.clear();
    int quality = 50;
    int step = 50;
    int previousStep = 50;
    unsigned long long size = 0;
    // Held only while searching: released before the chosen encoding is
    // decoded, so that it never sits beside the decoded picture.
    QImage encodable = target != 0 && !isAborted() ? rgbForEncoding(*m_source, abortFlag()) : QImage();
    // A target of 0 asks for nothing: no encoding is tried.
    while (target != 0) {
        if (isAborted()) break;
        if (quality > 100 || quality < 0) break;
        if (step == 1 && previousStep == -1) break;  // turned back up by one after stepping down by one
        const double distance = std::fabs(double(size) - double(target)) / double(target);
        if (distance <= 0.02 && size <= target) break;

        m_encoded.clear();
        if (!m_encoder(encodable, quality, m_encoded)) m_encoded.clear();
        size = qulonglong(m_encoded.size());

        previousStep = step;
        step = std::abs(step / 2);
        if (step < 1) step = 1;
        if (size > target) step = -step;
        quality += step;
    }
    encodable = QImage();
    if (isAborted()) return;
    StoppingBuffer encoded(&m_encoded, &abortFlag());
    QImageReader reader(&encoded, "JPEG");
    QImage decoded;
    if (encoded.open(QIODevice::ReadOnly) && reader.read(&decoded) && !isAborted()) *m_destination = decoded;
}

}  // namespace tamrel
