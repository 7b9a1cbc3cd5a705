#ifndef ZORVEC_ANALYSIS_SEGMENTATIONSUPPORT_H
#define ZORVEC_ANALYSIS_SEGMENTATIONSUPPORT_H

// Helpers the segmentation's stages share (one file per stage:
// SegmentationHistograms, SegmentationModes, SegmentationGradients,
// SegmentationEdgeScale, SegmentationWatershed; the record and the stage
// driver in Segmentation.cpp).

#include "analysis/Segmentation.h"
#include "core/WorkerPool.h"

#include <boost/thread/mutex.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace classification::segmentation_detail {

// Progress texts name the places of their checkpoints in these files as the
// engine has always reported them.
inline constexpr const char* kHeaderPath = "zorvec/include/classification/Segmentation.h";
inline constexpr const char* kSourcePath = "src/classification/Segmentation.cpp";

inline ProgressRange spanRange(tamrel::utility::IiUI* ui, float from, float to, float done = 0.0f) {
    ProgressRange r;
    r.receiver = ui;
    r.from = from;
    r.to = to;
    r.position = done;
    return r;
}

/** from x (1 - f) + to x f. */
inline float mix(float from, float to, float f) { return from * (1.0f - f) + to * f; }

/** The range's start: (1 - done) x from + done x to. */
inline float startOf(const ProgressRange& r) { return (1.0f - r.position) * r.from + r.position * r.to; }

/** A byte view of component k of the level records (shares their memory). */
inline blitz::Array<unsigned char, 2> levelByte(const LevelRecordArray& records, int k) {
    return records.extractComponent(static_cast<unsigned char>(0), k, 3);
}

/** Sets every record of the level image to (0, 0, 0). */
inline void zeroLevels(LevelRecordArray& levels) {
    if (levels.numElements() == 0) return;
    unsigned char* first = reinterpret_cast<unsigned char*>(levels.dataFirst());
    std::memset(first, 0, static_cast<std::size_t>(levels.numElements()) * sizeof(LevelRecord));
}

/** Replicates the edge rows and columns of the written box over the rest of
 *  the byte plane. */
inline void extendPlaneBorders(blitz::Array<unsigned char, 2> plane, const tamrel::IntBox& written) {
    const tamrel::IntBox d = tamrel::IntBox::domainOf(plane);
    for (int r = d.lower[0]; r <= d.upper[0]; ++r) {
        const int sr = std::clamp(r, written.lower[0], written.upper[0]);
        for (int c = d.lower[1]; c <= d.upper[1]; ++c) {
            if (r == sr && c >= written.lower[1] && c <= written.upper[1]) {
                c = written.upper[1];
                continue;
            }
            plane(r, c) = plane(sr, std::clamp(c, written.lower[1], written.upper[1]));
        }
    }
}

/** Starts threads running the workers, joins them all, and on a failure to
 *  create one marks the pool failed (so the running ones stop) and throws. */
template <class Worker, class MarkFailed>
void runWorkers(std::vector<Worker>& workers, MarkFailed markFailed) {
    WorkerGroup group;
    bool creationFailed = false;
    for (const Worker& w : workers) {
        try {
            group.start([w = w]() mutable { w(); });
        } catch (...) {
            markFailed();
            creationFailed = true;
            break;
        }
    }
    group.join();
    if (creationFailed) throw kWorkerFailure;
}

inline double valleyQuotient(const HistogramMode& m) {
    return static_cast<double>(m.damHeight) / static_cast<double>(m.valleyCount);
}

/** Raises a flag the workers share, under the mutex that guards it. */
inline void raiseUnder(boost::mutex& mutex, std::atomic<bool>& flag) {
    boost::mutex::scoped_lock lock(mutex);
    flag.store(true);
}

} // namespace classification::segmentation_detail

#endif
