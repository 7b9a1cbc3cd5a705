#ifndef ZORVEC_ANALYSIS_WATERSHED_H
#define ZORVEC_ANALYSIS_WATERSHED_H

// The engine's flooding algorithm ("Watershed inner"): every unlabelled node
// of a graph receives a label by flooding from seeds in order of decreasing
// level; labels spread along paths, the path with the highest bottleneck
// level first. One template serves two graphs: the entries of one key
// histogram level and the pixels of auto complex (with meeting records). The
// pixels of the per-channel segmentation (eight neighbours, level buckets)
// have a loop of their own that takes the same steps in the same order.

#include "analysis/FeatureKey.h"
#include "analysis/FeatureKeyMap.h"
#include "core/LargeBlock.h"
#include "core/Progress.h"

#include <blitz/array.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace classification {

/** Hands out labels 0 .. labelLimit; every seed after those shares labelLimit. */
struct LabelCounter {
    int labelLimit = 0x7ffffffe;
    int labelCount = 0;

    int newLabel() {
        if (labelCount <= labelLimit) return labelCount++;
        return labelLimit;
    }
};

/** Node indices in bulk. Large lists are mapped on their own, and a resize
 *  leaves the new places unset (LargeAllocator): a flood's seeds, for one,
 *  are most of an image's pixels, written in bands on the workers, where
 *  their pages fault in. */
using IndexList = std::vector<std::uint32_t, LargeAllocator<std::uint32_t>>;

/** One element of a flood queue: a step from a labelled node to a neighbour.
 *  level is the lowest step level along the path, run the length of the
 *  path's tail since its level last went down, dist the path's length. */
template <class Level>
struct FloodEntry {
    std::uint32_t from;
    std::uint32_t to;
    Level level;
    std::int32_t run;
    std::int32_t dist;
};

/** Storage on 64-byte boundaries, for arrays whose groups of elements
 *  should each sit in one cache line. */
template <class T>
struct CacheLineAllocator {
    using value_type = T;
    static constexpr std::size_t kAlign = 64;

    CacheLineAllocator() = default;
    template <class U>
    CacheLineAllocator(const CacheLineAllocator<U>&) {}

    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(kAlign))); }
    void deallocate(T* p, std::size_t) { ::operator delete(p, std::align_val_t(kAlign)); }
    template <class U>
    bool operator==(const CacheLineAllocator<U>&) const {
        return true;
    }
    template <class U>
    bool operator!=(const CacheLineAllocator<U>&) const {
        return false;
    }
};

/** A 4-ary max-heap over a growable array: fewer levels than a binary heap,
 *  and the children of a node share a cache line or two (one when four
 *  elements fill a line: the array then starts with unused places so that
 *  every group of four children begins on a line). Elements that compare
 *  equal leave in an order fixed by the sequence of operations. */
template <class T, class Less>
class QuadHeap {
public:
    bool empty() const { return a_.size() <= kPad; }
    std::size_t size() const { return a_.size() <= kPad ? 0 : a_.size() - kPad; }
    const T& top() const { return a_[kPad]; }

    void push(const T& v) {
        if (a_.empty()) a_.resize(kPad);
        a_.push_back(v);
        T* h = a_.data() + kPad;
        std::size_t i = a_.size() - kPad - 1;
        while (i > 0) {
            const std::size_t parent = (i - 1) >> 2;
            if (!Less()(h[parent], v)) break;
            h[i] = h[parent];
            i = parent;
        }
        h[i] = v;
    }

    T pop() {
        T* h = a_.data() + kPad;
        T result = h[0];
        const T last = a_.back();
        a_.pop_back();
        const std::size_t n = a_.size() - kPad;
        if (n > 0) {
            std::size_t i = 0;
            for (;;) {
                const std::size_t first = 4 * i + 1;
                if (first >= n) break;
                std::size_t best = first;
                const std::size_t end = std::min(first + 4, n);
                for (std::size_t c = first + 1; c < end; ++c)
                    if (Less()(h[best], h[c])) best = c;
                if (!Less()(last, h[best])) break;
                h[i] = h[best];
                i = best;
            }
            h[i] = last;
        }
        return result;
    }

