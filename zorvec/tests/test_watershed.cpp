#include "analysis/Watershed.h"
#include "core/ProcessorCount.h"
#include "zvtest/ProgressRecorder.h"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace classification;

namespace {

/** Keys in a row along one byte: byte `along` = start + i, other bytes 40. */
FeatureKeyMap rowOfKeys(const std::vector<std::uint32_t>& counts, int along = 0, int start = 0) {
    FeatureKeyMap m;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        FeatureKey k;
        k = 40;
        k[along] = static_cast<unsigned char>(start + static_cast<int>(i));
        m.insert(k, HistogramEntry{-1, counts[i]});
    }
    return m;
}

std::vector<int> labelsOf(const FeatureKeyMap& m) {
    std::vector<int> l;
    for (const auto& item : m) l.push_back(item.entry.label);
    return l;
}

/** Renumbers labels by first appearance, so that groupings compare directly. */
std::vector<int> grouping(const std::vector<int>& labels) {
    std::vector<int> seen, out;
    for (int l : labels) {
        auto it = std::find(seen.begin(), seen.end(), l);
        if (it == seen.end()) {
            seen.push_back(l);
            out.push_back(static_cast<int>(seen.size()) - 1);
        } else {
            out.push_back(static_cast<int>(it - seen.begin()));
        }
    }
    return out;
}

} // namespace

namespace {

struct HistogramCase {
    const char* name;
    std::vector<std::uint32_t> counts;
    std::vector<int> groups; ///< classes numbered by first appearance
};

class HistogramFloodCases : public ::testing::TestWithParam<HistogramCase> {};

} // namespace

