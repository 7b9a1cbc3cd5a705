#include "analysis/Watershed.h"

#include "core/FirstTouch.h"
#include "core/ProcessorCount.h"
#include "core/SpinWait.h"
#include "core/WorkerPool.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace classification {

namespace {

std::atomic<std::uint64_t> g_sharedSeedFloods{0};

/** Appends to targets, in push order, the keys of the map that differ from
 *  key c by one in exactly one byte and whose count is at most half of c's. */
inline void appendNeighbours(const FeatureKeyMap& map, std::uint32_t c, IndexList& targets) {
    const FeatureKeyMap::Item& item = map.item(c);
    const PackedKey key = item.key;
    const std::uint32_t x = item.entry.count >> 1;
    auto consider = [&](PackedKey k) {
        const FeatureKeyMap::Position n = map.findPacked(k);
        if (n != FeatureKeyMap::npos && map.item(n).entry.count <= x) targets.push_back(n);
    };
    for (int b = 0; b < 6; ++b) {
        const unsigned byte = static_cast<unsigned>(key >> (8 * b)) & 0xffu;
        const PackedKey one = PackedKey{1} << (8 * b);
        if (byte > 0) consider(key - one);
        if (byte < 255) consider(key + one);
    }
}

/** The histogram instance of the flood over one level's map. Labels and
 *  counts are worked on in dense copies and written back when the flood ends,
 *  also when it ends by an exception. */
template <class Queue>
class HistogramFlood {
public:
    using Level = std::uint32_t;

    HistogramFlood(FeatureKeyMap& map, LabelCounter& counter, const HistogramNeighbours* neighbours)
        : map_(map), counter_(counter), neighbours_(neighbours) {
        const std::size_t n = map.size();
        labels_.resize(n);
        counts_.resize(n);
        for (std::size_t p = 0; p < n; ++p) {
            labels_[p] = map.item(static_cast<std::uint32_t>(p)).entry.label;
            counts_[p] = map.item(static_cast<std::uint32_t>(p)).entry.count;
        }
        collectSeeds();
    }
    ~HistogramFlood() {
        for (std::size_t p = 0; p < labels_.size(); ++p)
            map_.item(static_cast<std::uint32_t>(p)).entry.label = labels_[p];
    }
    HistogramFlood(const HistogramFlood&) = delete;
    HistogramFlood& operator=(const HistogramFlood&) = delete;

    const IndexList& seeds() const { return seeds_; }
    Queue& queue() { return queue_; }
    std::uint32_t seedLevel(std::uint32_t n) const { return counts_[n]; }
    int label(std::uint32_t n) const { return labels_[n]; }
    void setLabel(std::uint32_t n, int l) { labels_[n] = l; }
    int newLabel() { return counter_.newLabel(); }
    void meet(std::uint32_t, std::uint32_t) {}

    void expandNode(std::uint32_t c, std::uint32_t level, int run, int dist) {
        const std::uint32_t x = counts_[c] >> 1;
        const std::uint32_t stepLevel = std::min(level, x);
        // An entry can only label its node when its level reaches the node's
        // seed level (the node would start a class of its own before the entry
        // leaves the queue otherwise); so a step below every unlabelled count
        // has nothing to reach.
        if (stepLevel < minSeedCount_) return;
        const int stepRun = x >= level ? run + 1 : 0;
        const int stepDist = dist + 1;
        if (neighbours_) {
            const std::uint32_t* t = neighbours_->targets.data();
            for (std::uint32_t i = neighbours_->begin[c], e = neighbours_->begin[c + 1]; i < e; ++i)
                push(c, t[i], stepLevel, stepRun, stepDist);
        } else {
            scratch_.clear();
            appendNeighbours(map_, c, scratch_);
            for (std::uint32_t n : scratch_) push(c, n, stepLevel, stepRun, stepDist);
        }
    }

private:
    /** Queues the step unless it can never label n. Entries towards labelled
     *  nodes, or below n's own count, would be dropped when they leave the
     *  queue: this flood records no meetings, so they are not queued at all. */
    void push(std::uint32_t c, std::uint32_t n, std::uint32_t level, int run, int dist) {
        if (labels_[n] != -1 || level < counts_[n]) return;
        queue_.push(FloodEntry<std::uint32_t>{c, n, level, run, dist});
    }

