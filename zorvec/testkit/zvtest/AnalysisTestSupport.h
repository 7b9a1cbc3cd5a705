#ifndef ZVTEST_ANALYSISTESTSUPPORT_H
#define ZVTEST_ANALYSISTESTSUPPORT_H

// Analysis set-ups shared by the tests and the benchmark programs.

#include "analysis/ChannelParameters.h"
#include "analysis/FeatureKey.h"
#include "analysis/GlobalClassification.h"
#include "core/Progress.h"
#include "session/ClassificationState.h"

namespace zvtest {

/** A feature key of the six bytes given. */
inline classification::FeatureKey makeKey(int a, int b, int c, int d, int e, int f) {
    classification::FeatureKey k;
    const int v[6] = {a, b, c, d, e, f};
    for (int i = 0; i < 6; ++i) k[i] = static_cast<unsigned char>(v[i]);
    return k;
}

/** The starting parameters of a session's segmentation. */
inline void setSegmentationDefaults(classification::ChannelParameters& p) {
    p = classification::ChannelParameters::sessionStart();
    p.word6 = 0.0f;
    p.word10 = 4;
}

/** The analysis of a state over its feature keys, as the program runs it with
 *  the texture window off: the per-channel segmentation (word 6 off, word 10
 *  at 4) and the level-0 partition of the global classification. */
inline void analyseFeatures(classification::ClassificationState& state, const classification::FeatureArray& features) {
    classification::ChannelParameters& p = state.segmentation.requested;
    p.word6 = 0.0f;
    p.word10 = 4;
    state.segmentation.setFeatureKeys(features);
    state.segmentation.segment(ProgressRange());
    classification::GlobalClassification gc;
    gc.reset(features);
    gc.classify(ProgressRange());
    state.classLabels.resize(features.extent(0), features.extent(1));
    state.classCount = gc.partition(0, state.classLabels, ProgressRange());
}

} // namespace zvtest

#endif