    void release() { std::vector<T, CacheLineAllocator<T>>().swap(a_); }

private:
    // Children of i are 4i+1 .. 4i+4: with kPad places before the root they
    // sit at 4(i+1) .. 4(i+1)+3 of the array, one line when 4 elements fill it.
    static constexpr std::size_t kPad = 4 * sizeof(T) == CacheLineAllocator<T>::kAlign ? 3 : 0;
    std::vector<T, CacheLineAllocator<T>> a_;
};

/** The heap queue of the histogram and auto complex floods: greatest level
 *  first, then the smaller run, then the smaller dist. */
template <class Level>
class FloodHeap {
public:
    using Entry = FloodEntry<Level>;

    bool empty() const { return heap_.empty(); }
    std::size_t size() const { return heap_.size(); }
    Level topLevel() const { return heap_.top().level; }
    void push(const Entry& e) { heap_.push(e); }
    Entry pop() { return heap_.pop(); }
    void release() { heap_.release(); }

private:
    /** Whether a leaves after b. */
    struct Later {
        bool operator()(const Entry& a, const Entry& b) const {
            if (a.level != b.level) return a.level < b.level;
            if (a.run != b.run) return a.run > b.run;
            return a.dist > b.dist;
        }
    };
    QuadHeap<Entry, Later> heap_;
};

/** A flood entry whose level, run and dist are packed into one priority:
 *  the element of the packed heaps below, ordered by the priority alone. */
struct PackedFloodEntry {
    std::uint64_t priority;
    std::uint32_t from;
    std::uint32_t to;
    struct Less {
        bool operator()(const PackedFloodEntry& a, const PackedFloodEntry& b) const { return a.priority < b.priority; }
    };
};

/** The histogram flood's heap in a compact form, in the same order as
 *  FloodHeap<std::uint32_t>: the level, run and dist are packed into one
 *  64-bit priority. Exact while levels stay below 2^24 and runs and dists
 *  below 2^20; a flood over fewer than 2^20 nodes never exceeds those. */
class PackedFloodHeap {
public:
    using Entry = FloodEntry<std::uint32_t>;
    static constexpr std::uint32_t kLevelLimit = 1u << 24;
    static constexpr std::uint32_t kPathLimit = 1u << 20;

    bool empty() const { return heap_.empty(); }
    std::size_t size() const { return heap_.size(); }
    std::uint32_t topLevel() const { return static_cast<std::uint32_t>(heap_.top().priority >> 40); }

    void push(const Entry& e) {
        const std::uint64_t mask = kPathLimit - 1;
        heap_.push(Packed{static_cast<std::uint64_t>(e.level) << 40 | (mask - static_cast<std::uint64_t>(e.run)) << 20 |
                              (mask - static_cast<std::uint64_t>(e.dist)),
                          e.from, e.to});
    }
    Entry pop() {
        const Packed p = heap_.pop();
        const std::uint32_t mask = kPathLimit - 1;
        return Entry{p.from, p.to, static_cast<std::uint32_t>(p.priority >> 40),
                     static_cast<std::int32_t>(mask - ((p.priority >> 20) & mask)),
                     static_cast<std::int32_t>(mask - (p.priority & mask))};
    }
    void release() { heap_.release(); }

private:
    using Packed = PackedFloodEntry;
    using Less = PackedFloodEntry::Less;
    QuadHeap<Packed, Less> heap_;
};

/** The auto complex flood's heap: the order of FloodHeap<int>, with the
 *  level, run and dist packed into one 64-bit priority while they fit
 *  (levels within kLevelBias either side of zero, runs and dists below
 *  kPathLimit), so that a comparison is one integer compare and four
 *  children share a cache line. The comparisons come out as FloodHeap's,
 *  so equal entries leave in the same order; a flood whose paths may be
 *  longer uses FloodHeap itself. */