    /** Unlabelled entries in map order, sorted by count, greatest first; equal
     *  counts keep map order. Small counts (most keys) go through buckets. */
    void collectSeeds() {
        constexpr std::uint32_t kSmall = 4096;
        const std::uint32_t n = static_cast<std::uint32_t>(labels_.size());
        std::vector<std::uint32_t> bucketStart(kSmall + 1, 0);
        std::vector<std::uint64_t> large;
        std::uint32_t smallCount = 0;
        for (std::uint32_t p = 0; p < n; ++p) {
            if (labels_[p] != -1) continue;
            const std::uint32_t count = counts_[p];
            minSeedCount_ = std::min(minSeedCount_, count);
            if (count < kSmall) {
                ++bucketStart[kSmall - count];
                ++smallCount;
            } else {
                large.push_back(static_cast<std::uint64_t>(~count) << 32 | p);
            }
        }
        std::sort(large.begin(), large.end());
        seeds_.resize(large.size() + smallCount);
        std::size_t at = 0;
        for (std::uint64_t v : large) seeds_[at++] = static_cast<std::uint32_t>(v);
        // Buckets by descending count: bucket i holds count kSmall - 1 - i.
        for (std::uint32_t i = 0; i < kSmall; ++i) bucketStart[i + 1] += bucketStart[i];
        for (std::uint32_t p = 0; p < n; ++p) {
            if (labels_[p] != -1 || counts_[p] >= kSmall) continue;
            seeds_[at + bucketStart[kSmall - 1 - counts_[p]]++] = p;
        }
    }

    FeatureKeyMap& map_;
    LabelCounter& counter_;
    const HistogramNeighbours* neighbours_;
    std::vector<int, LargeAllocator<int>> labels_;
    IndexList counts_;
    IndexList seeds_;
    IndexList scratch_;
    std::uint32_t minSeedCount_ = 0xffffffffu;
    Queue queue_;
};

/** The level-image flood's step from a pixel of smoothness smooth, taken at
 *  level, to a neighbour whose cell is cell (see LevelImageFlood): the
 *  step's level, or -1 when the step can change nothing there. */
inline int stepLevel(std::uint32_t cell, int smooth, int level, int offset) {
    // A step from here reaches no higher than level: a labelled neighbour,
    // or one whose entry waits at level or above, is passed over.
    const int waiting = static_cast<int>(cell & 0xffff);
    if (waiting > level) return -1;
    // Only unlabelled pixels whose seed level the step reaches can take the
    // label when the entry leaves; every other entry would be dropped then,
    // and dropping it now keeps the order of the rest.
    const int x = std::min(level, std::max(smooth, static_cast<int>(cell >> 24)) + offset);
    if (x < static_cast<int>(cell >> 16 & 0xff)) return -1;
    // Here 0 <= seed level <= x <= level <= 255: x is the entry's bucket,
    // unless an entry waits there or higher already.
    return waiting > x ? -1 : x;
}

/** The rest of one seed's flood at its level, filled on the workers.
 *
 *  Within a seed's flood every entry gives the seed's label, and the flood
 *  takes every unlabelled pixel its level reaches: which pixels it labels
 *  does not depend on the order it takes them in. What it leaves behind are
 *  entries at lower levels, one block of them per level, all of its label.
 *  The order inside such a block changes no label either: when the block's
 *  level comes, the pixels it reaches in each wave of that level's flood are
 *  the same in any order, and the entries before and after it are the same.
 *
 *  So the workers take the pixels in any order. The array is cut into strips
 *  of rows, and a strip's cells are written only by the one worker that
 *  holds it at the time: it labels the pixels the fill reaches at its level
 *  and raises the waiting note of those it reaches lower. A step into
 *  another strip goes to that strip's inbox, and a strip with mail waits for
 *  a worker. Afterwards each raised pixel that is still unlabelled is queued
 *  once, at its note's level, in pixel order. */
class SharedFill {
public:
    /** The state of a labelled pixel's cell (see LevelImageFlood). */
    static constexpr std::uint32_t kLabelled = 0xffff;

