// Stage 1 of the segmentation: the node histograms of every channel.

#include "analysis/Segmentation.h"
#include "analysis/SegmentationSupport.h"

#include "core/LargeBlock.h"
#include "core/ProcessorCount.h"
#include "core/RegionLabelling.h"
#include "core/SpinWait.h"
#include "core/WorkerPool.h"
#include "core/convolve.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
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

/** The rebuild of one channel's node histograms, in five steps, each over
 *  bands:
 *    plane    the channel's values over the work box as a contiguous plane
 *             (bands of pixel rows);
 *    count    every node's range, and the intervals of its pixels spread
 *             over its bins (bands of node rows);
 *    columns  the trailing window over the node rows before, into a second
 *             grid (bands of node rows);
 *    rows     the trailing window along the node row, in that grid (bands of
 *             node rows);
 *    copy     the centred window's histogram into the node, in counts per
 *             value (bands of node rows).
 *  The bands go out step by step to the workers. A band waits only for the
 *  bands it reads: a count band for the plane rows of its nodes, a columns
 *  band for the count bands of its windows, a rows band for its columns band
 *  and a copy band for the rows bands of the centred windows. Merging
 *  histograms adds integer counts into bins that only ever grow coarser, so
 *  a window's merge is the same whichever order it is merged in, and every
 *  band writes only its own part: the histograms do not depend on the bands
 *  or the workers. */
static_assert(std::is_trivially_destructible_v<Histogram1D>, "work histograms are dropped with their block");

/** The memory of a channel's rebuild, kept from one channel to the next of a
 *  stage so that every channel after the first works in pages already
 *  faulted in. What it holds is never read before a band writes it. */
struct ChannelStorage {
    LargeBlock plane;           ///< the channel over the work box, row by row
    LargeBlock grid;            ///< the counted histograms, made in the count step
    LargeBlock smooth;          ///< the merged histograms, made in the columns step
    HistogramStore store;       ///< counts of the counted histograms
    HistogramStore smoothStore; ///< counts of the merged histograms
};

/** A block of at least bytes: the one held when it is large enough. */
void* atLeast(LargeBlock& block, std::size_t bytes) {
    if (block.size() < bytes) {
        block = LargeBlock();
        block = LargeBlock(bytes);
    }
    return block.data();
}

template <class Seg>
class ChannelBuild {
public:
    ChannelBuild(Seg& s, int channel, ChannelStorage& storage);

    /** Runs every band on the workers; a failure leaves as from
     *  WorkerPool::run. */
    void run();

private:
    enum Step { kPlane, kCount, kColumns, kRows, kCopy, kSteps };
    static constexpr int kPlaneRows = 64;
    static constexpr int kNodeBand = 8;

    struct Unit {
        Step step;
        int band;
    };

    int bandsOf(Step step) const;
    /** Waits for the bands the band reads; false when the run stopped
     *  meanwhile. */
    bool waitForInputs(Step step, int band);
    /** Waits until the bands first .. last of the step are done; false when
     *  the run stopped meanwhile. */
    bool waitForBands(Step step, int first, int last);
    void finished(Step step, int band);
    void work(Step step, int band);
    void makePlane(int band);
    void count(int band);
    void smoothColumns(int band);
    void copyToNodes(int band);
    /** The first and last node row of a band of node rows. */
    std::pair<int, int> nodeRows(int band) const {
        const int first = nb_.lower[0] + band * kNodeBand;
        return {first, std::min(nb_.upper[0], first + kNodeBand - 1)};
    }
    /** The band of node rows that holds node row i. */
    int nodeBandOf(int i) const { return (i - nb_.lower[0]) / kNodeBand; }
    /** The first node row with a complete trailing window along the rows. */
    int firstWindowRow() const { return nb_.lower[0] + wr_ - 1; }
    /** The row on which node row i's centred window ends. */
    int windowEndRow(int i) const { return std::clamp(i + wr_ / 2, firstWindowRow(), nb_.upper[0]); }

