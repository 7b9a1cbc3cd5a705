#ifndef ZORVEC_SESSION_ANALYSISDRIVER_H
#define ZORVEC_SESSION_ANALYSISDRIVER_H

#include "analysis/BoundaryTracing.h"
#include "analysis/FeatureKey.h"
#include "core/ImageTypes.h"
#include "core/IntBox.h"
#include "core/Progress.h"
#include "core/WorkerPool.h"

#include <cstdint>
#include <vector>

namespace classification {

class ClassificationState;

/** Analyses a session's photograph: texture pass, key classification,
 *  per-channel segmentation, region pass, patch restriction and partition.
 *  patchMask is the mask of a masked patch, else null. When polylines is
 *  given, it receives boundaryPolylines(state) of the new regions. */
void analyseStages(ClassificationState& state, const tamrel::StatusArray* patchMask, ProgressRange range,
                   std::vector<FloatPolyline>* polylines = nullptr);

/** Fills keys (over the photograph's domain) with the texture envelopes of
 *  the photograph's three colour components, in bands of rows on the pool's workers. */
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

} // namespace classification

#endif