    SharedFill(std::uint32_t* cells, int* labels, const long* neighbours, int offset, int label, int level,
               long rowStride, std::size_t span)
        : cells_(cells),
          labels_(labels),
          neighbours_(neighbours),
          offset_(offset),
          label_(label),
          level_(level),
          stripSpan_(static_cast<std::size_t>(rowStride) * kStripRows),
          strips_((span + stripSpan_ - 1) / stripSpan_) {}

    /** Fills from the given pixels, which the fill reaches at its level;
     *  returns how many it labels, and leaves the raised ones in raised().
     *  The calling thread works too, so the fill starts at once and ends
     *  even when no other thread can be started. */
    std::size_t run(const std::vector<std::uint32_t>& start) {
        for (std::uint32_t p : start) strips_[p / stripSpan_].inbox.push_back(message(p, level_));
        for (std::size_t k = 0; k < strips_.size(); ++k)
            if (!strips_[k].inbox.empty()) {
                strips_[k].held = true;
                ready_.push_back(k);
            }
        active_.store(static_cast<int>(ready_.size()));
        readyCount_.store(static_cast<int>(ready_.size()));
        const int units = std::max(1, zorvec::platform::processorCount());
        workers_.resize(static_cast<std::size_t>(units));
        {
            // The caller starts one thread and works; that thread starts the
            // others, which takes a while, and works.
            WorkerGroup group;
            auto startFrom = [this, &group, units](int first) {
                try {
                    for (int u = first; u < units; ++u)
                        group.start([this, u] { work(workers_[static_cast<std::size_t>(u)]); });
                } catch (...) {
                    // Fewer threads: those running share the work.
                }
            };
            if (units > 1) {
                try {
                    group.start([this, startFrom] {
                        startFrom(2);
                        work(workers_[1]);
                    });
                } catch (...) {
                }
            }
            work(workers_[0]);
        }
        if (failure_) std::rethrow_exception(failure_);
        std::size_t labelled = 0;
        std::vector<std::uint32_t> merged, both;
        for (Worker& w : workers_) {
            labelled += w.labelled;
            both.resize(merged.size() + w.raised.size());
            both.erase(std::set_union(merged.begin(), merged.end(), w.raised.begin(), w.raised.end(), both.begin()),
                       both.end());
            merged.swap(both);
        }
        raised_ = std::move(merged);
        return labelled;
    }

    /** Pixels whose waiting note the fill raised, each once, in pixel order. */
    const std::vector<std::uint32_t>& raised() const { return raised_; }

private:
    static constexpr long kStripRows = 16;
    static constexpr std::size_t kPostAt = 32;

    struct alignas(64) Strip {
        std::mutex mutex;
        std::vector<std::uint64_t> inbox; ///< steps into the strip: level << 32 | pixel
        bool held = false;                ///< waiting for a worker, or held by one
    };

    struct alignas(64) Worker {
        std::vector<std::uint32_t> raised;
        std::size_t labelled = 0;
        std::vector<std::uint32_t> stack;
        std::vector<std::uint64_t> mail;
        std::vector<std::uint64_t> out[2]; ///< steps into the strips above and below
    };

    static std::uint64_t message(std::uint32_t p, int level) { return static_cast<std::uint64_t>(level) << 32 | p; }

