// Stage 1 of the segmentation: the node histograms of every channel.

#include "analysis/Segmentation.h"
#include "analysis/SegmentationSupport.h"

#include "core/ProcessorCount.h"
#include "core/RegionLabelling.h"
#include "core/WorkerPool.h"
#include "core/LargeBlock.h"
#include "core/SpinWait.h"
#include "core/convolve.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace classification {

using namespace segmentation_detail;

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

/** Whether a channel's node histograms were made with parameters other than
 *  the requested ones. */
bool histogramsStale(const ChannelParameters& requested, const ChannelParameters& made) {
    const bool same = requested.colourBits == made.colourBits && requested.interpolation == made.interpolation &&
                      requested.resolution == made.resolution && requested.overlap == made.overlap;
    return !same || (requested.word10 != made.word10 && made.word10 <= 2);
}

/** The rebuild of some channels' node histograms, in five steps a channel,
 *  each over bands:
 *    plane    the channel's values over the work box as a contiguous plane
 *             (bands of pixel rows);
 *    count    every node's range, and the intervals of its pixels spread
 *             over its bins (bands of node rows);
 *    columns  the trailing window over the nodes along the first dimension
 *             (bands of node columns);
 *    rows     the same along the second dimension (bands of node rows);
 *    copy     the centred window's histogram into the node, in counts per
 *             value (bands of node rows).
 *  The bands go out step by step, each step for every channel, so that all
 *  workers share every channel. A channel's step starts once its step before
 *  is complete: a band that would start sooner waits, which is rare, as the
 *  other channels' bands of the step before go out in between. Every band
 *  writes only its own part, so the histograms do not depend on the workers. */
static_assert(std::is_trivially_destructible_v<Histogram1D>, "work histograms are dropped with their block");

template <class Seg>
class HistogramBuild {
public:
    HistogramBuild(Seg& s, const std::vector<int>& channels);

    /** Runs every band on the workers, reporting into the range at each
     *  hand-out; a cancel or a failure leaves as from WorkerPool::run. */
    void run(ProgressRange range);

private:
    enum Step { kPlane, kCount, kColumns, kRows, kCopy, kSteps };
    static constexpr int kPlaneRows = 64;
    static constexpr int kNodeBand = 8;

    struct Channel {
        int index = 0;
        unsigned char* plane = nullptr;     ///< the channel over the work box, row by row
        HistogramStore store;               ///< counts of the work histograms
        blitz::Array<Histogram1D, 2> work;  ///< the counted, then smoothed histograms over the node box
        std::atomic<int> done[kSteps] = {}; ///< bands of each step completed
    };
    struct Unit {
        Step step;
        int channel;
        int band;
    };

    int bandsOf(Step step) const;
    /** Waits until every band of the channel's step is done; false when the
     *  run stopped meanwhile. */
    bool waitForStep(const Channel& ch, Step step);
    void work(Channel& ch, Step step, int band);
    void makePlane(Channel& ch, int band);
    void count(Channel& ch, int band);
    void copyToNodes(Channel& ch, int band);
    /** The first and last node row of a band of node rows. */
    std::pair<int, int> nodeRows(int band) const {
        const int first = nb_.lower[0] + band * kNodeBand;
        return {first, std::min(nb_.upper[0], first + kNodeBand - 1)};
    }

    Seg& s_;
    const tamrel::IntBox wb_;
    const tamrel::IntBox nb_;
    const int wRows_, wCols_, nRows_, nCols_;
    const int bits_, res_, form_, capacity_;
    int wr_ = 1, wc_ = 1; ///< window lengths along the node rows and columns
    LargeBlock planes_;   ///< every channel's plane
    LargeBlock grids_;    ///< every channel's work histograms, made in the count step
    std::vector<std::unique_ptr<Channel>> channels_;
    std::vector<Unit> units_;
    PoolControl control_;
};

