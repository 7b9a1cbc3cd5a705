#ifndef ZORVEC_INTERFACE_HOSTRECORDS_H
#define ZORVEC_INTERFACE_HOSTRECORDS_H

// The host's records of a generate-mask request (forced-edge strokes and
// mask regions) converted into the matting layer's own types.

#include "matting/EdgeStrokes.h"
#include "matting/MaskRegion.h"
#include "zorvec.h"

#include <vector>

namespace tamrel::matting {

/** The host's forced-edge strokes as (row, column) polylines: a point equal
 *  to the last kept one is dropped, and a stroke left with fewer than two
 *  points is dropped. A null array or a count below 1 gives none. */
std::vector<EdgeStroke> edgeStrokesFromHost(const ZvEdgeStroke* strokes, int count);

/** Whether every region record can be read: sane sizes and mask strides. */
bool maskRegionsReadable(const ZvMaskRegion* regions, int count);

/** The host's mask regions, in order; the shapes view the host's masks.
 *  The records must be readable (maskRegionsReadable). */
std::vector<MaskRegion> maskRegionsFromHost(const ZvMaskRegion* regions, int count);

} // namespace tamrel::matting

#endif