    /** Takes a strip that waits for a worker; none when every strip is done
     *  or the fill stopped. Waits by spinning: a strip's mail usually comes
     *  within microseconds, far sooner than a sleeping thread wakes. */
    std::optional<std::size_t> nextStrip() {
        for (unsigned spins = 0;; ++spins) {
            if (readyCount_.load() > 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!ready_.empty()) {
                    const std::size_t k = ready_.back();
                    ready_.pop_back();
                    readyCount_.fetch_sub(1);
                    return k;
                }
            }
            if (active_.load() == 0 || stopped_.load()) return std::nullopt;
            if (spins % 64 == 63)
                std::this_thread::yield();
            else
                zorvec::platform::relaxCpu();
        }
    }

    void work(Worker& me) noexcept {
        try {
            while (const std::optional<std::size_t> k = nextStrip()) {
                hold(*k, me);
            }
            std::sort(me.raised.begin(), me.raised.end());
            me.raised.erase(std::unique(me.raised.begin(), me.raised.end()), me.raised.end());
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!failure_) failure_ = std::current_exception();
            stopped_.store(true);
        }
    }

    /** Works strip k's mail until the strip has none left, then lets it go. */
    void hold(std::size_t k, Worker& me) {
        Strip& strip = strips_[k];
        const std::uint32_t first = static_cast<std::uint32_t>(k * stripSpan_);
        const std::uint32_t end = static_cast<std::uint32_t>(std::min<std::size_t>((k + 1) * stripSpan_, 0xffffffffu));
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(strip.mutex);
                if (strip.inbox.empty()) {
                    strip.held = false;
                    break;
                }
                me.mail.swap(strip.inbox);
            }
            for (std::uint64_t m : me.mail) step(static_cast<std::uint32_t>(m), static_cast<int>(m >> 32), me);
            me.mail.clear();
            while (!me.stack.empty()) {
                const std::uint32_t c = me.stack.back();
                me.stack.pop_back();
                expand(c, first, end, me);
                // Mail goes out while the strip is worked, so that the
                // strips around it are worked at the same time.
                if (me.out[0].size() >= kPostAt) post(k - 1, me.out[0]);
                if (me.out[1].size() >= kPostAt) post(k + 1, me.out[1]);
            }
            if (!me.out[0].empty()) post(k - 1, me.out[0]);
            if (!me.out[1].empty()) post(k + 1, me.out[1]);
        }
        active_.fetch_sub(1);
    }

    void post(std::size_t k, std::vector<std::uint64_t>& out) {
        Strip& strip = strips_[k];
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(strip.mutex);
            strip.inbox.insert(strip.inbox.end(), out.begin(), out.end());
            if (!strip.held) wake = strip.held = true;
        }
        out.clear();
        if (wake) {
            active_.fetch_add(1);
            std::lock_guard<std::mutex> lock(mutex_);
            ready_.push_back(k);
            readyCount_.fetch_add(1);
        }
    }

    /** A step of the fill to n, in a strip this worker holds, at level x:
     *  labels n at the fill's level, raises its note below. */
    void step(std::uint32_t n, int x, Worker& me) {
        std::atomic_ref<std::uint32_t> cell(cells_[n]);
        const std::uint32_t v = cell.load(std::memory_order_relaxed);
        if ((v & 0xffff) == kLabelled) return;
        if (x == level_) {
            cell.store(v | kLabelled, std::memory_order_relaxed);
            labels_[n] = label_;
            ++me.labelled;
            me.stack.push_back(n);
        } else if ((v & 0xffff) <= static_cast<std::uint32_t>(x)) {
            cell.store((v & 0xffff0000u) | static_cast<std::uint32_t>(x + 1), std::memory_order_relaxed);
            me.raised.push_back(n);
        }
    }

    /** The steps of the serial flood's take, for a pixel labelled here: those
     *  that could change a neighbour, done here or sent to its strip. */
    void expand(std::uint32_t c, std::uint32_t first, std::uint32_t end, Worker& me) {
        const int smooth =
            static_cast<int>(std::atomic_ref<std::uint32_t>(cells_[c]).load(std::memory_order_relaxed) >> 24);
        for (int i = 0; i < 8; ++i) {
            const std::uint32_t n = static_cast<std::uint32_t>(static_cast<long>(c) + neighbours_[i]);
            const int x = stepLevel(std::atomic_ref<std::uint32_t>(cells_[n]).load(std::memory_order_relaxed), smooth,
                                    level_, offset_);
            if (x < 0) continue;
            if (n < first)
                me.out[0].push_back(message(n, x));
            else if (n >= end)
                me.out[1].push_back(message(n, x));
            else
                step(n, x, me);
        }
    }

    std::uint32_t* const cells_;
    int* const labels_;
    const long* const neighbours_;
    const int offset_;
    const int label_;
    const int level_;
    const std::size_t stripSpan_;
    std::vector<Strip> strips_;
    std::vector<Worker> workers_;
    std::vector<std::uint32_t> raised_;
    std::mutex mutex_;
    std::vector<std::size_t> ready_; ///< strips with mail that wait for a worker
    std::atomic<int> readyCount_{0};
    std::atomic<int> active_{0}; ///< strips waiting for a worker or held by one
    std::atomic<bool> stopped_{false};
    std::exception_ptr failure_;
};