class PixelFloodHeap {
public:
    using Entry = FloodEntry<int>;
    static constexpr std::int64_t kLevelBias = 1 << 17;
    static constexpr std::uint32_t kPathLimit = 1u << 23;

    /** packed: whether every level lies in [-kLevelBias, kLevelBias) and
     *  every run and dist below kPathLimit. */
    explicit PixelFloodHeap(bool packed) : packed_(packed) {}

    bool packed() const { return packed_; }
    bool empty() const { return packed_ ? packedHeap_.empty() : plain_.empty(); }
    std::size_t size() const { return packed_ ? packedHeap_.size() : plain_.size(); }
    int topLevel() const {
        return packed_ ? static_cast<int>(static_cast<std::int64_t>(packedHeap_.top().priority >> 46) - kLevelBias)
                       : plain_.topLevel();
    }
    void push(const Entry& e) {
        if (!packed_) {
            plain_.push(e);
            return;
        }
        const std::uint64_t mask = kPathLimit - 1;
        packedHeap_.push(Packed{static_cast<std::uint64_t>(static_cast<std::int64_t>(e.level) + kLevelBias) << 46 |
                                    (mask - static_cast<std::uint64_t>(e.run)) << 23 |
                                    (mask - static_cast<std::uint64_t>(e.dist)),
                                e.from, e.to});
    }
    Entry pop() {
        if (!packed_) return plain_.pop();
        const Packed p = packedHeap_.pop();
        const std::uint64_t mask = kPathLimit - 1;
        return Entry{p.from, p.to, static_cast<int>(static_cast<std::int64_t>(p.priority >> 46) - kLevelBias),
                     static_cast<std::int32_t>(mask - ((p.priority >> 23) & mask)),
                     static_cast<std::int32_t>(mask - (p.priority & mask))};
    }
    void release() {
        packedHeap_.release();
        plain_.release();
    }

private:
    using Packed = PackedFloodEntry;
    using Less = PackedFloodEntry::Less;
    bool packed_;
    QuadHeap<Packed, Less> packedHeap_;
    FloodHeap<int> plain_;
};

/** The queue of the per-channel segmentation flood: one first-in-first-out
 *  bucket per level 0..255, served from the highest non-empty bucket. A
 *  bucket is a chain of fixed blocks; emptied blocks go back to a free list
 *  that every bucket draws from, so the queue neither moves entries nor
 *  asks for fresh memory while its total size stays the same. */
class BucketQueue {
public:
    using Entry = FloodEntry<int>;

    BucketQueue() : buckets_(256) {}

    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    int topLevel() const { return current_; }

    void push(const Entry& e) {
        const int level = e.level < 0 ? 0 : (e.level > 255 ? 255 : e.level);
        Bucket& b = buckets_[static_cast<std::size_t>(level)];
        if (b.headBlock == kNone) {
            b.headBlock = b.tailBlock = takeBlock();
            b.head = b.tail = 0;
        } else if (b.tail == kBlock) {
            const std::uint32_t block = takeBlock();
            next_[b.tailBlock] = block;
            b.tailBlock = block;
            b.tail = 0;
        }
        blocks_[b.tailBlock][b.tail++] = static_cast<std::uint64_t>(e.from) << 32 | e.to;
        ++size_;
        if (level > current_) current_ = level;
    }
    /** The target of the entry that leaves k pops from now, when it is in
     *  the same block of the current bucket; kNoTarget otherwise. */
    static constexpr std::uint32_t kNoTarget = 0xffffffffu;
    std::uint32_t targetAhead(std::uint32_t k) const {
        const Bucket& b = buckets_[static_cast<std::size_t>(current_)];
        if (b.headBlock == kNone) return kNoTarget;
        const std::uint32_t at = b.head + k;
        const std::uint32_t end = b.headBlock == b.tailBlock ? b.tail : kBlock;
        return at < end ? static_cast<std::uint32_t>(blocks_[b.headBlock][at]) : kNoTarget;
    }
    /** How many entries wait at level; walks the level's blocks. */
    std::size_t levelSize(int level) const {
        const Bucket& b = buckets_[static_cast<std::size_t>(level)];
        if (b.headBlock == kNone) return 0;
        std::size_t n = b.tail;
        for (std::uint32_t block = b.headBlock; block != b.tailBlock; block = next_[block]) n += kBlock;
        return n - b.head;
    }
    Entry pop() {
        Bucket& b = buckets_[static_cast<std::size_t>(current_)];
        const std::uint64_t v = blocks_[b.headBlock][b.head++];
        Entry e{static_cast<std::uint32_t>(v >> 32), static_cast<std::uint32_t>(v), current_, 0, 0};
        --size_;
        if (b.headBlock == b.tailBlock && b.head == b.tail) {
            free_.push_back(b.headBlock);
            b.headBlock = b.tailBlock = kNone;
            while (current_ > 0 && buckets_[static_cast<std::size_t>(current_)].headBlock == kNone) --current_;
        } else if (b.head == kBlock) {
            free_.push_back(b.headBlock);
            b.headBlock = next_[b.headBlock];
            b.head = 0;
        }
        return e;
    }
    void release() {
        for (Bucket& b : buckets_) b = Bucket{};
        std::vector<std::unique_ptr<std::uint64_t[]>>().swap(blocks_);
        std::vector<std::uint32_t>().swap(next_);
        std::vector<std::uint32_t>().swap(free_);
        size_ = 0;
        current_ = 0;
    }

private:
    static constexpr std::uint32_t kBlock = 1024;
    static constexpr std::uint32_t kNone = 0xffffffffu;

