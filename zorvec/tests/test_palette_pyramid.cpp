/*
 * Tests the colour palette pyramid: a source image and a status grid go in, and a stack of node
 * levels comes out, each level half the resolution of the one before. Scene builds the two inputs
 * on one index range, and its build() runs the whole pyramid, while some tests call the base level
 * builder or the status test alone. Level 0 is checked to keep raw colours per 2 x 2 pixel block;
 * higher levels are checked to gather their children's colours, split them into clusters and thin
 * each cluster. Expected values are either small cases worked out by hand or recomputed with the
 * library's own cluster functions. Random inputs use fixed seeds.
 */
#include "core/StatusBits.h"
#include "matting/PalettePyramid.h"

#include "core/ProcessorCount.h"
#include "zvtest/ProgressRecorder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace zorvec::status;

namespace tm = tamrel::matting;
using tamrel::IntBox;
using Point = IntBox::Point;

template <class Types>
using Source = tm::PaletteSource<Types>;

/** Records the fractions a range reports. */

/** A source image over rows x cols from (base0, base1), and a status grid at
 *  the same resolution. */
template <class Types>
struct Scene {
    using Channel = typename Types::Channel;
    // Indexed by absolute row and column, so with base0 = 3 the first valid row is 3, not 0. The
    // status grid uses the same ranges, which lets set() write both with one pair of indices.
    Source<Types> source;
    tamrel::StatusArray status;

    Scene(int rows, int cols, int base0 = 0, int base1 = 0)
        : source(blitz::Range(base0, base0 + rows - 1), blitz::Range(base1, base1 + cols - 1)),
          status(blitz::Range(base0, base0 + rows - 1), blitz::Range(base1, base1 + cols - 1)) {
        // Blitz leaves a newly sized array uninitialised, so both fills are needed. Status 0 has
        // neither a pass mark nor a class bit, so pixels a test never sets belong to no class.
        source = blitz::TinyVector<Channel, 4>(0, 0, 0, 0);
        status = 0;
    }
    // x is the first index (row) and y the second (column), both absolute. The channel casts
    // narrow silently, so values must fit the bundle's Channel. By default the pixel is a passed
    // keep pixel; pass another st to put it in a different class or leave it unmarked.
    void set(int x, int y, int r, int g, int b, unsigned char st = passMark | ZvStatusKeep) {
        source(x, y) = blitz::TinyVector<Channel, 4>((Channel)r, (Channel)g, (Channel)b, 255);
        status(x, y) = st;
    }
    tm::PixelClassSource classes(int bit = 2) const {
        tm::PixelClassSource c;
        // reference() shares the grid's memory instead of copying it, so a later set() would show
        // through the returned object. The reciprocals keep their defaults here, as the grid has
        // the resolution of the source.
        c.status.reference(status);
        c.classBit = bit;
        return c;
    }
    tm::PalettePyramid<Types> build(double threshold = 11.71875, int bit = 2) const {
        return tm::buildPalettePyramid<Types>(source, classes(bit), threshold, ProgressRange());
    }
};

// Empty on purpose: it only carries the type bundle, so each TYPED_TEST below runs once with 8 bit
// and once with 16 bit channels.
template <class Types>
class PalettePyramidTyped : public ::testing::Test {};
using Bundles = ::testing::Types<tm::cbbTypes8, tm::cbbTypes16>;
TYPED_TEST_SUITE(PalettePyramidTyped, Bundles);

/** Every colour of every cluster of a palette, in order. */
template <class Types>
std::vector<typename Types::Colour> coloursOf(const tm::Palette<Types>& p) {
    std::vector<typename Types::Colour> out;
    // firstMember is an offset into the member array that the palette's clusters share, so members
    // come out cluster by cluster in stored order. Several tests compare this order exactly.
    for (std::size_t k = 0; k < p.count; ++k)
        for (std::uint32_t m = 0; m < p.clusters[k].memberCount; ++m)
            out.push_back(p.members[p.clusters[k].firstMember + m]);
    return out;
}