TEST_P(HistogramFloodCases, ClassesFollowTheHistogramPeaks) {
    const HistogramCase& c = GetParam();
    // The same row along every byte: neighbours differ by one in exactly one
    // byte. Counts scaled by 2^20 take the flood's wide queue (levels beyond
    // 2^24), unscaled ones its compact queue.
    for (int along = 0; along < 6; ++along)
        for (std::uint32_t scale : {1u, 1u << 20}) {
            std::vector<std::uint32_t> counts = c.counts;
            for (auto& n : counts) n *= scale;
            FeatureKeyMap m = rowOfKeys(counts, along, 100);
            LabelCounter counter;
            const int classes = floodHistogram(m, counter, ProgressRange());
            const std::vector<int> labels = labelsOf(m);
            EXPECT_EQ(grouping(labels), c.groups) << c.name << " along byte " << along << " scale " << scale;
            const int expectedClasses = *std::max_element(c.groups.begin(), c.groups.end()) + 1;
            EXPECT_EQ(classes, expectedClasses);
            for (int l : labels) {
                EXPECT_GE(l, 0);
                EXPECT_LT(l, classes);
            }
        }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HistogramFloodCases,
    ::testing::Values(HistogramCase{"MoreThanHalfIsItsOwnClass", {100, 60}, {0, 1}},
                      HistogramCase{"HalfJoins", {100, 50}, {0, 0}},
                      HistogramCase{"LowerPeakFirstInMapOrder", {60, 100}, {0, 1}},
                      HistogramCase{"ChainSplitsAfterThePeak", {100, 60, 30, 10}, {0, 1, 1, 1}},
                      HistogramCase{"ChainOfHalvesIsOneClass", {100, 50, 20, 10}, {0, 0, 0, 0}},
                      HistogramCase{"SymmetricHill", {10, 20, 40, 80, 40, 20, 10}, {0, 0, 0, 0, 0, 0, 0}},
                      HistogramCase{"TwoHillsWithAValley", {80, 40, 10, 40, 80}, {0, 0, 0, 1, 1}},
                      HistogramCase{"CountOneCutsThePath", {100, 1, 100}, {0, 0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HistogramFlood, OnlyKeysOneStepApartAreNeighbours) {
    // Byte 0 two apart, or one apart in two bytes: no path, so two classes.
    for (int variant = 0; variant < 2; ++variant) {
        FeatureKeyMap m;
        FeatureKey base;
        base = 10;
        m.insert(base, HistogramEntry{-1, 100});
        FeatureKey other = base;
        if (variant == 0) {
            other[0] = 12;
        } else {
            other[1] = 11;
            other[4] = 11;
        }
        m.insert(other, HistogramEntry{-1, 10});
        LabelCounter counter;
        EXPECT_EQ(floodHistogram(m, counter, ProgressRange()), 2) << variant;
    }
    // Byte values at the ends of the range: 0 and 255 have one neighbour in that byte.
    FeatureKeyMap m;
    FeatureKey a, b, c, d;
    a = 0;
    b = 0;
    b[5] = 1;
    c = 255;
    d = 255;
    d[2] = 254;
    m.insert(a, HistogramEntry{-1, 100});
    m.insert(b, HistogramEntry{-1, 10});
    m.insert(c, HistogramEntry{-1, 100});
    m.insert(d, HistogramEntry{-1, 10});
    LabelCounter counter;
    EXPECT_EQ(floodHistogram(m, counter, ProgressRange()), 2);
    EXPECT_EQ(grouping(labelsOf(m)), (std::vector<int>{0, 0, 1, 1}));
}

TEST(HistogramFlood, SingleEntryTakesTheCountersNextLabelAndLabelledNodesStay) {
    FeatureKeyMap m = rowOfKeys({7});
    LabelCounter counter;
    counter.labelCount = 5;
    EXPECT_EQ(floodHistogram(m, counter, ProgressRange()), 6);
    EXPECT_EQ(labelsOf(m), (std::vector<int>{5}));

    // Nothing unlabelled: no seed, no label handed out, no report.
    zvtest::ProgressRecorder rec;
    ProgressRange root(&rec);
    rec.reports.clear();
    EXPECT_EQ(floodHistogram(m, counter, root), 6);
    EXPECT_EQ(labelsOf(m), (std::vector<int>{5}));
    EXPECT_TRUE(rec.reports.empty());

    // An empty map floods to nothing.
    FeatureKeyMap none;
    EXPECT_EQ(floodHistogram(none, counter, ProgressRange()), 6);
}

TEST(HistogramFlood, PreLabelledKeysKeepTheirLabelAndAreNotExpanded) {
    FeatureKeyMap m = rowOfKeys({100, 60, 5});
    m.entry(1).label = 9;
    LabelCounter counter;
    counter.labelCount = 10;
    EXPECT_EQ(floodHistogram(m, counter, ProgressRange()), 12);
    // Key 0 starts label 10 and reaches key 1, which keeps its label; nothing
    // floods on from key 1, so key 2 starts a class of its own.
    EXPECT_EQ(labelsOf(m), (std::vector<int>{10, 9, 11}));
}

TEST(HistogramFlood, NeighbourTablesGiveTheSameClassesAsSearching) {
    // A random histogram over a small key space, so that keys have neighbours.
    std::mt19937 rng(5);
    FeatureKeyMap m;
    for (int i = 0; i < 20000; ++i) {
        FeatureKey k;
        for (int b = 0; b < 6; ++b) k[b] = static_cast<unsigned char>(rng() % 5);
        HistogramEntry& e = m.findOrAdd(k);
        e.count += 1 + (rng() % 3 == 0 ? rng() % 200 : 0);
    }
    FeatureKeyMap searched = m;
    LabelCounter a;
    const int classesSearched = floodHistogram(searched, a, ProgressRange());

    // The table built in three uneven chunks, as workers build it.
    HistogramNeighbours table;
    const auto n = static_cast<std::uint32_t>(m.size());
    table.begin.assign(n + 1, 0);
    const std::uint32_t cuts[4] = {0, 7, n / 2, n};
    for (int i = 0; i < 3; ++i)
        findHistogramNeighbours(m, cuts[i], cuts[i + 1], 1, table.targets, &table.begin[cuts[i] + 1]);
    for (std::uint32_t i = 1; i <= n; ++i) table.begin[i] += table.begin[i - 1];
    for (std::uint32_t c = 0; c < n; ++c)
        for (std::uint32_t i = table.begin[c]; i < table.begin[c + 1]; ++i)
            ASSERT_LE(m.entry(table.targets[i]).count, m.entry(c).count / 2);
    LabelCounter b;
    EXPECT_EQ(floodHistogram(m, b, ProgressRange(), &table), classesSearched);
    EXPECT_EQ(labelsOf(m), labelsOf(searched));
    EXPECT_GT(classesSearched, 1);

    HistogramNeighbours wrong;
    wrong.begin.assign(3, 0);
    EXPECT_THROW(floodHistogram(m, b, ProgressRange(), &wrong), std::invalid_argument);
}

TEST(FloodQueues, LeaveByLevelThenRunThenDistInBothForms) {
    std::mt19937 rng(9);
    FloodHeap<std::uint32_t> wide;
    PackedFloodHeap packed;
    using E = FloodEntry<std::uint32_t>;
    auto key = [](const E& e) { return std::make_tuple(e.level, -e.run, -e.dist); };
    std::vector<E> popped[2];
    for (int round = 0; round < 3000; ++round) {
        // Interleave pushes and pops, as a flood does.
        for (int i = 0; i < 3; ++i) {
            const E e{static_cast<std::uint32_t>(rng()), static_cast<std::uint32_t>(rng()),
                      static_cast<std::uint32_t>(rng() % 50), static_cast<std::int32_t>(rng() % 7),
                      static_cast<std::int32_t>(rng() % ((1 << 20) - 1))};
            wide.push(e);
            packed.push(e);
        }
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(wide.topLevel(), packed.topLevel());
            popped[0].push_back(wide.pop());
            popped[1].push_back(packed.pop());
        }
    }
    ASSERT_EQ(wide.size(), packed.size());
    while (!wide.empty()) {
        popped[0].push_back(wide.pop());
        popped[1].push_back(packed.pop());
    }
    for (std::size_t i = 0; i < popped[0].size(); ++i) {
        ASSERT_EQ(key(popped[0][i]), key(popped[1][i])) << i;
        if (i > 6000) { // the drain after the interleaved part leaves in order
            ASSERT_FALSE(key(popped[0][i]) > key(popped[0][i - 1])) << i;
        }
    }
    // The packed form carries from, to, run and dist through unchanged.
    PackedFloodHeap one;
    one.push(E{7, 9, (1u << 24) - 1, (1 << 20) - 1, 0});
    const E back = one.pop();
    EXPECT_EQ(back.from, 7u);
    EXPECT_EQ(back.to, 9u);
    EXPECT_EQ(back.level, (1u << 24) - 1);
    EXPECT_EQ(back.run, (1 << 20) - 1);
    EXPECT_EQ(back.dist, 0);
}

TEST(FloodQueues, PixelHeapLeavesEntryForEntryAsThePlainHeapInBothForms) {
    // Equal keys must leave in the same order too: the flood's labels depend
    // on which of two equal steps reaches a pixel first.
    struct Case {
        int levelLow, levelHigh; // levels drawn from [levelLow, levelHigh]
        std::int32_t pathLimit;  // runs and dists drawn below it
    };
    const Case cases[] = {
        {0, 3, 4}, // many equal keys
        {-PixelFloodHeap::kLevelBias, PixelFloodHeap::kLevelBias - 1,
         static_cast<std::int32_t>(PixelFloodHeap::kPathLimit)},
        {-300, 300, 50},
    };
    using E = FloodEntry<int>;
    auto same = [](const E& a, const E& b) {
        return a.from == b.from && a.to == b.to && a.level == b.level && a.run == b.run && a.dist == b.dist;
    };
    for (const Case& c : cases) {
        std::mt19937 rng(11);
        FloodHeap<int> reference;
        PixelFloodHeap packed(true), plain(false);
        ASSERT_TRUE(packed.packed());
        ASSERT_FALSE(plain.packed());
        auto drawn = [&] {
            return E{static_cast<std::uint32_t>(rng()), static_cast<std::uint32_t>(rng()),
                     c.levelLow + static_cast<int>(rng() % static_cast<std::uint32_t>(c.levelHigh - c.levelLow + 1)),
                     static_cast<std::int32_t>(rng() % static_cast<std::uint32_t>(c.pathLimit)),
                     static_cast<std::int32_t>(rng() % static_cast<std::uint32_t>(c.pathLimit))};
        };
        for (int round = 0; round < 4000; ++round) {
            for (int i = 0; i < 3; ++i) {
                const E e = drawn();
                reference.push(e);
                packed.push(e);
                plain.push(e);
            }
            for (int i = 0; i < (round % 5 == 4 ? 6 : 2) && !reference.empty(); ++i) {
                ASSERT_EQ(packed.topLevel(), reference.topLevel());
                const E want = reference.pop();
                ASSERT_TRUE(same(packed.pop(), want)) << c.levelLow << " round " << round;
                ASSERT_TRUE(same(plain.pop(), want)) << c.levelLow << " round " << round;
            }
        }
        ASSERT_EQ(packed.size(), reference.size());
        while (!reference.empty()) {
            const E want = reference.pop();
            ASSERT_TRUE(same(packed.pop(), want));
            ASSERT_TRUE(same(plain.pop(), want));
        }
        EXPECT_TRUE(packed.empty());
        EXPECT_TRUE(plain.empty());
    }
}

TEST(LabelCounter, SeedsAfterTheLimitShareIt) {
    LabelCounter counter;
    counter.labelLimit = 4;
    std::vector<int> got;
    for (int i = 0; i < 8; ++i) got.push_back(counter.newLabel());
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4, 4, 4, 4}));
}

