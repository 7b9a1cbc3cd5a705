#ifndef ZORVEC_MATTING_PASSMARKS_H
#define ZORVEC_MATTING_PASSMARKS_H

// The working marks a mask request keeps in the status image while it runs:
// a pass treats exactly the cells that carry the pass mark and not the done
// mark. Both are cleared again before the request returns.

#include "core/ImageTypes.h"
#include "core/IntBox.h"
#include "core/StatusBits.h"
#include "matting/MaskRegion.h"

namespace tamrel::matting {

using zorvec::status::doneMark;
using zorvec::status::passMark;

/** Marks a region's cells for the next pass within box (clipped to the
 *  status domain): with a shape, cells inside gain the pass mark and cells
 *  outside lose it; without a shape (or with no region) every cell gains it. */
void markPassCells(StatusArray& status, const IntBox& box, const MaskRegion* region);

/** Ends a pass over box: every cell with the pass mark trades it for the done mark. */
void finishPass(StatusArray& status, const IntBox& box);

/** Clears both working marks over box. */
void clearWorkingMarks(StatusArray& status, const IntBox& box);

} // namespace tamrel::matting

#endif