    Seg& s_;
    const int channel_;
    const tamrel::IntBox wb_;
    const tamrel::IntBox nb_;
    const int wRows_, wCols_, nRows_, nCols_;
    const int bits_, res_, form_, capacity_;
    int wr_ = 1, wc_ = 1;                               ///< window lengths along the node rows and columns
    unsigned char* plane_ = nullptr;                    ///< the channel over the work box, row by row
    HistogramStore& store_;                             ///< counts of the counted histograms
    HistogramStore& smoothStore_;                       ///< counts of the merged histograms
    blitz::Array<Histogram1D, 2> work_;                 ///< the counted histograms over the node box
    blitz::Array<Histogram1D, 2> smooth_;               ///< the windows' merges, from the first window row on
    std::unique_ptr<std::atomic<bool>[]> done_[kSteps]; ///< per step, the bands done
    std::atomic<int> waiting_{0};                       ///< workers asleep in waitForBands
    std::atomic<bool> stopped_{false};                  ///< a band threw: the waiting ends
    std::mutex waitMutex_;
    std::condition_variable bandDone_;
    std::vector<Unit> units_;
    PoolControl control_;
};

template <class Seg>
ChannelBuild<Seg>::ChannelBuild(Seg& s, int channel, ChannelStorage& storage)
    : s_(s),
      channel_(channel),
      wb_(s.workBox),
      nb_(tamrel::IntBox::domainOf(s.nodes)),
      wRows_(static_cast<int>(wb_.rows())),
      wCols_(static_cast<int>(wb_.cols())),
      nRows_(static_cast<int>(nb_.rows())),
      nCols_(static_cast<int>(nb_.cols())),
      bits_(s.requested.colourBits),
      res_(s.requested.resolution > 0 ? s.requested.resolution : 1),
      form_(s.requested.interpolation >= 0 && s.requested.interpolation <= 3 ? s.requested.interpolation : 0),
      capacity_(histogramBinCapacity(s.requested.colourBits)),
      store_(storage.store),
      smoothStore_(storage.smoothStore) {
    const int window = 2 * s.requested.overlap + 1 > 1 ? 2 * s.requested.overlap + 1 : 1;
    wr_ = std::min(window, nRows_);
    wc_ = std::min(window, nCols_);
    // Storage only: every band fills what it reads before it reads it, so
    // fresh pages are first touched on the workers.
    const std::size_t pixels = static_cast<std::size_t>(wRows_) * static_cast<std::size_t>(wCols_);
    const std::size_t nodes = static_cast<std::size_t>(nRows_) * static_cast<std::size_t>(nCols_);
    plane_ = static_cast<unsigned char*>(atLeast(storage.plane, pixels));
    store_.resetUncleared(nodes, capacity_);
    smoothStore_.resetUncleared(nodes, capacity_);
    for (auto [grid, block] : {std::pair{&work_, &storage.grid}, std::pair{&smooth_, &storage.smooth}}) {
        grid->reference(
            blitz::Array<Histogram1D, 2>(static_cast<Histogram1D*>(atLeast(*block, sizeof(Histogram1D) * nodes)),
                                         blitz::shape(nRows_, nCols_), blitz::neverDeleteData));
        grid->reindexSelf(nb_.lower);
    }
    for (int step = kPlane; step < kSteps; ++step) {
        const int bands = bandsOf(static_cast<Step>(step));
        done_[step] = std::make_unique<std::atomic<bool>[]>(static_cast<std::size_t>(bands));
        for (int b = 0; b < bands; ++b) units_.push_back({static_cast<Step>(step), b});
    }
}

template <class Seg>
int ChannelBuild<Seg>::bandsOf(Step step) const {
    if (step == kPlane) return (wRows_ + kPlaneRows - 1) / kPlaneRows;
    return (nRows_ + kNodeBand - 1) / kNodeBand;
}

template <class Seg>
void ChannelBuild<Seg>::run() {
    const int total = static_cast<int>(units_.size());
    if (total == 0) return;
    control_.reset(total - 1);
    WorkerPool::run(control_, std::min(zorvec::platform::processorCount(), total), [&] {
        // Units are counted down: unit u is the (total - u)th to go out. A
        // band waits only for bands that went out before it, so the earliest
        // band not done can always go on.
        for (int u = control_.next(); u != -1; u = control_.next()) {
            const Unit& w = units_[static_cast<std::size_t>(total - 1 - u)];
            if (!waitForInputs(w.step, w.band)) return;
            try {
                work(w.step, w.band);
            } catch (...) {
                stopped_.store(true);
                finished(w.step, w.band);
                throw;
            }
            finished(w.step, w.band);
        }
    });
}

