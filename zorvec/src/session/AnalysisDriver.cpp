#include "session/AnalysisDriver.h"

#include "analysis/TextureFilter.h"
#include "core/FirstTouch.h"
#include "core/LargeBlock.h"
#include "core/ProcessorCount.h"
#include "core/RegionLabelling.h"
#include "core/SideBranch.h"
#include "core/WorkerPool.h"
#include "session/ClassificationState.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>

namespace classification {

namespace {

std::atomic<std::uint64_t> g_driverRuns{0};

bool regionsWanted(const ClassificationState& state) { return state.segmentation.requested.imageTol > 1.0f; }

/** Every region pixel's label is shared with a neighbour or taken from the
 *  majority around it; then the regions are renumbered from 0. */
void regionPass(ClassificationState& state) {
    auto& seg = state.segmentation;
    if (!regionsWanted(state) || seg.labels.numElements() == 0) return;
    const tamrel::IntBox box = seg.workBox;
    // Scratch labels in a block of their own: fresh memory, filled on the workers.
    const std::size_t count = static_cast<std::size_t>(seg.labels.numElements());
    LargeBlock scratch(count * sizeof(int));
    fillInBands(static_cast<int*>(scratch.data()), count, 0);
    tamrel::LabelArray L(static_cast<int*>(scratch.data()), seg.labels.shape(), blitz::neverDeleteData);
    L.reindexSelf(seg.labels.base());
    fillOutsideBox(seg.labels, box, 0);
    EqualLabelStep step{seg.labels, L};
    markEqualNeighbours(box, step);
    fillByNeighbourMajority(L, box, seg.labelCount);
    fillOutsideBox(seg.labels, box, -1);
    fillOutsideBox(L, box, -2);
    int counter = 0;
    labelConnectedRegions(L, counter, seg.labelView);
    seg.labelCount = counter;
}

void restrictToPatch(ClassificationState& state, const tamrel::StatusArray& mask) {
    tamrel::LabelArray& labels = state.segmentation.labelView;
    tamrel::IntBox box = tamrel::IntBox::domainOf(labels);
    if (!box.intersect(tamrel::IntBox::domainOf(mask))) return;
    for (int r = box.lower[0]; r <= box.upper[0]; ++r)
        for (int c = box.lower[1]; c <= box.upper[1]; ++c)
            if (mask(r, c) == 0) labels(r, c) = -1;
}

} // namespace

std::uint64_t analysisDriverRuns() { return g_driverRuns.load(); }

void computeTextureKeys(const tamrel::ColourImage& photo, FeatureArray& keys, int window, int bits, float tPercent,
                        PoolControl& pool, int threads) {
    // Work item i makes key bytes i and i + 3 from colour component 2 - i.
    std::vector<TexturePlanes> items(3);
    for (int i = 0; i < 3; ++i) {
        items[static_cast<std::size_t>(i)].lowerSlot.reference(
            keys.extractComponent(static_cast<unsigned char>(0), i, 6));
        items[static_cast<std::size_t>(i)].upperSlot.reference(
            keys.extractComponent(static_cast<unsigned char>(0), i + 3, 6));
        items[static_cast<std::size_t>(i)].plane.reference(
            photo.extractComponent(static_cast<unsigned char>(0), 2 - i, 4));
    }
    textureItems(items, window, bits, tPercent, pool, threads);
}

void texturePass(ClassificationState& state, ProgressRange range) {
    if (state.texturePassState == 2) return;
    if (state.workImageValid == 0) {
        state.workImage.reference(state.image);
        state.workImageValid = 1;
    }
    FeatureArray keys(state.workImage.shape());
    keys.reindexSelf(state.workImage.base());
    offerHugePagesTo(keys);

    computeTextureKeys(state.workImage, keys, state.textureWindow, state.maxBits, state.tPercent, state.texturePool,
                       zorvec::platform::processorCount());
    (void)range; // the workers report to nobody: a cancel is seen at the next stage

    state.workImage.free();
    state.workImageValid = 0;
    state.segmentation.setFeatureKeys(keys);
    state.globalClassification.reset(keys);
    state.texturePassState = 2;
}

namespace {

/** Makes the state's class labels cover the image (with a frame of -1). */
void ensureClassLabels(ClassificationState& state) {
    const tamrel::IntBox domain = state.imageDomain();
    if (tamrel::IntBox::domainOf(state.classLabels) != domain) {
        state.classLabelsFrame.resize(blitz::shape(domain.rows() + 4, domain.cols() + 4));
        state.classLabelsFrame.reindexSelf(blitz::TinyVector<int, 2>(domain.lower[0] - 2, domain.lower[1] - 2));
        fillArrayInBands(state.classLabelsFrame, -1);
        state.classLabels.reference(tamrel::subview(state.classLabelsFrame, domain.lower[0], domain.lower[1],
                                                    domain.upper[0], domain.upper[1]));
    }
}

/** The classes of the level's keys, into a scratch array shaped like the
 *  state's class labels; returns the level's class count. Reads the
 *  classification only. */
int classifyPixels(ClassificationState& state, int level, tamrel::LabelArray& classes, ProgressRange range) {
    classes.resize(state.classLabels.shape());
    classes.reindexSelf(state.classLabels.base());
    offerHugePagesTo(classes);
    return state.globalClassification.partition(std::max(level, 0), classes, range);
}

/** Gives every region its majority class, then makes the classes the state's. */
void finishPartition(ClassificationState& state, tamrel::LabelArray& classes, int count, ProgressRange range) {
    const tamrel::IntBox domain = state.imageDomain();
    const tamrel::LabelArray& regions = state.segmentation.labelView;
    if (regionsWanted(state) && regions.numElements() != 0) {
        const std::vector<int> majority =
            regionMajorityClasses(regions, classes, state.segmentation.labelCount, ProgressRange(range, 0.7f));
        tamrel::IntBox box = tamrel::IntBox::domainOf(regions);
        box.intersect(domain);
        forEachRowBand(box.lower[0], box.upper[0], [&](int r0, int r1) {
            for (int r = r0; r <= r1; ++r)
                for (int c = box.lower[1]; c <= box.upper[1]; ++c) {
                    const int label = regions(r, c);
                    if (label >= 0 && static_cast<std::size_t>(label) < majority.size())
                        classes(r, c) = majority[static_cast<std::size_t>(label)];
                }
        });
        range.setProgress(1.0f);
    }
    copyInBands(state.classLabels, classes);
    state.classCount = count;
}

/** The segmentation with its region pass and the patch restriction. */
void segmentRegions(ClassificationState& state, const tamrel::StatusArray* patchMask, ProgressRange range) {
    const std::uint64_t watershedsBefore = state.segmentation.watershedRuns;
    state.segmentation.segment(range);
    // Region numbers are made once per fresh watershed: a second pass over
    // already renumbered regions would take region 0 for "no neighbour".
    if (state.segmentation.watershedRuns != watershedsBefore) regionPass(state);
    if (patchMask && state.segmentation.labelView.numElements() != 0) restrictToPatch(state, *patchMask);
}

} // namespace

void partitionStage(ClassificationState& state, int level, ProgressRange range) {
    ensureClassLabels(state);
    // The classes are made in a scratch array and take effect only when
    // complete: a cancel leaves the previous partition whole.
    tamrel::LabelArray classes;
    const int count = classifyPixels(state, level, classes, ProgressRange(range, 0.3f));
    finishPartition(state, classes, count, range);
}

void repartition(ClassificationState& state, int level, ProgressRange range) {
    ClassificationState& owner = state.owningState();
    if (owner.partitionLevel != level) {
        partitionStage(owner, level, range);
        owner.partitionLevel = level;
    }
    state.partitionLevel = level;
    state.classCount = owner.classCount;
}

void analyseStages(ClassificationState& state, const tamrel::StatusArray* patchMask, ProgressRange range,
                   std::vector<FloatPolyline>* polylines) {
    ++g_driverRuns;
    texturePass(state, ProgressRange(range, 0.1f));
    if (zorvec::platform::processorCount() < 2) {
        state.globalClassification.classify(ProgressRange(range, 0.3f));
        segmentRegions(state, patchMask, ProgressRange(range, 0.9f));
        partitionStage(state, state.partitionLevel, ProgressRange(range, 1.0f));
        if (polylines) *polylines = boundaryPolylines(state);
        return;
    }
    // The classification and the segmentation read nothing of each other
    // (both start from the keys): the keys are classified and the pixels given
    // their classes beside the segmentation, and the regions' majorities join
    // the two. The classes take effect only when complete, as above.
    ensureClassLabels(state);
    tamrel::LabelArray classes;
    int count = -1;
    const int level = state.partitionLevel;
    SideBranch classifying([&state, &classes, &count, level](ProgressRange side) {
        state.globalClassification.classify(ProgressRange(side, 0.7f));
        count = classifyPixels(state, level, classes, ProgressRange(side, 1.0f));
    });
    segmentRegions(state, patchMask, ProgressRange(range, 0.85f));
    // The boundaries are traced from the regions while the classification
    // ends and the regions are given their classes: the tracing writes only
    // the ring outside the work box.
    std::optional<SideBranch> tracing;
    if (polylines) tracing.emplace([&state, polylines](ProgressRange) { *polylines = boundaryPolylines(state); });
    ProgressRange waiting(range, 0.9f);
    classifying.join(waiting);
    finishPartition(state, classes, count, ProgressRange(range, 1.0f));
    if (tracing) {
        ProgressRange done(range, 1.0f);
        tracing->join(done);
    }
}

std::vector<FloatPolyline> boundaryPolylines(ClassificationState& state) {
    std::vector<FloatPolyline> polylines;
    auto& seg = state.segmentation;
    if (!regionsWanted(state) || seg.labels.numElements() == 0) return polylines;
    fillOutsideBox(seg.labels, seg.workBox, -1);
    std::vector<RegionBoundary> boundaries;
    traceRegionBoundaries(seg.workBox, seg.labels, boundaries);
    std::vector<const RegionBoundary*> kept;
    kept.reserve(boundaries.size());
    for (const RegionBoundary& b : boundaries)
        if (b.firstLabel != -1 && b.secondLabel != -1) kept.push_back(&b);
    // Every line is converted, simplified and smoothed on its own: in chunks
    // on the workers, each line in its place.
    polylines.resize(kept.size());
    constexpr std::size_t kChunk = 256;
    WorkerPool::forEachUnit(static_cast<int>((kept.size() + kChunk - 1) / kChunk), [&](int u) {
        const std::size_t first = static_cast<std::size_t>(u) * kChunk;
        const std::size_t last = std::min(kept.size(), first + kChunk);
        std::vector<FloatPolyline> lines;
        lines.reserve(last - first);
        for (std::size_t i = first; i < last; ++i)
            lines.push_back(convertBoundary(kept[i]->points, state.polylineMidpointMode));
        if (state.polylineSimplify != 0.0f) simplifyBoundaryPolylines(lines, state.polylineSimplify);
        if (state.polylineSmooth != 0.0f)
            for (int pass = 0; pass < 2; ++pass)
                for (FloatPolyline& line : lines) refinePolyline(line, state.polylineSmooth);
        for (std::size_t i = first; i < last; ++i) polylines[i] = std::move(lines[i - first]);
    });
    return polylines;
}

} // namespace classification
