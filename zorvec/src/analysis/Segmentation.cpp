// The segmentation record: the band queue, the record's own members and the stage driver.

#include "analysis/Segmentation.h"
#include "analysis/SegmentationSupport.h"

#include "core/FirstTouch.h"
#include "core/ProcessorCount.h"
#include "core/RegionLabelling.h"
#include "core/SideBranch.h"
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

// ---------------------------------------------------------------------------
// Band queue

void BandQueue::reset(const Point& startCorner, const Point& endCorner, tamrel::utility::IiUI* ui, float from, float to,
                      float done) {
    // An end row below the start row makes an empty queue: the first next() already answers the
    // empty box. height is not part of the reset and keeps its value.
    boost::mutex::scoped_lock lock(mutex_);
    start_ = startCorner;
    current_ = startCorner;
    end_ = endCorner;
    progress_ = spanRange(ui, from, to, done);
}

// Only the row of current_ moves, so each band spans the full column range. With rows 0 .. 99 and
// height 64 the bands are 0 .. 64 and 64 .. 99; the row is then 128, past the end, and every later
// call gives the empty box.
tamrel::IntBox BandQueue::next() {
    boost::mutex::scoped_lock lock(mutex_);
    if (current_[0] > end_[0]) return tamrel::IntBox::fromBounds(0, 0, -1, -1);
    // A box of a single row would divide by zero here, so it reports 1 at once.
    const float done = end_[0] == start_[0]
                           ? 1.0f
                           : static_cast<float>(current_[0] - start_[0]) / static_cast<float>(end_[0] - start_[0]);
    progress_.position = done;
    // The receiver is called before current_ moves: if it throws, the band has not been handed
    // out, and the scoped lock frees the mutex.
    if (progress_.receiver)
        progress_.receiver->setProgress((1.0f - done) * progress_.from + done * progress_.to, std::string());
    tamrel::IntBox band;
    band.lower = current_;
    current_[0] += height;
    band.upper = current_[0] > end_[0] ? end_ : Point(current_[0], end_[1]);
    return band;
}

// ---------------------------------------------------------------------------
// Record

template <int C, int U>
Segmentation<C, U>::Segmentation() {
    for (auto& c : computed) c = ChannelParameters::unset();
    for (auto& e : channelEnabled) e = 1;
    workBox = tamrel::IntBox::fromBounds(0, 0, 0, 0);
    // A histogram of one bin backed by this record's own unitCount_. It gives the sentinel modes
    // of startModeList something to point at; bestMode -1 means it has no best valley.
    unitHistogram.bind(&unitCount_, 1);
    unitHistogram.low = 0;
    unitHistogram.high = 0;
    unitHistogram.shift = 0;
    unitHistogram.firstMode = 0;
    unitHistogram.endMode = 0;
    unitHistogram.bestMode = -1;
}

template <int C, int U>
void Segmentation<C, U>::setFeatureKeys(const FeatureArray& keys) {
    features.reference(keys);
    workBox = tamrel::IntBox::domainOf(keys);
    for (auto& c : computed) c = ChannelParameters::unset();
}

template <int C, int U>
tamrel::IntBox Segmentation<C, U>::nodeBox() const {
    // A resolution of zero or less counts as 1, which keeps the division below defined.
    const int res = requested.resolution > 0 ? requested.resolution : 1;
    return workBox / res;
}

template <int C, int U>
tamrel::IntBox Segmentation<C, U>::nextBand() {
    // The flags are atomic, so they are read without gradientFlagMutex. A raised flag gives the
    // same empty box as a finished queue, so workers need only one stop test.
    if (gradientsCancelled.load() || gradientsFailed.load()) return tamrel::IntBox::fromBounds(0, 0, -1, -1);
    return bandQueue.next();
}

template <int C, int U>
void Segmentation<C, U>::setGradientsCancelled() {
    raiseUnder(gradientFlagMutex, gradientsCancelled);
}

template <int C, int U>
void Segmentation<C, U>::setGradientsFailed() {
    raiseUnder(gradientFlagMutex, gradientsFailed);
}

