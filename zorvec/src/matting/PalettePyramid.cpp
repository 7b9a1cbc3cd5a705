/*
 * Builds a quadtree of colour palettes from the pixels that a status grid lets through. Base nodes
 * collect the qualifying pixels of 2 by 2 blocks, and each parent pools the colours of up to four
 * children and clusters them afresh, level by level. Within a level, chunks of nodes are built on
 * worker threads into stores of their own and then joined in chunk order, so the result does not
 * depend on timing. A node is reached through nodeIndex, its clusters through store.entries and
 * their colours through store.members, all by offsets that have to be rebased when chunks are
 * joined.
 */
#include "matting/PalettePyramid.h"

#include "core/ProcessorCount.h"
#include "core/StatusBits.h"
#include "core/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <vector>

namespace tamrel::matting {

namespace {

// The shift rounds down for negative values too: -3 becomes -2, where -3 / 2 would give -1. That
// keeps 2p and 2p + 1 together under parent p on both sides of zero.
int floorHalf(int v) { return v >> 1; }

/** A box halved along each axis, rounding both bounds down. */
IntBox halved(const IntBox& b) {
    return IntBox::fromBounds(floorHalf(b.lower[0]), floorHalf(b.lower[1]), floorHalf(b.upper[0]),
                              floorHalf(b.upper[1]));
}

// Gives the level one slot per cell of its box, with -1 for a cell without a node. This has to run
// before mergeChunks, which computes its slots from level.box.
template <class Types>
void startLevel(PaletteLevel<Types>& level, const IntBox& box) {
    level.box = box;
    level.nodeIndex.assign(box.empty() ? 0 : (std::size_t)box.area(), -1);
}

/** The nodes built from one chunk of work: their clusters in a store of
 *  their own, and per node its position and cluster count, in index order. */
template <class Types>
struct ChunkNodes {
    PaletteStore<Types> store;
    struct Node {
        int i, j;
        std::uint32_t clusterCount;
    };
    std::vector<Node> nodes;

