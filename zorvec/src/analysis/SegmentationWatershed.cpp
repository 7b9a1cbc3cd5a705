// Stage 5 of the segmentation: the watershed of the level image into labelled regions.

#include "analysis/Segmentation.h"
#include "analysis/SegmentationSupport.h"

#include "core/FirstTouch.h"
#include "core/ProcessorCount.h"
#include "core/RegionLabelling.h"
#include "core/WorkerPool.h"
#include "core/convolve.h"

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace classification {

using namespace segmentation_detail;

template <int C, int U>
bool Segmentation<C, U>::watershed(bool changed, ProgressRange range) {
    if (!changed && computed[C].imageTol == requested.imageTol &&
        computed[C].inFocusEdgeWidth == requested.inFocusEdgeWidth)
        return false;
    ++watershedRuns;
    if (!(requested.imageTol > 1.0f)) {
        labels.free();
        labelView.free();
        labelCount = -1;
        return true;
    }
    const tamrel::IntBox grown = tamrel::IntBox::fromBounds(workBox.lower[0] - 2, workBox.lower[1] - 2,
                                                            workBox.upper[0] + 2, workBox.upper[1] + 2);
    const int gRows = static_cast<int>(grown.rows());
    const int gCols = static_cast<int>(grown.cols());
    if (labels.extent(0) != gRows || labels.extent(1) != gCols) {
        labels.free();
        labels.resize(gRows, gCols);
    }
    labels.reindexSelf(grown.lower);
    labelView.reference(
        tamrel::subview(labels, workBox.lower[0], workBox.lower[1], workBox.upper[0], workBox.upper[1]));
    // A fresh array's pages fault in at their first write: on the workers.
    fillArrayInBands(labels, -1);

    LabelCounter counter;
    counter.labelLimit = 0x7ffffffe;
    counter.labelCount = 0;
    labels(workBox.lower[0] - 1, workBox.lower[1] - 1) = counter.newLabel();
    fillOutsideBox(labels, workBox, 0);

    // A tolerance no float holds (an edge sensitivity of minus infinity, or
    // far below 0) floods everything; the level is kept within int's range.
    const float level = std::log(requested.imageTol) * levelScale;
    const int t = std::isnan(level) ? 0 : static_cast<int>(std::clamp(level, -1073741824.0f, 1073741824.0f));
    // The whole arrays go to the flood: the ring outside the work box is
    // labelled, so only work-box pixels are seeds, and every neighbour lies
    // at a non-negative position from the arrays' first element.
    floodLevelImage(labels, levelImage, t, counter, spanRange(range.receiver, startOf(range), range.to));
    labelCount = counter.labelCount;
    return true;
}

template bool Segmentation<6, 0>::watershed(bool, ProgressRange);

} // namespace classification