template <class Seg>
HistogramBuild<Seg>::HistogramBuild(Seg& s, const std::vector<int>& channels)
    : s_(s),
      wb_(s.workBox),
      nb_(tamrel::IntBox::domainOf(s.nodes)),
      wRows_(static_cast<int>(wb_.rows())),
      wCols_(static_cast<int>(wb_.cols())),
      nRows_(static_cast<int>(nb_.rows())),
      nCols_(static_cast<int>(nb_.cols())),
      bits_(s.requested.colourBits),
      res_(s.requested.resolution > 0 ? s.requested.resolution : 1),
      form_(s.requested.interpolation >= 0 && s.requested.interpolation <= 3 ? s.requested.interpolation : 0),
      capacity_(histogramBinCapacity(s.requested.colourBits)) {
    const int window = 2 * s.requested.overlap + 1 > 1 ? 2 * s.requested.overlap + 1 : 1;
    wr_ = std::min(window, nRows_);
    wc_ = std::min(window, nCols_);
    // Storage only: every band fills what it reads before it reads it, so
    // fresh pages are first touched on the workers.
    const std::size_t pixels = static_cast<std::size_t>(wRows_) * static_cast<std::size_t>(wCols_);
    const std::size_t nodes = static_cast<std::size_t>(nRows_) * static_cast<std::size_t>(nCols_);
    planes_ = LargeBlock(pixels * channels.size());
    grids_ = LargeBlock(sizeof(Histogram1D) * nodes * channels.size());
    for (std::size_t k = 0; k < channels.size(); ++k) {
        auto ch = std::make_unique<Channel>();
        ch->index = channels[k];
        ch->plane = static_cast<unsigned char*>(planes_.data()) + k * pixels;
        ch->store.resetUncleared(nodes, capacity_);
        ch->work.reference(blitz::Array<Histogram1D, 2>(static_cast<Histogram1D*>(grids_.data()) + k * nodes,
                                                        blitz::shape(nRows_, nCols_), blitz::neverDeleteData));
        ch->work.reindexSelf(nb_.lower);
        channels_.push_back(std::move(ch));
    }
    for (int step = kPlane; step < kSteps; ++step)
        for (int c = 0; c < static_cast<int>(channels_.size()); ++c)
            for (int b = 0; b < bandsOf(static_cast<Step>(step)); ++b)
                units_.push_back({static_cast<Step>(step), c, b});
}

template <class Seg>
int HistogramBuild<Seg>::bandsOf(Step step) const {
    if (step == kPlane) return (wRows_ + kPlaneRows - 1) / kPlaneRows;
    if (step == kColumns) return (nCols_ + kNodeBand - 1) / kNodeBand;
    return (nRows_ + kNodeBand - 1) / kNodeBand;
}

template <class Seg>
void HistogramBuild<Seg>::run(ProgressRange range) {
    const int total = static_cast<int>(units_.size());
    if (total == 0) return;
    const float from = startOf(range);
    control_.reset(total - 1);
    WorkerPool::run(control_, std::min(zorvec::platform::processorCount(), total), [&] {
        for (;;) {
            // Units are counted down: unit u is the (total - u)th to go out.
            const int u = control_.nextReporting([&](int unit) {
                if (!range.receiver) return;
                const float done = static_cast<float>(total - unit) / static_cast<float>(total);
                range.receiver->setProgress((1.0f - done) * from + done * range.to, std::string());
            });
            if (u == -1) return;
            const Unit& w = units_[static_cast<std::size_t>(total - 1 - u)];
            Channel& ch = *channels_[static_cast<std::size_t>(w.channel)];
            if (w.step != kPlane && !waitForStep(ch, static_cast<Step>(w.step - 1))) return;
            work(ch, w.step, w.band);
            ch.done[w.step].fetch_add(1, std::memory_order_release);
        }
    });
}

template <class Seg>
bool HistogramBuild<Seg>::waitForStep(const Channel& ch, Step step) {
    const int bands = bandsOf(step);
    for (unsigned spins = 0; ch.done[step].load(std::memory_order_acquire) < bands; ++spins) {
        if (control_.cancelled() || control_.failed()) return false;
        if (spins % 64 == 63)
            std::this_thread::yield();
        else
            zorvec::platform::relaxCpu();
    }
    return true;
}

template <class Seg>
void HistogramBuild<Seg>::work(Channel& ch, Step step, int band) {
    const HistogramMerge merge{bits_, 0};
    switch (step) {
    case kPlane: makePlane(ch, band); break;
    case kCount: count(ch, band); break;
    case kColumns: {
        const int first = nb_.lower[1] + band * kNodeBand;
        const int last = std::min(nb_.upper[1], first + kNodeBand - 1);
        blitz::Array<Histogram1D, 2> columns = tamrel::subview(ch.work, nb_.lower[0], first, nb_.upper[0], last);
        morphology::convolveLineFast(columns, wr_, merge, columns);
        break;
    }
    case kRows: {
        // Rows above the first complete window keep their counts: the copy
        // reads none of them.
        auto [first, last] = nodeRows(band);
        first = std::max(first, nb_.lower[0] + wr_ - 1);
        if (first > last) break;
        blitz::Array<Histogram1D, 2> rows = tamrel::subview(ch.work, first, nb_.lower[1], last, nb_.upper[1]);
        morphology::convolveLineFastDim1(rows, wc_, merge, rows);
        break;
    }
    case kCopy: copyToNodes(ch, band); break;
    case kSteps: break;
    }
}

template <class Seg>
void HistogramBuild<Seg>::makePlane(Channel& ch, int band) {
    const long fcs = s_.features.stride(1);
    unsigned char* const plane = ch.plane;
    for (int r = band * kPlaneRows; r < std::min(wRows_, (band + 1) * kPlaneRows); ++r) {
        const unsigned char* f =
            reinterpret_cast<const unsigned char*>(&s_.features(wb_.lower[0] + r, wb_.lower[1])) + ch.index;
        unsigned char* out = plane + static_cast<std::size_t>(r) * static_cast<std::size_t>(wCols_);
        for (int k = 0; k < wCols_; ++k) out[k] = f[k * fcs * 6];
    }
}