    // Records one node with its clusters stored next to each other. Empty clusters are dropped, so
    // the count is taken from the growth of the store and not from clusters.size().
    void add(int i, int j, const std::vector<ColourCluster<Types>>& clusters) {
        const std::size_t before = store.entries.size();
        for (const ColourCluster<Types>& c : clusters)
            if (!c.members.empty()) store.append(c);
        nodes.push_back({i, j, (std::uint32_t)(store.entries.size() - before)});
    }
};

/** Appends the chunks' nodes to the level, chunk by chunk. */
template <class Types>
void mergeChunks(PaletteLevel<Types>& level, std::vector<ChunkNodes<Types>>& chunks) {
    // Totals come first so that each vector is allocated once, before any chunk is copied.
    std::size_t entries = 0, members = 0, nodes = 0;
    for (const auto& c : chunks) {
        entries += c.store.entries.size();
        members += c.store.members.size();
        nodes += c.nodes.size();
    }
    PaletteStore<Types>& store = level.store;
    store.entries.reserve(entries);
    store.members.reserve(members);
    store.memberFit.reserve(members);
    level.nodes.reserve(nodes);
    for (ChunkNodes<Types>& chunk : chunks) {
        // Offsets in a chunk count from the start of its own store. If the chunks before it hold
        // 10 members, an entry with firstMember 3 becomes 13 in the joined store.
        const std::uint32_t memberBase = (std::uint32_t)store.members.size();
        // Chunks store clusters in the order of their nodes, so a running index is enough to find
        // the first cluster of each node.
        std::uint32_t entry = (std::uint32_t)store.entries.size();
        for (PaletteEntry e : chunk.store.entries) {
            e.firstMember += memberBase;
            store.entries.push_back(e);
        }
        store.members.insert(store.members.end(), chunk.store.members.begin(), chunk.store.members.end());
        // memberFit runs parallel to members, so both have to be appended in the same order.
        store.memberFit.insert(store.memberFit.end(), chunk.store.memberFit.begin(), chunk.store.memberFit.end());
        for (const auto& n : chunk.nodes) {
            Quadrant q;
            q.firstCluster = entry;
            q.clusterCount = n.clusterCount;
            entry += n.clusterCount;
            // Slots run row by row. In a box with lower corner (2, 5) and 4 columns, node (3, 6)
            // has slot 1 * 4 + 1 = 5.
            const std::size_t slot = (std::size_t)(n.i - level.box.lower[0]) * (std::size_t)level.box.cols() +
                                     (std::size_t)(n.j - level.box.lower[1]);
            level.nodeIndex[slot] = (std::int32_t)level.nodes.size();
            level.nodes.push_back(q);
        }
        chunk = ChunkNodes<Types>(); // release as we go
    }
}

/** Runs work(chunk) for chunks 0 .. count - 1 on worker threads (inline when
 *  there is little to share). Chunks are independent, so the outcome does
 *  not depend on the number of threads. Running out of memory on a worker
 *  is thrown again here as std::bad_alloc. */
void forEachChunk(int count, const std::function<void(int)>& work) {
    // No more threads than chunks are asked for. A count of 0 takes the inline path and does
    // nothing.
    const int threads = std::min(zorvec::platform::processorCount(), count);
    if (threads <= 1) {
        for (int c = 0; c < count; ++c) work(c);
        return;
    }
    ::classification::PoolControl control;
    control.reset(count - 1);
    std::atomic<bool> outOfMemory{false};
    ::classification::WorkerPool::runOrOutOfMemory(control, threads, [&] {
        // Once one worker has run out of memory, the others finish the chunk in hand and start no
        // further one.
        for (int unit = control.next(); unit != -1 && !outOfMemory.load(); unit = control.next()) {
            try {
                // The unit number is mirrored: with five chunks, unit 4 is chunk 0 and unit 0 is
                // chunk 4.
                work(count - 1 - unit);
            } catch (const std::bad_alloc&) {
                // The exception is held back as a flag and raised on the calling thread after the
                // workers are done, so the caller sees the same std::bad_alloc as on the inline
                // path.
                outOfMemory.store(true);
            }
        }
    });
    if (outOfMemory.load()) throw std::bad_alloc();
}

} // namespace

// Adds one cluster as an entry plus a run of members, each with its fit score. The cluster's
// statistics have to be up to date; both level builders refresh them after gathering the colours.
template <class Types>
void PaletteStore<Types>::append(const ColourCluster<Types>& cluster) {
    using Colour = typename Types::Colour;
    PaletteEntry entry;
    const Colour rep = representativeColour(cluster);
    entry.representative = Vector3{(double)rep[0], (double)rep[1], (double)rep[2]};
    // Taken before the members are pushed: with 10 members already stored, a cluster of three gets
    // firstMember 10 and covers 10 to 12.
    entry.firstMember = (std::uint32_t)members.size();
    entry.memberCount = (std::uint32_t)cluster.members.size();
    // A single colour has no scatter that could be inverted, so its fit score is set to 0 without
    // calling clusterFitScore.
    const bool several = cluster.members.size() > 1;
    SymMatrix3 inverse{};
    if (several) inverse = invertScatter(scatterMatrix(cluster));
    for (const Colour& c : cluster.members) {
        members.push_back(c);
        memberFit.push_back(
            several ? clusterFitScore(cluster, Vector3{(double)c[0], (double)c[1], (double)c[2]}, inverse) : 0.0);
    }
    entries.push_back(entry);
}

// Makes the finest level, where a node covers up to four pixels and holds them as one unsplit
// cluster. A node exists only where at least one pixel qualifies.
template <class Types>
PaletteLevel<Types> buildBaseLevel(const PaletteSource<Types>& source, const PixelClassSource& classes) {
    PaletteLevel<Types> level;
    const IntBox src = IntBox::domainOf(source);
    if (src.empty()) return level;
    startLevel(level, halved(src));

    // Cell columns of the source columns.
    std::vector<int> cellCol((std::size_t)src.cols());
    // Maps a pixel column to its status column by multiplying and truncating: with a reciprocal of
    // 0.25, columns 4 to 7 fall in status column 1. The table is made once and then shared
    // read-only by the chunks.
    for (int y = src.lower[1]; y <= src.upper[1]; ++y)
        cellCol[(std::size_t)(y - src.lower[1])] = (int)((float)y * classes.reciprocal1);
    const IntBox grid = IntBox::domainOf(classes.status);
    const unsigned char want = (unsigned char)classes.classBit;

    // One chunk per row of nodes.
    const int rows = (int)level.box.rows();
    std::vector<ChunkNodes<Types>> chunks((std::size_t)rows);
    forEachChunk(rows, [&](int chunk) {
        const int i = level.box.lower[0] + chunk;
        ChunkNodes<Types>& out = chunks[(std::size_t)chunk];
        // Nodes on the rim may cover less than two rows. If the source starts at row 3, node 1
        // would cover rows 2 and 3 and is cut to row 3.
        const int x0 = std::max(2 * i, src.lower[0]), x1 = std::min(2 * i + 1, src.upper[0]);
        // Which pixels of the (up to) two source rows qualify.
        std::vector<unsigned char> qualifies((std::size_t)src.cols() * 2, 0);
        for (int x = x0; x <= x1; ++x) {
            unsigned char* q = qualifies.data() + (std::size_t)(x - x0) * (std::size_t)src.cols();
            const int c0 = (int)((float)x * classes.reciprocal0);
            if (c0 < grid.lower[0] || c0 > grid.upper[0]) continue;
            for (int y = src.lower[1]; y <= src.upper[1]; ++y) {
                const int c1 = cellCol[(std::size_t)(y - src.lower[1])];
                if (c1 < grid.lower[1] || c1 > grid.upper[1]) continue;
                const unsigned char s = classes.status(c0, c1);
                // A pixel needs both the pass mark and the wanted class bit in its status cell.
                q[y - src.lower[1]] = (unsigned char)((s & zorvec::status::passMark) != 0 && (s & want) != 0);
            }
        }
        std::vector<ColourCluster<Types>> clusters(1);
        ColourCluster<Types>& cluster = clusters[0];
        for (int j = level.box.lower[1]; j <= level.box.upper[1]; ++j) {
            const int y0 = std::max(2 * j, src.lower[1]), y1 = std::min(2 * j + 1, src.upper[1]);
            cluster.members.clear();
            for (int x = x0; x <= x1; ++x) {
                const unsigned char* q = qualifies.data() + (std::size_t)(x - x0) * (std::size_t)src.cols();
                for (int y = y0; y <= y1; ++y) {
                    if (!q[y - src.lower[1]]) continue;
                    const auto& p = source(x, y);
                    cluster.members.push_back({p[0], p[1], p[2]});
                }
            }
            // Without a node the slot keeps its -1, and the parent step passes over this cell.
            if (cluster.members.empty()) continue;
            // Has to follow the last pixel and precede add, which asks for the cluster's
            // representative colour and fit scores.
            cluster.computeStatistics();
            out.add(i, j, clusters);
        }
    });
    mergeChunks(level, chunks);
    return level;
}

// Splits the pooled colours first, then refines the members of each resulting cluster at half the
// threshold. Works in place, so the vector may come back with more than one cluster.
template <class Types>
void refineLevelClusters(std::vector<ColourCluster<Types>>& clusters, double threshold) {
    splitClusters(clusters, kPaletteLimit, threshold);
    for (ColourCluster<Types>& c : clusters) refineClusterMembers(c, kPaletteLimit, threshold / 2.0);
}

// Pools and reclusters the colours of child into the next coarser level. child is not const
// because its nodes receive their parent links at the end.
template <class Types>
PaletteLevel<Types> buildParentLevel(PaletteLevel<Types>& child, double threshold) {
    PaletteLevel<Types> level;
    if (child.box.empty()) return level;
    startLevel(level, halved(child.box));

    // The parents that have children with colours, in index order.
    std::vector<std::uint8_t> hasChild((std::size_t)level.box.area(), 0);
    for (int ci = child.box.lower[0]; ci <= child.box.upper[0]; ++ci)
        for (int cj = child.box.lower[1]; cj <= child.box.upper[1]; ++cj)
            if (child.find(ci, cj) >= 0)
                hasChild[(std::size_t)(floorHalf(ci) - level.box.lower[0]) * (std::size_t)level.box.cols() +
                         (std::size_t)(floorHalf(cj) - level.box.lower[1])] = 1;
    std::vector<IntBox::Point> parents;
    // Turns the flat index back into a position: with 3 columns and a lower corner of (0, 0), k =
    // 5 is parent (1, 2). Listing only occupied parents keeps empty areas from making chunks
    // without work.
    for (std::size_t k = 0; k < hasChild.size(); ++k)
        if (hasChild[k])
            parents.emplace_back(level.box.lower[0] + (int)(k / (std::size_t)level.box.cols()),
                                 level.box.lower[1] + (int)(k % (std::size_t)level.box.cols()));

    // Chunks of consecutive parents: small enough to share the few heavy
    // nodes of the coarse levels, large enough to keep hand-outs rare.
    const int threads = zorvec::platform::processorCount();
    // Aims at about 16 chunks per thread. With 8 threads and 1000 parents, per is 1000 / 128 = 7
    // and there are 143 chunks; with 50 parents the division gives 0 and the lower bound makes it
    // 1.
    const std::size_t per = std::max<std::size_t>(1, parents.size() / ((std::size_t)threads * 16));
    const int chunkCount = (int)((parents.size() + per - 1) / per);
    std::vector<ChunkNodes<Types>> chunks((std::size_t)chunkCount);
    forEachChunk(chunkCount, [&](int chunk) {
        ChunkNodes<Types>& out = chunks[(std::size_t)chunk];
        std::vector<ColourCluster<Types>> clusters;
        // The last chunk may be short: in the example of 1000 parents, chunk 142 runs from 994 to
        // 999.
        const std::size_t end = std::min(parents.size(), (std::size_t)(chunk + 1) * per);
        for (std::size_t k = (std::size_t)chunk * per; k < end; ++k) {
            const int p = parents[k][0], q = parents[k][1];
            // The previous parent may have left several clusters here, so the vector is cut back
            // to the one that gathers.
            clusters.resize(1);
            ColourCluster<Types>& gathered = clusters[0];
            gathered.members.clear();
            // The children's colours, child by child in index order.
            for (int ci = 2 * p; ci <= 2 * p + 1; ++ci) {
                for (int cj = 2 * q; cj <= 2 * q + 1; ++cj) {
                    // Positions outside the child's box are asked for as well, such as row 2 when
                    // the box starts at row 3.
                    const std::int32_t index = child.find(ci, cj);
                    if (index < 0) continue;
                    const Quadrant& node = child.nodes[(std::size_t)index];
                    for (std::uint32_t c = 0; c < node.clusterCount; ++c) {
                        const PaletteEntry& e = child.store.entries[node.firstCluster + c];
                        const auto* m = child.store.members.data() + e.firstMember;
                        // Takes over the colours of each cluster but not the grouping: the parent
                        // splits the pooled set anew.
                        gathered.members.insert(gathered.members.end(), m, m + e.memberCount);
                    }
                }
            }
            // The statistics must cover the complete pool before the split works on it.
            updateCluster(gathered);
            refineLevelClusters(clusters, threshold);
            out.add(p, q, clusters);
        }
    });
    mergeChunks(level, chunks);

    // Link the children to their parents.
    for (int ci = child.box.lower[0]; ci <= child.box.upper[0]; ++ci)
        for (int cj = child.box.lower[1]; cj <= child.box.upper[1]; ++cj) {
            // Runs after the merge, as nodes have no index in the level until then. Each child
            // with a node finds a parent, because its parent was marked in hasChild and add
            // records a node for each marked parent.
            const std::int32_t index = child.find(ci, cj);
            if (index >= 0) child.nodes[(std::size_t)index].parent = level.find(floorHalf(ci), floorHalf(cj));
        }
    return level;
}

// Stacks levels from fine to coarse until one node position is left, then takes the largest counts
// over all levels. A source of 100 by 60 pixels starting at (0, 0) gives boxes of 50 by 30, 25 by
// 15, 13 by 8, 7 by 4, 4 by 2, 2 by 1 and 1 by 1.
template <class Types>
PalettePyramid<Types> buildPalettePyramid(const PaletteSource<Types>& source, const PixelClassSource& classes,
                                          double threshold, ProgressRange progress) {
    PalettePyramid<Types> pyramid;
    pyramid.levels.push_back(buildBaseLevel<Types>(source, classes));
    progress.setProgress(0.5f);
    float f = 0.5f, step = 0.25f;
    while (pyramid.levels.back().box.area() > 1) {
        // The parent links are written into the level while it is still the last element;
        // push_back may then move the levels, so no reference to them is kept across it.
        PaletteLevel<Types> next = buildParentLevel(pyramid.levels.back(), threshold);
        pyramid.levels.push_back(std::move(next));
        // The number of levels is not counted beforehand, so each report covers half of what
        // remains: 0.75, 0.875 and so on towards 1.
        f += step;
        step *= 0.5f;
        progress.setProgress(f);
    }
    for (const PaletteLevel<Types>& level : pyramid.levels) {
        for (const Quadrant& node : level.nodes) {
            // maxClusters is the highest cluster count of a node and maxMembers the highest colour
            // count of a cluster; both keep their initial values if no level has a node.
            pyramid.maxClusters = std::max(pyramid.maxClusters, (std::size_t)node.clusterCount);
            for (std::uint32_t k = 0; k < node.clusterCount; ++k)
                pyramid.maxMembers =
                    std::max(pyramid.maxMembers, (std::size_t)level.store.entries[node.firstCluster + k].memberCount);
        }
    }
    return pyramid;
}

// The template bodies are visible in this source file alone, so a further colour type needs its
// own line below to link elsewhere.
#define ZV_PALETTE_PYRAMID_INSTANCE(T)                                                                          \
    template struct PaletteStore<T>;                                                                            \
    template PalettePyramid<T> buildPalettePyramid<T>(const PaletteSource<T>&, const PixelClassSource&, double, \
                                                      ProgressRange);                                           \
    template PaletteLevel<T> buildBaseLevel<T>(const PaletteSource<T>&, const PixelClassSource&);               \
    template PaletteLevel<T> buildParentLevel<T>(PaletteLevel<T>&, double);                                     \
    template void refineLevelClusters<T>(std::vector<ColourCluster<T>>&, double);
ZV_PALETTE_PYRAMID_INSTANCE(cbbTypes8)
ZV_PALETTE_PYRAMID_INSTANCE(cbbTypes16)
#undef ZV_PALETTE_PYRAMID_INSTANCE

} // namespace tamrel::matting