    struct Bucket {
        std::uint32_t headBlock = kNone;
        std::uint32_t tailBlock = kNone;
        std::uint32_t head = 0; ///< next entry to leave, in the head block
        std::uint32_t tail = 0; ///< next free place, in the tail block
    };

    std::uint32_t takeBlock() {
        if (!free_.empty()) {
            const std::uint32_t block = free_.back();
            free_.pop_back();
            return block;
        }
        blocks_.emplace_back(new std::uint64_t[kBlock]);
        next_.push_back(kNone);
        return static_cast<std::uint32_t>(blocks_.size() - 1);
    }

    std::vector<Bucket> buckets_;
    std::vector<std::unique_ptr<std::uint64_t[]>> blocks_;
    std::vector<std::uint32_t> next_; ///< the block after each block of a chain
    std::vector<std::uint32_t> free_;
    std::size_t size_ = 0;
    int current_ = 0;
};

/** Where the flood reports: header path and line of its checkpoint. */
constexpr const char* kWatershedSource = "zorvec/include/watershed/Watershed.h";
constexpr int kWatershedCheckpointLine = 1229;

/** The progress of a flood: a checkpoint every 32768 pops, at the share of
 *  the most entries seen that has left the queue. */
class FloodProgress {
public:
    explicit FloodProgress(ProgressRange& range) : range_(range), base_(range.position) {}

    /** After a pop, with queued entries left. */
    void popped(std::size_t queued) {
        maxTotal_ = std::max(maxTotal_, queued + pops_);
        ++pops_;
        if ((pops_ & 32767) == 0) checkpoint(queued);
    }
    /** After count nodes were labelled at once, with queued entries left:
     *  one checkpoint when they take the pops past a multiple of 32768. */
    void poppedMany(std::size_t count, std::size_t queued) {
        maxTotal_ = std::max(maxTotal_, queued + pops_ + count);
        const std::size_t before = pops_;
        pops_ += count;
        if ((before >> 15) != (pops_ >> 15)) checkpoint(queued);
    }

private:
    void checkpoint(std::size_t queued) {
        const double f = 1.0 - static_cast<double>(queued) / static_cast<double>(maxTotal_);
        best_ = std::max(best_, f);
        const float b = static_cast<float>(best_);
        range_.checkpoint((1.0f - b) * base_ + b * kEnd, kWatershedSource, kWatershedCheckpointLine, "Watershed inner");
    }

    static constexpr float kEnd = 0.95f;
    ProgressRange& range_;
    const float base_;
    std::size_t maxTotal_ = 1;
    std::size_t pops_ = 0;
    double best_ = 0.0;
};

