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
    // The blur goes straight into the destination, in a thread of its own;
    // each stretch of it becomes 2 * source - blur as soon as it is written.
    ProcessorGauss<1, 1, 1, 1> blur(m_destination, &source, m_radius);
    blur.setRowFinisher(&sharpenRow);
    blur.start(QThread::InheritPriority);
    waitForWorker(&blur, this);
}

}  // namespace tamrel
