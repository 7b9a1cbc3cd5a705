#ifndef ZORVEC_SESSION_ANALYSISDRIVER_H
#define ZORVEC_SESSION_ANALYSISDRIVER_H

#include "analysis/BoundaryTracing.h"
#include "analysis/FeatureKey.h"
#include "core/WorkerPool.h"
#include "core/ImageTypes.h"
#include "core/IntBox.h"
#include "core/Progress.h"

#include <cstdint>
#include <vector>

namespace classification {

class ClassificationState;

/** Analyses a session's photograph: texture pass, key classification,
 *  per-channel segmentation, region pass, patch restriction and partition.
 *  patchMask is the mask of a masked patch, else null. */
void analyseStages(ClassificationState& state, const tamrel::StatusArray* patchMask, ProgressRange range);

/** Fills keys (over the photograph's domain) with the texture envelopes of
 *  the photograph's three colour components, one per worker of the pool. */
void computeTextureKeys(const tamrel::ColourImage& photo, FeatureArray& keys, int window, int bits, float tPercent,
                        PoolControl& pool, int threads);

/** Builds the feature keys from the photograph on a pool of workers, one
 *  colour component each; does nothing while the keys are current. */
void texturePass(ClassificationState& state, ProgressRange range);

/** Partitions the pixels into classes at a level (below 0: the default);
 *  with regions, every region becomes its majority class. classLabels and
 *  classCount change only once the partition is complete. */
void partitionStage(ClassificationState& state, int level, ProgressRange range);

/** Makes the classes of the state (and of the state whose analysis it
 *  borrows) those of another level, partitioning again when needed. */
void repartition(ClassificationState& state, int level, ProgressRange range);

/** The edge polylines of the analysis: the boundaries between regions,
 *  converted, thinned and smoothed by the state's polyline settings. */
std::vector<FloatPolyline> boundaryPolylines(ClassificationState& state);

/** How many times analyseStages has run; tests watch it. */
std::uint64_t analysisDriverRuns();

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