template <class Seg>
void HistogramBuild<Seg>::count(Channel& ch, int band) {
    const auto [firstRow, lastRow] = nodeRows(band);
    {
        // The band's work histograms are made, with their storage.
        Histogram1D* t = ch.work.dataFirst();
        const std::size_t end = static_cast<std::size_t>(lastRow - nb_.lower[0] + 1) * static_cast<std::size_t>(nCols_);
        for (std::size_t i = static_cast<std::size_t>(firstRow - nb_.lower[0]) * static_cast<std::size_t>(nCols_);
             i < end; ++i)
            (::new (static_cast<void*>(t + i)) Histogram1D{})->bind(ch.store.slot(i), capacity_);
    }
    const unsigned char* const plane = ch.plane;
    const tamrel::IntBox wb = wb_;
    const int wRows = wRows_;
    const int wCols = wCols_;
    const int res = res_;
    const int form = form_;
    const int bits = bits_;
    // Range forms: every pixel's interval is the range of its 2 x 2 block (of
    // its value and the one below in the last column, the row itself below
    // the last row), worked out where it is used rather than stored.
    auto blockRows = [&](int r, const unsigned char*& a, const unsigned char*& b) {
        const std::size_t rr = static_cast<std::size_t>(r - wb.lower[0]);
        a = plane + rr * static_cast<std::size_t>(wCols);
        b = static_cast<int>(rr) + 1 < wRows ? a + wCols : a;
    };
    auto intervalAt = [&](const unsigned char* a, const unsigned char* b, int k) {
        if (k + 1 < wCols)
            return IntervalPair{std::min(std::min(a[k], a[k + 1]), std::min(b[k], b[k + 1])),
                                std::max(std::max(a[k], a[k + 1]), std::max(b[k], b[k + 1]))};
        return IntervalPair{std::min(a[k], b[k]), std::max(a[k], b[k])};
    };
    const SpreadTable& table = spreadTable();
    std::vector<int> differences(static_cast<std::size_t>(capacity_) + 1, 0);
    auto at = [&](int r, int c) {
        return static_cast<std::size_t>(r - wb.lower[0]) * static_cast<std::size_t>(wCols) +
               static_cast<std::size_t>(c - wb.lower[1]);
    };

    for (int i = firstRow; i <= lastRow; ++i) {
        const int r0 = std::max(wb.lower[0], i * res);
        const int r1 = std::min(wb.upper[0], (i + 1) * res); // exclusive
        for (int j = nb_.lower[1]; j <= nb_.upper[1]; ++j) {
            const int c0 = std::max(wb.lower[1], j * res);
            const int c1 = std::min(wb.upper[1], (j + 1) * res); // exclusive
            Histogram1D& h = ch.work(i, j);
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
                    const unsigned char* p = plane + at(r, c0);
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
                    const unsigned char* top = plane + at(r, c0);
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
}

template <class Seg>
void HistogramBuild<Seg>::copyToNodes(Channel& ch, int band) {
    const auto [firstRow, lastRow] = nodeRows(band);
    const tamrel::IntBox nb = nb_;
    const int wr = wr_;
    const int wc = wc_;
    const int c = ch.index;
    for (int i = firstRow; i <= lastRow; ++i) {
        const int si = std::clamp(i + wr / 2, nb.lower[0] + wr - 1, nb.upper[0]);
        for (int j = nb.lower[1]; j <= nb.upper[1]; ++j) {
            const int sj = std::clamp(j + wc / 2, nb.lower[1] + wc - 1, nb.upper[1]);
            Histogram1D& h = s_.nodes(i, j).channel[c];
            h.assign(ch.work(si, sj));
            // Counts per value rather than per bin; the ends stay populated.
            const int n = h.binCount();
            for (int k = 0; k < n; ++k) h.counts[k] >>= h.shift;
            if (n > 0) {
                if (h.counts[0] < 1) h.counts[0] = 1;
                if (h.counts[n - 1] < 1) h.counts[n - 1] = 1;
            }
        }
    }
}

} // namespace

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

    // Only channels made with other parameters are rebuilt.
    std::vector<int> channels;
    for (int c = 0; c < C; ++c)
        if (histogramsStale(requested, computed[c])) channels.push_back(c);
    for (int c : channels) bindNodeChannel(c, requested.colourBits);
    if (!channels.empty() && !nb.empty() && !workBox.empty()) {
        HistogramBuild<Segmentation> build(*this, channels);
        build.run(range);
    }
    if (range.receiver) range.receiver->setProgress(range.to, std::string());
    return !channels.empty();
}

template bool Segmentation<6, 0>::updateHistograms(ProgressRange);

} // namespace classification