TEST(PalettePyramidLevels, LevelSizesHalveDownToOneNode) {
    struct Case {
        int rows, cols, base0, base1;
        std::vector<IntBox> boxes;
    };
    // The first box is level 0, which is already halved: 5 x 3 pixels give rows 0..2 and columns
    // 0..1. Halving goes on until one node is left, so a single pixel and a 2 x 2 image both give
    // one level. In the last case rows 3..7 and columns 6..9 become 1..3 and 3..4. Because indices
    // are halved rather than sizes, columns 3..4 go to 1..2, then 0..1, then 0, one level more
    // than the same size would need from origin 0.
    const std::vector<Case> cases = {
        {1, 1, 0, 0, {IntBox::fromBounds(0, 0, 0, 0)}},
        {5, 3, 0, 0, {IntBox::fromBounds(0, 0, 2, 1), IntBox::fromBounds(0, 0, 1, 0), IntBox::fromBounds(0, 0, 0, 0)}},
        {2, 2, 0, 0, {IntBox::fromBounds(0, 0, 0, 0)}},
        {8, 8, 0, 0, {IntBox::fromBounds(0, 0, 3, 3), IntBox::fromBounds(0, 0, 1, 1), IntBox::fromBounds(0, 0, 0, 0)}},
        // A view that starts inside a larger image keeps absolute indices.
        {5,
         4,
         3,
         6,
         {IntBox::fromBounds(1, 3, 3, 4), IntBox::fromBounds(0, 1, 1, 2), IntBox::fromBounds(0, 0, 0, 1),
          IntBox::fromBounds(0, 0, 0, 0)}},
    };
    for (const Case& c : cases) {
        // No pixel is set, so this also shows that the level boxes follow from the source bounds
        // and not from which pixels have a class.
        Scene<tm::cbbTypes8> scene(c.rows, c.cols, c.base0, c.base1);
        const auto pyramid = scene.build();
        // Must be an ASSERT, since the loop below indexes levels by the expected count.
        ASSERT_EQ(pyramid.levels.size(), c.boxes.size()) << c.rows << " x " << c.cols;
        EXPECT_EQ(tm::topLevelIndex(pyramid), (int)c.boxes.size() - 1);
        for (std::size_t L = 0; L < c.boxes.size(); ++L)
            EXPECT_EQ(pyramid.levels[L].box, c.boxes[L]) << c.rows << " x " << c.cols << " level " << L;
    }
    Scene<tm::cbbTypes8> photo(960, 1280);
    const auto pyramid = photo.build();
    // The longer side decides the count: 640, 320, 160, 80, 40, 20, 10, 5, 3, 2, 1, with odd sizes
    // rounded up.
    EXPECT_EQ(pyramid.levels.size(), 11u);
    EXPECT_EQ(pyramid.levels[0].box, IntBox::fromBounds(0, 0, 479, 639));
}

TEST(PalettePyramidLevels, MapToLevelDividesByPowersOfTwo) {
    struct Case {
        int a, b, row, col;
    };
    // The divisor is 2 to the power b - a, rounding down: from 0 to 3, (13, 6) is divided by 8 and
    // gives (1, 0). Equal levels leave the point as it is.
    for (const Case& c : {Case{0, 1, 6, 3}, Case{0, 3, 1, 0}, Case{2, 3, 6, 3}, Case{1, 1, 13, 6}}) {
        const Point p = tm::mapToLevel(Point(13, 6), c.a, c.b);
        EXPECT_EQ(p[0], c.row) << c.a << " -> " << c.b;
        EXPECT_EQ(p[1], c.col) << c.a << " -> " << c.b;
    }
}

