#ifndef ZORVEC_MATTING_PALETTEPYRAMID_H
#define ZORVEC_MATTING_PALETTEPYRAMID_H

// Colour-palette pyramids: the colours of one status class (keep or delete)
// of the source image at every scale, from 2 x 2-pixel blocks up to one node
// over the whole image. Each node's palette is a short list of colour
// clusters.
//
// Nodes are stored sparsely: a level keeps an index grid over its node box
// and records only for the nodes that hold colours. Once a node is built its
// clusters are kept in a compact read-only form (PaletteEntry): the members,
// the representative colour and each member's fit score against its cluster,
// which is all the estimation reads. Nodes of a level are independent of
// each other and are built on worker threads; the pyramid does not depend on
// their number.

#include "core/ImageTypes.h"
#include "core/IntBox.h"
#include "core/Progress.h"
#include "core/StatusBits.h"
#include "matting/ColourClusters.h"

#include <blitz/array.h>
#include <blitz/tinyvec2.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tamrel::matting {

/** Most clusters per refined node and most members per refined cluster. */
constexpr int kPaletteLimit = 27;

/** One cluster of a built palette. */
struct PaletteEntry {
    /** The member nearest to the cluster's mean, as doubles. */
    Vector3 representative{};
    /** The cluster's members in its store: first index and count. */
    std::uint32_t firstMember = 0;
    std::uint32_t memberCount = 0;
};

/** A palette as the estimation reads it: a run of entries of one store. */
template <class Types>
struct Palette {
    const PaletteEntry* clusters = nullptr;
    std::size_t count = 0;
    /** The store's member colours and fit scores, indexed by PaletteEntry. */
    const typename Types::Colour* members = nullptr;
    const double* memberFit = nullptr;

    bool empty() const { return count == 0; }
};

/** Built clusters in compact form: entries and the pooled member colours,
 *  with each member's clusterFitScore against the inverse scatter of its
 *  cluster (0 in a cluster of one member). */
template <class Types>
struct PaletteStore {
    std::vector<PaletteEntry> entries;
    std::vector<typename Types::Colour> members;
    std::vector<double> memberFit;

    /** Appends a cluster with members and up-to-date sums and moments. */
    void append(const ColourCluster<Types>& cluster);

    /** The palette of count entries from entry first. */
    Palette<Types> palette(std::size_t first, std::size_t count) const {
        Palette<Types> p;
        p.clusters = entries.data() + first;
        p.count = count;
        p.members = members.data();
        p.memberFit = memberFit.data();
        return p;
    }

    std::size_t memoryBytes() const {
        return entries.capacity() * sizeof(PaletteEntry) + members.capacity() * sizeof(typename Types::Colour) +
               memberFit.capacity() * sizeof(double);
    }
};

/** A node of a level that holds colours: its clusters in the level's store,
 *  and its parent, the index of the node of the next coarser level that
 *  covers it (-1 on the top level). */
struct Quadrant {
    std::uint32_t firstCluster = 0;
    std::uint32_t clusterCount = 0;
    std::int32_t parent = -1;
};

/** One level: node (i, j) covers the source pixels (x, y) with
 *  floor(x / 2^(L+1)) = i and floor(y / 2^(L+1)) = j. */
template <class Types>
struct PaletteLevel {
    /** The level's node index box. */
    IntBox box;
    /** Over box, row-major: the node's index in `nodes`, or -1 for a node
     *  without colours. */
    std::vector<std::int32_t> nodeIndex;
    std::vector<Quadrant> nodes;
    PaletteStore<Types> store;

    /** The index of node (i, j) in `nodes`; -1 when it holds no colours or
     *  lies outside the box. */
    std::int32_t find(int i, int j) const {
        if (!box.contains(i, j)) return -1;
        return nodeIndex[(std::size_t)(i - box.lower[0]) * (std::size_t)box.cols() + (std::size_t)(j - box.lower[1])];
    }

    Palette<Types> paletteOf(const Quadrant& q) const { return store.palette(q.firstCluster, q.clusterCount); }

    std::size_t memoryBytes() const {
        return nodeIndex.capacity() * sizeof(std::int32_t) + nodes.capacity() * sizeof(Quadrant) + store.memoryBytes();
    }
};

/** The levels of one class, index 0 the finest (half the source resolution),
 *  the last one with exactly one node. */
template <class Types>
struct PalettePyramid {
    std::vector<PaletteLevel<Types>> levels;
    /** The largest cluster count of a node and member count of a cluster. */
    std::size_t maxClusters = 0;
    std::size_t maxMembers = 0;

    std::size_t memoryBytes() const {
        std::size_t bytes = levels.capacity() * sizeof(PaletteLevel<Types>);
        for (const auto& level : levels) bytes += level.memoryBytes();
        return bytes;
    }
};