/** Floods until every seed is labelled and the queue is empty.
 *
 *  The flood object supplies: Level; seeds() (the unlabelled nodes collected
 *  in container order and sorted by seed level, greatest first); seedLevel(n);
 *  label(n) and setLabel(n, l); newLabel(); expandNode(n, level, run, dist);
 *  queue() (a FloodHeap or BucketQueue) and meet(from, to), called when an
 *  entry reaches a node of another label. */
template <class Flood>
void watershedInner(Flood& flood, ProgressRange& range) {
    const auto& seeds = flood.seeds();
    auto& queue = flood.queue();
    std::size_t cursor = 0;
    const std::size_t nSeeds = seeds.size();
    auto skipLabelled = [&] {
        while (cursor < nSeeds && flood.label(seeds[cursor]) != -1) ++cursor;
    };
    skipLabelled();

    FloodProgress progress(range);

    for (;;) {
        if (!queue.empty() && (cursor == nSeeds || !(flood.seedLevel(seeds[cursor]) > queue.topLevel()))) {
            const auto e = queue.pop();
            const int toLabel = flood.label(e.to);
            const int fromLabel = flood.label(e.from);
            if (toLabel == -1) {
                flood.setLabel(e.to, fromLabel);
                flood.expandNode(e.to, e.level, e.run, e.dist);
            } else if (toLabel != fromLabel) {
                flood.meet(e.from, e.to);
            }
            skipLabelled();
            progress.popped(queue.size());
        } else if (cursor < nSeeds) {
            const std::uint32_t seed = seeds[cursor];
            flood.setLabel(seed, flood.newLabel());
            flood.expandNode(seed, flood.seedLevel(seed), 0, 0);
            skipLabelled();
        } else {
            break;
        }
    }
}

/** The neighbours of every key of a histogram map that a flood step can reach:
 *  the keys of n = begin[c] .. begin[c + 1] - 1 in targets, in push order,
 *  are those differing from key c by one in exactly one byte whose count is
 *  at most half of c's (a step from c never reaches a greater count). */
struct HistogramNeighbours {
    IndexList begin;
    IndexList targets;
};

/** Looks up the neighbours of the keys first .. last - 1: appends them to
 *  targets and stores each key's number of neighbours in sizes[c - first].
 *  minCount is at most the smallest count in the map; keys whose half count
 *  is below it can reach nothing and are not looked at. Reads the map only,
 *  so disjoint ranges may be searched in parallel. */
void findHistogramNeighbours(const FeatureKeyMap& map, std::uint32_t first, std::uint32_t last, std::uint32_t minCount,
                             IndexList& targets, std::uint32_t* sizes);

/** Floods one level of the key histogram: the nodes are the map's entries,
 *  a node's seed level its count, a step from c has level count(c) >> 1, and
 *  the neighbours of a key are the present keys that differ by one in exactly
 *  one byte (taken from neighbours when given, which must be the table of
 *  this map). Labels come from counter. Returns counter.labelCount. */
int floodHistogram(FeatureKeyMap& map, LabelCounter& counter, ProgressRange range,
                   const HistogramNeighbours* neighbours = nullptr);

/** A level record of the segmentation: byte 0 the seed level, byte 1 the
 *  smoothness, byte 2 the edge scale. */
using LevelRecord = blitz::TinyVector<unsigned char, 3>;
using LevelRecordArray = blitz::Array<LevelRecord, 2>;

/** Pixel positions as offsets from the first element of the arrays given.
 *  The floods step to neighbours by offset, so the arrays must include the
 *  ring of labelled pixels around the flooded area: a view that starts at
 *  the flooded area itself would put its first pixels' neighbours before
 *  the first element. */
class PixelGrid {
public:
    PixelGrid(const LabelArray& labels, const LevelRecordArray& records);