namespace {

/** A pixel grid with a one-pixel labelled border (label 0 by default). */
struct Grid {
    Grid(int rows, int cols, int border = 0) : labels(rows + 2, cols + 2), records(rows + 2, cols + 2) {
        labels = border;
        labels(blitz::Range(1, rows), blitz::Range(1, cols)) = -1;
        records = LevelRecord(0, 0, 0);
    }
    void set(int r, int c, int b0, int b1) { records(r + 1, c + 1) = LevelRecord(b0, b1, 0); }
    int label(int r, int c) const { return labels(r + 1, c + 1); }
    LabelArray labels;
    LevelRecordArray records;
};

} // namespace

TEST(WatershedFlood, LabelLimitFourMakesTheSixthSeedOnwardsShareLabelFour) {
    // Seven isolated peaks in a row, separated by deep pits (level byte 0).
    // Pits are flooded last from both sides; peaks start a label each.
    Grid g(1, 13);
    for (int c = 0; c < 13; ++c) g.set(0, c, 0, c % 2 == 0 ? 200 - c : 0);
    WatershedFlood flood(g.labels, g.records);
    flood.labelLimit = 4;
    flood.newLabel(); // region 0, the border
    flood.flood(ProgressRange());
    std::vector<int> peaks;
    for (int c = 0; c < 13; c += 2) peaks.push_back(g.label(0, c));
    EXPECT_EQ(peaks, (std::vector<int>{1, 2, 3, 4, 4, 4, 4}));
    EXPECT_EQ(flood.labelCount(), 5);
    for (int c = 0; c < 13; ++c) EXPECT_GE(g.label(0, c), 1);
}