TEST(PalettePyramidClasses, TestNeedsPassMarkAndClassBitOnly) {
    tamrel::StatusArray status(2, 2);
    // Blitz fills the list row by row: (0, 0) passed keep, (0, 1) keep with the working marks, (1,
    // 0) keep without a mark, (1, 1) passed delete.
    status = passMark | ZvStatusKeep, workingMarks | ZvStatusKeep, ZvStatusKeep, passMark | ZvStatusDelete;
    tm::PixelClassSource keep;
    keep.status.reference(status);
    // Positions are scaled down to grid cells, so (3, 2) becomes (1.5, 1) and reads cell (1, 1),
    // while (4, 0) becomes row 2, past the last row.
    keep.reciprocal0 = keep.reciprocal1 = 0.5f; // two pixels per cell
    keep.classBit = 2;
    EXPECT_TRUE(keep.test(0, 0));
    EXPECT_TRUE(keep.test(1, 1));  // same cell
    EXPECT_TRUE(keep.test(0, 3));  // the done mark is not consulted
    EXPECT_FALSE(keep.test(2, 0)); // no pass mark
    EXPECT_FALSE(keep.test(3, 3)); // delete
    EXPECT_FALSE(keep.test(4, 0)); // outside the grid
    // The same grid read for the other class: 2 selects keep and 4 selects delete, so the answers
    // for the delete cell and the first keep cell swap.
    tm::PixelClassSource del = keep;
    del.classBit = 4;
    EXPECT_TRUE(del.test(3, 2));
    EXPECT_FALSE(del.test(0, 0));
}

TYPED_TEST(PalettePyramidTyped, BaseLevelHoldsTheRawColoursOfEachBlock) {
    Scene<TypeParam> scene(4, 4);
    scene.set(0, 0, 10, 20, 30);
    scene.set(0, 1, 40, 50, 60);
    scene.set(1, 1, 70, 80, 90);
    scene.set(1, 0, 1, 2, 3, passMark | ZvStatusDelete); // delete: not a keep colour
    scene.set(3, 3, 200, 100, 0);
    const auto level = tm::buildBaseLevel<TypeParam>(scene.source, scene.classes());
    // Of the four blocks, just (0, 0) and (1, 1) hold keep pixels. Empty blocks get no node, and
    // find() reports them as -1.
    EXPECT_EQ(level.nodes.size(), 2u);
    EXPECT_EQ(level.find(0, 1), -1);
    EXPECT_EQ(level.find(1, 0), -1);
    const auto first = coloursOf(level.paletteOf(level.nodes[(std::size_t)level.find(0, 0)]));
    using C = typename TypeParam::Colour;
    // Row by row order within the block: (0, 0), (0, 1), then (1, 1), with the delete pixel at (1,
    // 0) left out. The colours stay in one cluster however far apart they are, because splitting
    // starts at level 1.
    EXPECT_EQ(first, (std::vector<C>{{10, 20, 30}, {40, 50, 60}, {70, 80, 90}}));
    EXPECT_EQ(level.paletteOf(level.nodes[(std::size_t)level.find(0, 0)]).count, 1u);
    const auto last = coloursOf(level.paletteOf(level.nodes[(std::size_t)level.find(1, 1)]));
    EXPECT_EQ(last, (std::vector<C>{{200, 100, 0}}));
}

TYPED_TEST(PalettePyramidTyped, BuiltClustersCarryRepresentativeAndFitScores) {
    Scene<TypeParam> scene(2, 2);
    scene.set(0, 0, 10, 20, 30);
    scene.set(0, 1, 40, 20, 60);
    scene.set(1, 0, 70, 80, 30);
    scene.set(1, 1, 45, 25, 50);
    const auto level = tm::buildBaseLevel<TypeParam>(scene.source, scene.classes());
    tm::ColourCluster<TypeParam> c;
    // Members are added in the order the base level gathers them, so member m is the same colour
    // on both sides and the exact comparison of doubles below can hold.
    for (int x = 0; x < 2; ++x)
        for (int y = 0; y < 2; ++y) c.addMember({scene.source(x, y)[0], scene.source(x, y)[1], scene.source(x, y)[2]});
    tm::updateCluster(c);
    const auto inverse = tm::invertScatter(tm::scatterMatrix(c));
    const auto p = level.paletteOf(level.nodes[0]);
    ASSERT_EQ(p.count, 1u);
    const auto rep = tm::representativeColour(c);
    EXPECT_EQ(p.clusters[0].representative, (tm::Vector3{(double)rep[0], (double)rep[1], (double)rep[2]}));
    for (std::uint32_t m = 0; m < 4; ++m) {
        const auto& col = c.members[m];
        EXPECT_EQ(p.memberFit[m],
                  tm::clusterFitScore(c, tm::Vector3{(double)col[0], (double)col[1], (double)col[2]}, inverse));
    }
    // A single colour has no fit penalty.
    Scene<TypeParam> one(1, 1);
    one.set(0, 0, 5, 5, 5);
    EXPECT_EQ(tm::buildBaseLevel<TypeParam>(one.source, one.classes()).store.memberFit[0], 0.0);
}

