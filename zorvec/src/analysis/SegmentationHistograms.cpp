// Stage 1 of the segmentation: the node histograms of every channel.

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

template <int C, int U>
bool Segmentation<C, U>::updateHistograms(ProgressRange range) {
    const tamrel::IntBox nb = nodeBox();
    const int rows = static_cast<int>(nb.rows());
    const int cols = static_cast<int>(nb.cols());
    if (nodes.extent(0) != rows || nodes.extent(1) != cols) {
        allocateNodes(rows, cols);
        // Fresh histograms have no storage: every channel must be rebuilt.
        for (int c = 0; c < C; ++c) {
            computed[c] = ChannelParameters::unset();
            modes[c].clear();
        }
    }
    nodes.reindexSelf(nb.lower);

    channelProgress = spanRange(range.receiver, startOf(range), range.to, 0.0f);
    histogramsChanged = false;
    channelCounter = C - 1;
    histogramsCancelled.store(false);
    histogramsFailed.store(false);

    // Each thread's first channel is handed out here, before it exists.
    std::vector<HistogramUpdater<C, U>> workers;
    const int threads = histogramThreadCount();
    for (int t = 0; t < threads; ++t) {
        const int channel = nextChannel();
        if (channel == -1) break;
        workers.emplace_back(this, channel);
    }
    runWorkers(workers, [this] { setHistogramsFailed(); });

    if (histogramsCancelled.load()) throw ZvExCancel();
    if (histogramsFailed.load()) throw kWorkerFailure;
    return histogramsChanged;
}

template <int C, int U>
void HistogramUpdater<C, U>::operator()() {
    try {
        while (channel_ != -1) {
            const bool r = processChannel(*segmentation_, channel_, ProgressRange());
            segmentation_->recordChannelResult(r);
            channel_ = segmentation_->nextChannel();
        }
    } catch (const ZvExCancel&) {
        segmentation_->setHistogramsCancelled();
    } catch (...) {
        segmentation_->setHistogramsFailed();
    }
}

namespace {

/** (weight << shift) / r for the weights 1024 and 512, the shifts 0 .. 8 and
 *  the spans r = 0 .. 255 (a span below 2 counts as 1). */
struct SpreadTable {
    static constexpr int kMaxShift = 8;
    int q[2][kMaxShift + 1][256];
    SpreadTable() {
        for (int w = 0; w < 2; ++w)
            for (int s = 0; s <= kMaxShift; ++s)
                for (int span = 0; span < 256; ++span)
                    q[w][s][span] = ((w == 0 ? 1024 : 512) << s) / (span >= 2 ? span : 1);
    }
};

const SpreadTable& spreadTable() {
    static const SpreadTable table;
    return table;
}

/** spreadInterval with the per-value weight taken from a row of the table.
 *  The bins strictly between the first and the last get q each; they are
 *  noted in a difference array (+q at the first, -q after the last) that
 *  addDifferences adds once all intervals are in: the same integer sums. */
inline void spreadWithTable(int* counts, int* diff, int base, int s, int lo, int hi, const int* qBySpan) {
    const int q = qBySpan[hi - lo];
    const int b = lo >> s;
    const int c = hi >> s;
    if (b == c) {
        counts[b - base] += (q * (hi - lo + 1)) >> s;
        return;
    }
    counts[b - base] += (q * (((b + 1) << s) - lo)) >> s;
    diff[b + 1 - base] += q;
    diff[c - base] -= q;
    counts[c - base] += ((hi - (c << s) + 1) * q) >> s;
}

inline void addDifferences(int* counts, int* diff, int n) {
    int run = 0;
    for (int k = 0; k < n; ++k) {
        run += diff[k];
        counts[k] += run;
        diff[k] = 0;
    }
}

inline void sort4(int& a, int& b, int& c, int& d) {
    if (a > b) std::swap(a, b);
    if (c > d) std::swap(c, d);
    if (a > c) std::swap(a, c);
    if (b > d) std::swap(b, d);
    if (b > c) std::swap(b, c);
}

} // namespace