    std::uint32_t position(int row, int col) const {
        return static_cast<std::uint32_t>((row - row0_) * rowStride_ + (col - col0_) * colStride_);
    }
    /** (row, column) of a position. */
    blitz::TinyVector<int, 2> index(std::uint32_t p) const {
        return blitz::TinyVector<int, 2>(row0_ + static_cast<int>(p / rowStride_),
                                         col0_ + static_cast<int>((p % rowStride_) / colStride_));
    }

    int* labels() const { return labels_; }
    const LevelRecord* records() const { return records_; }
    long rowStride() const { return rowStride_; }
    long colStride() const { return colStride_; }
    /** Elements from the first to one past the last of the arrays. */
    std::size_t span() const {
        return rows_ > 0 && cols_ > 0
                   ? static_cast<std::size_t>((rows_ - 1) * rowStride_ + (cols_ - 1) * colStride_ + 1)
                   : 0;
    }

    /** Every position whose label is -1, in array order, stably sorted by the
     *  given record byte, greatest first. */
    void collectSeeds(int levelByte, IndexList& seeds) const;

private:
    int* labels_;
    const LevelRecord* records_;
    int row0_, col0_, rows_, cols_;
    long rowStride_, colStride_;
};

/** The auto complex flood: labels with a limit, one record of meeting pairs
 *  per label given out, over pixel records viewed at the positions of the
 *  label array. Neighbours are found by offset without a bounds test: the
 *  caller surrounds the flooded area with labelled pixels. */
class WatershedFlood {
public:
    using Level = int;
    using Meeting = std::pair<std::uint32_t, std::uint32_t>; ///< (from, to) positions

    /** labels and records share their layout (same extents and strides). */
    WatershedFlood(const LabelArray& labels, const LevelRecordArray& records, int levelOffset = 0);

    int labelLimit = 0x7ffffffe;
    /** One record per label given out: where the region met others. */
    std::vector<std::vector<Meeting>> regions;
    /** The two neighbour offsets d0, d1 (column step and row step at first). */
    long d0, d1;
    const int levelOffset;

    int labelCount() const { return static_cast<int>(regions.size()); }
    int newLabel();
    /** Lets a labelled pixel flood into its unlabelled neighbours. */
    void pushPixel(std::uint32_t position);
    void pushPixel(int row, int col) { pushPixel(grid_.position(row, col)); }
    /** Floods every unlabelled pixel of the label array. */
    void flood(ProgressRange range);

    const PixelGrid& grid() const { return grid_; }

    // The flood object's side of watershedInner.
    const IndexList& seeds() const { return seeds_; }
    PixelFloodHeap& queue() { return queue_; }
    int seedLevel(std::uint32_t p) const { return grid_.records()[p][1]; }
    int label(std::uint32_t p) const { return grid_.labels()[p]; }
    void setLabel(std::uint32_t p, int l) { grid_.labels()[p] = l; }
    void expandNode(std::uint32_t c, int level, int run, int dist);
    /** Records the meeting in the region of from's label; labels that no
     *  newLabel call gave out have no record and are not recorded. */
    void meet(std::uint32_t from, std::uint32_t to) {
        const int l = label(from);
        if (l >= 0 && static_cast<std::size_t>(l) < regions.size())
            regions[static_cast<std::size_t>(l)].emplace_back(from, to);
    }

private:
    PixelGrid grid_;
    IndexList seeds_;
    PixelFloodHeap queue_;
};

/** The flood of the segmentation's level image: seeds by byte 0, a step from
 *  c to n has level max(byte 1 of c, byte 1 of n) + levelOffset, eight
 *  neighbours, level buckets; labels from counter. The caller surrounds the
 *  flooded area with labelled pixels; labels are -1 (unlabelled) or 0 and
 *  more. Returns counter.labelCount. With two processors or more, the large
 *  floods of single seeds are ended on the workers, with the same labels. */
/** How many seeds' floods floodLevelImage has ended on the workers since
 *  the process started (for tests). */
std::uint64_t sharedSeedFloods();

int floodLevelImage(const LabelArray& labels, const LevelRecordArray& records, int levelOffset, LabelCounter& counter,
                    ProgressRange range);

} // namespace classification

#endif