/** Which source pixels belong to a palette's class. */
struct PixelClassSource {
    /** The status grid (one byte per cell, absolute indices). */
    StatusArray status;
    /** Reciprocal scales 1/s0 and 1/s1. */
    float reciprocal0 = 1.0f;
    float reciprocal1 = 1.0f;
    /** 2 (keep) or 4 (delete). */
    int classBit = 2;

    /** Whether source pixel (x, y) counts: its cell (trunc(x / s0),
     *  trunc(y / s1)) carries the pass mark and the class bit. A cell
     *  outside the grid never counts. */
    bool test(int x, int y) const {
        const int c0 = (int)((float)x * reciprocal0);
        const int c1 = (int)((float)y * reciprocal1);
        if (c0 < status.lbound(0) || c0 > status.ubound(0) || c1 < status.lbound(1) || c1 > status.ubound(1))
            return false;
        const int s = status(c0, c1);
        return (s & zorvec::status::passMark) != 0 && (s & classBit) != 0;
    }
};

/** The source images the pyramids read (only the colour channels). */
template <class Types>
using PaletteSource = blitz::Array<blitz::TinyVector<typename Types::Channel, 4>, 2>;

/** Builds the pyramid of one class: level 0 from the source's qualifying
 *  pixels, then coarser levels, each refined to at most 27 clusters of at
 *  most 27 colours (threshold for splitting clusters, half of it for
 *  cutting members), until a level has a single node. Reports the midpoint
 *  of the range after level 0 and then 0.75, 0.875, ... after each level. */
template <class Types>
PalettePyramid<Types> buildPalettePyramid(const PaletteSource<Types>& source, const PixelClassSource& classes,
                                          double threshold, ProgressRange progress);

/** Level 0: the raw colours of the qualifying pixels, at most four per node,
 *  in one cluster. */
template <class Types>
PaletteLevel<Types> buildBaseLevel(const PaletteSource<Types>& source, const PixelClassSource& classes);

/** The next coarser level over child, refined: every node gathers its
 *  children's member colours (child by child in index order, cluster by
 *  cluster, in member order) into one cluster, splits it into at most 27
 *  clusters with threshold and cuts each to at most 27 colours with
 *  threshold / 2. The children's parent indices are set. */
template <class Types>
PaletteLevel<Types> buildParentLevel(PaletteLevel<Types>& child, double threshold);

/** The refinement every gathered node of a level above 0 gets: its
 *  clusters split into at most 27 with threshold, then each cut to at most
 *  27 colours with threshold / 2. */
template <class Types>
void refineLevelClusters(std::vector<ColourCluster<Types>>& clusters, double threshold);

/** The position divided componentwise by 2^(b - a) (b >= a), rounding down. */
inline IntBox::Point mapToLevel(const IntBox::Point& position, int a, int b) {
    const int shift = b - a;
    return IntBox::Point(position[0] >> shift, position[1] >> shift);
}

/** The number of levels - 1, or -1 for a pyramid without levels. */
template <class Types>
int topLevelIndex(const PalettePyramid<Types>& pyramid) {
    return (int)pyramid.levels.size() - 1;
}

/** The palette of the node covering position at level, or of its nearest
 *  ancestor with colours, with the level it came from. Walking past the top
 *  gives an empty palette and the level one past the top. */
template <class Types>
std::pair<Palette<Types>, int> paletteAt(const PalettePyramid<Types>& pyramid, const IntBox::Point& position,
                                         int level) {
    const int top = topLevelIndex(pyramid);
    int used = level;
    for (; used <= top; ++used) {
        const PaletteLevel<Types>& lv = pyramid.levels[(std::size_t)used];
        const IntBox::Point node = mapToLevel(position, 0, used + 1);
        const std::int32_t index = lv.find(node[0], node[1]);
        if (index >= 0) return {lv.paletteOf(lv.nodes[(std::size_t)index]), used};
    }
    return {Palette<Types>(), used};
}

#define ZV_PALETTE_PYRAMID_EXTERN(T)                                                                                   \
    extern template struct PaletteStore<T>;                                                                            \
    extern template PalettePyramid<T> buildPalettePyramid<T>(const PaletteSource<T>&, const PixelClassSource&, double, \
                                                             ProgressRange);                                           \
    extern template PaletteLevel<T> buildBaseLevel<T>(const PaletteSource<T>&, const PixelClassSource&);               \
    extern template PaletteLevel<T> buildParentLevel<T>(PaletteLevel<T>&, double);
ZV_PALETTE_PYRAMID_EXTERN(cbbTypes8)
ZV_PALETTE_PYRAMID_EXTERN(cbbTypes16)
#undef ZV_PALETTE_PYRAMID_EXTERN

} // namespace tamrel::matting

#endif