TEST(WatershedFlood, RecordsWhereRegionsMeet) {
    // A strip of six pixels: a seed region at each end pushed by the caller,
    // the middle flooded by both; the border is region 0.
    Grid g(1, 6);
    const int levels[6] = {90, 80, 70, 75, 85, 95};
    for (int c = 0; c < 6; ++c) g.set(0, c, 0, levels[c]);
    WatershedFlood flood(g.labels, g.records);
    const int border = flood.newLabel();
    const int left = flood.newLabel();
    const int right = flood.newLabel();
    EXPECT_EQ(border, 0);
    g.labels(1, 1) = left;
    g.labels(1, 6) = right;
    flood.pushPixel(1, 1);
    flood.pushPixel(1, 6);
    flood.flood(ProgressRange());
    EXPECT_EQ(flood.labelCount(), 3) << "no unlabelled seed was left";
    std::vector<int> got;
    for (int c = 0; c < 6; ++c) got.push_back(g.label(0, c));
    // Levels fall towards the 70 pixel from both sides: the 75 side reaches it
    // at level 75, the 80 side at 80, so it joins the left.
    EXPECT_EQ(got, (std::vector<int>{left, left, left, right, right, right}));
    // The left region met the right one between columns 2 and 3.
    const auto& meetings = flood.regions[static_cast<std::size_t>(left)];
    bool metRight = false, metBorder = false;
    for (const auto& m : meetings) {
        const auto from = flood.grid().index(m.first);
        const auto to = flood.grid().index(m.second);
        EXPECT_EQ(g.labels(from[0], from[1]), left);
        if (g.labels(to[0], to[1]) == right) {
            metRight = true;
            EXPECT_EQ(from[1], 3);
            EXPECT_EQ(to[1], 4);
        }
        if (g.labels(to[0], to[1]) == border) metBorder = true;
    }
    EXPECT_TRUE(metRight);
    EXPECT_TRUE(metBorder);
    EXPECT_TRUE(flood.regions[0].empty()) << "the border never floods";
}

