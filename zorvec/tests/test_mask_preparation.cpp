// Class distances of the mask preparation pass.
#include "core/IntBox.h"
#include "core/ProcessorCount.h"
#include "matting/PreparationPass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using tamrel::IntBox;
using tamrel::StatusArray;
using tamrel::subview;
using namespace tamrel::matting;

namespace {

/** A status array of rows x cols filled with v, indexed from (row0, col0). */
StatusArray statusGrid(int row0, int col0, int rows, int cols, unsigned char v = 1) {
    StatusArray s(rows, cols);
    s.reindexSelf(blitz::TinyVector<int, 2>(row0, col0));
    s = v;
    return s;
}

/** Plain float relaxation to a fixpoint: the shortest left-folded float sum
 *  of chamfer steps from a class cell through cells that are neither class. */
blitz::Array<float, 2> referenceDistances(const StatusArray& s, unsigned char cls) {
    blitz::Array<float, 2> d(s.extent(0), s.extent(1));
    d.reindexSelf(s.lbound());
    const IntBox box = IntBox::domainOf(s);
    // Cells of both classes start at 0, whichever class is asked for, and the sweeps below skip
    // them. The map under test has the same rule: a delete cell reads 0 as its keep distance too.
    for (int r = box.lower[0]; r <= box.upper[0]; ++r)
        for (int c = box.lower[1]; c <= box.upper[1]; ++c) d(r, c) = (s(r, c) & 6) ? 0.0f : unsetClassDistance;
    // A write happens only when it lowers a distance and the steps are positive, so the sweeps
    // reach a state without changes and the loop ends.
    bool changed = true;
    while (changed) {
        changed = false;
        for (int r = box.lower[0]; r <= box.upper[0]; ++r)
            for (int c = box.lower[1]; c <= box.upper[1]; ++c) {
                if (s(r, c) & 6) continue;
                for (int dr = -1; dr <= 1; ++dr)
                    for (int dc = -1; dc <= 1; ++dc) {
                        if ((dr == 0 && dc == 0) || !box.contains(r + dr, c + dc)) continue;
                        const unsigned char ns = s(r + dr, c + dc);
                        const bool source = (ns & cls) != 0;
                        // A cell of the other class holds 0 in d as well. Without this skip it
                        // would act as a source and paths would run through it.
                        if (!source && (ns & 6) != 0) continue;
                        const float from = source ? 0.0f : d(r + dr, c + dc);
                        if (from == unsetClassDistance) continue;
                        const float v = from + (dr != 0 && dc != 0 ? diagonalClassStep : straightClassStep);
                        if (v < d(r, c)) {
                            d(r, c) = v;
                            changed = true;
                        }
                    }
            }
    }
    return d;
}

TEST(MaskPreparation, UnsetValueHasTheAgreedBitPattern) {
    // The value is about half the largest float, just below 2^127, so adding two unset distances
    // still gives a finite number.
    EXPECT_FLOAT_EQ(unsetClassDistance, 1.7014117e38f);
    EXPECT_TRUE(std::isfinite(unsetClassDistance + unsetClassDistance));
}

TEST(MaskPreparation, DistancesFromOneKeepCell) {
    // A 7 x 7 view at (10, 20) out of a larger grid; one keep cell in its middle.
    StatusArray all = statusGrid(0, 0, 30, 40);
    all(13, 23) = 2;
    const StatusArray view = subview(all, 10, 20, 16, 26);
    ClassDistanceMap map;
    generateMaskPass(view, map, ProgressRange());
    ASSERT_EQ(IntBox::domainOf(map), IntBox::fromBounds(10, 20, 16, 26));

    const struct {
        int dr, dc;
        float keep;
    } cases[] = {
        {0, 0, 0.0f},         {0, 1, 0.9619349f}, {-1, 0, 0.9619349f},  {1, 1, 1.3604507f},
        {-1, -1, 1.3604507f}, {0, 2, 1.9238698f}, {2, 0, 1.9238698f},   {1, 2, 2.3223858f},
        {-2, 1, 2.3223858f},  {2, 2, 2.7209015f}, {-2, -2, 2.7209015f},
    };
    for (const auto& c : cases) {
        // The comparison is exact, so the steps must be summed as floats in path order. Offset (1,
        // 2) is one diagonal and one straight step, 1.3604507 + 0.9619349, which rounds to
        // 2.3223858.
        EXPECT_EQ(map(13 + c.dr, 23 + c.dc)[0], c.keep) << c.dr << "," << c.dc;
        const float del = c.dr == 0 && c.dc == 0 ? 0.0f : unsetClassDistance;
        EXPECT_EQ(map(13 + c.dr, 23 + c.dc)[1], del) << "no delete cell anywhere";
    }
}

TEST(MaskPreparation, TheOtherClassBlocksAndTheViewEdgeBounds) {
    StatusArray all = statusGrid(0, 0, 12, 12);
    // Keep at (4, 4); a delete wall in column 5 rows 3..5; keep just outside the view at (4, 9).
    all(4, 4) = 2;
    // The view spans rows 2..6, which leaves gaps at (2, 5) and (6, 5). The shortest way from (4,
    // 4) to (4, 6) takes two straight and two diagonal steps, about 4.64.
    all(3, 5) = all(4, 5) = all(5, 5) = 4;
    all(4, 9) = 2;
    const StatusArray view = subview(all, 2, 2, 6, 8); // columns 2..8: (4, 9) lies outside
    ClassDistanceMap map;
    generateMaskPass(view, map, ProgressRange());
    // (4, 6) is reached around the wall, not through it and not from (4, 9).
    const blitz::Array<float, 2> ref = referenceDistances(view, 2);
    EXPECT_EQ(map(4, 6)[0], ref(4, 6));
    // Two straight steps, about 1.92, would be the length of the way through the wall.
    EXPECT_GT(map(4, 6)[0], 2.0f * straightClassStep);
    EXPECT_EQ(map(4, 8)[0], ref(4, 8)) << "the keep cell beyond the view edge seeds nothing";
    EXPECT_EQ(map(4, 5)[0], 0.0f);

    // A full wall cuts the right side off: its keep distance stays unset.
    all(2, 5) = all(6, 5) = 4;
    // The two added cells close column 5 over rows 2..6 of the view, which shares its cells with
    // the full grid. The rows beyond the view offer no detour, because paths end at its edge.
    ClassDistanceMap cut;
    generateMaskPass(view, cut, ProgressRange());
    EXPECT_EQ(cut(4, 6)[0], unsetClassDistance);
    EXPECT_EQ(cut(4, 6)[1], straightClassStep);
}

TEST(MaskPreparation, OneCellViews) {
    StatusArray all = statusGrid(0, 0, 5, 5);
    all(2, 2) = 4;
    const struct {
        int row, col;
        float expected;
    } cases[] = {{2, 2, 0.0f}, {1, 2, unsetClassDistance}};
    // The cell (1, 2) touches the delete cell (2, 2), but a view of one cell has no neighbours, so
    // both its distances stay unset. The delete cell itself reads 0 for both classes.
    for (const auto& c : cases) {
        ClassDistanceMap map;
        generateMaskPass(subview(all, c.row, c.col, c.row, c.col), map, ProgressRange());
        EXPECT_EQ(map(c.row, c.col)[0], c.expected);
        EXPECT_EQ(map(c.row, c.col)[1], c.expected);
    }
}

TEST(MaskPreparation, MatchesAPlainRelaxationOnRandomGrids) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 12; ++trial) {
        const int rows = 8 + trial * 3, cols = 11 + trial * 2;
        StatusArray s = statusGrid(3 * trial, 5, rows, cols);
        std::uniform_int_distribution<int> pick(0, 99);
        // None of these values has bit 2 or 4, so such cells are open to paths of both classes
        // whatever other bits they carry.
        const unsigned char kinds[] = {1, 8, 1 | 16, 32 | 1};
        for (int r = s.lbound(0); r <= s.ubound(0); ++r)
            for (int c = s.lbound(1); c <= s.ubound(1); ++c) {
                const int v = pick(rng);
                // Draws 0..5 give a keep cell and 6..11 a delete cell, about 6 percent each, which
                // leaves room for long and blocked paths.
                s(r, c) = v < 6 ? 2 : v < 12 ? 4 : kinds[v % 4];
            }
        const blitz::Array<float, 2> keep = referenceDistances(s, 2), del = referenceDistances(s, 4);
        // The two classes run side by side when there are workers.
        for (int threads : {1, 8}) {
            zorvec::platform::ScopedProcessorCount count(threads);
            ClassDistanceMap map;
            generateMaskPass(s, map, ProgressRange());
            for (int r = s.lbound(0); r <= s.ubound(0); ++r)
                for (int c = s.lbound(1); c <= s.ubound(1); ++c) {
                    ASSERT_EQ(map(r, c)[0], keep(r, c)) << trial << " at " << r << "," << c << ", " << threads;
                    ASSERT_EQ(map(r, c)[1], del(r, c)) << trial << " at " << r << "," << c << ", " << threads;
                }
        }
    }
}

} // namespace