template <int C, int U>
int Segmentation<C, U>::nextChannel() {
    boost::mutex::scoped_lock lock(channelMutex);
    if (histogramsCancelled || histogramsFailed) return -1;
    // The counter stops at -1 rather than going on down, so any number of workers may ask again
    // after the last channel.
    const int n = channelCounter;
    if (n != -1) channelCounter = n - 1;
    // With six channels, handing out channel 5 reports 1/6 and channel 0 reports 1. The final -1
    // would give 7/6, hence the cap.
    const float done = std::min(static_cast<float>(C - n) / static_cast<float>(C), 1.0f);
    channelProgress.position = done;
    // A cancel thrown here leaves with the mutex released.
    if (channelProgress.receiver)
        channelProgress.receiver->setProgress((1.0f - done) * channelProgress.from + done * channelProgress.to,
                                              std::string());
    return n;
}

template <int C, int U>
void Segmentation<C, U>::recordChannelResult(bool recomputed) {
    boost::mutex::scoped_lock lock(channelMutex);
    // Sticky: one rebuilt channel keeps the result true, whatever the other channels record later.
    histogramsChanged = histogramsChanged || recomputed;
}

template <int C, int U>
void Segmentation<C, U>::setHistogramsCancelled() {
    boost::mutex::scoped_lock lock(channelMutex);
    histogramsCancelled = true;
}

template <int C, int U>
void Segmentation<C, U>::setHistogramsFailed() {
    boost::mutex::scoped_lock lock(channelMutex);
    histogramsFailed = true;
}

// The sentinel takes index 0, so modes appended afterwards start at index 1. Its pointer to
// unitHistogram stays valid because the record cannot be copied.
template <int C, int U>
void Segmentation<C, U>::startModeList(int channel) {
    ModeList& list = modes[channel];
    list.clear();
    HistogramMode sentinel;
    sentinel.peakBin = 0;
    sentinel.peakCount = 1;
    sentinel.valleyBin = 256;
    sentinel.valleyCount = 0;
    sentinel.histogram = &unitHistogram;
    list.push_back(sentinel);
}

template <int C, int U>
void Segmentation<C, U>::bindNodeChannel(int channel, int bits) {
    const int capacity = histogramBinCapacity(bits);
    const std::size_t count = static_cast<std::size_t>(nodes.numElements());
    // The store is resized before any slot is taken from it. Node i, counted row by row, gets slot
    // i.
    HistogramStore& store = nodeStore_[channel];
    // The histogram build gives every node of the channel its range and counts.
    store.resetUncleared(count, capacity);
    if (count == 0) return;
    NodeHistograms* base = nodes.dataFirst();
    // The node grid is freshly allocated or reindexed only: contiguous.
    for (std::size_t i = 0; i < count; ++i) base[i].channel[channel].bind(store.slot(i), capacity);
}

template <int C, int U>
void Segmentation<C, U>::allocateNodes(int rows, int cols) {
    // The array does not own its memory (neverDeleteData below), so it lets go of the old nodes
    // before nodeMemory_ is replaced; otherwise it would point into a released block.
    nodes.free();
    nodeMemory_ = LargeBlock();
    const std::size_t count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    if (count == 0) {
        nodes.resize(rows, cols);
        return;
    }
    // About 240 bytes a node: the grid is made on the workers, in memory of
    // its own, and given to the array without a copy.
    nodeMemory_ = LargeBlock(count * sizeof(NodeHistograms));
    NodeHistograms* first = static_cast<NodeHistograms*>(nodeMemory_.data());
    constructInBands(first, count);
    nodes.reference(NodeGrid(first, blitz::shape(rows, cols), blitz::neverDeleteData));
}

// ---------------------------------------------------------------------------
// Stage driver

