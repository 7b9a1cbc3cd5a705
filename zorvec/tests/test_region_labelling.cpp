/*
 * Checks the labelling of 4-connected regions of equal value, the fill outside a box and the
 * passes that mark equal neighbours. Expected labels are digits written by hand or come from a
 * flood fill that numbers regions in row order, so the tests fix the exact numbering and not just
 * which pixels belong together. The labelling reads its counter as the first label and leaves it
 * one past the last. Several images are based at indices other than 0, so loops must run from the
 * lower bounds. The two tests on bands of rows repeat their work with processor counts 1 and 8 and
 * expect identical arrays.
 */
#include "core/ProcessorCount.h"
#include "core/RegionLabelling.h"
#include "zvtest/ProgressRecorder.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

using classification::fillOutsideBox;
using classification::labelConnectedRegions;
using tamrel::IntBox;
using tamrel::LabelArray;

namespace {

// The width comes from rows[0], so there must be at least one row and none may be longer than the
// first. Elements hold character codes: 'a' is stored as the int value of that character.
LabelArray fromRows(const std::vector<std::string>& rows, int row0 = 0, int col0 = 0) {
    LabelArray a(blitz::Range(row0, row0 + static_cast<int>(rows.size()) - 1),
                 blitz::Range(col0, col0 + static_cast<int>(rows[0].size()) - 1));
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t j = 0; j < rows[i].size(); ++j)
            a(row0 + static_cast<int>(i), col0 + static_cast<int>(j)) = rows[i][j];
    return a;
}

// Only bounds and extents are taken over. The elements start uninitialised, so a caller that
// compares all of them must fill them or have them all written.
LabelArray sameDomain(const LabelArray& a) { return LabelArray(a.lbound(), a.extent()); }

/** A rows x cols image based at (row0, col0) of values 0 .. kinds - 1 from rng, row by row. */
LabelArray randomValues(std::mt19937& rng, int row0, int col0, int rows, int cols, unsigned kinds) {
    LabelArray v(blitz::Range(row0, row0 + rows - 1), blitz::Range(col0, col0 + cols - 1));
    // The fixed order of the draws makes an image repeatable for a given seed; swapping the loops
    // would give other images.
    for (int i = v.lbound(0); i <= v.ubound(0); ++i)
        for (int j = v.lbound(1); j <= v.ubound(1); ++j) v(i, j) = static_cast<int>(rng() % kinds);
    return v;
}

/** Reference labelling by flood fill in row order. */
LabelArray floodLabels(const LabelArray& v, int first) {
    LabelArray out = sameDomain(v);
    // -1 means not visited yet, so first must be chosen so that no label can be -1.
    out = -1;
    int next = first;
    for (int i = v.lbound(0); i <= v.ubound(0); ++i)
        for (int j = v.lbound(1); j <= v.ubound(1); ++j) {
            // The row-order scan reaches each region first at its topmost, then leftmost pixel,
            // and that order decides the numbers.
            if (out(i, j) != -1) continue;
            std::vector<std::pair<int, int>> stack{{i, j}};
            // Pixels are labelled when pushed, not when popped, so none can enter the stack twice.
            out(i, j) = next;
            while (!stack.empty()) {
                auto [r, c] = stack.back();
                stack.pop_back();
                const int dr[] = {-1, 1, 0, 0}, dc[] = {0, 0, -1, 1};
                for (int k = 0; k < 4; ++k) {
                    const int rr = r + dr[k], cc = c + dc[k];
                    // The bounds test has to come before the next line, which reads both arrays at
                    // (rr, cc).
                    if (rr < v.lbound(0) || rr > v.ubound(0) || cc < v.lbound(1) || cc > v.ubound(1)) continue;
                    if (out(rr, cc) != -1 || v(rr, cc) != v(r, c)) continue;
                    out(rr, cc) = next;
                    stack.push_back({rr, cc});
                }
            }
            ++next;
        }
    return out;
}

} // namespace

TEST(RegionLabelling, ShapesAndOrder) {
    struct Case {
        std::vector<std::string> values;
        // One digit per pixel limits a case to ten regions, labels 0 to 9.
        std::vector<std::string> labels; // expected, as digits from counter 0
        int regions;
    };
    const Case cases[] = {
        {{"aaa", "aaa"}, {"000", "000"}, 1},
        // U shape: both arms meet only in the bottom row.
        {{"abababa", "abababa", "aaaaaaa"}, {"0102030", "0102030", "0000000"}, 4},
        {{"ab", "ba"}, {"01", "23"}, 4}, // diagonal touch only
        {{"aab", "cab", "ccb"}, {"001", "201", "221"}, 3},
        {{"bbbb", "babb", "bbab"}, {"0000", "0100", "0020"}, 3},
        // A spiral: provisional labels merge late.
        {{"aaaaa", "bbbba", "baaba", "babba", "baaaa"}, {"00000", "11110", "10010", "10110", "10000"}, 2},
    };
    for (const Case& c : cases) {
        // Based at (3, -2), so the first character lies at l(3, -2) in the checks below.
        const LabelArray v = fromRows(c.values, 3, -2);
        LabelArray l = sameDomain(v);
        // No case expects -9, so a pixel the labelling leaves out shows up as a mismatch.
        l = -9;
        int counter = 0;
        labelConnectedRegions(v, counter, l);
        EXPECT_EQ(counter, c.regions) << c.values[0];
        for (std::size_t i = 0; i < c.labels.size(); ++i)
            for (std::size_t j = 0; j < c.labels[i].size(); ++j)
                EXPECT_EQ(l(3 + static_cast<int>(i), -2 + static_cast<int>(j)), c.labels[i][j] - '0')
                    << c.values[0] << " at " << i << "," << j;
    }
}