template <class Seg>
bool ChannelBuild<Seg>::waitForInputs(Step step, int band) {
    const auto [first, last] = nodeRows(band);
    switch (step) {
    case kPlane: return true;
    case kCount: {
        // The pixel rows of the band's nodes and the row after them.
        const int top = std::clamp(first * res_ - wb_.lower[0], 0, wRows_ - 1);
        const int bottom = std::clamp((last + 1) * res_ + 1 - wb_.lower[0], top, wRows_ - 1);
        return waitForBands(kPlane, top / kPlaneRows, bottom / kPlaneRows);
    }
    case kColumns: {
        const int from = std::max(first, firstWindowRow());
        return from > last || waitForBands(kCount, nodeBandOf(from - wr_ + 1), nodeBandOf(last));
    }
    case kRows: return waitForBands(kColumns, band, band);
    case kCopy: return waitForBands(kRows, nodeBandOf(windowEndRow(first)), nodeBandOf(windowEndRow(last)));
    case kSteps: break;
    }
    return true;
}

template <class Seg>
bool ChannelBuild<Seg>::waitForBands(Step step, int first, int last) {
    const std::atomic<bool>* done = done_[step].get();
    auto ready = [&] {
        for (int b = first; b <= last; ++b)
            if (!done[b].load()) return false;
        return true;
    };
    auto stopped = [&] { return stopped_.load() || control_.cancelled() || control_.failed(); };
    // A short spin for a band about to end, then asleep, so that a waiting
    // worker leaves the processors to the bands it waits for.
    for (int spins = 0; spins < 256; ++spins) {
        if (ready()) return true;
        if (stopped()) return false;
        zorvec::platform::relaxCpu();
    }
    waiting_.fetch_add(1);
    {
        std::unique_lock<std::mutex> lock(waitMutex_);
        bandDone_.wait(lock, [&] { return ready() || stopped(); });
    }
    waiting_.fetch_sub(1);
    return ready();
}

template <class Seg>
void ChannelBuild<Seg>::finished(Step step, int band) {
    // A band that threw stays not done; its waiters see the stop. The mark
    // and the count of waiters are sequentially consistent on both sides: a
    // release store here could be passed by the load of the count below, so
    // that this side saw no waiter while a worker that had just counted
    // itself in still read the band as not done, and slept for ever.
    if (!stopped_.load()) done_[step][band].store(true);
    if (waiting_.load() > 0) {
        { std::lock_guard<std::mutex> lock(waitMutex_); }
        bandDone_.notify_all();
    }
}

template <class Seg>
void ChannelBuild<Seg>::work(Step step, int band) {
    switch (step) {
    case kPlane: makePlane(band); break;
    case kCount: count(band); break;
    case kColumns: smoothColumns(band); break;
    case kRows: {
        // Rows above the first complete window are never read.
        auto [first, last] = nodeRows(band);
        first = std::max(first, firstWindowRow());
        if (first > last) break;
        blitz::Array<Histogram1D, 2> rows = tamrel::subview(smooth_, first, nb_.lower[1], last, nb_.upper[1]);
        morphology::convolveLineFastDim1(rows, wc_, HistogramMerge{bits_, 0}, rows);
        break;
    }
    case kCopy: copyToNodes(band); break;
    case kSteps: break;
    }
}

template <class Seg>
void ChannelBuild<Seg>::smoothColumns(int band) {
    auto [first, last] = nodeRows(band);
    first = std::max(first, firstWindowRow());
    if (first > last) return;
    {
        // The band's merged histograms are made, with their storage.
        Histogram1D* t = smooth_.dataFirst();
        const std::size_t end = static_cast<std::size_t>(last - nb_.lower[0] + 1) * static_cast<std::size_t>(nCols_);
        for (std::size_t i = static_cast<std::size_t>(first - nb_.lower[0]) * static_cast<std::size_t>(nCols_); i < end;
             ++i)
            (::new (static_cast<void*>(t + i)) Histogram1D{})->bind(smoothStore_.slot(i), capacity_);
    }
    // The windows ending on the band's rows begin wr - 1 rows before it.
    const int top = first - wr_ + 1;
    morphology::convolveLineFast(tamrel::subview(work_, top, nb_.lower[1], last, nb_.upper[1]), wr_,
                                 HistogramMerge{bits_, 0},
                                 tamrel::subview(smooth_, top, nb_.lower[1], last, nb_.upper[1]));
}

