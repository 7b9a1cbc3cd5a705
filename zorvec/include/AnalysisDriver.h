#ifndef ZORVEC_ANALYSISDRIVER_H
#define ZORVEC_ANALYSISDRIVER_H

#include "utility/ImageTypes.h"
#include "utility/IntBox.h"
#include "utility/Progress.h"

#include <vector>

namespace classification {

/** Gives every pixel of box whose label is 0 the label most of its
 *  neighbours hold (direct neighbours first, then diagonals; the first label
 *  to reach the highest count wins). A pixel next to an unlabelled direct
 *  neighbour becomes -1 instead, and so do that neighbour and its later
 *  unlabelled direct neighbours. Works in place, in raster order. */
void fillByNeighbourMajority(tamrel::LabelArray& labels, const tamrel::IntBox& box, int labelCount);

/** The most frequent class of every region: entry r is the class that most
 *  pixels of region r hold, ties going to the class that reached the count
 *  first in array order; 0 for a region without pixels. */
std::vector<int> regionMajorityClasses(const tamrel::LabelArray& regions, const tamrel::LabelArray& classes,
                                       int labelCount, ProgressRange range);

} // namespace classification

#endif
