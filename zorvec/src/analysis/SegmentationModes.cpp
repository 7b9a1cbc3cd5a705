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

void findHistogramModes(const Histogram1D& h, float ratio, std::vector<HistogramMode>& list) {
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


void measureValleys(Histogram1D& h, std::vector<HistogramMode>& list) {
    const int first = h.firstMode;
    const int end = h.endMode;
    for (int i = first; i <= end - 2; ++i) {
        HistogramMode& s = list[static_cast<std::size_t>(i)];
        const HistogramMode* left = &s;
        for (int j = i - 1; j >= first && list[static_cast<std::size_t>(j)].valleyCount >= s.valleyCount; --j)
            if (list[static_cast<std::size_t>(j)].peakCount > left->peakCount) left = &list[static_cast<std::size_t>(j)];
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

template <int C, int U>
bool Segmentation<C, U>::watershedFirstAllChannels(bool changed, ProgressRange range) {
    const double from = range.from;
    const double to = range.to;
    double r = range.position;
    bool any = false;
    for (int i = 0; i < C; ++i) {
        const double end = (i + 0.99) / 6.0;
        const float a = static_cast<float>((1.0 - r) * from + r * to);
        const float b = static_cast<float>((1.0 - end) * from + end * to);
        any = watershedFirst(changed, i, spanRange(range.receiver, a, b)) || any;
        r = end;
    }
    return any;
}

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

} // namespace

template <int C, int U>
bool Segmentation<C, U>::watershedFirst(bool changed, int c, ProgressRange range) {
    if (!changed && computed[c].featureTol == requested.featureTol) return false;
    startModeList(c);
    std::vector<HistogramMode>& list = modes[c];
    range.checkpoint(0.25f, kHeaderPath, 1371, "Watershed first");

    // Every node's modes depend on its own histogram only, and a node's mode
    // indices reach no other node's modes. Fixed bands of nodes are worked
    // on the workers into lists of their own, with indices from 0; the lists
    // are then joined in node order after the sentinel and every band's
    // indices moved by its place, which gives the list one pass in node order
    // would give, whatever the number of workers.
    const float ratio = requested.featureTol;
    NodeHistograms* base = nodes.dataFirst();
    const std::size_t count = static_cast<std::size_t>(nodes.numElements());
    constexpr std::size_t kBand = 8192;
    const std::size_t bands = (count + kBand - 1) / kBand;
    std::vector<std::vector<HistogramMode>> bandLists(bands);
    auto forBands = [&](auto&& work) {
        if (bands == 0) return;
        PoolControl control;
        control.reset(static_cast<int>(bands) - 1);
        const int threads = std::min(zorvec::platform::processorCount(), static_cast<int>(bands));
        WorkerPool::run(control, threads, [&] {
            for (int u = control.next(); u != -1; u = control.next()) work(static_cast<std::size_t>(u));
        });
    };
    forBands([&](std::size_t b) {
        std::vector<HistogramMode>& own = bandLists[b];
        const std::size_t last = std::min(count, (b + 1) * kBand);
        own.reserve(last - b * kBand);
        for (std::size_t n = b * kBand; n < last; ++n) {
            Histogram1D& h = base[n].channel[c];
            const std::size_t first = own.size();
            h.firstMode = static_cast<int>(first);
            findHistogramModes(h, ratio, own);
            h.endMode = static_cast<int>(own.size());
            for (std::size_t k = first; k < own.size(); ++k) {
                own[k].histogram = &h;
                own[k].peakCount = h.at(own[k].peakBin);
                setValleyCount(own[k]);
            }
            measureValleys(h, own);
        }
    });
    range.setProgress(0.5f);

    setValleyCount(list.front());
    std::vector<std::size_t> offsets(bands + 1, list.size());
    for (std::size_t b = 0; b < bands; ++b) offsets[b + 1] = offsets[b] + bandLists[b].size();
    if (offsets.back() > static_cast<std::size_t>(0x7fffffff)) throw std::length_error("too many histogram modes");
    list.resize(offsets.back());
    range.setProgress(0.75f);

    forBands([&](std::size_t b) {
        std::vector<HistogramMode>& own = bandLists[b];
        std::copy(own.begin(), own.end(), list.begin() + static_cast<std::ptrdiff_t>(offsets[b]));
        std::vector<HistogramMode>().swap(own);
        const int shift = static_cast<int>(offsets[b]);
        for (std::size_t n = b * kBand, last = std::min(count, (b + 1) * kBand); n < last; ++n) {
            Histogram1D& h = base[n].channel[c];
            h.firstMode += shift;
            h.endMode += shift;
            if (h.bestMode != -1) h.bestMode += shift;
        }
    });
    range.setProgress(1.0f);
    return true;
}

template bool Segmentation<6, 0>::watershedFirstAllChannels(bool, ProgressRange);
template bool Segmentation<6, 0>::watershedFirst(bool, int, ProgressRange);

} // namespace classification