TEST(RegionLabelling, CounterStartsWhereTheCallerSays) {
    const LabelArray v = fromRows({"ab", "bb"});
    LabelArray l = sameDomain(v);
    // Two regions take 40 (the lone a) and 41 (the three b), which leaves 42 as the next free
    // label.
    int counter = 40;
    labelConnectedRegions(v, counter, l);
    EXPECT_EQ(counter, 42);
    EXPECT_EQ(l(0, 0), 40);
    EXPECT_EQ(l(1, 1), 41);
}

TEST(RegionLabelling, RandomImagesMatchFloodFill) {
    std::mt19937 rng(17);
    for (int trial = 0; trial < 60; ++trial) {
        const int rows = 1 + static_cast<int>(rng() % 40), cols = 1 + static_cast<int>(rng() % 40);
        // Between 2 and 5 kinds of value: few kinds give large winding regions, more kinds give
        // many small ones.
        const LabelArray v = randomValues(rng, -3, 5, rows, cols, 2 + trial % 4);
        LabelArray l = sameDomain(v);
        int counter = 7;
        labelConnectedRegions(v, counter, l);
        const LabelArray expect = floodLabels(v, 7);
        // The flood fill numbers without gaps, so its highest label plus one is the counter value
        // to expect.
        EXPECT_EQ(counter, blitz::max(expect) + 1);
        for (int i = v.lbound(0); i <= v.ubound(0); ++i)
            for (int j = v.lbound(1); j <= v.ubound(1); ++j) ASSERT_EQ(l(i, j), expect(i, j)) << trial;
    }
}

TEST(RegionLabelling, FramedViewsKeepRegionsInsideTheBox) {
    // Values over a box with a frame of -2; the labels are written through a
    // view over the box only.
    LabelArray v(blitz::Range(-1, 4), blitz::Range(-1, 5));
    v = 1;
    const IntBox box = IntBox::fromBounds(0, 0, 3, 4);
    fillOutsideBox(v, box, -2);
    LabelArray l(v.lbound(), v.extent());
    l = -1;
    // The view shares its elements with l, which is why the checks below can look at l after
    // labels were written through lv.
    LabelArray lv = tamrel::subview(l, 0, 0, 3, 4);
    LabelArray vv = tamrel::subview(v, 0, 0, 3, 4);
    int counter = 0;
    labelConnectedRegions(vv, counter, lv);
    EXPECT_EQ(counter, 1);
    EXPECT_EQ(blitz::count(l == 0), 20);
    // The array has 6 x 7 = 42 elements and the box 4 x 5 = 20, so 22 must still hold -1.
    EXPECT_EQ(blitz::count(l == -1), 42 - 20) << "the frame of the label array is not written";
}

TEST(RegionLabelling, FillOutsideBoxTouchesOnlyTheOutside) {
    struct Case {
        IntBox box;
        // Number of elements that keep their value. It is written by hand, so the test does not
        // rest on contains() alone.
        int inside;
    };
    const Case cases[] = {
        {IntBox::fromBounds(1, 1, 2, 3), 6},
        {IntBox::fromBounds(0, 0, 3, 4), 20}, // the whole domain
        {IntBox::fromBounds(-5, 2, 9, 2), 4}, // a column, rows beyond the domain
        {IntBox::fromBounds(2, 1, 1, 3), 0},  // empty box: everything is outside
    };
    for (const Case& c : cases) {
        LabelArray a(blitz::Range(0, 3), blitz::Range(0, 4));
        a = 5;
        // For the box with rows -5 to 9 and column 2, only rows 0 to 3 exist, so four elements
        // keep their 5.
        fillOutsideBox(a, c.box, -1);
        for (int i = 0; i <= 3; ++i)
            for (int j = 0; j <= 4; ++j) EXPECT_EQ(a(i, j), c.box.contains(i, j) ? 5 : -1) << i << "," << j;
        EXPECT_EQ(blitz::count(a == 5), c.inside);
    }
}

