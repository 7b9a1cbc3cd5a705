// Stage 2 of the segmentation: the modes of every channel's histograms and their valleys.

#include "analysis/Segmentation.h"
#include "analysis/SegmentationSupport.h"

#include "core/ProcessorCount.h"
#include "core/RegionLabelling.h"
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
// Modes

void findHistogramModes(const Histogram1D& h, float ratio, ModeList& list) {
    const int b0 = h.firstBin();
    const int bN = h.lastBin();
    int peak = b0;
    int valley = -1;
    auto v = [&](int i) { return h.at(i); };
    for (int i = b0 + 1; i <= bN; ++i) {
        if (valley < 0) {
            if (v(i) > v(peak))
                peak = i;
            else if (static_cast<float>(v(peak)) > ratio * static_cast<float>(v(i)))
                valley = i;
        } else {
            if (v(valley) > v(i)) {
                valley = i;
            } else if (static_cast<float>(v(i)) > ratio * static_cast<float>(v(valley))) {
                HistogramMode m;
                m.peakBin = peak;
                m.valleyBin = valley;
                list.push_back(m);
                peak = i;
                valley = -1;
            }
        }
    }
    HistogramMode last;
    last.peakBin = peak;
    last.valleyBin = -1;
    list.push_back(last);
}

void measureValleys(Histogram1D& h, ModeList& list) {
    const int first = h.firstMode;
    const int end = h.endMode;
    for (int i = first; i <= end - 2; ++i) {
        HistogramMode& s = list[static_cast<std::size_t>(i)];
        const HistogramMode* left = &s;
        for (int j = i - 1; j >= first && list[static_cast<std::size_t>(j)].valleyCount >= s.valleyCount; --j)
            if (list[static_cast<std::size_t>(j)].peakCount > left->peakCount)
                left = &list[static_cast<std::size_t>(j)];
        const HistogramMode* right = &list[static_cast<std::size_t>(i + 1)];
        for (int k = i + 2; k <= end - 1; ++k) {
            if (right->peakCount >= left->peakCount) break;
            const HistogramMode& mk = list[static_cast<std::size_t>(k)];
            if (mk.peakCount > right->peakCount) right = &mk;
            if (mk.valleyCount < s.valleyCount) break;
        }
        s.damHeight = std::min(left->peakCount, right->peakCount);
        s.peakDistance = right->peakBin - left->peakBin;
    }
    if (end - first <= 1) {
        h.bestMode = -1;
        return;
    }
    int best = first;
    for (int i = first + 1; i <= end - 2; ++i)
        if (valleyQuotient(list[static_cast<std::size_t>(i)]) > valleyQuotient(list[static_cast<std::size_t>(best)]))
            best = i;
    h.bestMode = best;
}

// ---------------------------------------------------------------------------
// Stage 2: modes