/** The flood of the segmentation's level image, in the order of
 *  watershedInner with a bucket queue.
 *
 *  Every pop looks at the eight neighbours of a pixel, so what it reads of
 *  a pixel sits in one 32-bit cell: the state in the low 16 bits, the seed
 *  level (record byte 0) in bits 16 to 23 and the smoothness (byte 1) in
 *  bits 24 to 31. One array of cells holds in the cache what the labels and
 *  records took twice the lines for. The state is kLabelled, or 1 + the
 *  level at which an entry towards the pixel waits in the queue, or 0 when
 *  none waits. An entry at a level no higher than a waiting one is not
 *  queued: the waiting one leaves first (higher levels first, equal levels
 *  in the order they came) and labels the pixel, so the new one would be
 *  dropped, and this flood records no meetings. Entries carry the label
 *  they give, so the labels are only written, and a flood that stops early
 *  leaves every unlabelled pixel at -1. */
class LevelImageFlood {
public:
    static constexpr std::uint32_t kLabelled = SharedFill::kLabelled;

    LevelImageFlood(const PixelGrid& grid, int levelOffset, LabelCounter& counter)
        : labels_(grid.labels()), offset_(levelOffset), counter_(counter), rowStride_(grid.rowStride()) {
        const long s = grid.rowStride();
        const long c = grid.colStride();
        // left, right, up, down, then down-left, down-right, up-left, up-right
        const long offs[8] = {-c, c, -s, s, s - c, s + c, -s - c, -s + c};
        for (int i = 0; i < 8; ++i) neighbours_[i] = offs[i];
        grid.collectSeeds(0, seeds_);
        const std::size_t span = grid.span();
        span_ = span;
        cellBlock_ = LargeBlock(span * sizeof(std::uint32_t));
        cells_ = static_cast<std::uint32_t*>(cellBlock_.data());
        const int* labels = labels_;
        const LevelRecord* records = grid.records();
        std::uint32_t* cells = cells_;
        forEachBandOf<std::uint32_t>(span, [labels, records, cells](std::size_t begin, std::size_t end) {
            for (std::size_t p = begin; p < end; ++p)
                cells[p] = std::uint32_t{records[p][1]} << 24 | std::uint32_t{records[p][0]} << 16 |
                           (labels[p] >= 0 ? kLabelled : 0);
        });
    }

