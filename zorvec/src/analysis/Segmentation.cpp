#include "analysis/Segmentation.h"

#include "core/RegionLabelling.h"
#include "core/WorkerPool.h"
#include "core/convolve.h"
#include "core/ProcessorCount.h"

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace classification {

namespace {

constexpr const char* kHeaderPath = "zorvec/include/classification/Segmentation.h";
constexpr const char* kSourcePath = "src/classification/Segmentation.cpp";

ProgressRange spanRange(tamrel::utility::IiUI* ui, float from, float to, float done = 0.0f) {
    ProgressRange r;
    r.receiver = ui;
    r.from = from;
    r.to = to;
    r.position = done;
    return r;
}

/** from x (1 - f) + to x f. */
float mix(float from, float to, float f) { return from * (1.0f - f) + to * f; }

/** The range's start: (1 - done) x from + done x to. */
float startOf(const ProgressRange& r) { return (1.0f - r.position) * r.from + r.position * r.to; }

/** A byte view of component k of the level records (shares their memory). */
blitz::Array<unsigned char, 2> levelByte(const LevelRecordArray& records, int k) {
    return records.extractComponent(static_cast<unsigned char>(0), k, 3);
}

/** Sets every record of the level image to (0, 0, 0). */
void zeroLevels(LevelRecordArray& levels) {
    if (levels.numElements() == 0) return;
    unsigned char* first = reinterpret_cast<unsigned char*>(levels.dataFirst());
    std::memset(first, 0, static_cast<std::size_t>(levels.numElements()) * sizeof(LevelRecord));
}

/** Replicates the edge rows and columns of the written box over the rest of
 *  the byte plane. */
void extendBorders(blitz::Array<unsigned char, 2> plane, const tamrel::IntBox& written) {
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
    boost::thread_group group;
    bool creationFailed = false;
    for (Worker& w : workers) {
        try {
            group.create_thread(w);
        } catch (...) {
            markFailed();
            creationFailed = true;
            break;
        }
    }
    group.join_all();
    if (creationFailed) throw kWorkerFailure;
}

} // namespace

// ---------------------------------------------------------------------------
// Band queue

void BandQueue::reset(const Point& startCorner, const Point& endCorner, tamrel::utility::IiUI* ui, float from,
                      float to, float done) {
    boost::mutex::scoped_lock lock(mutex_);
    start_ = startCorner;
    current_ = startCorner;
    end_ = endCorner;
    progress_ = spanRange(ui, from, to, done);
}

tamrel::IntBox BandQueue::next() {
    boost::mutex::scoped_lock lock(mutex_);
    if (current_[0] > end_[0]) return tamrel::IntBox::fromBounds(0, 0, -1, -1);
    const float done = end_[0] == start_[0] ? 1.0f
                                            : static_cast<float>(current_[0] - start_[0]) /
                                                  static_cast<float>(end_[0] - start_[0]);
    progress_.position = done;
    if (progress_.receiver)
        progress_.receiver->setProgress((1.0f - done) * progress_.from + done * progress_.to, std::string());
    tamrel::IntBox band;
    band.lower = current_;
    current_[0] += height;
    band.upper = current_[0] > end_[0] ? end_ : Point(current_[0], end_[1]);
    return band;
}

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

namespace {
double valleyQuotient(const HistogramMode& m) {
    return static_cast<double>(m.damHeight) / static_cast<double>(m.valleyCount);
}

/** Raises a flag the workers share, under the mutex that guards it. */
void raiseUnder(boost::mutex& mutex, std::atomic<bool>& flag) {
    boost::mutex::scoped_lock lock(mutex);
    flag.store(true);
}
} // namespace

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
// Record

template <int C, int U>
Segmentation<C, U>::Segmentation() {
    for (auto& c : computed) c = ChannelParameters::unset();
    for (auto& e : channelEnabled) e = 1;
    workBox = tamrel::IntBox::fromBounds(0, 0, 0, 0);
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
    const int res = requested.resolution > 0 ? requested.resolution : 1;
    return workBox / res;
}

template <int C, int U>
tamrel::IntBox Segmentation<C, U>::nextBand() {
    if (gradientsCancelled.load() || gradientsFailed.load()) return tamrel::IntBox::fromBounds(0, 0, -1, -1);
    return bandQueue.next();
}

template <int C, int U>
int Segmentation<C, U>::nextChannel() {
    boost::mutex::scoped_lock lock(channelMutex);
    if (histogramsCancelled.load() || histogramsFailed.load()) return -1;
    const int n = channelCounter;
    if (channelCounter != -1) --channelCounter;
    const float done = std::min(static_cast<float>(C - n) / static_cast<float>(C), 1.0f);
    channelProgress.position = done;
    if (channelProgress.receiver)
        channelProgress.receiver->setProgress((1.0f - done) * channelProgress.from + done * channelProgress.to,
                                              std::string());
    return n;
}

template <int C, int U>
void Segmentation<C, U>::recordChannelResult(bool changed) {
    boost::mutex::scoped_lock lock(channelMutex);
    histogramsChanged = histogramsChanged || changed;
}

template <int C, int U>
void Segmentation<C, U>::setHistogramsCancelled() {
    raiseUnder(channelMutex, histogramsCancelled);
}

template <int C, int U>
void Segmentation<C, U>::setHistogramsFailed() {
    raiseUnder(channelMutex, histogramsFailed);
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
void Segmentation<C, U>::startModeList(int channel) {
    std::vector<HistogramMode>& list = modes[channel];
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
    HistogramStore& store = nodeStore_[channel];
    store.reset(count, capacity);
    if (count == 0) return;
    NodeHistograms* base = nodes.dataFirst();
    // The node grid is freshly allocated or reindexed only: contiguous.
    for (std::size_t i = 0; i < count; ++i) base[i].channel[channel].bind(store.slot(i), capacity);
}

template <int C, int U>
int Segmentation<C, U>::histogramThreadCount() {
    return std::min(zorvec::platform::processorCount(), C);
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
    const float at1 = mix(from, to, 0.142857149f);
    const float at2 = mix(from, to, 0.285714298f);
    const float at3 = mix(from, to, 0.428571433f);
    const float at31 = mix(from, to, 0.442857146f);
    bool r1, r2, r3, r4, r5;
    try {
        r1 = updateHistograms(spanRange(ui, p, at1));
        r2 = watershedFirstAllChannels(r1, spanRange(ui, at1, at2));
        r3 = updateGradients(r1 || r2, spanRange(ui, at2, at3));
        r4 = updateEdgeScale(r1 || r2 || r3, spanRange(ui, at3, at31));
        r5 = watershed(r1 || r2 || r3 || r4, spanRange(ui, at31, to));
    } catch (...) {
        for (auto& c : computed) c = ChannelParameters::unset();
        throw;
    }
    for (int c = 0; c < C; ++c) computed[c] = requested;
    computed[C] = requested;
    return r1 || r2 || r3 || r4 || r5;
}

template <int C, int U>
bool Segmentation<C, U>::segment(const FeatureArray& keys, const tamrel::StatusArray* patchMask, ProgressRange range) {
    const bool same = features.numElements() > 0 && keys.numElements() > 0 && features.dataFirst() == keys.dataFirst() &&
                      tamrel::IntBox::domainOf(features) == tamrel::IntBox::domainOf(keys) &&
                      features.stride(0) == keys.stride(0) && features.stride(1) == keys.stride(1);
    if (!same) setFeatureKeys(keys);
    const bool recomputed = segment(range);
    if (patchMask && labelView.numElements() > 0) {
        const tamrel::IntBox box = tamrel::IntBox::domainOf(labelView).intersection(tamrel::IntBox::domainOf(*patchMask));
        for (int r = box.lower[0]; r <= box.upper[0]; ++r)
            for (int c = box.lower[1]; c <= box.upper[1]; ++c)
                if ((*patchMask)(r, c) == 0) labelView(r, c) = -1;
    }
    return recomputed;
}

// ---------------------------------------------------------------------------
// Stage 1: histograms

template <int C, int U>
bool Segmentation<C, U>::updateHistograms(ProgressRange range) {
    const tamrel::IntBox nb = nodeBox();
    const int rows = static_cast<int>(nb.rows());
    const int cols = static_cast<int>(nb.cols());
    if (nodes.extent(0) != rows || nodes.extent(1) != cols) {
        nodes.free();
        nodes.resize(rows, cols);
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
    HistogramStore tempStore(static_cast<std::size_t>(nRows) * static_cast<std::size_t>(nCols), capacity);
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
    // Range forms: every pixel's interval, the range of its 2 x 2 block (the
    // interval image of the plane, in one pass).
    std::vector<IntervalPair> intervals;
    if (form <= 1) {
        intervals.resize(planeData.size());
        const unsigned char* in = planeData.data();
        IntervalPair* out = intervals.data();
        for (int r = 0; r < wRows; ++r) {
            const unsigned char* a = in + static_cast<std::size_t>(r) * static_cast<std::size_t>(wCols);
            const unsigned char* b = r + 1 < wRows ? a + wCols : a;
            IntervalPair* o = out + static_cast<std::size_t>(r) * static_cast<std::size_t>(wCols);
            for (int k = 0; k + 1 < wCols; ++k) {
                const unsigned char lo = std::min(std::min(a[k], a[k + 1]), std::min(b[k], b[k + 1]));
                const unsigned char hi = std::max(std::max(a[k], a[k + 1]), std::max(b[k], b[k + 1]));
                o[k] = IntervalPair{lo, hi};
            }
            const int k = wCols - 1;
            o[k] = IntervalPair{std::min(a[k], b[k]), std::max(a[k], b[k])};
        }
    }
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
                for (int r = r0; r < rEnd; ++r) {
                    const IntervalPair* p = intervals.data() + at(r, c0);
                    for (int k = 0; k < cCount; ++k) {
                        low = std::min<int>(low, p[k].low);
                        high = std::max<int>(high, p[k].high);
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
                    const IntervalPair* p = intervals.data() + at(r, c0);
                    if (form == 0) {
                        if (tabled)
                            for (int k = 0; k < width; ++k)
                                spreadWithTable(counts, diff, base, shift, p[k].low, p[k].high, table.q[0][shift]);
                        else
                            for (int k = 0; k < width; ++k) spreadInterval(h, p[k], 1024);
                    } else {
                        for (int k = 0; k < width; ++k) {
                            const IntervalPair q = shiftPair(p[k], shift);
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

template <int C, int U>
bool Segmentation<C, U>::watershedFirst(bool changed, int c, ProgressRange range) {
    if (!changed && computed[c].featureTol == requested.featureTol) return false;
    startModeList(c);
    std::vector<HistogramMode>& list = modes[c];
    list.reserve(static_cast<std::size_t>(nodes.numElements()) + 1);
    range.checkpoint(0.25f, kHeaderPath, 1371, "Watershed first");

    const float ratio = requested.featureTol;
    NodeHistograms* base = nodes.dataFirst();
    const std::size_t count = static_cast<std::size_t>(nodes.numElements());
    for (std::size_t n = 0; n < count; ++n) {
        Histogram1D& h = base[n].channel[c];
        const std::size_t first = list.size();
        h.firstMode = static_cast<int>(first);
        findHistogramModes(h, ratio, list);
        h.endMode = static_cast<int>(list.size());
        for (std::size_t k = first; k < list.size(); ++k) {
            list[k].histogram = &h;
            list[k].peakCount = h.at(list[k].peakBin);
        }
    }
    range.setProgress(0.5f);

    for (HistogramMode& m : list) {
        if (m.valleyBin == -1) {
            m.valleyBin = 256;
            m.valleyCount = 0;
        } else if (m.histogram->hasBin(m.valleyBin)) {
            // The sentinel's valley lies beyond its one-bin histogram: it keeps 0.
            m.valleyCount = m.histogram->at(m.valleyBin);
        }
    }
    range.setProgress(0.75f);

    for (std::size_t n = 0; n < count; ++n) measureValleys(base[n].channel[c], list);
    range.setProgress(1.0f);
    return true;
}

// ---------------------------------------------------------------------------
// Stage 3: gradients

template <int C, int U>
GradientUpdater<C, U>::GradientUpdater(Seg* segmentation, const GridSample& sample, float offset, float* smoothness,
                                       const tamrel::IntBox& cellBox, const GradientTables<C>* tables)
    : segmentation_(segmentation),
      sample_(sample),
      offset_(offset),
      smoothness_(smoothness),
      cellBox_(cellBox),
      tables_(tables) {}

template <int C, int U>
void GradientUpdater<C, U>::operator()() {
    try {
        for (;;) {
            band_ = segmentation_->nextBand();
            if (band_.empty()) return;
            processBand();
        }
    } catch (const ZvExCancel&) {
        segmentation_->setGradientsCancelled();
    } catch (...) {
        segmentation_->setGradientsFailed();
    }
}

namespace {

/** One channel's terms of a node's smoothness sums: 1 / y^2 and 1 / z^2 for
 *  the mode that holds the bins loBin .. hiBin, or for the best valley they
 *  cross. */
inline void channelTerms(const Histogram1D& h, const HistogramMode* m, int loBin, int hiBin, float& t0, float& t1) {
    int i = h.firstMode;
    while (loBin > m[i].valleyBin) ++i;
    int y, z;
    if (m[i].valleyBin >= hiBin) {
        y = z = m[i].peakCount;
    } else {
        int best = i;
        double bestQ = valleyQuotient(m[i]);
        for (int j = i + 1; m[j].valleyBin < hiBin; ++j) {
            const double q = valleyQuotient(m[j]);
            if (q > bestQ) {
                bestQ = q;
                best = j;
            }
        }
        y = m[best].damHeight;
        z = m[best].valleyCount;
    }
    // An empty valley would make the sum infinite: count it as 1.
    const float fy = static_cast<float>(std::max(y, 1));
    const float fz = static_cast<float>(std::max(z, 1));
    t0 = 1.0f / (fy * fy);
    t1 = 1.0f / (fz * fz);
}

} // namespace

/** What the cell evaluation reads of a mode, with its inverse squares and
 *  its valley quotient worked out once per gradient run. */
struct ModeTerms {
    int valleyBin;
    float peakTerm;    ///< 1 / peakCount^2
    float damTerm;     ///< 1 / damHeight^2
    float valleyTerm;  ///< 1 / valleyCount^2
    double quotient;   ///< damHeight / valleyCount
};

namespace {

inline float inverseSquare(int count) {
    const float f = static_cast<float>(std::max(count, 1));
    return 1.0f / (f * f);
}

void buildModeTerms(const std::vector<HistogramMode>& modes, std::vector<ModeTerms>& terms) {
    terms.resize(modes.size());
    for (std::size_t i = 0; i < modes.size(); ++i) {
        const HistogramMode& m = modes[i];
        terms[i] = ModeTerms{m.valleyBin, inverseSquare(m.peakCount), inverseSquare(m.damHeight),
                             inverseSquare(m.valleyCount), valleyQuotient(m)};
    }
}

/** channelTerms over the prepared terms: the same values. */
inline void channelTermsFast(int firstMode, const ModeTerms* m, int loBin, int hiBin, float& t0, float& t1) {
    int i = firstMode;
    while (loBin > m[i].valleyBin) ++i;
    if (m[i].valleyBin >= hiBin) {
        t0 = t1 = m[i].peakTerm;
        return;
    }
    int best = i;
    for (int j = i + 1; m[j].valleyBin < hiBin; ++j)
        if (m[j].quotient > m[best].quotient) best = j;
    t0 = m[best].damTerm;
    t1 = m[best].valleyTerm;
}

} // namespace

template <int C, int U>
void GradientUpdater<C, U>::nodeSmoothness(const Seg& s, const typename Seg::NodeHistograms& node, const int* lo,
                                           const int* hi, float& s0, float& s1) {
    s0 = 0.0f;
    s1 = 0.0f;
    for (int k = 0; k < C; ++k) {
        const Histogram1D& h = node.channel[k];
        float t0, t1;
        channelTerms(h, s.modes[k].data(), lo[k] >> h.shift, hi[k] >> h.shift, t0, t1);
        s0 = s0 + t0;
        s1 = s1 + t1;
    }
}

namespace {

/** What the cells read of a node, prepared once per gradient run. A channel
 *  with a single mode gives the same terms whatever the cell's values; a node
 *  whose channels all have a single mode has the same sums, and logarithms,
 *  for every cell. The sums are always added in channel order, so prepared
 *  values are the very values a cell's own evaluation gives. */
template <int C>
struct NodeTerms {
    bool uniform = false;
    float ln0 = 0.0f, ln1 = 0.0f;
    int shift[C];
    int firstMode[C];
    bool single[C];
    float term[C];
};

} // namespace

template <int C>
struct GradientTables {
    std::vector<ModeTerms> modes[C];
    const ModeTerms* modePointers[C];
    std::vector<NodeTerms<C>> nodes;  ///< node box, rows first
    int nodeRow0 = 0, nodeCol0 = 0, nodeCols = 0;
    std::vector<int> col0, col1;      ///< per cell column: node columns, relative
    std::vector<float> colWeight;     ///< per cell column: weight0 of the second dimension
};

template <int C, int U>
void GradientUpdater<C, U>::processBand() {
    const Seg& s = *segmentation_;
    const GradientTables<C>& t = *tables_;
    const long frs = s.features.stride(0);
    const long fcs = s.features.stride(1);
    const long cellCols = cellBox_.cols();
    const NodeTerms<C>* nodes = t.nodes.data();

    auto evaluate = [&](const NodeTerms<C>& n, const int* lo, const int* hi, float& ln0, float& ln1) {
        if (n.uniform) {
            ln0 = n.ln0;
            ln1 = n.ln1;
            return;
        }
        float s0 = 0.0f, s1 = 0.0f;
        for (int k = 0; k < C; ++k) {
            float t0, t1;
            if (n.single[k]) {
                t0 = t1 = n.term[k];
            } else {
                channelTermsFast(n.firstMode[k], t.modePointers[k], lo[k] >> n.shift[k], hi[k] >> n.shift[k], t0, t1);
            }
            s0 = s0 + t0;
            s1 = s1 + t1;
        }
        ln0 = std::log(s0);
        ln1 = std::log(s1);
    };

    for (int r = band_.lower[0]; r < band_.upper[0]; ++r) {
        sample_.locate(0, static_cast<float>(r));
        const NodeTerms<C>* row0 = nodes + static_cast<long>(sample_.node0[0] - t.nodeRow0) * t.nodeCols;
        const NodeTerms<C>* row1 = nodes + static_cast<long>(sample_.node1[0] - t.nodeRow0) * t.nodeCols;
        const float fy = sample_.weight0[0] - offset_;
        const FeatureKey* top = &s.features(r, band_.lower[1]);
        const FeatureKey* bottom = top + frs;
        float* out = smoothness_ + 2 * ((r - cellBox_.lower[0]) * cellCols + (band_.lower[1] - cellBox_.lower[1]));
        for (int c = band_.lower[1]; c < band_.upper[1]; ++c, top += fcs, bottom += fcs, out += 2) {
            const std::size_t ci = static_cast<std::size_t>(c - cellBox_.lower[1]);
            const int b0 = t.col0[ci];
            const int b1 = t.col1[ci];
            const float fx = t.colWeight[ci] - offset_;
            int lo[C], hi[C];
            const unsigned char* p00 = reinterpret_cast<const unsigned char*>(top);
            const unsigned char* p01 = reinterpret_cast<const unsigned char*>(top + fcs);
            const unsigned char* p10 = reinterpret_cast<const unsigned char*>(bottom);
            const unsigned char* p11 = reinterpret_cast<const unsigned char*>(bottom + fcs);
            for (int k = 0; k < C; ++k) {
                lo[k] = std::min(std::min(p00[k], p01[k]), std::min(p10[k], p11[k]));
                hi[k] = std::max(std::max(p00[k], p01[k]), std::max(p10[k], p11[k]));
            }
            float lnA0, lnA1, lnB0, lnB1, lnC0, lnC1, lnD0, lnD1;
            evaluate(row0[b0], lo, hi, lnA0, lnA1);
            evaluate(row0[b1], lo, hi, lnB0, lnB1);
            evaluate(row1[b0], lo, hi, lnC0, lnC1);
            evaluate(row1[b1], lo, hi, lnD0, lnD1);
            out[0] = -0.5f * (fy * (fx * lnA0 + (1.0f - fx) * lnB0) + (1.0f - fy) * (fx * lnC0 + (1.0f - fx) * lnD0));
            out[1] = -0.5f * (fy * (fx * lnA1 + (1.0f - fx) * lnB1) + (1.0f - fy) * (fx * lnC1 + (1.0f - fx) * lnD1));
        }
    }
}

template <int C, int U>
bool Segmentation<C, U>::updateGradients(bool changed, ProgressRange range) {
    const tamrel::IntBox grown = tamrel::IntBox::fromBounds(workBox.lower[0] - 2, workBox.lower[1] - 2,
                                                            workBox.upper[0] + 2, workBox.upper[1] + 2);
    const int gRows = static_cast<int>(grown.rows());
    const int gCols = static_cast<int>(grown.cols());
    if (levelImage.extent(0) != gRows || levelImage.extent(1) != gCols) {
        levelImage.free();
        levelImage.resize(gRows, gCols);
    }
    levelImage.reindexSelf(grown.lower);
    levelView.reference(tamrel::subview(levelImage, workBox.lower[0], workBox.lower[1], workBox.upper[0],
                                        workBox.upper[1]));
    edgeScale.reference(levelByte(levelView, 2));
    if (!changed) return false;

    const float from = range.from;
    const float to = range.to;
    auto at = [&](float f) { return (1.0f - f) * from + f * to; };
    const int res = requested.resolution > 0 ? requested.resolution : 1;
    const tamrel::IntBox nb = tamrel::IntBox::domainOf(nodes);
    const tamrel::IntBox cells =
        tamrel::IntBox::fromBounds(workBox.lower[0], workBox.lower[1], workBox.upper[0] - 1, workBox.upper[1] - 1);
    std::vector<float> smoothness(static_cast<std::size_t>(std::max<long long>(cells.area(), 0)) * 2);
    range.checkpoint(0.1f, kSourcePath, 256, "After array creation");

    gradientsCancelled.store(false);
    gradientsFailed.store(false);
    bandQueue.reset(workBox.lower, workBox.upper, range.receiver, at(0.1f), from * 0.39999998f + to * 0.6f, 0.0f);

    GridSample sample;
    sample.scale = 1.0f / static_cast<float>(res);
    sample.lowestNode[0] = nb.lower[0];
    sample.lowestNode[1] = nb.lower[1];
    sample.highestNode[0] = nb.upper[0];
    sample.highestNode[1] = nb.upper[1];
    const float offset = 0.5f / static_cast<float>(res);
    GradientTables<C> tables;
    for (int c = 0; c < C; ++c) {
        buildModeTerms(modes[c], tables.modes[c]);
        tables.modePointers[c] = tables.modes[c].data();
    }
    tables.nodeRow0 = nb.lower[0];
    tables.nodeCol0 = nb.lower[1];
    tables.nodeCols = static_cast<int>(nb.cols());
    tables.nodes.resize(static_cast<std::size_t>(std::max<long long>(nb.area(), 0)));
    {
        std::size_t n = 0;
        for (int i = nb.lower[0]; i <= nb.upper[0]; ++i)
            for (int j = nb.lower[1]; j <= nb.upper[1]; ++j, ++n) {
                NodeTerms<C>& nt = tables.nodes[n];
                const NodeHistograms& node = nodes(i, j);
                bool uniform = true;
                float s0 = 0.0f, s1 = 0.0f;
                for (int c = 0; c < C; ++c) {
                    const Histogram1D& h = node.channel[c];
                    nt.shift[c] = h.shift;
                    nt.firstMode[c] = h.firstMode;
                    nt.single[c] = h.endMode - h.firstMode == 1;
                    nt.term[c] = tables.modes[c][static_cast<std::size_t>(h.firstMode)].peakTerm;
                    uniform = uniform && nt.single[c];
                    s0 = s0 + nt.term[c];
                    s1 = s1 + nt.term[c];
                }
                nt.uniform = uniform;
                if (uniform) {
                    nt.ln0 = std::log(s0);
                    nt.ln1 = std::log(s1);
                }
            }
    }
    {
        const std::size_t n = static_cast<std::size_t>(std::max<long long>(cells.cols(), 0));
        tables.col0.resize(n);
        tables.col1.resize(n);
        tables.colWeight.resize(n);
        GridSample columns = sample;
        for (std::size_t k = 0; k < n; ++k) {
            columns.locate(1, static_cast<float>(cells.lower[1] + static_cast<int>(k)));
            tables.col0[k] = columns.node0[1] - nb.lower[1];
            tables.col1[k] = columns.node1[1] - nb.lower[1];
            tables.colWeight[k] = columns.weight0[1];
        }
    }
    std::vector<GradientUpdater<C, U>> workers;
    const int threads = zorvec::platform::processorCount();
    for (int i = 0; i < threads; ++i) workers.emplace_back(this, sample, offset, smoothness.data(), cells, &tables);
    runWorkers(workers, [this] { setGradientsFailed(); });
    if (gradientsCancelled.load()) throw ZvExCancel();
    if (gradientsFailed.load()) throw kWorkerFailure;

    if (workBox.rows() < 2 || workBox.cols() < 2) {
        levelScale = 1.0f;
        zeroLevels(levelImage);
        return true;
    }

    float low = FLT_MAX;
    float high = -FLT_MAX;
    for (std::size_t i = 0; i < smoothness.size(); i += 2) {
        low = std::min(low, smoothness[i + 1]);
        high = std::max(high, smoothness[i]);
    }
    levelScale = high == low ? 1.0f : 255.99f / (high - low);

    // Quantise both smoothness values from the same origin.
    const long cellCols = cells.cols();
    for (int r = cells.lower[0]; r <= cells.upper[0]; ++r) {
        LevelRecord* out = &levelView(r, cells.lower[1]);
        const float* g = smoothness.data() + 2 * (r - cells.lower[0]) * cellCols;
        for (long k = 0; k < cellCols; ++k) {
            for (int i = 0; i < 2; ++i) {
                const float v = (g[2 * k + i] - low) * levelScale + 0.005f;
                // Finite values lie in 0..255; the clamp only guards the byte.
                out[k][i] = static_cast<unsigned char>(v >= 255.0f ? 255 : (v > 0.0f ? static_cast<int>(v) : 0));
            }
        }
    }
    range.setProgress(0.8f);

    // Each pixel takes the largest upper and the smallest lower smoothness of
    // the (up to) four cells that touch it.
    blitz::Array<unsigned char, 2> byte0 = levelByte(levelImage, 0);
    blitz::Array<unsigned char, 2> byte1 = levelByte(levelImage, 1);
    blitz::Array<unsigned char, 2> cells0 = tamrel::subview(byte0, cells.lower[0], cells.lower[1], cells.upper[0], cells.upper[1]);
    blitz::Array<unsigned char, 2> cells1 = tamrel::subview(byte1, cells.lower[0], cells.lower[1], cells.upper[0], cells.upper[1]);
    morphology::convolveLineFast(cells0, 2, morphology::ByteMaximum{}, cells0);
    morphology::convolveLineFastDim1(cells0, 2, morphology::ByteMaximum{}, cells0);
    range.setProgress(0.9f);
    morphology::convolveLineFast(cells1, 2, morphology::ByteMinimum{}, cells1);
    morphology::convolveLineFastDim1(cells1, 2, morphology::ByteMinimum{}, cells1);

    const tamrel::IntBox written =
        tamrel::IntBox::fromBounds(cells.lower[0] + 1, cells.lower[1] + 1, cells.upper[0], cells.upper[1]);
    if (!written.empty()) {
        extendBorders(byte0, written);
        extendBorders(byte1, written);
    } else {
        zeroLevels(levelImage);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Stage 4: edge scale

template <int C, int U>
bool Segmentation<C, U>::updateEdgeScale(bool changed, ProgressRange range) {
    if (!changed && computed[C].inFocusEdgeWidth == requested.inFocusEdgeWidth) return false;
    const float from = range.from;
    const float to = range.to;
    auto at = [&](float f) { return (1.0f - f) * from + f * to; };
    const float middle = (from + to) / 2;

    const int res = requested.resolution > 0 ? requested.resolution : 1;
    const int W = (2 * requested.overlap + 1) * res;
    const int E = requested.inFocusEdgeWidth;
    const int lo = E * W * 1024;
    const int hi = std::min(4 * lo, W * 255 * 1024);

    // Per node: the distance of the best valleys' peaks against their depth.
    const tamrel::IntBox nb = tamrel::IntBox::domainOf(nodes);
    const int nRows = static_cast<int>(nb.rows());
    const int nCols = static_cast<int>(nb.cols());
    std::vector<int> T(static_cast<std::size_t>(nRows) * static_cast<std::size_t>(nCols));
    for (int i = 0; i < nRows; ++i)
        for (int j = 0; j < nCols; ++j) {
            const NodeHistograms& node = nodes(nb.lower[0] + i, nb.lower[1] + j);
            int D = 0;
            float S = 0.0f;
            for (int c = 0; c < C; ++c) {
                const Histogram1D& h = node.channel[c];
                if (h.bestMode < 0) continue;
                const HistogramMode& m = modes[c][static_cast<std::size_t>(h.bestMode)];
                D += (m.peakDistance * m.peakDistance) << (2 * h.shift);
                const float v = static_cast<float>(m.valleyCount);
                S = S + 1.0f / (v * v);
            }
            int t;
            if (D == 0) {
                t = hi;
            } else {
                const float q = std::sqrt(static_cast<float>(D) / S);
                t = q >= 2147483520.0f ? 2147483647 : static_cast<int>(q);
                t = std::max(t, lo);
                t = std::min(t, hi);
            }
            T[static_cast<std::size_t>(i) * static_cast<std::size_t>(nCols) + static_cast<std::size_t>(j)] = t;
        }
    range.setProgress(0.1f);

    // Per pixel: bilinear between the nodes, in a frame of one pixel.
    const tamrel::IntBox wb = workBox;
    const int wRows = static_cast<int>(wb.rows());
    const int wCols = static_cast<int>(wb.cols());
    const int pCols = wCols + 2;
    std::vector<int> pixels(static_cast<std::size_t>(wRows + 2) * static_cast<std::size_t>(pCols), 0);
    auto px = [&](int r, int c) -> int& {
        return pixels[static_cast<std::size_t>(r - wb.lower[0] + 1) * static_cast<std::size_t>(pCols) +
                      static_cast<std::size_t>(c - wb.lower[1] + 1)];
    };
    GridSample sample;
    sample.scale = 1.0f / static_cast<float>(res);
    sample.lowestNode[0] = nb.lower[0];
    sample.lowestNode[1] = nb.lower[1];
    sample.highestNode[0] = nb.upper[0];
    sample.highestNode[1] = nb.upper[1];
    std::vector<int> col0(static_cast<std::size_t>(wCols)), col1(static_cast<std::size_t>(wCols));
    std::vector<float> colW(static_cast<std::size_t>(wCols));
    for (int k = 0; k < wCols; ++k) {
        sample.locate(1, static_cast<float>(wb.lower[1] + k));
        col0[static_cast<std::size_t>(k)] = sample.node0[1] - nb.lower[1];
        col1[static_cast<std::size_t>(k)] = sample.node1[1] - nb.lower[1];
        colW[static_cast<std::size_t>(k)] = sample.weight0[1];
    }
    const ProgressRange pixelRange = spanRange(range.receiver, at(0.1f), middle);
    for (int r = wb.lower[0]; r <= wb.upper[0]; ++r) {
        sample.locate(0, static_cast<float>(r));
        const int* t0 = T.data() + static_cast<std::size_t>(sample.node0[0] - nb.lower[0]) * static_cast<std::size_t>(nCols);
        const int* t1 = T.data() + static_cast<std::size_t>(sample.node1[0] - nb.lower[0]) * static_cast<std::size_t>(nCols);
        const float wr = sample.weight0[0];
        int* out = &px(r, wb.lower[1]);
        for (int k = 0; k < wCols; ++k) {
            const int b0 = col0[static_cast<std::size_t>(k)];
            const int b1 = col1[static_cast<std::size_t>(k)];
            const float wc = colW[static_cast<std::size_t>(k)];
            const float v = wr * (wc * static_cast<float>(t0[b0]) + (1.0f - wc) * static_cast<float>(t0[b1])) +
                            (1.0f - wr) * (wc * static_cast<float>(t1[b0]) + (1.0f - wc) * static_cast<float>(t1[b1]));
            out[k] = static_cast<int>(v);
        }
        if ((r & 511) == 0 && pixelRange.receiver) {
            ProgressRange pr = pixelRange;
            pr.setProgress(static_cast<float>(r - wb.lower[0]) / static_cast<float>(wRows));
        }
    }
    const int K = static_cast<int>(std::ceil(static_cast<float>(W * 1024) * 0.0068709636f));
    if (!pixels.empty() && K != 0) {
        // Truncating division; in double it is exact for any 32-bit value
        // (the rounding error stays below the distance 1 / K to the next
        // integer) and much cheaper than an integer division per pixel.
        const double k = static_cast<double>(K);
        for (int& v : pixels) v = static_cast<int>(static_cast<double>(v) / k);
    }

    // Edge rows and columns into the frame.
    for (int r = wb.lower[0]; r <= wb.upper[0]; ++r) {
        px(r, wb.lower[1] - 1) = px(r, wb.lower[1]);
        px(r, wb.upper[1] + 1) = px(r, wb.upper[1]);
    }
    for (int c = wb.lower[1] - 1; c <= wb.upper[1] + 1; ++c) {
        px(wb.lower[0] - 1, c) = px(wb.lower[0], c);
        px(wb.upper[0] + 1, c) = px(wb.upper[0], c);
    }

    // Chamfer distances lower the scale near narrow edges.
    {
        const long s = pCols;
        const long fwd[4] = {-1, -s - 1, -s, -s + 1};
        const long bwd[4] = {1, s + 1, s, s - 1};
        const int cost[4] = {70, 99, 70, 99};
        ProgressRange chamfer = spanRange(range.receiver, middle, to);
        // Each pass relaxes a pixel over four neighbours that are already
        // final when it is reached (the row before, and the pixel before in
        // the row); the order of the minima does not matter, so the three
        // from the row before are taken first, over the whole row.
        std::vector<int> rowMin(static_cast<std::size_t>(wCols));
        int* m = rowMin.data();
        for (int r = wb.lower[0]; r <= wb.upper[0]; ++r) {
            int* p = &px(r, wb.lower[1]);
            for (int k = 0; k < wCols; ++k) {
                int v = p[k];
                for (int o = 1; o < 4; ++o) v = std::min(v, p[k + fwd[o]] + cost[o]);
                m[k] = v;
            }
            int before = p[-1];
            for (int k = 0; k < wCols; ++k) {
                const int v = std::min(m[k], before + cost[0]);
                p[k] = v;
                before = v;
            }
            if ((r & 511) == 0 && chamfer.receiver)
                chamfer.setProgress(0.5f * static_cast<float>(r - wb.lower[0] + 1) / static_cast<float>(wRows));
        }
        for (int r = wb.upper[0]; r >= wb.lower[0]; --r) {
            int* p = &px(r, wb.lower[1]);
            for (int k = 0; k < wCols; ++k) {
                int v = p[k];
                for (int o = 1; o < 4; ++o) v = std::min(v, p[k + bwd[o]] + cost[o]);
                m[k] = v;
            }
            int after = p[wCols];
            for (int k = wCols - 1; k >= 0; --k) {
                const int v = std::min(m[k], after + cost[0]);
                p[k] = v;
                after = v;
            }
            if ((r & 511) == 0 && chamfer.receiver)
                chamfer.setProgress(0.5f + 0.5f * static_cast<float>(wb.upper[0] - r + 1) / static_cast<float>(wRows));
        }
    }

    edgeScale.reference(levelByte(levelView, 2));
    const long es = edgeScale.stride(1);
    for (int r = wb.lower[0]; r <= wb.upper[0]; ++r) {
        const int* in = &px(r, wb.lower[1]);
        unsigned char* out = &edgeScale(r, wb.lower[1]);
        for (int k = 0; k < wCols; ++k) {
            const float v = static_cast<float>(in[k]) / 145.54f + 0.5f;
            out[k * es] = static_cast<unsigned char>(v >= 255.0f ? 255 : (v > 0.0f ? static_cast<int>(v) : 0));
        }
    }
    extendBorders(levelByte(levelImage, 2), wb);
    return true;
}

// ---------------------------------------------------------------------------
// Stage 5: watershed of the level image

template <int C, int U>
bool Segmentation<C, U>::watershed(bool changed, ProgressRange range) {
    if (!changed && computed[C].imageTol == requested.imageTol &&
        computed[C].inFocusEdgeWidth == requested.inFocusEdgeWidth)
        return false;
    ++watershedRuns;
    if (!(requested.imageTol > 1.0f)) {
        labels.free();
        labelView.free();
        labelCount = -1;
        return true;
    }
    const tamrel::IntBox grown = tamrel::IntBox::fromBounds(workBox.lower[0] - 2, workBox.lower[1] - 2,
                                                            workBox.upper[0] + 2, workBox.upper[1] + 2);
    const int gRows = static_cast<int>(grown.rows());
    const int gCols = static_cast<int>(grown.cols());
    if (labels.extent(0) != gRows || labels.extent(1) != gCols) {
        labels.free();
        labels.resize(gRows, gCols);
    }
    labels.reindexSelf(grown.lower);
    labelView.reference(tamrel::subview(labels, workBox.lower[0], workBox.lower[1], workBox.upper[0], workBox.upper[1]));
    labels = -1;

    LabelCounter counter;
    counter.labelLimit = 0x7ffffffe;
    counter.labelCount = 0;
    labels(workBox.lower[0] - 1, workBox.lower[1] - 1) = counter.newLabel();
    fillOutsideBox(labels, workBox, 0);

    const int t = static_cast<int>(std::log(requested.imageTol) * levelScale);
    // The whole arrays go to the flood: the ring outside the work box is
    // labelled, so only work-box pixels are seeds, and every neighbour lies
    // at a non-negative position from the arrays' first element.
    floodLevelImage(labels, levelImage, t, counter, spanRange(range.receiver, startOf(range), range.to));
    labelCount = counter.labelCount;
    return true;
}

template class Segmentation<6, 0>;
template class GradientUpdater<6, 0>;
template class HistogramUpdater<6, 0>;

} // namespace classification
