#include "processors/ProcessorJPEG.h"

#include <QBuffer>
#include <QImageWriter>

#include <cmath>
#include <cstdlib>

namespace tamrel {

ProcessorJPEG::ProcessorJPEG(QImage* destination, const QImage* source, unsigned int targetSize)
    : ProcessorThread(destination, source), m_targetSize(targetSize), m_encoder(&ProcessorJPEG::encodeJpeg)
{
}

bool ProcessorJPEG::encodeJpeg(const QImage& image, int quality, QByteArray& bytes)
{
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) return false;
    QImageWriter writer(&buffer, "JPEG");
    writer.setQuality(quality);
    return writer.write(image);
}

void ProcessorJPEG::run()
{
    const unsigned int target = m_targetSize;
    m_encoded.clear();
    int quality = 50;
    int step = 50;
    int previousStep = 50;
    unsigned long long size = 0;
    // A target of 0 asks for nothing: no encoding is tried.
    while (target != 0) {
        if (isAborted()) break;
        if (quality > 100 || quality < 0) break;
        if (step == 1 && previousStep == -1) break;  // turned back up by one after stepping down by one
        const double distance = std::fabs(double(size) - double(target)) / double(target);
        if (distance <= 0.02 && size <= target) break;

        m_encoded.clear();
        if (!m_encoder(*m_source, quality, m_encoded)) m_encoded.clear();
        size = qulonglong(m_encoded.size());

        previousStep = step;
        step = std::abs(step / 2);
        if (step < 1) step = 1;
        if (size > target) step = -step;
        quality += step;
    }
    if (isAborted()) return;
    QImage decoded;
    if (decoded.loadFromData(m_encoded, "JPEG")) *m_destination = decoded;
}

}  // namespace tamrel