    /** Floods until every seed is labelled and the queue is empty. */
    void run(ProgressRange& range) {
        FloodProgress progress(range);
        const std::size_t nSeeds = seeds_.size();
        std::size_t cursor = 0;
        auto skipLabelled = [&] {
            while (cursor < nSeeds && state(seeds_[cursor]) == kLabelled) ++cursor;
        };
        skipLabelled();
        for (;;) {
            if (!queue_.empty() && (cursor == nSeeds || seedLevel(seeds_[cursor]) <= queue_.topLevel())) {
                const Entry e = pop();
                if (state(e.to) != kLabelled) take(e.to, static_cast<int>(e.from), e.level);
                skipLabelled();
                progress.popped(queue_.size());
            } else if (cursor < nSeeds) {
                const std::uint32_t seed = seeds_[cursor];
                const int label = counter_.newLabel();
                take(seed, label, seedLevel(seed));
                floodFromSeed(label, seedLevel(seed), progress);
                skipLabelled();
            } else {
                break;
            }
        }
    }

private:
    /** The queue's from holds the label the entry gives. */
    using Entry = FloodEntry<int>;

    /** A seed's flood takes this many pops on its own before it looks at
     *  sharing the rest, every kLookEvery pops, when kShareFrom entries or
     *  more wait at its level. */
    static constexpr std::size_t kAloneFor = 4096;
    static constexpr std::size_t kLookEvery = 1024;
    static constexpr std::size_t kShareFrom = 256;

    /** The pops at the level of a seed just taken: all its entries, since
     *  every level at or above it was empty when the seed was taken. */
    void floodFromSeed(int label, int level, FloodProgress& progress) {
        for (std::size_t pops = 0; !queue_.empty() && queue_.topLevel() == level; ++pops) {
            if (shared_ && pops >= kAloneFor && pops % kLookEvery == 0 && queue_.levelSize(level) >= kShareFrom) {
                fillOnWorkers(label, level, progress);
                return;
            }
            const Entry e = pop();
            if (state(e.to) != kLabelled) take(e.to, label, level);
            progress.popped(queue_.size());
        }
    }

    /** Ends the flood of a seed on the workers (SharedFill). */
    void fillOnWorkers(int label, int level, FloodProgress& progress) {
        std::vector<std::uint32_t> start;
        std::size_t pops = 0;
        for (; !queue_.empty() && queue_.topLevel() == level; ++pops) {
            const std::uint32_t p = queue_.pop().to;
            if (state(p) != kLabelled) start.push_back(p);
        }
        g_sharedSeedFloods.fetch_add(1, std::memory_order_relaxed);
        SharedFill fill(cells_, labels_, neighbours_, offset_, label, level, rowStride_, span_);
        pops += fill.run(start);
        for (std::uint32_t p : fill.raised()) {
            const std::uint32_t waiting = state(p);
            if (waiting != kLabelled)
                queue_.push(Entry{static_cast<std::uint32_t>(label), p, static_cast<int>(waiting) - 1, 0, 0});
        }
        progress.poppedMany(pops, queue_.size());
    }

    std::uint32_t state(std::uint32_t p) const { return cells_[p] & 0xffff; }
    int seedLevel(std::uint32_t p) const { return static_cast<int>(cells_[p] >> 16 & 0xff); }

    /** Asks for the rows around the target of an entry a few pops ahead:
     *  the front moves over the image, and its pixels are mostly not in the
     *  cache any more when their entries leave. */
    Entry pop() {
        const std::uint32_t ahead = queue_.targetAhead(kAhead);
        if (ahead != BucketQueue::kNoTarget) {
            __builtin_prefetch(labels_ + ahead, 1);
            for (long d : {-rowStride_, 0L, rowStride_}) __builtin_prefetch(cells_ + ahead + d);
        }
        return queue_.pop();
    }

