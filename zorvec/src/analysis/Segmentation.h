#ifndef ZORVEC_ANALYSIS_SEGMENTATION_H
#define ZORVEC_ANALYSIS_SEGMENTATION_H

#include "analysis/ChannelParameters.h"
#include "analysis/FeatureKey.h"
#include "analysis/IntervalHistogram.h"
#include "analysis/Watershed.h"
#include "core/ImageTypes.h"
#include "core/IntBox.h"
#include "core/LargeBlock.h"
#include "core/Progress.h"

#include <blitz/array.h>

#include <boost/thread/mutex.hpp>
#include <cstdint>

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

namespace classification {

/** One mode of a node's channel histogram: a peak and the valley that ends it. */
struct HistogramMode {
    int peakBin = 0;      ///< bin of the peak (value >> shift)
    int peakCount = 0;    ///< count in that bin
    int damHeight = 0;    ///< lower of the highest peaks on either side of the valley
    int peakDistance = 0; ///< bins between those two peaks
    int valleyCount = 0;  ///< count in the valley bin; 0 without a valley
    int valleyBin = 256;  ///< bin of the valley; 256 for the last mode of a histogram
    const Histogram1D* histogram = nullptr;
};

/** A channel's modes: a few megabytes, made afresh by every mode search. */
using ModeList = std::vector<HistogramMode, LargeAllocator<HistogramMode>>;

/** Hands out row bands of a box to the gradient workers. Consecutive bands
 *  share one row: a band covers rows r .. r + height. */
class BandQueue {
public:
    using Point = tamrel::IntBox::Point;

    void reset(const Point& startCorner, const Point& endCorner, tamrel::utility::IiUI* ui, float from, float to,
               float done);
    /** The next band, or the empty box (0, 0)..(-1, -1) once the end is passed.
     *  Reports the share of rows handed out before this band. */
    tamrel::IntBox next();

    int height = 64;

private:
    boost::mutex mutex_;
    Point current_{0, 0};
    Point end_{-1, -1};
    Point start_{0, 0};
    ProgressRange progress_;
};

/** Locates a pixel between the nodes of the node grid, per dimension. */
struct GridSample {
    int node0[2] = {0, 0};
    int node1[2] = {0, 0};
    float weight0[2] = {0.0f, 0.0f}; ///< weight of node0
    float scale = 1.0f;
    int lowestNode[2] = {0, 0};
    int highestNode[2] = {0, 0};

    void locate(int d, float p) {
        const float u = (p + 0.5f) * scale - 0.5f;
        node0[d] = static_cast<int>(std::floor(u));
        node1[d] = node0[d] + 1;
        weight0[d] = (static_cast<float>(node1[d]) + 0.5f) - (p + 0.5f) * scale;
        if (node0[d] < lowestNode[d]) node0[d] = lowestNode[d];
        if (node1[d] > highestNode[d]) node1[d] = highestNode[d];
    }
};

template <int Channels>
struct GradientTables;

template <int Channels, int Unused>
class GradientUpdater;

template <int Channels, int Unused>
class HistogramUpdater;

/** The per-channel segmentation of a session's photograph: node histograms
 *  per channel, their modes, the smoothness levels of every pixel, the
 *  per-pixel edge scale and the watershed of the level image into regions.
 *  Each stage recomputes only what changed parameters require. */
template <int Channels, int Unused>
class Segmentation {
public:
    using Histogram1D = classification::Histogram1D;
    using HistogramMode = classification::HistogramMode;
    struct NodeHistograms {
        Histogram1D channel[Channels];
    };
    using NodeGrid = blitz::Array<NodeHistograms, 2>;

    Segmentation();
    Segmentation(const Segmentation&) = delete;
    Segmentation& operator=(const Segmentation&) = delete;

    /** Shares the feature image; the work box becomes its domain and every
     *  stage is marked for recomputation. */
    void setFeatureKeys(const FeatureArray& keys);

    /** Runs the five stages over the feature image and work box, each only
     *  when its parameters or its inputs changed. The range's position is
     *  where the stage starts. Answers whether any stage recomputed. On any
     *  exception every computed slot is unset before it leaves. */
    bool segment(ProgressRange range);

    /** The same over the given feature keys: when they are not the array
     *  already shared, they are taken with setFeatureKeys (so every stage
     *  reruns). With a patch mask (same coordinates as the keys), labels
     *  of pixels whose mask byte is 0 become -1 afterwards. */
    bool segment(const FeatureArray& keys, const tamrel::StatusArray* patchMask, ProgressRange range);

    bool updateHistograms(ProgressRange range);
    bool watershedFirstAllChannels(bool changed, ProgressRange range);
    bool watershedFirst(bool changed, int channel, ProgressRange range);
    bool updateGradients(bool changed, ProgressRange range);
    bool updateEdgeScale(bool changed, ProgressRange range);
    /** The node edge scales (one per node, row by row) interpolated
     *  bilinearly to every pixel of the work box, into pixels: the work box
     *  grown by one on every side, row by row (the frame is not written). */
    void edgeScalePixels(const int* nodeScales, int* pixels, ProgressRange range) const;
    bool watershed(bool changed, ProgressRange range);