TEST(RegionLabelling, ReverseNeighbourPass) {
    classification::EqualLabelStep step;
    // reference() makes step.a share the temporary's data, which Blitz keeps alive by reference
    // counting. Plain assignment would copy elements and needs matching shapes, which a
    // default-constructed array does not have.
    step.a.reference(fromRows({"aab?", "cab?", "ccd?", "????"}));
    step.b.resize(step.a.extent());
    // resize() leaves the elements undefined, and the expected 0 for d and for the frame relies on
    // this fill.
    step.b = 0;
    zvtest::QuietProgressRecorder ui;
    classification::forEachBoxPixelReverse(IntBox::fromBounds(0, 0, 2, 2), step, {&ui, 0.0f, 1.0f});
    // Elements sharing their value with a 4-neighbour take it; d stands alone,
    // and the frame (column 3, row 3) is never equal to the inside.
    const int expect[4][4] = {{'a', 'a', 'b', 0}, {'c', 'a', 'b', 0}, {'c', 'c', 0, 0}, {0, 0, 0, 0}};
    for (int i = 0; i <= 3; ++i)
        for (int j = 0; j <= 3; ++j) EXPECT_EQ(step.b(i, j), expect[i][j]) << i << "," << j;
    ASSERT_EQ(ui.reports.size(), 1u) << "the box holds row 0";
    // In reverse order, two of the box's three rows come before row 0, which matches a report of
    // 2/3.
    EXPECT_FLOAT_EQ(ui.reports[0], 2.0f / 3.0f);

    // Emptied so that only reports of the second call count; its box starts at row 1 and must give
    // none.
    ui.reports.clear();
    classification::forEachBoxPixelReverse(IntBox::fromBounds(1, 0, 2, 2), step, {&ui, 0.0f, 1.0f});
    EXPECT_TRUE(ui.reports.empty());
}

TEST(RegionLabelling, BandedNeighbourMarksEqualTheReversePass) {
    std::mt19937 rng(11);
    const LabelArray a = randomValues(rng, -2, -2, 150, 90, 3);
    // The whole array, the box two inside it (as the region pass uses it),
    // and boxes reaching the last row or column.
    for (const IntBox& box : {IntBox::fromBounds(-2, -2, 147, 87), IntBox::fromBounds(0, 0, 145, 85),
                              IntBox::fromBounds(70, 3, 147, 40), IntBox::fromBounds(5, 60, 9, 87)})
        for (int threads : {1, 8}) {
            zorvec::platform::ScopedProcessorCount count(threads);
            LabelArray serial(a.shape()), banded(a.shape());
            // Arrays built from a shape start at index 0. They are moved to the base of a, here
            // (-2, -2), so that one box addresses the same elements in all three.
            serial.reindexSelf(a.base());
            banded.reindexSelf(a.base());
            serial = 0;
            banded = 0;
            // Copying a Blitz array shares its data, so what the steps write to their second array
            // appears in serial and banded.
            classification::EqualLabelStep one{a, serial}, other{a, banded};
            classification::forEachBoxPixelReverse(box, one);
            classification::markEqualNeighbours(box, other);
            EXPECT_TRUE(blitz::all(serial == banded)) << box.lower[0] << "," << box.lower[1] << " " << threads;
        }
}

TEST(RegionLabelling, BandsOfRowsMatchFloodFill) {
    // Tall images: regions cross the workers' bands of rows, some joining
    // only far below where they start (a U whose arms meet at the bottom).
    std::mt19937 rng(23);
    for (int trial = 0; trial < 12; ++trial) {
        const int rows = 130 + static_cast<int>(rng() % 300), cols = 1 + static_cast<int>(rng() % 60);
        LabelArray v = randomValues(rng, -5, 2, rows, cols, 2 + trial % 3);
        // The columns start at 2, so five of them guarantee that column 5, the right arm, exists.
        if (trial % 2 == 0 && cols >= 5) {
            for (int i = v.lbound(0); i <= v.ubound(0); ++i) {
                // Random values here stay below 4, so 9 occurs only in the U. Column 3 holds 0 and
                // keeps the arms apart until the last row, yet both must get label 3, the number
                // of the top left pixel.
                v(i, 2) = 9;
                v(i, 3) = 0;
                v(i, 5) = 9;
            }
            v(v.ubound(0), 3) = 9; // the arms of the U meet in the last row
            v(v.ubound(0), 4) = 9;
        }
        // Computed once per image, since the result may not depend on the processor count.
        const LabelArray expect = floodLabels(v, 3);
        for (int threads : {1, 8}) {
            zorvec::platform::ScopedProcessorCount count(threads);
            LabelArray l = sameDomain(v);
            int counter = 3;
            labelConnectedRegions(v, counter, l);
            EXPECT_EQ(counter, blitz::max(expect) + 1) << trial;
            ASSERT_TRUE(blitz::all(l == expect)) << trial << " on " << threads;
        }
    }
}