TYPED_TEST(PalettePyramidTyped, EmptyNodeTakesItsAncestorsPalette) {
    Scene<TypeParam> scene(8, 8);
    scene.set(7, 7, 90, 10, 10);
    scene.set(7, 6, 0, 0, 0, passMark | ZvStatusDelete); // a delete pixel does not count
    const auto pyramid = scene.build();
    ASSERT_EQ(tm::topLevelIndex(pyramid), 2);
    struct Case {
        Point position;
        int level, used;
    };
    // Positions are pixels, and the search climbs from the given level. The keep pixel (7, 7) lies
    // in cell (3, 3) at level 0 and (1, 1) at level 1. So (6, 6) finds it at once, (5, 5) falls in
    // empty cell (2, 2) and succeeds one level up, and (3, 7) reaches cell (0, 1) at level 1 and
    // needs the top. Finer levels than the one asked for are not tried.
    const Case cases[] = {{Point(6, 6), 0, 0}, {Point(5, 5), 0, 1}, {Point(0, 0), 0, 2},
                          {Point(0, 0), 1, 2}, {Point(3, 7), 0, 2}, {Point(7, 7), 2, 2}};
    for (const Case& c : cases) {
        const auto [palette, used] = tm::paletteAt(pyramid, c.position, c.level);
        EXPECT_EQ(used, c.used) << c.position << " from level " << c.level;
        const auto colours = coloursOf(palette);
        ASSERT_EQ(colours.size(), 1u);
        EXPECT_EQ(colours[0][0], 90);
    }
}

TYPED_TEST(PalettePyramidTyped, ClassWithoutPixelsGivesEmptyPalettes) {
    Scene<TypeParam> scene(6, 5);
    scene.set(2, 2, 1, 2, 3, passMark | ZvStatusDelete);
    scene.set(3, 3, 1, 2, 3, 2); // keep without the pass mark
    const auto pyramid = scene.build();
    for (int L = 0; L <= tm::topLevelIndex(pyramid); ++L) {
        EXPECT_TRUE(pyramid.levels[(std::size_t)L].nodes.empty());
        const auto [palette, used] = tm::paletteAt(pyramid, Point(3, 3), L);
        EXPECT_TRUE(palette.empty());
        // One past the top level is the sign that no ancestor had colours, so a caller must not
        // use it as a level index without checking.
        EXPECT_EQ(used, tm::topLevelIndex(pyramid) + 1);
    }
}

TYPED_TEST(PalettePyramidTyped, RefinedNodesKeepAtMost27ClustersOf27Colours) {
    using Channel = typename TypeParam::Channel;
    const int top = sizeof(Channel) == 1 ? 255 : 65535;
    Scene<TypeParam> scene(32, 32);
    std::mt19937 rng(21);
    std::uniform_int_distribution<int> v(0, top);
    for (int x = 0; x < 32; ++x)
        for (int y = 0; y < 32; ++y) scene.set(x, y, v(rng), v(rng), v(rng));
    const auto pyramid = scene.build(5.0);
    ASSERT_EQ(pyramid.levels.size(), 5u);
    // Starts at 1 because level 0 keeps raw colours and is not split or thinned.
    for (std::size_t L = 1; L < pyramid.levels.size(); ++L) {
        const auto& level = pyramid.levels[L];
        // Each pixel is set, so no cell may lack a node.
        EXPECT_EQ((long long)level.nodes.size(), level.box.area());
        for (const auto& node : level.nodes) {
            EXPECT_GE(node.clusterCount, 1u);
            EXPECT_LE(node.clusterCount, 27u);
            for (std::uint32_t k = 0; k < node.clusterCount; ++k) {
                const auto& e = level.store.entries[node.firstCluster + k];
                EXPECT_GE(e.memberCount, 1u);
                EXPECT_LE(e.memberCount, 27u);
            }
        }
    }
    // The top node gathers 1024 distinct colours: hundreds end as 27 x 27 at most.
    EXPECT_EQ(pyramid.levels.back().nodes[0].clusterCount, 27u);
    EXPECT_LE(pyramid.maxClusters, 27u);
    EXPECT_LE(pyramid.maxMembers, 27u);
}