TEST(WatershedFlood, LevelOffsetRaisesEveryStep) {
    // Two seeds with a low pixel between: with a large offset the steps into the
    // low pixel reach the seed level of the second peak, which then joins the first.
    for (int offset : {0, 200}) {
        Grid g(1, 3);
        g.set(0, 0, 0, 100);
        g.set(0, 1, 0, 10);
        g.set(0, 2, 0, 90);
        WatershedFlood flood(g.labels, g.records, offset);
        flood.newLabel();
        flood.flood(ProgressRange());
        if (offset == 0)
            EXPECT_NE(g.label(0, 0), g.label(0, 2));
        else
            EXPECT_EQ(g.label(0, 0), g.label(0, 2));
    }
}

TEST(LevelImageFlood, RidgesSplitRegionsUnlessTheToleranceBridgesThem) {
    // Two smooth plateaus separated by a two-pixel ridge of low smoothness.
    for (int tolerance : {0, 190}) {
        Grid g(5, 12);
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 12; ++c) {
                const bool ridge = c == 5 || c == 6;
                g.set(r, c, ridge ? 10 : 200 - c, ridge ? 10 : 200);
            }
        LabelCounter counter;
        counter.newLabel(); // the border ring
        const int count = floodLevelImage(g.labels, g.records, tolerance, counter, ProgressRange());
        std::set<int> left, right;
        for (int r = 0; r < 5; ++r) {
            for (int c = 0; c < 5; ++c) left.insert(g.label(r, c));
            for (int c = 7; c < 12; ++c) right.insert(g.label(r, c));
        }
        EXPECT_EQ(left.size(), 1u);
        EXPECT_EQ(right.size(), 1u);
        EXPECT_EQ(*left.begin(), 1) << "the first seed takes the label after the border";
        if (tolerance == 0) {
            EXPECT_EQ(count, 3);
            EXPECT_NE(*left.begin(), *right.begin());
        } else {
            EXPECT_EQ(count, 2);
            EXPECT_EQ(*left.begin(), *right.begin());
        }
    }
}

TEST(LevelImageFlood, DiagonalNeighboursAreReached) {
    // A checkerboard of unlabelled pixels: each connects to the next only diagonally.
    Grid g(4, 4);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) g.set(r, c, r == 0 && c == 0 ? 250 : 100, 100);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if ((r + c) % 2) g.labels(r + 1, c + 1) = 0;
    LabelCounter counter;
    counter.newLabel();
    EXPECT_EQ(floodLevelImage(g.labels, g.records, 0, counter, ProgressRange()), 2);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if ((r + c) % 2 == 0) {
                EXPECT_EQ(g.label(r, c), 1);
            }
}

TEST(LevelImageFlood, ReportsEvery32768PopsWithinTheFirst95Percent) {
    // Entries that could only be dropped are never queued, so a pixel is
    // popped about once: the grid is large enough for several checkpoints.
    const int n = 400;
    Grid g(n, n);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) g.set(r, c, (r * 7 + c * 13) % 256, (r * 3 + c) % 256);
    LabelCounter counter;
    counter.newLabel();
    zvtest::ProgressRecorder rec;
    ProgressRange root(&rec);
    ProgressRange part(root, 0.5f);
    rec.reports.clear();
    rec.texts.clear();
    floodLevelImage(g.labels, g.records, 5, counter, part);
    ASSERT_GE(rec.reports.size(), 2u);
    for (std::size_t i = 0; i < rec.reports.size(); ++i) {
        EXPECT_GE(rec.reports[i], 0.0f);
        EXPECT_LE(rec.reports[i], 0.5f * 0.95f + 1e-6f);
        if (i > 0) {
            EXPECT_GE(rec.reports[i], rec.reports[i - 1]) << "never goes back";
        }
        EXPECT_EQ(rec.texts[i], "zorvec/include/watershed/Watershed: 1229:\n(before [Watershed inner]): ");
    }
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) ASSERT_GE(g.label(r, c), 1);
}