template <int C, int U>
bool Segmentation<C, U>::segment(ProgressRange range) {
    bool any = false;
    for (unsigned char e : channelEnabled) any = any || e != 0;
    if (!any) {
        if (range.receiver) range.receiver->setProgress(range.to, std::string());
        return false;
    }
    if (!tamrel::IntBox::domainOf(features).contains(workBox) || workBox.empty())
        throw std::logic_error("segmentation without feature keys over its work box");
    tamrel::utility::IiUI* ui = range.receiver;
    const float from = range.from;
    const float to = range.to;
    const float p = startOf(range);
    // The marks lie at 1/7, 2/7, 3/7 and 3.1/7 of the range, leaving more than half of it to the
    // flood.
    const float at1 = mix(from, to, 0.142857149f);
    const float at2 = mix(from, to, 0.285714298f);
    const float at3 = mix(from, to, 0.428571433f);
    const float at31 = mix(from, to, 0.442857146f);
    bool r1 = false, r2 = false, r3 = false, r4 = false, r5 = false;
    try {
        // Each stage is told whether an earlier one recomputed, so a change travels downstream
        // only: new gradients alone rerun the edge scale and the flood, but not the mode search.
        r1 = updateHistograms(spanRange(ui, p, at1));
        r2 = watershedFirstAllChannels(r1, spanRange(ui, at1, at2));
        r3 = updateGradients(r1 || r2, spanRange(ui, at2, at3));
        const bool before = r1 || r2 || r3;
        // The same test as in updateEdgeScale, so on the side branch that stage is sure to
        // recompute. The flood is therefore passed true, without reading r4 while the branch may
        // still be writing it.
        const bool rescale = before || computed[C].inFocusEdgeWidth != requested.inFocusEdgeWidth;
        if (rescale && zorvec::platform::processorCount() > 1) {
            // The flood reads bytes 0 and 1 of the level records, the edge
            // scale writes byte 2 only: it is worked out beside the flood.
            SideBranch scaling([this, before, &r4](ProgressRange side) { r4 = updateEdgeScale(before, side); });
            r5 = watershed(true, spanRange(ui, at3, to));
            ProgressRange waiting = spanRange(ui, to, to);
            // r4 may be read only after this join.
            scaling.join(waiting);
        } else {
            r4 = updateEdgeScale(before, spanRange(ui, at3, at31));
            r5 = watershed(before || r4, spanRange(ui, at31, to));
        }
    } catch (...) {
        // A stage that threw may leave half-written results, so no slot may still claim to match
        // them; the next run recomputes everything.
        for (auto& c : computed) c = ChannelParameters::unset();
        throw;
    }
    // Stored only after all stages succeed, since they compare computed with requested while
    // running. The extra slot C serves tests not tied to one channel, such as the edge width.
    for (int c = 0; c < C; ++c) computed[c] = requested;
    computed[C] = requested;
    return r1 || r2 || r3 || r4 || r5;
}

template <int C, int U>
bool Segmentation<C, U>::segment(const FeatureArray& keys, const tamrel::StatusArray* patchMask, ProgressRange range) {
    // Compares address, domain and strides, not pixel values. A caller that rewrites the same
    // array in place must call setFeatureKeys itself to have the stages rerun.
    const bool same = features.numElements() > 0 && keys.numElements() > 0 &&
                      features.dataFirst() == keys.dataFirst() &&
                      tamrel::IntBox::domainOf(features) == tamrel::IntBox::domainOf(keys) &&
                      features.stride(0) == keys.stride(0) && features.stride(1) == keys.stride(1);
    if (!same) setFeatureKeys(keys);
    const bool recomputed = segment(range);
    if (patchMask && labelView.numElements() > 0) {
        // Pixels outside the mask's domain keep their labels. The labels left are not renumbered
        // and labelCount is unchanged.
        const tamrel::IntBox box =
            tamrel::IntBox::domainOf(labelView).intersection(tamrel::IntBox::domainOf(*patchMask));
        for (int r = box.lower[0]; r <= box.upper[0]; ++r)
            for (int c = box.lower[1]; c <= box.upper[1]; ++c)
                if ((*patchMask)(r, c) == 0) labelView(r, c) = -1;
    }
    return recomputed;
}

// Instantiates the members defined above; edgeScalePixels and updateEdgeScale are instantiated
// beside their own definitions. Another channel count needs an entry in each place.
template class Segmentation<6, 0>;

} // namespace classification