namespace {

/** The valley count of a mode: 0 past the last valley, else its histogram's
 *  count there (the sentinel's valley lies beyond its one-bin histogram and
 *  keeps 0). */
inline void setValleyCount(HistogramMode& m) {
    if (m.valleyBin == -1) {
        m.valleyBin = 256;
        m.valleyCount = 0;
    } else if (m.histogram->hasBin(m.valleyBin)) {
        m.valleyCount = m.histogram->at(m.valleyBin);
    }
}

/** Finds the modes and valleys of the given channels on the workers.
 *
 *  Every node's modes depend on its own histogram only, and a node's mode
 *  indices reach no other node's modes. Fixed bands of nodes of every channel
 *  are counted first; each channel's list then gets its sentinel and room for
 *  every band's modes, the bands in node order, and the bands are worked
 *  again straight into their places. That is the list one pass in node order
 *  gives, whatever the number of workers. The three steps of a node (find,
 *  valley counts, dam heights) run together per node. */
template <int C, int U>
void findChannelModes(Segmentation<C, U>& seg, const std::vector<int>& channels) {
    using NodeHistograms = typename Segmentation<C, U>::NodeHistograms;
    const float ratio = seg.requested.featureTol;
    NodeHistograms* base = seg.nodes.dataFirst();
    const std::size_t count = static_cast<std::size_t>(seg.nodes.numElements());
    constexpr std::size_t kBand = 8192;
    const std::size_t bands = (count + kBand - 1) / kBand;
    const std::size_t n = channels.size();
    // Unit u: band u % bands of channel channels[u / bands].
    std::vector<std::size_t> modeCounts(n * bands, 0);
    std::vector<std::size_t> offsets(n * bands, 0);

    auto forUnits = [&](std::size_t units, auto&& work) {
        if (units == 0) return;
        PoolControl control;
        control.reset(static_cast<int>(units) - 1);
        const int threads = std::min(zorvec::platform::processorCount(), static_cast<int>(units));
        WorkerPool::run(control, threads, [&] {
            ModeList scratch;
            for (int u = control.next(); u != -1; u = control.next()) work(static_cast<std::size_t>(u), scratch);
        });
    };

    forUnits(n * bands, [&](std::size_t u, ModeList& scratch) {
        const int c = channels[u / bands];
        const std::size_t b = u % bands;
        std::size_t modes = 0;
        for (std::size_t node = b * kBand, last = std::min(count, (b + 1) * kBand); node < last; ++node) {
            scratch.clear();
            findHistogramModes(base[node].channel[c], ratio, scratch);
            modes += scratch.size();
        }
        modeCounts[u] = modes;
    });

    forUnits(n, [&](std::size_t i, ModeList&) {
        const int c = channels[i];
        seg.startModeList(c);
        ModeList& list = seg.modes[c];
        setValleyCount(list.front());
        std::size_t size = list.size();
        for (std::size_t b = 0; b < bands; ++b) {
            offsets[i * bands + b] = size;
            size += modeCounts[i * bands + b];
        }
        if (size > static_cast<std::size_t>(0x7fffffff)) throw std::length_error("too many histogram modes");
        list.resize(size);
    });

    forUnits(n * bands, [&](std::size_t u, ModeList& scratch) {
        const int c = channels[u / bands];
        const std::size_t b = u % bands;
        ModeList& list = seg.modes[c];
        std::size_t at = offsets[u];
        for (std::size_t node = b * kBand, last = std::min(count, (b + 1) * kBand); node < last; ++node) {
            Histogram1D& h = base[node].channel[c];
            scratch.clear();
            findHistogramModes(h, ratio, scratch);
            h.firstMode = static_cast<int>(at);
            h.endMode = static_cast<int>(at + scratch.size());
            for (HistogramMode& m : scratch) {
                m.histogram = &h;
                m.peakCount = h.at(m.peakBin);
                setValleyCount(m);
                list[at++] = m;
            }
            measureValleys(h, list);
        }
    });
}

/** The progress a channel's mode search reports, in the order it always has. */
void reportChannelModes(ProgressRange& range) {
    range.checkpoint(0.25f, kHeaderPath, 1371, "Watershed first");
    range.setProgress(0.5f);
    range.setProgress(0.75f);
    range.setProgress(1.0f);
}

} // namespace

template <int C, int U>
bool Segmentation<C, U>::watershedFirstAllChannels(bool changed, ProgressRange range) {
    // All channels that need it are worked at once, then each reports.
    std::vector<int> channels;
    for (int c = 0; c < C; ++c)
        if (changed || computed[c].featureTol != requested.featureTol) channels.push_back(c);
    findChannelModes(*this, channels);

    const double from = range.from;
    const double to = range.to;
    double r = range.position;
    for (int i = 0; i < C; ++i) {
        const double end = (i + 0.99) / 6.0;
        const float a = static_cast<float>((1.0 - r) * from + r * to);
        const float b = static_cast<float>((1.0 - end) * from + end * to);
        if (std::find(channels.begin(), channels.end(), i) != channels.end()) {
            ProgressRange channelRange = spanRange(range.receiver, a, b);
            reportChannelModes(channelRange);
        }
        r = end;
    }
    return !channels.empty();
}

template <int C, int U>
bool Segmentation<C, U>::watershedFirst(bool changed, int c, ProgressRange range) {
    if (!changed && computed[c].featureTol == requested.featureTol) return false;
    findChannelModes(*this, std::vector<int>{c});
    reportChannelModes(range);
    return true;
}

template bool Segmentation<6, 0>::watershedFirstAllChannels(bool, ProgressRange);
template bool Segmentation<6, 0>::watershedFirst(bool, int, ProgressRange);

} // namespace classification