TYPED_TEST(PalettePyramidTyped, ColoursWithinTheThresholdStayOneCluster) {
    Scene<TypeParam> scene(16, 16);
    std::mt19937 rng(2);
    // Channels differ by at most 4, below both the threshold of 11.71875 and its half, 5.859375,
    // so neither the split nor the cut has reason to keep colours apart.
    std::uniform_int_distribution<int> v(0, 4);
    for (int x = 0; x < 16; ++x)
        for (int y = 0; y < 16; ++y) scene.set(x, y, 100 + v(rng), 50 + v(rng), 20 + v(rng));
    const auto pyramid = scene.build(11.71875);
    for (std::size_t L = 1; L < pyramid.levels.size(); ++L)
        for (const auto& node : pyramid.levels[L].nodes) {
            ASSERT_EQ(node.clusterCount, 1u);
            // Cut at half the threshold: one representative colour.
            EXPECT_EQ(pyramid.levels[L].store.entries[node.firstCluster].memberCount, 1u);
        }
}

TYPED_TEST(PalettePyramidTyped, ParentNodesGatherTheirChildrenInIndexOrder) {
    Scene<TypeParam> scene(12, 10);
    std::mt19937 rng(8);
    std::uniform_int_distribution<int> v(0, 255), skip(0, 3);
    // About a quarter of the pixels stay unset, giving blocks with fewer than four colours.
    for (int x = 0; x < 12; ++x)
        for (int y = 0; y < 10; ++y)
            if (skip(rng)) scene.set(x, y, v(rng), v(rng) / 2, v(rng) / 3);
    const double threshold = 20.0;
    const auto pyramid = scene.build(threshold);
    for (std::size_t L = 0; L + 1 < pyramid.levels.size(); ++L) {
        const auto& child = pyramid.levels[L];
        const auto& parent = pyramid.levels[L + 1];
        for (int p = parent.box.lower[0]; p <= parent.box.upper[0]; ++p) {
            for (int q = parent.box.lower[1]; q <= parent.box.upper[1]; ++q) {
                // The gathered colours, then the split and the cut.
                std::vector<tm::ColourCluster<TypeParam>> expected(1);
                // Children of (p, q) are rows 2p..2p + 1 and columns 2q..2q + 1, visited in index
                // order because the split is compared member by member. At an odd edge a child can
                // lie outside its box: level 0 has columns 0..4, yet parent column 2 asks for 4
                // and 5. find() has to answer with a negative index there, as for an empty cell.
                for (int ci = 2 * p; ci <= 2 * p + 1; ++ci)
                    for (int cj = 2 * q; cj <= 2 * q + 1; ++cj) {
                        const auto index = child.find(ci, cj);
                        if (index < 0) continue;
                        const auto& node = child.nodes[(std::size_t)index];
                        EXPECT_EQ(node.parent, parent.find(p, q)) << "child link at level " << L;
                        for (const auto& c : coloursOf(child.paletteOf(node))) expected[0].addMember(c);
                    }
                const auto index = parent.find(p, q);
                if (expected[0].empty()) {
                    EXPECT_EQ(index, -1);
                    continue;
                }
                ASSERT_GE(index, 0);
                // The cluster's statistics must be brought up to date after the members are added
                // and before the split. The split then grows the vector in place, using the full
                // threshold, and each resulting cluster is thinned with half of it.
                tm::updateCluster(expected[0]);
                tm::splitClusters(expected, 27, threshold);
                for (auto& c : expected) tm::refineClusterMembers(c, 27, threshold / 2);
                const auto palette = parent.paletteOf(parent.nodes[(std::size_t)index]);
                ASSERT_EQ(palette.count, expected.size());
                for (std::size_t k = 0; k < expected.size(); ++k) {
                    const auto& e = palette.clusters[k];
                    ASSERT_EQ(e.memberCount, expected[k].size());
                    for (std::uint32_t m = 0; m < e.memberCount; ++m)
                        EXPECT_EQ(palette.members[e.firstMember + m], expected[k].members[m]);
                }
            }
        }
    }
    // The top node has nothing above it, and -1 marks that.
    EXPECT_EQ(pyramid.levels.back().nodes[0].parent, -1);
}