template <class Seg>
void ChannelBuild<Seg>::makePlane(int band) {
    const long fcs = s_.features.stride(1);
    unsigned char* const plane = plane_;
    for (int r = band * kPlaneRows; r < std::min(wRows_, (band + 1) * kPlaneRows); ++r) {
        const unsigned char* f =
            reinterpret_cast<const unsigned char*>(&s_.features(wb_.lower[0] + r, wb_.lower[1])) + channel_;
        unsigned char* out = plane + static_cast<std::size_t>(r) * static_cast<std::size_t>(wCols_);
        for (int k = 0; k < wCols_; ++k) out[k] = f[k * fcs * 6];
    }
}

template <class Seg>
void ChannelBuild<Seg>::count(int band) {
    const auto [firstRow, lastRow] = nodeRows(band);
    {
        // The band's work histograms are made, with their storage.
        Histogram1D* t = work_.dataFirst();
        const std::size_t end = static_cast<std::size_t>(lastRow - nb_.lower[0] + 1) * static_cast<std::size_t>(nCols_);
        for (std::size_t i = static_cast<std::size_t>(firstRow - nb_.lower[0]) * static_cast<std::size_t>(nCols_);
             i < end; ++i)
            (::new (static_cast<void*>(t + i)) Histogram1D{})->bind(store_.slot(i), capacity_);
    }
    const unsigned char* const plane = plane_;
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
            Histogram1D& h = work_(i, j);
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
void ChannelBuild<Seg>::copyToNodes(int band) {
    const auto [firstRow, lastRow] = nodeRows(band);
    const tamrel::IntBox nb = nb_;
    const int wc = wc_;
    const int c = channel_;
    for (int i = firstRow; i <= lastRow; ++i) {
        const int si = windowEndRow(i);
        for (int j = nb.lower[1]; j <= nb.upper[1]; ++j) {
            const int sj = std::clamp(j + wc / 2, nb.lower[1] + wc - 1, nb.upper[1]);
            Histogram1D& h = s_.nodes(i, j).channel[c];
            h.assign(smooth_(si, sj));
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

/** Rebuilds channel c's node histograms when they are stale, in storage
 *  kept by the caller; answers whether it did. */
template <class Seg>
bool rebuildChannel(Seg& s, int channel, ChannelStorage& storage) {
    if (!histogramsStale(s.requested, s.computed[channel])) return false;
    s.bindNodeChannel(channel, s.requested.colourBits);
    if (s.nodes.numElements() > 0 && !s.workBox.empty()) {
        ChannelBuild<Seg> build(s, channel, storage);
        build.run();
    }
    return true;
}

} // namespace

template <int C, int U>
struct HistogramUpdater<C, U>::Storage : ChannelStorage {};

template <int C, int U>
void HistogramUpdater<C, U>::operator()() {
    try {
        while (channel_ != -1) {
            segmentation_->recordChannelResult(processChannel(*segmentation_, channel_, ProgressRange()));
            channel_ = segmentation_->nextChannel();
        }
    } catch (const ZvExCancel&) {
        segmentation_->setHistogramsCancelled();
    } catch (...) {
        segmentation_->setHistogramsFailed();
    }
    // The working blocks go with the last channel, not with the thread.
    storage_.reset();
}

template <int C, int U>
bool HistogramUpdater<C, U>::processChannel(Seg& s, int channel, ProgressRange) {
    if (!storage_) storage_ = std::make_shared<Storage>();
    return rebuildChannel(s, channel, *storage_);
}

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

    // No worker runs yet: plain stores.
    channelProgress = spanRange(range.receiver, startOf(range), range.to);
    histogramsChanged = false;
    channelCounter = C - 1;
    histogramsCancelled = false;
    histogramsFailed = false;
    // The first channel is handed out here: a cancel leaves before any
    // thread exists.
    std::vector<HistogramUpdater<C, U>> workers{HistogramUpdater<C, U>(this, nextChannel())};
    runWorkers(workers, [this] { setHistogramsFailed(); });
    if (histogramsCancelled) throw ZvExCancel();
    if (histogramsFailed) throw kWorkerFailure;
    return histogramsChanged;
}

template bool Segmentation<6, 0>::updateHistograms(ProgressRange);
template class HistogramUpdater<6, 0>;

} // namespace classification