    /** The work box divided by the requested resolution. */
    tamrel::IntBox nodeBox() const;

    // Pool control of the gradient updaters.
    tamrel::IntBox nextBand();
    void setGradientsCancelled();
    void setGradientsFailed();

    // Pool control of the histogram updater.
    /** The channel hand-out: the next channel, counted down from the last to
     *  0, then -1 for good; -1 at once when a flag is set. Reports the share
     *  of channels handed out into channelProgress, under channelMutex. */
    int nextChannel();
    /** Notes whether a channel's histograms were recomputed. */
    void recordChannelResult(bool recomputed);
    void setHistogramsCancelled();
    void setHistogramsFailed();

    /** Empties channel c's mode list and appends the sentinel record. */
    void startModeList(int channel);

    /** Gives channel c of every node histogram count storage for bits. */
    void bindNodeChannel(int channel, int bits);

    ChannelParameters requested = ChannelParameters::unset();
    ChannelParameters computed[Channels + 1];
    unsigned char channelEnabled[Channels];
    FeatureArray features;
    tamrel::IntBox workBox;
    NodeGrid nodes;
    blitz::Array<unsigned char, 2> edgeScale;
    LevelRecordArray levelImage;
    LevelRecordArray levelView;
    int labelCount = -1;
    /** Counts the times the watershed relabelled the regions, so that work
     *  that must follow a fresh labelling can tell one happened. */
    std::uint64_t watershedRuns = 0;
    ModeList modes[Channels];
    tamrel::LabelArray labels;
    tamrel::LabelArray labelView;
    Histogram1D unitHistogram;
    float levelScale = 1.0f;
    BandQueue bandQueue;
    std::atomic<bool> gradientsCancelled{false};
    std::atomic<bool> gradientsFailed{false};
    boost::mutex gradientFlagMutex;
    /** Guards the histogram updater's counter, result, progress and flags. */
    boost::mutex channelMutex;
    int channelCounter = -1;
    bool histogramsChanged = false;
    ProgressRange channelProgress;
    bool histogramsCancelled = false;
    bool histogramsFailed = false;

private:
    /** Makes nodes a fresh grid of rows x cols default histograms. */
    void allocateNodes(int rows, int cols);

    LargeBlock nodeMemory_; ///< the storage of nodes, when it has any
    HistogramStore nodeStore_[Channels];
    int unitCount_ = 1;
};

/** The gradient updater's worker: takes row bands until none is left and
 *  writes the two smoothness values of every cell of its bands. */
template <int Channels, int Unused>
class GradientUpdater {
public:
    using Seg = Segmentation<Channels, Unused>;

    /** tables: what the cells read of the nodes and modes, prepared by the
     *  stage before the workers start. */
    GradientUpdater(Seg* segmentation, const GridSample& sample, float offset, float* smoothness,
                    const tamrel::IntBox& cellBox, const GradientTables<Channels>* tables);
    void operator()();

    /** Sums of inverse squared dam heights (S0) and valley counts (S1) of the
     *  node's channels over the cell's value ranges lo .. hi. */
    static void nodeSmoothness(const Seg& s, const typename Seg::NodeHistograms& node, const int* lo, const int* hi,
                               float& s0, float& s1);

private:
    void processBand();

    Seg* segmentation_;
    GridSample sample_;
    float offset_;
    float* smoothness_;
    tamrel::IntBox cellBox_;
    tamrel::IntBox band_;
    const GradientTables<Channels>* tables_;
};

/** The histogram updater's worker: builds the node histograms of the
 *  channels it is handed, one after the other, each through processChannel,
 *  until the hand-out has none left. A cancel or any other exception is
 *  noted in the segmentation's flags, never thrown out of the thread. */
template <int Channels, int Unused>
class HistogramUpdater {
public:
    using Seg = Segmentation<Channels, Unused>;

    /** channel: the first channel, handed out by the starter (-1: none). */
    HistogramUpdater(Seg* segmentation, int channel) : segmentation_(segmentation), channel_(channel) {}
    void operator()();

    /** The updater's unit of work: rebuilds channel c's node histograms when
     *  they were made with other parameters than the requested ones; answers
     *  whether it did. The work inside the channel runs in bands on the
     *  workers, in the updater's working blocks, which it keeps from one
     *  channel to the next. Nothing inside reports progress: the worker
     *  passes a range without receiver (the hand-out reports each channel). */
    bool processChannel(Seg& segmentation, int channel, ProgressRange range);

private:
    /** The working blocks of a channel's build (made by the first channel
     *  rebuilt). */
    struct Storage;

    Seg* segmentation_;
    int channel_;
    std::shared_ptr<Storage> storage_;
};

/** The modes of a histogram in one pass over its bins (peaks separated by
 *  valleys below peak / ratio), appended to the list. */
void findHistogramModes(const Histogram1D& h, float ratio, ModeList& list);

/** Dam heights, peak distances and the best valley of h's modes. */
void measureValleys(Histogram1D& h, ModeList& list);

extern template class Segmentation<6, 0>;
extern template class GradientUpdater<6, 0>;
extern template class HistogramUpdater<6, 0>;

} // namespace classification

#endif