    /** Labels c and queues the steps to its neighbours; level is a bucket's
     *  level or a seed level, 0 .. 255. */
    void take(std::uint32_t c, int label, int level) {
        std::uint32_t* const cells = cells_;
        cells[c] |= kLabelled;
        labels_[c] = label;
        const int smooth = static_cast<int>(cells[c] >> 24);
        const int offset = offset_;
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            const std::uint32_t n = static_cast<std::uint32_t>(static_cast<long>(c) + neighbours_[i]);
            const std::uint32_t cell = cells[n];
            const int x = stepLevel(cell, smooth, level, offset);
            if (x < 0) continue;
            cells[n] = (cell & 0xffff0000u) | static_cast<std::uint32_t>(x + 1);
            queue_.push(Entry{static_cast<std::uint32_t>(label), n, x, 0, 0});
        }
    }

    static constexpr std::uint32_t kAhead = 16;
    int* labels_;
    int offset_;
    LabelCounter& counter_;
    long rowStride_;
    std::size_t span_ = 0;
    long neighbours_[8];
    IndexList seeds_;
    LargeBlock cellBlock_;
    std::uint32_t* cells_ = nullptr;
    BucketQueue queue_;
    const bool shared_ = zorvec::platform::processorCount() >= 2;
};

} // namespace

void findHistogramNeighbours(const FeatureKeyMap& map, std::uint32_t first, std::uint32_t last, std::uint32_t minCount,
                             IndexList& targets, std::uint32_t* sizes) {
    for (std::uint32_t c = first; c < last; ++c) {
        const std::size_t before = targets.size();
        if ((map.item(c).entry.count >> 1) >= minCount) appendNeighbours(map, c, targets);
        sizes[c - first] = static_cast<std::uint32_t>(targets.size() - before);
    }
}

int floodHistogram(FeatureKeyMap& map, LabelCounter& counter, ProgressRange range,
                   const HistogramNeighbours* neighbours) {
    if (neighbours && neighbours->begin.size() != map.size() + 1)
        throw std::invalid_argument("flood: neighbour table of another map");
    std::uint32_t maxCount = 0;
    for (const auto& item : map) maxCount = std::max(maxCount, item.entry.count);
    if (map.size() < PackedFloodHeap::kPathLimit && maxCount < PackedFloodHeap::kLevelLimit) {
        HistogramFlood<PackedFloodHeap> flood(map, counter, neighbours);
        watershedInner(flood, range);
    } else {
        HistogramFlood<FloodHeap<std::uint32_t>> flood(map, counter, neighbours);
        watershedInner(flood, range);
    }
    return counter.labelCount;
}

PixelGrid::PixelGrid(const LabelArray& labels, const LevelRecordArray& records)
    : labels_(const_cast<int*>(labels.dataFirst())),
      records_(records.dataFirst()),
      row0_(labels.lbound(0)),
      col0_(labels.lbound(1)),
      rows_(labels.extent(0)),
      cols_(labels.extent(1)),
      rowStride_(labels.stride(0)),
      colStride_(labels.stride(1)) {
    if (records.extent(0) != rows_ || records.extent(1) != cols_ || records.stride(0) != rowStride_ ||
        records.stride(1) != colStride_ || records.lbound(0) != row0_ || records.lbound(1) != col0_)
        throw std::invalid_argument("flood: labels and records differ in layout");
    if (rows_ > 0 && cols_ > 0) {
        if (rowStride_ <= 0 || colStride_ <= 0 || rowStride_ < colStride_ * cols_)
            throw std::invalid_argument("flood: arrays must be stored row by row");
        if (static_cast<unsigned long long>(rows_) * static_cast<unsigned long long>(rowStride_) >= 0xffffffffULL)
            throw std::invalid_argument("flood: array too large");
    }
}