TEST(PalettePyramidThreads, OneAndEightThreadsBuildTheSamePyramid) {
    using T16 = tm::cbbTypes16;
    Scene<T16> scene(150, 230, 3, 1);
    std::mt19937 rng(6);
    std::uniform_int_distribution<int> v(0, 65535), hole(0, 9);
    for (int x = 3; x < 153; ++x)
        for (int y = 1; y < 231; ++y)
            if (hole(rng)) scene.set(x, y, v(rng), (x * 300) % 65536, v(rng) / 4);
    // The processor count object lives for one build, so the two runs do not overlap in their
    // settings.
    auto build = [&](int threads) {
        zorvec::platform::ScopedProcessorCount count(threads);
        return scene.build(11.71875);
    };
    const auto one = build(1), eight = build(8);
    ASSERT_EQ(one.levels.size(), eight.levels.size());
    for (std::size_t L = 0; L < one.levels.size(); ++L) {
        const auto &a = one.levels[L], &b = eight.levels[L];
        // Indices and offsets are compared as well as colours, so the nodes and stores must be
        // laid out in the same order whatever the thread count. Fit scores must match exactly,
        // which rules out sums whose order depends on scheduling.
        EXPECT_EQ(a.nodeIndex, b.nodeIndex);
        ASSERT_EQ(a.nodes.size(), b.nodes.size());
        for (std::size_t n = 0; n < a.nodes.size(); ++n) {
            EXPECT_EQ(a.nodes[n].firstCluster, b.nodes[n].firstCluster);
            EXPECT_EQ(a.nodes[n].clusterCount, b.nodes[n].clusterCount);
            EXPECT_EQ(a.nodes[n].parent, b.nodes[n].parent);
        }
        ASSERT_EQ(a.store.entries.size(), b.store.entries.size());
        for (std::size_t e = 0; e < a.store.entries.size(); ++e) {
            EXPECT_EQ(a.store.entries[e].representative, b.store.entries[e].representative);
            EXPECT_EQ(a.store.entries[e].firstMember, b.store.entries[e].firstMember);
        }
        EXPECT_EQ(a.store.members, b.store.members);
        EXPECT_EQ(a.store.memberFit, b.store.memberFit);
    }
}

TEST(PalettePyramidProgress, ReportsMidpointThenHalvingSteps) {
    Scene<tm::cbbTypes8> scene(16, 16); // levels 8, 4, 2, 1 nodes per side
    scene.set(3, 3, 1, 2, 3);
    zvtest::QuietProgressRecorder rec;
    ProgressRange root(&rec);
    ProgressRange part(root, 0.5f); // 0 .. 0.5
    tm::buildPalettePyramid<tm::cbbTypes8>(scene.source, scene.classes(), 10.0, part);
    // part covers the first half of root, so its own fractions 0, 0.5, 0.75, 0.875 and 0.9375
    // arrive halved. The four levels give four steps after the initial 0, each covering half of
    // what remains. These are exact binary fractions, so comparing floats for equality works.
    const std::vector<float> expected = {0.0f, 0.25f, 0.375f, 0.4375f, 0.46875f};
    EXPECT_EQ(rec.reports, expected);
}

} // namespace
