#include "processors/ProcessorSharpen.h"

#include "processors/ParallelRows.h"
#include "processors/ProcessorGauss.h"

#include <algorithm>

namespace tamrel {

namespace {

// row = clamp(2 * source - row, 0, 255), row holding the blurred source.
TESSALY_CLONES
void sharpenRow(uchar* __restrict row, const uchar* __restrict source, int n)
{
    for (int k = 0; k < n; ++k) {
        const short twice = short(2 * source[k]);
        row[k] = uchar(std::clamp(int(twice) - int(row[k]), 0, 255));
    }
}

}  // namespace

void ProcessorSharpen::run()
{
    const QImage source = m_source->depth() == 32 ? *m_source : m_source->convertToFormat(QImage::Format_ARGB32);
    // The blur goes straight into the destination, in a thread of its own.
    ProcessorGauss<1, 1, 1, 1> blur(m_destination, &source, m_radius);
    blur.start(QThread::InheritPriority);
    waitForWorker(&blur, this);
    if (isAborted() || source.isNull()) return;
    if (m_destination->size() != source.size() || m_destination->depth() != 32) return;

    // The doubled source is formed row by row as it is used: a separate
    // doubled copy of the picture costs more to allocate than to compute.
    const int width = source.width();
    uchar* bits = m_destination->bits();
    const qsizetype stride = m_destination->bytesPerLine();
    parallelRows(source.height(), 64, [&](int y0, int y1) {
        for (int y = y0; y < y1 && !isAborted(); ++y) sharpenRow(bits + stride * y, source.constScanLine(y), 4 * width);
    });
}

}  // namespace tamrel