template <int C, int U>
bool HistogramUpdater<C, U>::processChannel(Seg& s, int c, ProgressRange) {
    const ChannelParameters& R = s.requested;
    const ChannelParameters& S = s.computed[c];
    if (R.colourBits == S.colourBits && R.interpolation == S.interpolation && R.resolution == S.resolution &&
        R.overlap == S.overlap) {
        if (R.word10 == S.word10 || S.word10 > 2) return false;
    }

    const int bits = R.colourBits;
    const int res = R.resolution > 0 ? R.resolution : 1;
    int form = R.interpolation;
    if (form < 0 || form > 3) form = 0;
    const tamrel::IntBox wb = s.workBox;
    const tamrel::IntBox nb = tamrel::IntBox::domainOf(s.nodes);
    s.bindNodeChannel(c, bits);
    if (nb.empty() || wb.empty()) return true;

    const int nRows = static_cast<int>(nb.rows());
    const int nCols = static_cast<int>(nb.cols());
    const int capacity = histogramBinCapacity(bits);

    // Temporary grid with its own storage.
    // Every node's range is set and its counts cleared before they are added to.
    HistogramStore tempStore;
    tempStore.resetUncleared(static_cast<std::size_t>(nRows) * static_cast<std::size_t>(nCols), capacity);
    blitz::Array<Histogram1D, 2> temp(nb.lower, blitz::TinyVector<int, 2>(nRows, nCols));
    {
        Histogram1D* t = temp.dataFirst();
        for (std::size_t i = 0; i < tempStore.slots(); ++i) t[i].bind(tempStore.slot(i), capacity);
    }

    // The channel as a contiguous plane over the work box.
    const int wRows = static_cast<int>(wb.rows());
    const int wCols = static_cast<int>(wb.cols());
    std::vector<unsigned char> planeData(static_cast<std::size_t>(wRows) * static_cast<std::size_t>(wCols));
    {
        const long fcs = s.features.stride(1);
        for (int r = 0; r < wRows; ++r) {
            const unsigned char* f =
                reinterpret_cast<const unsigned char*>(&s.features(wb.lower[0] + r, wb.lower[1])) + c;
            unsigned char* out = planeData.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(wCols);
            for (int k = 0; k < wCols; ++k) out[k] = f[k * fcs * 6];
        }
    }
    // Range forms: every pixel's interval is the range of its 2 x 2 block (of
    // its value and the one below in the last column, the row itself below
    // the last row), worked out where it is used rather than stored.
    auto blockRows = [&](int r, const unsigned char*& a, const unsigned char*& b) {
        const std::size_t rr = static_cast<std::size_t>(r - wb.lower[0]);
        a = planeData.data() + rr * static_cast<std::size_t>(wCols);
        b = static_cast<int>(rr) + 1 < wRows ? a + wCols : a;
    };
    auto intervalAt = [&](const unsigned char* a, const unsigned char* b, int k) {
        if (k + 1 < wCols)
            return IntervalPair{std::min(std::min(a[k], a[k + 1]), std::min(b[k], b[k + 1])),
                                std::max(std::max(a[k], a[k + 1]), std::max(b[k], b[k + 1]))};
        return IntervalPair{std::min(a[k], b[k]), std::max(a[k], b[k])};
    };
    const SpreadTable& table = spreadTable();
    std::vector<int> differences(static_cast<std::size_t>(capacity) + 1, 0);
    auto at = [&](int r, int c) {
        return static_cast<std::size_t>(r - wb.lower[0]) * static_cast<std::size_t>(wCols) +
               static_cast<std::size_t>(c - wb.lower[1]);
    };

    for (int i = nb.lower[0]; i <= nb.upper[0]; ++i) {
        const int r0 = std::max(wb.lower[0], i * res);
        const int r1 = std::min(wb.upper[0], (i + 1) * res);  // exclusive
        for (int j = nb.lower[1]; j <= nb.upper[1]; ++j) {
            const int c0 = std::max(wb.lower[1], j * res);
            const int c1 = std::min(wb.upper[1], (j + 1) * res);  // exclusive
            Histogram1D& h = temp(i, j);
            const bool empty = r0 >= r1 || c0 >= c1;
            const int width = c1 - c0;

            // The range: of the node's intervals (of the first pixel's for an
            // empty node), or of its values and those one row and column on.
            int low = 255, high = 0;
            if (form <= 1) {
                const int rEnd = empty ? r0 + 1 : r1;
                const int cCount = empty ? 1 : width;
                const int k0 = c0 - wb.lower[1];
                for (int r = r0; r < rEnd; ++r) {
                    const unsigned char *a, *b;
                    blockRows(r, a, b);
                    for (int k = k0; k < k0 + cCount; ++k) {
                        const IntervalPair q = intervalAt(a, b, k);
                        low = std::min<int>(low, q.low);
                        high = std::max<int>(high, q.high);
                    }
                }
            } else {
                for (int r = r0; r <= r1; ++r) {
                    const unsigned char* p = planeData.data() + at(r, c0);
                    for (int k = 0; k <= c1 - c0; ++k) {
                        low = std::min<int>(low, p[k]);
                        high = std::max<int>(high, p[k]);
                    }
                }
            }
            computeLevelShift(h, low, high, bits, 0);
            h.clear();
            if (empty) {
                const int n = h.binCount();
                for (int k = 0; k < n; ++k) h.counts[k] = 1024 / n;
                continue;
            }
            const int shift = h.shift;
            const int base = h.firstBin();
            int* counts = h.counts;
            const bool tabled = shift <= SpreadTable::kMaxShift;
            int* diff = differences.data();
            for (int r = r0; r < r1; ++r) {
                if (form <= 1) {
                    const unsigned char *a, *b;
                    blockRows(r, a, b);
                    const int k0 = c0 - wb.lower[1];
                    if (form == 0) {
                        if (tabled)
                            for (int k = k0; k < k0 + width; ++k) {
                                const IntervalPair q = intervalAt(a, b, k);
                                spreadWithTable(counts, diff, base, shift, q.low, q.high, table.q[0][shift]);
                            }
                        else
                            for (int k = k0; k < k0 + width; ++k) spreadInterval(h, intervalAt(a, b, k), 1024);
                    } else {
                        for (int k = k0; k < k0 + width; ++k) {
                            const IntervalPair q = shiftPair(intervalAt(a, b, k), shift);
                            spreadIntervalCoarse(h, q.low, q.high, 1024);
                        }
                    }
                } else {
                    const unsigned char* top = planeData.data() + at(r, c0);
                    const unsigned char* bottom = top + wCols;
                    for (int k = 0; k < width; ++k) {
                        int a = top[k], b = bottom[k], x = top[k + 1], y = bottom[k + 1];
                        if (form == 3) {
                            a >>= shift;
                            b >>= shift;
                            x >>= shift;
                            y >>= shift;
                        }
                        sort4(a, b, x, y);
                        const int mid = b + x;
                        if (form == 2) {
                            if (tabled) {
                                spreadWithTable(counts, diff, base, shift, a, mid / 2, table.q[1][shift]);
                                spreadWithTable(counts, diff, base, shift, (mid + 1) / 2, y, table.q[1][shift]);
                            } else {
                                spreadInterval(h, a, mid / 2, 512);
                                spreadInterval(h, (mid + 1) / 2, y, 512);
                            }
                        } else {
                            spreadIntervalCoarse(h, a, mid / 2, 512);
                            spreadIntervalCoarse(h, (mid + 1) / 2, y, 512);
                        }
                    }
                }
            }
            if (tabled) addDifferences(counts, diff, h.binCount());
        }
    }

    // Smoothing over the nodes: a trailing window along each dimension, then
    // centred by taking the result half a window further on.
    const int window = 2 * R.overlap + 1 > 1 ? 2 * R.overlap + 1 : 1;
    const int wr = std::min(window, nRows);
    const int wc = std::min(window, nCols);
    const HistogramMerge merge{bits, 0};
    morphology::convolveLineFast(temp, wr, merge, temp);
    blitz::Array<Histogram1D, 2> rowsDone = tamrel::subview(temp, nb.lower[0] + wr - 1, nb.lower[1], nb.upper[0], nb.upper[1]);
    morphology::convolveLineFastDim1(rowsDone, wc, merge, rowsDone);

    for (int i = nb.lower[0]; i <= nb.upper[0]; ++i) {
        const int si = std::clamp(i + wr / 2, nb.lower[0] + wr - 1, nb.upper[0]);
        for (int j = nb.lower[1]; j <= nb.upper[1]; ++j) {
            const int sj = std::clamp(j + wc / 2, nb.lower[1] + wc - 1, nb.upper[1]);
            Histogram1D& h = s.nodes(i, j).channel[c];
            h.assign(temp(si, sj));
            // Counts per value rather than per bin; the ends stay populated.
            const int n = h.binCount();
            for (int k = 0; k < n; ++k) h.counts[k] >>= h.shift;
            if (n > 0) {
                if (h.counts[0] < 1) h.counts[0] = 1;
                if (h.counts[n - 1] < 1) h.counts[n - 1] = 1;
            }
        }
    }
    return true;
}

template bool Segmentation<6, 0>::updateHistograms(ProgressRange);
template class HistogramUpdater<6, 0>;

} // namespace classification