namespace {

/** Cancels at its second report: the first checkpoint of a flood given a
 *  range of its own. */
class CancelAtFirstCheckpoint : public tamrel::utility::IiUI {
public:
    void setProgress(float, const std::string&) override {
        if (++calls == 2) throw ZvExCancel();
    }
    int calls = 0;
};

} // namespace

TEST(LevelImageFlood, CancelFromACheckpointLeavesTheFloodWithLabelsGivenSoFar) {
    // On one thread the flood passes a checkpoint every 32768 pops, inside
    // the one seed's flood here too.
    const zorvec::platform::ScopedProcessorCount one(1);
    CancelAtFirstCheckpoint cancel;
    Grid g(200, 200);
    for (int r = 0; r < 200; ++r)
        for (int c = 0; c < 200; ++c) g.set(r, c, 100, 100);
    LabelCounter counter;
    counter.newLabel();
    ProgressRange root(&cancel);
    EXPECT_THROW(floodLevelImage(g.labels, g.records, 0, counter, root), ZvExCancel);
    EXPECT_EQ(counter.labelCount, 2);
    int labelled = 0;
    for (int r = 0; r < 200; ++r)
        for (int c = 0; c < 200; ++c) labelled += g.label(r, c) == 1;
    // The cancel came at the first checkpoint, after 32768 pops.
    EXPECT_GT(labelled, 1);
    EXPECT_LT(labelled, 200 * 200);
}

TEST(LevelImageFlood, CancelLeavesNoPixelWaiting) {
    // Varied seed levels: when the flood stops, many pixels wait in the
    // queue with a note of the level they wait at.
    CancelAtFirstCheckpoint cancel;
    Grid g(200, 200);
    std::mt19937 rng(5);
    for (int r = 0; r < 200; ++r)
        for (int c = 0; c < 200; ++c) g.set(r, c, (r * 7 + c * 3) % 200, static_cast<int>(rng() % 64) + 100);
    LabelCounter counter;
    counter.newLabel();
    ProgressRange root(&cancel);
    EXPECT_THROW(floodLevelImage(g.labels, g.records, 0, counter, root), ZvExCancel);
    int unlabelled = 0;
    for (int r = 0; r < 200; ++r)
        for (int c = 0; c < 200; ++c) {
            ASSERT_TRUE(g.label(r, c) == -1 || g.label(r, c) >= 1) << r << "," << c << ": " << g.label(r, c);
            unlabelled += g.label(r, c) == -1;
        }
    EXPECT_GT(unlabelled, 0);
}

TEST(PixelGrid, RefusesArraysOfDifferentLayout) {
    LabelArray labels(4, 5);
    LevelRecordArray records(4, 6);
    EXPECT_THROW(PixelGrid(labels, records), std::invalid_argument);
}

namespace {

/** The level-image flood as plainly written: every neighbour of another
 *  label is queued, and entries that reach a labelled pixel are dropped when
 *  they leave. */
int referenceLevelImageFlood(LabelArray& labels, const LevelRecordArray& records, int t, LabelCounter& counter) {
    const int rows = labels.extent(0), cols = labels.extent(1);
    std::vector<std::pair<int, int>> seeds;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            if (labels(r, c) == -1) seeds.emplace_back(r, c);
    std::stable_sort(seeds.begin(), seeds.end(),
                     [&](auto a, auto b) { return records(a.first, a.second)[0] > records(b.first, b.second)[0]; });
    std::vector<std::deque<std::array<int, 4>>> buckets(256); // from r, c, to r, c
    int current = 0;
    std::size_t queued = 0, cursor = 0;
    const int dr[8] = {0, 0, -1, 1, 1, 1, -1, -1}, dc[8] = {-1, 1, 0, 0, -1, 1, -1, 1};
    auto expand = [&](int r, int c, int level) {
        for (int i = 0; i < 8; ++i) {
            const int nr = r + dr[i], nc = c + dc[i];
            if (labels(nr, nc) == labels(r, c)) continue;
            const int x = std::clamp(std::min(level, std::max<int>(records(r, c)[1], records(nr, nc)[1]) + t), 0, 255);
            buckets[static_cast<std::size_t>(x)].push_back({r, c, nr, nc});
            ++queued;
            current = std::max(current, x);
        }
    };
    auto skip = [&] {
        while (cursor < seeds.size() && labels(seeds[cursor].first, seeds[cursor].second) != -1) ++cursor;
    };
    skip();
    for (;;) {
        if (queued > 0 &&
            (cursor == seeds.size() || records(seeds[cursor].first, seeds[cursor].second)[0] <= current)) {
            const auto e = buckets[static_cast<std::size_t>(current)].front();
            buckets[static_cast<std::size_t>(current)].pop_front();
            --queued;
            const int level = current;
            while (current > 0 && buckets[static_cast<std::size_t>(current)].empty()) --current;
            if (labels(e[2], e[3]) == -1) {
                labels(e[2], e[3]) = labels(e[0], e[1]);
                expand(e[2], e[3], level);
            }
        } else if (cursor < seeds.size()) {
            const auto [r, c] = seeds[cursor];
            labels(r, c) = counter.newLabel();
            expand(r, c, records(r, c)[0]);
        } else {
            break;
        }
        skip();
    }
    return counter.labelCount;
}

} // namespace