void PixelGrid::collectSeeds(int levelByte, IndexList& seeds) const {
    // Counting sort by the level byte, greatest first, stable in array order:
    // bands of rows are counted on the workers, and each band's positions of
    // a level go after those of the bands above.
    constexpr int kBandRows = 64;
    const int bands = rows_ > 0 && cols_ > 0 ? (rows_ + kBandRows - 1) / kBandRows : 0;
    std::vector<std::array<std::size_t, 256>> place(static_cast<std::size_t>(bands));
    auto forBandPixels = [&](int b, auto&& visit) {
        for (int r = b * kBandRows, end = std::min(rows_, r + kBandRows); r < end; ++r) {
            const long rowAt = r * rowStride_;
            for (int c = 0; c < cols_; ++c) {
                const long p = rowAt + c * colStride_;
                if (labels_[p] == -1) visit(p, 255 - records_[p][levelByte]);
            }
        }
    };
    WorkerPool::forEachUnit(bands, [&](int b) {
        std::array<std::size_t, 256>& counts = place[static_cast<std::size_t>(b)];
        counts.fill(0);
        forBandPixels(b, [&counts](long, int bucket) { ++counts[static_cast<std::size_t>(bucket)]; });
    });
    std::size_t total = 0;
    for (std::size_t bucket = 0; bucket < 256; ++bucket)
        for (auto& counts : place) {
            const std::size_t n = counts[bucket];
            counts[bucket] = total;
            total += n;
        }
    seeds.resize(total);
    WorkerPool::forEachUnit(bands, [&](int b) {
        std::array<std::size_t, 256>& next = place[static_cast<std::size_t>(b)];
        std::uint32_t* out = seeds.data();
        forBandPixels(b, [&](long p, int bucket) {
            out[next[static_cast<std::size_t>(bucket)]++] = static_cast<std::uint32_t>(p);
        });
    });
}

WatershedFlood::WatershedFlood(const LabelArray& labels, const LevelRecordArray& records, int offset)
    : d0(labels.stride(1)),
      d1(labels.stride(0)),
      levelOffset(offset),
      grid_(labels, records),
      // A path visits a pixel once, so runs and dists stay below the
      // number of pixels; levels are a record byte, or one plus the offset.
      queue_(static_cast<long long>(labels.extent(0)) * labels.extent(1) < PixelFloodHeap::kPathLimit &&
             offset > -PixelFloodHeap::kLevelBias + 1 && offset < PixelFloodHeap::kLevelBias - 256) {}

int WatershedFlood::newLabel() {
    if (labelCount() <= labelLimit) {
        regions.emplace_back();
        return labelCount() - 1;
    }
    return labelLimit;
}

void WatershedFlood::expandNode(std::uint32_t c, int level, int run, int dist) {
    int* labels = grid_.labels();
    const LevelRecord* records = grid_.records();
    const int own = labels[c];
    const long offs[4] = {-d0, d0, -d1, d1};
    for (long d : offs) {
        const std::uint32_t n = static_cast<std::uint32_t>(static_cast<long>(c) + d);
        if (labels[n] == own) continue;
        const int x = static_cast<int>(records[n][1]) + levelOffset;
        queue_.push(FloodEntry<int>{c, n, std::min(level, x), x >= level ? run + 1 : 0, dist + 1});
    }
}

void WatershedFlood::pushPixel(std::uint32_t position) { expandNode(position, seedLevel(position), 0, 0); }

void WatershedFlood::flood(ProgressRange range) {
    struct Release {
        WatershedFlood& f;
        ~Release() {
            f.queue_.release();
            IndexList().swap(f.seeds_);
        }
    } release{*this};
    grid_.collectSeeds(1, seeds_);
    watershedInner(*this, range);
}

std::uint64_t sharedSeedFloods() { return g_sharedSeedFloods.load(); }

int floodLevelImage(const LabelArray& labels, const LevelRecordArray& records, int levelOffset, LabelCounter& counter,
                    ProgressRange range) {
    PixelGrid grid(labels, records);
    LevelImageFlood flood(grid, levelOffset, counter);
    flood.run(range);
    return counter.labelCount;
}

} // namespace classification
