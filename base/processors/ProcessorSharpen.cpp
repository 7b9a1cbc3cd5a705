#include "processors/ProcessorSharpen.h"

#include "processors/ProcessorGauss.h"

#include <blitz/array.h>

#include <algorithm>

namespace tamrel {

void ProcessorSharpen::run()
{
    const QImage source = m_source->depth() == 32 ? *m_source : m_source->convertToFormat(QImage::Format_ARGB32);
    // The blur goes straight into the destination, in a thread of its own.
    ProcessorGauss<1, 1, 1, 1> blur(m_destination, &source, m_radius);
    blur.start(QThread::InheritPriority);

    // Meanwhile: the doubled source in 16-bit channels.
    const int width = source.width();
    const int height = source.height();
    blitz::Array<blitz::TinyVector<short, 4>, 2> doubled;
    if (!isAborted() && !source.isNull()) {
        doubled.resize(height, width);
        for (int y = 0; y < height && !isAborted(); ++y) {
            const uchar* in = source.constScanLine(y);
            short* out = reinterpret_cast<short*>(&doubled(y, 0));
            for (int k = 0; k < 4 * width; ++k) out[k] = short(2 * in[k]);
        }
    }

    waitForWorker(&blur, this);
    if (isAborted() || source.isNull()) return;
    if (m_destination->size() != source.size() || m_destination->depth() != 32) return;

    uchar* bits = m_destination->bits();
    const qsizetype stride = m_destination->bytesPerLine();
    for (int y = 0; y < height; ++y) {
        uchar* row = bits + stride * y;
        const short* twice = reinterpret_cast<const short*>(&doubled(y, 0));
        for (int k = 0; k < 4 * width; ++k) row[k] = uchar(std::clamp(twice[k] - int(row[k]), 0, 255));
        if (isAborted()) return;
    }
}

}  // namespace tamrel