TEST(LevelImageFlood, MatchesThePlainFloodExactly) {
    std::mt19937 rng(21);
    for (int trial = 0; trial < 12; ++trial) {
        const int rows = 10 + static_cast<int>(rng() % 40), cols = 10 + static_cast<int>(rng() % 40);
        const int spread = trial % 3 == 0 ? 4 : 256; // few levels: many ties
        Grid g(rows, cols);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                g.set(r, c, static_cast<int>(rng() % spread), static_cast<int>(rng() % spread));
        for (int i = 0; i < rows; ++i)
            g.labels(1 + static_cast<int>(rng() % rows), 1 + static_cast<int>(rng() % cols)) = 0;
        LabelArray plain = g.labels.copy();
        // Negative offsets too: steps then often fall below the seed levels.
        const int t = static_cast<int>(rng() % 40) - 20;
        LabelCounter a, b;
        a.newLabel();
        b.newLabel();
        const int fast = floodLevelImage(g.labels, g.records, t, a, ProgressRange());
        const int slow = referenceLevelImageFlood(plain, g.records, t, b);
        EXPECT_EQ(fast, slow) << trial;
        EXPECT_TRUE(blitz::all(g.labels == plain)) << trial;
    }
}

TEST(LevelImageFlood, SeedFloodsEndedOnTheWorkersGiveThePlainFloodsLabels) {
    // Wide smooth areas, where single seeds flood thousands of pixels,
    // crossed by thick rough walls that the floods pass only at lower
    // levels; blocks of seed levels and of rougher pixels, and some noise.
    std::mt19937 rng(8);
    for (int trial = 0; trial < 3; ++trial) {
        const int rows = 300 + trial * 7, cols = 330 - trial * 11;
        Grid g(rows, cols);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                const bool wall = r % 170 < 2 || c % 200 < 3;
                const int block = r / 31 * 7 + c / 29;
                const int smooth = wall ? 20 + static_cast<int>(rng() % 160) : block % 6 == 0 ? 100 + block % 100 : 255;
                const int blockLevel =
                    std::array<int, 4>{230, 180, 120,
                                       60}[static_cast<std::size_t>((r / 31 * 7 + c / 29 * 3 + trial) % 4)];
                const int level = rng() % 20 == 0 ? static_cast<int>(rng() % 200) : blockLevel;
                g.set(r, c, level, smooth);
            }
        for (int i = 0; i < 30; ++i)
            g.labels(1 + static_cast<int>(rng() % rows), 1 + static_cast<int>(rng() % cols)) = 0;
        const int t = std::array<int, 3>{0, 12, -9}[static_cast<std::size_t>(trial)];
        LabelArray plain = g.labels.copy();
        LabelCounter reference;
        reference.newLabel();
        const int count = referenceLevelImageFlood(plain, g.records, t, reference);
        for (int processors : {1, 2, 3, 8}) {
            const zorvec::platform::ScopedProcessorCount scoped(processors);
            LabelArray labels = g.labels.copy();
            LabelCounter counter;
            counter.newLabel();
            const std::uint64_t before = sharedSeedFloods();
            EXPECT_EQ(floodLevelImage(labels, g.records, t, counter, ProgressRange()), count)
                << trial << " on " << processors;
            EXPECT_TRUE(blitz::all(labels == plain)) << trial << " on " << processors;
            if (processors == 1) {
                EXPECT_EQ(sharedSeedFloods(), before);
            } else {
                EXPECT_GT(sharedSeedFloods(), before) << "the workers ended some seeds' floods";
            }
        }
    }
}

TEST(BucketQueue, EqualLevelsLeaveInTheOrderTheyCame) {
    BucketQueue q;
    q.push({1, 0, 5, 0, 0});
    q.push({2, 0, 9, 0, 0});
    q.push({3, 0, 5, 0, 0});
    q.push({4, 0, 9, 0, 0});
    EXPECT_EQ(q.topLevel(), 9);
    std::vector<std::uint32_t> order;
    order.push_back(q.pop().from);
    q.push({5, 0, 9, 0, 0});
    q.push({6, 0, 5, 0, 0});
    while (!q.empty()) {
        const int level = q.topLevel();
        const auto e = q.pop();
        EXPECT_EQ(e.level, level);
        order.push_back(e.from);
    }
    EXPECT_EQ(order, (std::vector<std::uint32_t>{2, 4, 5, 1, 3, 6}));
    EXPECT_EQ(q.size(), 0u);
    EXPECT_EQ(q.topLevel(), 0);
}

TEST(HistogramFlood, ClassCountMatchesThePlainFlood) {
    // The plain flood: a binary heap, every neighbour of another label queued.
    std::mt19937 rng(33);
    for (int trial = 0; trial < 8; ++trial) {
        FeatureKeyMap m;
        for (int i = 0; i < 3000; ++i) {
            FeatureKey k;
            for (int b = 0; b < 6; ++b) k[b] = static_cast<unsigned char>(rng() % 4);
            m.findOrAdd(k).count += 1 + static_cast<std::uint32_t>(rng() % (trial + 2) == 0 ? rng() % 300 : 0);
        }
        FeatureKeyMap plain = m;
        LabelCounter counter;
        const int fast = floodHistogram(m, counter, ProgressRange());

        using E = FloodEntry<std::uint32_t>;
        auto later = [](const E& a, const E& b) {
            if (a.level != b.level) return a.level < b.level;
            if (a.run != b.run) return a.run > b.run;
            return a.dist > b.dist;
        };
        std::vector<E> heap;
        std::vector<std::uint32_t> seeds;
        for (std::uint32_t p = 0; p < plain.size(); ++p) seeds.push_back(p);
        std::stable_sort(seeds.begin(), seeds.end(),
                         [&](auto a, auto b) { return plain.entry(a).count > plain.entry(b).count; });
        int labels = 0;
        auto expand = [&](std::uint32_t c, std::uint32_t level, int run, int dist) {
            const PackedKey key = plain.item(c).key;
            const std::uint32_t x = plain.entry(c).count >> 1;
            for (int b = 0; b < 6; ++b)
                for (int sign : {-1, 1}) {
                    const unsigned byte = (key >> (8 * b)) & 0xff;
                    if ((sign < 0 && byte == 0) || (sign > 0 && byte == 255)) continue;
                    const PackedKey one = PackedKey{1} << (8 * b);
                    const auto n = plain.findPacked(sign < 0 ? key - one : key + one);
                    if (n == FeatureKeyMap::npos || plain.entry(n).label == plain.entry(c).label) continue;
                    heap.push_back(E{c, n, std::min(level, x), x >= level ? run + 1 : 0, dist + 1});
                    std::push_heap(heap.begin(), heap.end(), later);
                }
        };
        std::size_t cursor = 0;
        for (;;) {
            while (cursor < seeds.size() && plain.entry(seeds[cursor]).label != -1) ++cursor;
            if (!heap.empty() && (cursor == seeds.size() || plain.entry(seeds[cursor]).count <= heap.front().level)) {
                std::pop_heap(heap.begin(), heap.end(), later);
                const E e = heap.back();
                heap.pop_back();
                if (plain.entry(e.to).label == -1) {
                    plain.entry(e.to).label = plain.entry(e.from).label;
                    expand(e.to, e.level, e.run, e.dist);
                }
            } else if (cursor < seeds.size()) {
                plain.entry(seeds[cursor]).label = labels++;
                expand(seeds[cursor], plain.entry(seeds[cursor]).count, 0, 0);
            } else {
                break;
            }
        }
        EXPECT_EQ(fast, labels) << trial;
    }
}
