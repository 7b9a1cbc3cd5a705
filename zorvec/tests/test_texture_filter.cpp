/*
 * Checks the quantile filters and the texture item built on them against slow, direct versions
 * that collect each window's values and sort them. Seeded random arrays feed both sides, often
 * based away from zero so that index mistakes show. The two-quantile filter reads its window at x
 * + m and the one-quantile filter at x - m; the texture reference makes one pass of each kind, in
 * that order. The remaining tests cover progress and cancelling, refused arguments, and work split
 * over threads or bands of rows, where the bytes must equal those of a single run.
 */
#include "analysis/TextureFilter.h"
#include "zvtest/ProgressRecorder.h"

#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace tc = ::classification;
using tamrel::IntBox;
using ByteArray = blitz::Array<unsigned char, 2>;
using WordArray = blitz::Array<unsigned short, 2>;
using PairArray = blitz::Array<tc::BytePair, 2>;
using Key = blitz::TinyVector<unsigned char, 6>;
using Pixel = blitz::TinyVector<unsigned char, 4>;

// ---------------------------------------------------------------- helpers

/** A rows x cols array based at (base0, base1) with uniform values 0..maxValue. */
template <typename T>
blitz::Array<T, 2> randomArray(int rows, int cols, int base0, int base1, int maxValue, unsigned seed) {
    blitz::Array<T, 2> a(blitz::Range(base0, base0 + rows - 1), blitz::Range(base1, base1 + cols - 1));
    std::mt19937 rng(seed);
    // The distribution draws ints because the standard does not allow it unsigned char; the value
    // is cast afterwards. The seed repeats the values from run to run, but another standard
    // library may map them differently, so the tests compute what they expect instead of listing
    // it.
    std::uniform_int_distribution<int> dist(0, maxValue);
    for (int i = a.lbound(0); i <= a.ubound(0); ++i)
        for (int j = a.lbound(1); j <= a.ubound(1); ++j) a(i, j) = (T)dist(rng);
    return a;
}

/** A window over [l0, l0 + rows - 1] x [l1, l1 + cols - 1] from a row-major list of cells. */
tc::WindowMask maskFrom(int l0, int l1, int rows, int cols, const std::vector<int>& cells) {
    // The list must hold at least rows x cols cells; a shorter one makes at() throw instead of
    // leaving cells unset.
    tc::WindowMask m(blitz::Range(l0, l0 + rows - 1), blitz::Range(l1, l1 + cols - 1));
    int t = 0;
    for (int i = m.lbound(0); i <= m.ubound(0); ++i)
        for (int j = m.lbound(1); j <= m.ubound(1); ++j) m(i, j) = cells.at((std::size_t)t++);
    return m;
}

/** Quantile q of a value list by sorting: the order statistics at the 1-based
 *  ranks floor(r + 0.001) and ceil(r - 0.001) around r = q (n - 1) + 1,
 *  interpolated and rounded half up. */
int sortedQuantile(std::vector<int> v, float q) {
    std::sort(v.begin(), v.end());
    // Needs at least one value, since size() - 1 is unsigned and would wrap for an empty list, and
    // a q from 0 to 1, which keeps both ranks within 1..n. For the values 10 and 20 with q = 0.5,
    // r is 1.5, the ranks are 1 and 2, and the result is 10 + trunc(0.5 + 10 * 0.5) = 15.
    const float r = q * (float)(v.size() - 1) + 1.0f;
    const int lower = (int)std::floor(r + 0.001f);
    const int upper = (int)std::ceil(r - 0.001f);
    const float frac = r - (float)lower;
    const int a = v[(std::size_t)lower - 1];
    const int b = v[(std::size_t)upper - 1];
    // The list is sorted, so b - a is never negative and cutting off the fraction rounds halves
    // up. When r lies within 0.001 of a whole number both ranks are the same, b - a is 0, and the
    // small remainder in frac, which may be negative, has no effect.
    return a + (int)(0.5f + (float)(b - a) * frac);
}

/** Values of the window cells around x, taken at x + sign * m. */
template <typename T>
std::vector<int> windowValues(const blitz::Array<T, 2>& in, const tc::WindowMask& mask, int i, int j, int sign, int lo,
                              int hi) {
    // Samples are clamped to lo..hi as they are collected, before any ranking, so a value outside
    // the range still counts as one at its nearer end. The caller must keep x + sign * m inside
    // the input, because no index is checked here.
    std::vector<int> v;
    for (int a = mask.lbound(0); a <= mask.ubound(0); ++a)
        for (int b = mask.lbound(1); b <= mask.ubound(1); ++b)
            if (mask(a, b)) v.push_back(std::clamp((int)in(i + sign * a, j + sign * b), lo, hi));
    return v;
}

/** A new array over the same index domain as a. */
template <typename T, typename U>
blitz::Array<T, 2> sameDomain(const blitz::Array<U, 2>& a) {
    // The new array's cells are not set; callers fill them or compare just the cells a filter has
    // written.
    return blitz::Array<T, 2>(blitz::Range(a.lbound(0), a.ubound(0)), blitz::Range(a.lbound(1), a.ubound(1)));
}

int cellCount(const tc::WindowMask& m) { return (int)blitz::count(m != 0); }

/** Receives progress reports into a list. */

/** Asks to stop at the first report. */
struct Canceller : tamrel::utility::IiUI {
    void setProgress(float, const std::string&) override { throw ZvExCancel(); }
};

// ---------------------------------------------------------------- disc mask and ranks

TEST(TextureDiscMask, CellCountsFollowTheDiscRule) {
    struct Case {
        int s;
        int cells;
    };
    // Sizes 1 to 3 are full squares; 4, 5 and 6 have four cells fewer than the square: 16 - 4 =
    // 12, 25 - 4 = 21 and 36 - 4 = 32.
    const Case cases[] = {{1, 1}, {2, 4}, {3, 9}, {4, 12}, {5, 21}, {6, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s);
        const tc::WindowMask m = tc::makeDiscMask(c.s);
        EXPECT_EQ(IntBox::domainOf(m), IntBox::fromBounds(0, 0, c.s - 1, c.s - 1));
        EXPECT_EQ(cellCount(m), c.cells);
        for (int i = 0; i < c.s; ++i)
            for (int j = 0; j < c.s; ++j) {
                // Symmetry about the diagonal and between top and bottom together imply symmetry
                // between left and right, so two checks are enough.
                EXPECT_EQ(m(i, j), m(j, i));
                EXPECT_EQ(m(i, j), m(c.s - 1 - i, j));
            }
    }
}

TEST(TextureDiscMask, FiveDiscDropsOnlyTheCorners) {
    const tc::WindowMask m = tc::makeDiscMask(5);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
            const bool corner = (i == 0 || i == 4) && (j == 0 || j == 4);
            EXPECT_EQ(m(i, j), corner ? 0 : 1) << i << "," << j;
        }
}

TEST(TextureDiscMask, SizeBelowOneIsEmpty) {
    // The array has no cells at all here, unlike a window whose cells exist but are all zero,
    // which the filters treat in a way of their own.
    EXPECT_TRUE(IntBox::domainOf(tc::makeDiscMask(0)).empty());
    EXPECT_TRUE(IntBox::domainOf(tc::makeDiscMask(-3)).empty());
}

TEST(TextureQuantileRank, RecordsOfTypicalAndBoundaryQuantiles) {
    struct Case {
        float q;
        int n;
        int lower, upper;
        float frac;
    };
    // The rank is q (n - 1) + 1. For q = 1/6 and n = 9 it is 2.333, between ranks 2 and 3 with a
    // fraction of 1/3. For 0.5001 it is 5.0008, close enough to 5 that both ranks are 5 and the
    // remainder stays in frac; 0.4999 gives 4.9992 and so a negative remainder. With one cell the
    // rank is 1 whatever q is.
    const Case cases[] = {
        {0.5f, 2, 1, 2, 0.5f},
        {0.0f, 9, 1, 1, 0.0f},
        {1.0f, 9, 9, 9, 0.0f},
        {1.0f / 6.0f, 9, 2, 3, 1.0f / 3.0f},
        {0.5001f, 9, 5, 5, 0.0008f},
        {0.4999f, 9, 5, 5, -0.0008f},
        {0.75f, 1, 1, 1, 0.0f},
        // Out-of-range quantiles are clamped, so ranks stay inside the window.
        {-0.5f, 9, 1, 1, 0.0f},
        {1.5f, 9, 9, 9, 0.0f},
        {std::nanf(""), 9, 1, 1, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "q=" << c.q << " n=" << c.n);
        const tc::QuantileRank r = tc::quantileRank(c.q, c.n);
        EXPECT_EQ(r.lower, c.lower);
        EXPECT_EQ(r.upper, c.upper);
        // The tolerance is well below 0.0008, so a remainder that was dropped or had the wrong
        // sign would fail.
        EXPECT_NEAR(r.frac, c.frac, 1e-4);
    }
}

// ---------------------------------------------------------------- two-quantile filter

struct QuantileCase {
    const char* name;
    // A function and not a mask: the case stays plain data, and the window is built when the test
    // calls it.
    tc::WindowMask (*mask)();
    float q0, q1;
    int rows, cols;
    int maxValue, lo, hi;
};

tc::WindowMask disc1() { return tc::makeDiscMask(1); }
tc::WindowMask disc3() { return tc::makeDiscMask(3); }
tc::WindowMask disc4() { return tc::makeDiscMask(4); }
tc::WindowMask disc5() { return tc::makeDiscMask(5); }
tc::WindowMask disc7() { return tc::makeDiscMask(7); }
tc::WindowMask disc9() { return tc::makeDiscMask(9); }
/** More rows than the unrolled row loops take. */
tc::WindowMask disc11() { return tc::makeDiscMask(11); }
/** Holes, two runs in one row and an origin inside the domain. */
tc::WindowMask ragged() { return maskFrom(-2, -1, 4, 5, {1, 0, 1, 1, 0, 0, 1, 0, 0, 1, 1, 1, 0, 1, 1, 0, 0, 0, 0, 1}); }
/** A single row of two cells. */
tc::WindowMask pairRow() { return maskFrom(0, 0, 1, 2, {1, 1}); }

class TextureQuantileFilter : public testing::TestWithParam<QuantileCase> {};

TEST_P(TextureQuantileFilter, MatchesSortedWindowsAndWritesOnlyTheCentres) {
    const QuantileCase& c = GetParam();
    const tc::WindowMask mask = c.mask();
    // The input starts at row 3 and column -4, so a filter that took its indexes from zero would
    // read or write in the wrong place.
    const ByteArray in = randomArray<unsigned char>(c.rows, c.cols, 3, -4, c.maxValue, 17u + (unsigned)c.rows);
    // The output is larger than the centre box so that untouched cells show.
    PairArray out(blitz::Range(-8, c.rows + 10), blitz::Range(-12, c.cols + 6));
    // The two slots get different fill values, so an untouched cell can be recognised in each slot
    // and a swap of the slots shows.
    out = tc::BytePair(201, 202);
    const float q[2] = {c.q0, c.q1};
    const IntBox written = tc::slidingQuantileFilter(out, in, mask, q, c.lo, c.hi, ProgressRange());

    const IntBox inBox = IntBox::domainOf(in), m = IntBox::domainOf(mask);
    // A centre x is valid when x + m lies in the input for the whole mask domain, set cells or
    // not. For disc3 on rows 3 to 25 the centres are rows 3 to 23; for ragged, whose rows run from
    // -2 to 1, on rows 3 to 24 they are rows 5 to 23.
    const IntBox centres = IntBox::fromBounds(inBox.lower[0] - m.lower[0], inBox.lower[1] - m.lower[1],
                                              inBox.upper[0] - m.upper[0], inBox.upper[1] - m.upper[1]);
    ASSERT_EQ(written, centres);
    for (int i = out.lbound(0); i <= out.ubound(0); ++i)
        for (int j = out.lbound(1); j <= out.ubound(1); ++j) {
            if (!centres.contains(i, j)) {
                ASSERT_EQ(out(i, j)[0], 201) << i << "," << j;
                ASSERT_EQ(out(i, j)[1], 202) << i << "," << j;
                continue;
            }
            const std::vector<int> v = windowValues(in, mask, i, j, +1, c.lo, c.hi);
            ASSERT_EQ(out(i, j)[0], sortedQuantile(v, c.q0)) << i << "," << j;
            ASSERT_EQ(out(i, j)[1], sortedQuantile(v, c.q1)) << i << "," << j;
        }
}

// Besides window shapes, the cases vary the values. Data up to 255 with a range of 60..190 or
// 40..200 forces clamping, maxValue 1 or 3 gives windows full of ties, and a 3-wide disc on three
// rows or three columns leaves one row or one column of centres. The name becomes part of the
// test's name and must be unique among the cases.
INSTANTIATE_TEST_SUITE_P(Windows, TextureQuantileFilter,
                         testing::Values(QuantileCase{"disc1", disc1, 1.0f / 6.0f, 5.0f / 6.0f, 9, 11, 127, 0, 127},
                                         QuantileCase{"disc3", disc3, 1.0f / 6.0f, 5.0f / 6.0f, 23, 31, 127, 0, 127},
                                         QuantileCase{"disc5", disc5, 1.0f / 6.0f, 5.0f / 6.0f, 24, 40, 127, 0, 127},
                                         QuantileCase{"disc5Median", disc5, 0.5f, 0.3f, 19, 27, 255, 0, 255},
                                         QuantileCase{"disc4Even", disc4, 0.3f, 0.9f, 21, 26, 255, 0, 255},
                                         QuantileCase{"disc9Large", disc9, 0.2f, 0.6f, 30, 45, 63, 0, 63},
                                         QuantileCase{"disc7", disc7, 1.0f / 6.0f, 5.0f / 6.0f, 26, 35, 127, 0, 127},
                                         QuantileCase{"disc7Clamped", disc7, 0.45f, 0.55f, 24, 30, 255, 60, 190},
                                         QuantileCase{"disc11", disc11, 0.15f, 0.85f, 28, 33, 255, 0, 255},
                                         QuantileCase{"ragged", ragged, 0.25f, 0.75f, 22, 29, 255, 0, 255},
                                         QuantileCase{"fewLevels", disc5, 0.37f, 0.61f, 25, 25, 1, 0, 255},
                                         QuantileCase{"offsetRange", disc3, 0.4f, 0.8f, 17, 19, 255, 40, 200},
                                         QuantileCase{"sparseBits", disc3, 1.0f / 6.0f, 5.0f / 6.0f, 14, 15, 3, 0, 3},
                                         QuantileCase{"singleRow", disc3, 0.1f, 0.9f, 3, 40, 127, 0, 127},
                                         QuantileCase{"singleColumn", disc3, 0.1f, 0.9f, 40, 3, 127, 0, 127}),
                         [](const testing::TestParamInfo<QuantileCase>& info) { return std::string(info.param.name); });

TEST(TextureQuantileFilterExtremes, QuantileZeroIsMinimumAndOneIsMaximum) {
    for (int s : {1, 3, 5}) {
        SCOPED_TRACE(s);
        const tc::WindowMask mask = tc::makeDiscMask(s);
        // Confirms the size of the window first, so that the minimum and maximum below are taken
        // over the cells they are meant to cover.
        ASSERT_EQ(cellCount(mask), s == 1 ? 1 : s == 3 ? 9 : 21);
        const ByteArray in = randomArray<unsigned char>(30, 37, 0, 0, 255, 99u + (unsigned)s);
        PairArray out(in.shape());
        const float q[2] = {0.0f, 1.0f};
        const IntBox box = tc::slidingQuantileFilter(out, in, mask, q, 0, 255, ProgressRange());
        for (int i = box.lower[0]; i <= box.upper[0]; ++i)
            for (int j = box.lower[1]; j <= box.upper[1]; ++j) {
                // Each start value is the far end of the byte range, so the first masked cell
                // replaces it; the mask is known to have one.
                int mn = 255, mx = 0;
                for (int a = 0; a < s; ++a)
                    for (int b = 0; b < s; ++b)
                        if (mask(a, b)) {
                            mn = std::min(mn, (int)in(i + a, j + b));
                            mx = std::max(mx, (int)in(i + a, j + b));
                        }
                ASSERT_EQ(out(i, j)[0], mn);
                ASSERT_EQ(out(i, j)[1], mx);
            }
        if (s == 1) {
            // With a window of one cell the centre box is the whole input and both quantiles are
            // the sample itself, so the first slot must be a copy.
            EXPECT_TRUE(blitz::all(out.extractComponent((unsigned char)0, 0, 2) == in));
        }
    }
}

TEST(TextureQuantileFilterExtremes, HalfwayInterpolatesAndRoundsUp) {
    struct Case {
        unsigned char a, b;
        int expected;
    };
    // With two cells and q = 0.5 the rank is 1.5. The pair 10, 11 gives 10 + trunc(0.5 + 0.5) =
    // 11, the halfway case that must go up; 20, 10 gives the same as 10, 20 because the window is
    // ranked, not read in order.
    const Case cases[] = {{10, 20, 15}, {10, 11, 11}, {20, 10, 15}, {7, 7, 7}};
    for (const Case& c : cases) {
        ByteArray in(1, 2);
        in(0, 0) = c.a;
        in(0, 1) = c.b;
        PairArray out(1, 1);
        const float q[2] = {0.5f, 0.5f};
        tc::slidingQuantileFilter(out, in, pairRow(), q, 0, 255, ProgressRange());
        EXPECT_EQ(out(0, 0)[0], c.expected) << (int)c.a << "," << (int)c.b;
        EXPECT_EQ(out(0, 0)[1], c.expected);
    }
}

TEST(TextureQuantileFilterExtremes, RankWithinOneThousandthOfAnIntegerIsNotInterpolated) {
    // Nine cells in one row; the values are wide apart so that any
    // interpolation across the gap would show.
    struct Case {
        float q;
        int zeros;
        int expected;
    };
    // Interpolating in the first two rows would give trunc(0.5 + 1000 * 0.0008) = 1 instead of 0,
    // and trunc(0.5 + 1000 * 0.9992) = 999 instead of 1000, so both values show whether the rank
    // was taken as exactly 5. At 5.016 the distance is above 0.001 and interpolation must happen.
    const Case cases[] = {
        {0.5001f, 5, 0},    // rank 5.0008: the fifth value, 0
        {0.4999f, 4, 1000}, // rank 4.9992: the fifth value, 1000
        {0.502f, 5, 16},    // rank 5.016: 0 + trunc(0.5 + 1000 * 0.016)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.q);
        WordArray in(1, 9);
        for (int j = 0; j < 9; ++j) in(0, j) = j < c.zeros ? 0 : 1000;
        WordArray out(1, 1);
        out = 7;
        // Cells (0, -8..0) reflected read in(x + (0, 0..8)).
        const IntBox box = tc::slidingWindowFilter(maskFrom(0, -8, 1, 9, std::vector<int>(9, 1)), out, in, c.q, 0, 1000,
                                                   ProgressRange());
        ASSERT_EQ(box, IntBox::fromBounds(0, 0, 0, 0));
        EXPECT_EQ(out(0, 0), c.expected);
    }
}

TEST(TextureQuantileFilterEdges, EmptyWindowZeroesTheWholeOutput) {
    const ByteArray in = randomArray<unsigned char>(6, 7, 0, 0, 255, 5u);
    PairArray out(blitz::Range(-1, 8), blitz::Range(-2, 9));
    out = tc::BytePair(9, 9);
    const tc::WindowMask none = maskFrom(0, 0, 2, 2, {0, 0, 0, 0});
    const float q[2] = {0.2f, 0.8f};
    const IntBox box = tc::slidingQuantileFilter(out, in, none, q, 0, 255, ProgressRange());
    // The box still follows the mask's domain: a 2 x 2 window on 6 x 7 cells has centres 0..4 by
    // 0..5. The zeros go further than that box and fill the whole output, from row -1 to 8 and
    // column -2 to 9.
    EXPECT_EQ(box, IntBox::fromBounds(0, 0, 4, 5));
    EXPECT_TRUE(blitz::all(out.extractComponent((unsigned char)0, 0, 2) == 0));
    EXPECT_TRUE(blitz::all(out.extractComponent((unsigned char)0, 1, 2) == 0));
}

TEST(TextureQuantileFilterEdges, WindowLargerThanInputWritesNothing) {
    const ByteArray in = randomArray<unsigned char>(3, 3, 0, 0, 255, 6u);
    PairArray out(3, 3);
    out = tc::BytePair(9, 9);
    const float q[2] = {0.2f, 0.8f};
    // No centre lets five cells fit into three, so the box is empty and the output keeps its 9s;
    // it is not zeroed as it is for a window without set cells.
    EXPECT_TRUE(tc::slidingQuantileFilter(out, in, tc::makeDiscMask(5), q, 0, 255, ProgressRange()).empty());
    EXPECT_TRUE(blitz::all(out.extractComponent((unsigned char)0, 0, 2) == 9));
}

TEST(TextureQuantileFilterEdges, OutputSmallerThanCentreBoxIsWrittenOnlyWhereItExists) {
    const ByteArray in = randomArray<unsigned char>(20, 20, 0, 0, 255, 8u);
    PairArray full(20, 20), part(blitz::Range(5, 9), blitz::Range(-3, 6));
    const float q[2] = {0.3f, 0.7f};
    const tc::WindowMask mask = tc::makeDiscMask(3);
    tc::slidingQuantileFilter(full, in, mask, q, 0, 255, ProgressRange());
    const IntBox box = tc::slidingQuantileFilter(part, in, mask, q, 0, 255, ProgressRange());
    // The centres are 0..17 in both directions and part covers rows 5..9 and columns -3..6, so the
    // filter writes and returns the overlap. Columns -3 to -1 are left out of the comparison
    // because nothing is computed for them.
    ASSERT_EQ(box, IntBox::fromBounds(5, 0, 9, 6));
    for (int i = 5; i <= 9; ++i)
        for (int j = 0; j <= 6; ++j) {
            EXPECT_EQ(part(i, j)[0], full(i, j)[0]);
            EXPECT_EQ(part(i, j)[1], full(i, j)[1]);
        }
}

TEST(TextureQuantileFilterEdges, EmptyValueRangeIsRejected) {
    // The cells are not filled, since the range 10..9 must be refused whatever the input holds.
    const ByteArray in(4, 4);
    PairArray out(4, 4);
    const float q[2] = {0.2f, 0.8f};
    EXPECT_THROW(tc::slidingQuantileFilter(out, in, tc::makeDiscMask(3), q, 10, 9, ProgressRange()),
                 std::invalid_argument);
}

// ---------------------------------------------------------------- one-quantile filter

template <typename T>
void expectReflectedFilter(const tc::WindowMask& mask, const blitz::Array<T, 2>& in, float q, int lo, int hi) {
    // The output reaches three cells beyond the input on each side, so writes outside the expected
    // box can be seen.
    blitz::Array<T, 2> out(blitz::Range(in.lbound(0) - 3, in.ubound(0) + 3),
                           blitz::Range(in.lbound(1) - 3, in.ubound(1) + 3));
    // Cast to a byte, 12345 becomes 57. A filtered sample may have that value too, so the fill is
    // looked for just outside the expected box.
    out = (T)12345;
    const IntBox written = tc::slidingWindowFilter<T>(mask, out, in, q, lo, hi, ProgressRange());
    const IntBox inBox = IntBox::domainOf(in), m = IntBox::domainOf(mask);
    // The window is read at x - m, so the mask's bounds change sides: the lower limit grows by the
    // mask's upper bound and the upper limit moves by its lower bound. For a 3-wide disc on rows 4
    // to 18 the box is rows 6 to 18, where a window read at x + m would give 4 to 16.
    const IntBox expectedBox = IntBox::fromBounds(inBox.lower[0] + m.upper[0], inBox.lower[1] + m.upper[1],
                                                  inBox.upper[0] + m.lower[0], inBox.upper[1] + m.lower[1]);
    // A failed ASSERT leaves this helper alone; the calling test goes on with its next call.
    ASSERT_EQ(written, expectedBox);
    for (int i = out.lbound(0); i <= out.ubound(0); ++i)
        for (int j = out.lbound(1); j <= out.ubound(1); ++j) {
            if (!expectedBox.contains(i, j)) {
                ASSERT_EQ(out(i, j), (T)12345);
                continue;
            }
            ASSERT_EQ((int)out(i, j), sortedQuantile(windowValues(in, mask, i, j, -1, lo, hi), q)) << i << "," << j;
        }
}

TEST(TextureWindowFilter, ReflectsTheWindowThroughTheOrigin) {
    // An asymmetric window: a reflection mistake reads the wrong cells.
    const tc::WindowMask lopsided = maskFrom(0, 0, 3, 2, {1, 1, 0, 1, 0, 0});
    // The three calls also move the input's base, with rows from 2, from -3 and from 0, so the
    // reflection is checked together with the index offset.
    expectReflectedFilter<unsigned char>(lopsided, randomArray<unsigned char>(16, 18, 2, 5, 255, 31u), 0.5f, 0, 255);
    expectReflectedFilter<unsigned char>(ragged(), randomArray<unsigned char>(21, 17, -3, 0, 255, 32u), 0.3f, 0, 255);
    expectReflectedFilter<unsigned char>(tc::makeDiscMask(5), randomArray<unsigned char>(19, 23, 0, 0, 127, 33u),
                                         5.0f / 6.0f, 0, 127);
}

TEST(TextureWindowFilter, SixteenBitSamplesUseTheFullRange) {
    expectReflectedFilter<unsigned short>(ragged(), randomArray<unsigned short>(18, 20, 0, 0, 65535, 41u), 0.35f, 0,
                                          65535);
    expectReflectedFilter<unsigned short>(tc::makeDiscMask(7), randomArray<unsigned short>(21, 24, 0, 0, 65535, 44u),
                                          0.35f, 0, 65535);
    // The samples go up to 65535 but the range ends at 32768, so about half of them are clamped to
    // the top before ranking.
    expectReflectedFilter<unsigned short>(tc::makeDiscMask(7), randomArray<unsigned short>(20, 22, 0, 0, 65535, 40u),
                                          0.6f, 0, 32768);
    expectReflectedFilter<unsigned short>(tc::makeDiscMask(3), randomArray<unsigned short>(15, 14, 4, 4, 32768, 42u),
                                          0.7f, 0, 32768);
    // Values above the range count as its top.
    expectReflectedFilter<unsigned short>(tc::makeDiscMask(3), randomArray<unsigned short>(15, 14, 0, 0, 65535, 43u),
                                          0.5f, 0, 32768);
}

TEST(TextureWindowFilter, SixteenBitValuesAroundBlockEdgesAndFarApart) {
    // Values next to multiples of 32 and at both ends of the range, so that
    // cursors cross long empty stretches in both directions.
    const int levels[] = {0, 1, 31, 32, 33, 63, 64, 95, 1000, 32767, 32768, 65472, 65503, 65504, 65535};
    WordArray in(26, 31);
    std::mt19937 rng(45u);
    for (int i = 0; i < 26; ++i)
        for (int j = 0; j < 31; ++j) in(i, j) = (unsigned short)levels[rng() % std::size(levels)];
    // Quantiles 0 and 1 ask for the lowest and highest sample of the window, which jump between
    // the ends of the range as the window moves; those between land on ranks with and without
    // interpolation.
    for (float q : {0.0f, 0.3f, 0.5f, 0.77f, 1.0f}) {
        SCOPED_TRACE(q);
        expectReflectedFilter<unsigned short>(tc::makeDiscMask(3), in, q, 0, 65535);
        expectReflectedFilter<unsigned short>(ragged(), in, q, 0, 65535);
        expectReflectedFilter<unsigned short>(tc::makeDiscMask(7), in, q, 0, 65535);
    }
}

TEST(TextureWindowFilter, CentredThreeByThreeHalfQuantileIsTheMedian) {
    const tc::WindowMask box3 = maskFrom(-1, -1, 3, 3, std::vector<int>(9, 1));
    const WordArray in = randomArray<unsigned short>(24, 26, 0, 0, 65535, 51u);
    WordArray out(in.shape());
    out = 0;
    const IntBox box = tc::slidingWindowFilter<unsigned short>(box3, out, in, 0.5f, 0, 65535, ProgressRange());
    // A centred window loses one row or column at every side, unlike the discs based at (0, 0),
    // which lose theirs at one end. Being symmetric, it also reads the same cells with or without
    // the reflection.
    ASSERT_EQ(box, IntBox::fromBounds(1, 1, 22, 24));
    for (int i = 1; i <= 22; ++i)
        for (int j = 1; j <= 24; ++j) {
            std::vector<int> v;
            for (int a = -1; a <= 1; ++a)
                for (int b = -1; b <= 1; ++b) v.push_back(in(i + a, j + b));
            // For nine cells and q = 0.5 the rank is exactly 5, which is index 4 here; nth_element
            // puts the right value there without sorting the rest.
            std::nth_element(v.begin(), v.begin() + 4, v.end());
            ASSERT_EQ(out(i, j), v[4]);
        }
}

template <typename T>
void expectSquareMatchesPaddedSquare(const blitz::Array<T, 2>& in, float q, int lo, int hi) {
    // The full 3 x 3 window has a route of its own; the same nine cells
    // inside a wider window domain (an empty fourth column) take the general
    // one.
    const tc::WindowMask square = maskFrom(-1, -1, 3, 3, std::vector<int>(9, 1));
    const tc::WindowMask padded = maskFrom(-1, -1, 3, 4, {1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0});
    blitz::Array<T, 2> a = sameDomain<T>(in), b = sameDomain<T>(in);
    const IntBox boxA = tc::slidingWindowFilter<T>(square, a, in, q, lo, hi, ProgressRange());
    const IntBox boxB = tc::slidingWindowFilter<T>(padded, b, in, q, lo, hi, ProgressRange());
    const IntBox both = boxA.intersection(boxB);
    // The empty fourth column still widens the mask's domain to -1..2, so the padded box begins
    // one column later and has one cell less in each row. This also proves that the overlap is not
    // empty by mistake.
    ASSERT_EQ(both.area(), boxA.area() - boxA.rows());
    for (int i = both.lower[0]; i <= both.upper[0]; ++i)
        for (int j = both.lower[1]; j <= both.upper[1]; ++j) ASSERT_EQ(a(i, j), b(i, j)) << i << "," << j;
}

TEST(TextureWindowFilter, FullSquareAgreesWithTheGeneralWindow) {
    // The list holds both ends, ranks that need interpolation, the exact median, and 0.5001, whose
    // rank of 5.0008 must be taken as 5 by both routes.
    for (float q : {0.0f, 1.0f / 6.0f, 0.3f, 0.5f, 0.5001f, 0.62f, 5.0f / 6.0f, 1.0f}) {
        SCOPED_TRACE(q);
        expectSquareMatchesPaddedSquare<unsigned char>(randomArray<unsigned char>(37, 45, 2, -3, 255, 46u), q, 0, 255);
        // The samples cover 0..255 but the range is 30..180, so both routes must clamp in the same
        // way.
        expectSquareMatchesPaddedSquare<unsigned char>(randomArray<unsigned char>(21, 19, 0, 0, 255, 47u), q, 30, 180);
        expectSquareMatchesPaddedSquare<unsigned short>(randomArray<unsigned short>(23, 29, 0, 0, 65535, 48u), q, 0,
                                                        65535);
        expectSquareMatchesPaddedSquare<unsigned short>(randomArray<unsigned short>(17, 18, 0, 0, 65535, 49u), q, 0,
                                                        32768);
    }
}

// ---------------------------------------------------------------- progress

TEST(TextureFilterProgress, ReportsEveryTwoHundredFiftySixthRowWithoutText) {
    // The first output row of the 3 x 3 window lies two rows into the input.
    struct Case {
        int size;
        int firstRow, rows;
        int firstOutputRow, outputRows;
        std::vector<int> reportedRows;
    };
    // Reports fall on output rows whose own index is a multiple of 256, not on every 256th row
    // counted from the start. Rows 100 to 899 therefore report at 256, 512 and 768, rows 1 to 200
    // never do, and with the 3-wide disc row 0 is not an output row and gives no report.
    const Case cases[] = {{1, 0, 600, 0, 600, {0, 256, 512}},
                          {1, 100, 800, 100, 800, {256, 512, 768}},
                          {1, 1, 200, 1, 200, {}},
                          {3, 0, 600, 2, 598, {256, 512}},
                          {3, 254, 300, 256, 298, {256, 512}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " first row " << c.firstRow);
        const ByteArray in = randomArray<unsigned char>(c.rows, 5, c.firstRow, 0, 255, 61u);
        ByteArray out = sameDomain<unsigned char>(in);
        zvtest::QuietProgressRecorder rec;
        ProgressRange root(&rec);
        // The root is moved to 0.2 first so that the stage has a start other than zero. These
        // steps may report themselves, so the recorder is cleared before the filter runs.
        root.setProgress(0.2f);
        ProgressRange stage(root, 0.6f); // covers 0.2 to 0.6 of the root
        rec.reports.clear();
        rec.texts.clear();
        const IntBox box =
            tc::slidingWindowFilter<unsigned char>(tc::makeDiscMask(c.size), out, in, 0.5f, 0, 255, stage);
        ASSERT_EQ(box.lower[0], c.firstOutputRow);
        ASSERT_EQ(box.rows(), c.outputRows);
        ASSERT_EQ(rec.reports.size(), c.reportedRows.size());
        for (std::size_t k = 0; k < c.reportedRows.size(); ++k) {
            // The reported row counts as done, hence the + 1. In the first case row 256 gives f =
            // 257 / 600, about 0.428, and a report of 0.2 + 0.428 * 0.4, about 0.371.
            const float f = (float)(c.reportedRows[k] - c.firstOutputRow + 1) / (float)c.outputRows;
            EXPECT_FLOAT_EQ(rec.reports[k], (1.0f - f) * 0.2f + f * 0.6f);
            EXPECT_TRUE(rec.texts[k].empty());
        }
    }
}

TEST(TextureFilterProgress, CancelFromTheReceiverLeavesTheFilter) {
    const ByteArray in = randomArray<unsigned char>(10, 10, 0, 0, 255, 62u);
    PairArray out(10, 10);
    Canceller cancel;
    ProgressRange range;
    // The receiver is set after construction, so nothing has been reported yet and the exception
    // must come from a report made inside the filter call.
    range.receiver = &cancel;
    const float q[2] = {0.2f, 0.8f};
    EXPECT_THROW(tc::slidingQuantileFilter(out, in, tc::makeDiscMask(3), q, 0, 255, range), ZvExCancel);
}

// ---------------------------------------------------------------- texture item

/** The texture item by definition: edge-clamped coordinates and sorted windows. */
void referenceTexture(const ByteArray& plane, int window, int bits, float t, ByteArray& lower, ByteArray& upper) {
    const IntBox d = IntBox::domainOf(plane);
    // The disc is one cell wider than the window setting: window 2 uses the 3-wide disc.
    const tc::WindowMask disc = tc::makeDiscMask(window + 1);
    // Samples lose their low bits before ranking; with 7 bits a sample of 201 becomes 100.
    const int shift = 8 - bits;
    // Coordinates outside the plane are moved to the nearest border cell, so each window has its
    // full number of values even at a corner or on a plane smaller than the disc.
    auto clampRow = [&](int i) { return std::clamp(i, d.lower[0], d.upper[0]); };
    auto clampCol = [&](int j) { return std::clamp(j, d.lower[1], d.upper[1]); };
    blitz::Array<int, 2> q0 = sameDomain<int>(plane), q1 = sameDomain<int>(plane);
    for (int i = d.lower[0]; i <= d.upper[0]; ++i)
        for (int j = d.lower[1]; j <= d.upper[1]; ++j) {
            std::vector<int> v;
            for (int a = disc.lbound(0); a <= disc.ubound(0); ++a)
                for (int b = disc.lbound(1); b <= disc.ubound(1); ++b)
                    if (disc(a, b)) v.push_back(plane(clampRow(i + a), clampCol(j + b)) >> shift);
            // The first pass takes quantile t for the lower result and 1 - t for the upper one,
            // from the same window.
            q0(i, j) = sortedQuantile(v, t);
            q1(i, j) = sortedQuantile(v, 1.0f - t);
        }
    // The second pass needs neighbours from the finished first pass, so it cannot share its loop.
    // It reads at i - a where the first read at i + a: with a 3-wide disc, rows i to i + 2
    // followed by i - 2 to i give a result centred on i. The quantiles are swapped; for t = 0 the
    // lower result is the maximum of minima and the upper one the minimum of maxima.
    for (int i = d.lower[0]; i <= d.upper[0]; ++i)
        for (int j = d.lower[1]; j <= d.upper[1]; ++j) {
            std::vector<int> v0, v1;
            for (int a = disc.lbound(0); a <= disc.ubound(0); ++a)
                for (int b = disc.lbound(1); b <= disc.ubound(1); ++b)
                    if (disc(a, b)) {
                        v0.push_back(q0(clampRow(i - a), clampCol(j - b)));
                        v1.push_back(q1(clampRow(i - a), clampCol(j - b)));
                    }
            lower(i, j) = (unsigned char)sortedQuantile(v0, 1.0f - t);
            upper(i, j) = (unsigned char)sortedQuantile(v1, t);
        }
}

struct TextureCase {
    // Used as the end of the test's name, so it must be unique among the cases and hold letters,
    // digits or underscores.
    const char* name;
    int rows, cols, base0, base1;
    int window, bits;
    float t;
};

class TextureItemReference : public testing::TestWithParam<TextureCase> {};

TEST_P(TextureItemReference, MatchesTheDefinitionIncludingTheBorders) {
    const TextureCase& c = GetParam();
    const ByteArray plane = randomArray<unsigned char>(c.rows, c.cols, c.base0, c.base1, 255, 81u + (unsigned)c.cols);
    ByteArray lower = sameDomain<unsigned char>(plane), upper = sameDomain<unsigned char>(plane);
    ByteArray wantLower = sameDomain<unsigned char>(plane), wantUpper = sameDomain<unsigned char>(plane);
    tc::textureItem(lower, upper, plane, c.window, c.bits, c.t, ProgressRange());
    referenceTexture(plane, c.window, c.bits, c.t, wantLower, wantUpper);
    for (int i = plane.lbound(0); i <= plane.ubound(0); ++i)
        for (int j = plane.lbound(1); j <= plane.ubound(1); ++j) {
            ASSERT_EQ(lower(i, j), wantLower(i, j)) << i << "," << j;
            ASSERT_EQ(upper(i, j), wantUpper(i, j)) << i << "," << j;
            // The result stays in the reduced scale and is not stretched back: with 7 bits no
            // value may exceed 127.
            ASSERT_LE(lower(i, j), (1 << c.bits) - 1);
        }
}

// The small planes put the weight on the borders. A 7-wide disc on 2 x 3 pixels reads mostly
// repeated border cells, one row or one column leaves one direction entirely to clamping, and a
// single pixel at (3, 3) has nothing but itself to read. Window 1 gives a disc two cells wide, and
// window 3 an even disc that has no centre cell.
INSTANTIATE_TEST_SUITE_P(Settings, TextureItemReference,
                         testing::Values(TextureCase{"defaults", 37, 53, 0, 0, 2, 7, 1.0f / 6.0f},
                                         TextureCase{"patchOrigin", 21, 26, 5, 7, 2, 7, 1.0f / 6.0f},
                                         TextureCase{"wideDisc", 20, 31, 0, 0, 4, 6, 0.25f},
                                         TextureCase{"evenDisc", 18, 19, 0, 0, 3, 8, 0.1f},
                                         TextureCase{"largeDisc", 19, 23, 0, 0, 6, 7, 1.0f / 6.0f},
                                         TextureCase{"twoCellDisc", 15, 16, 0, 0, 1, 5, 0.0f},
                                         TextureCase{"median", 16, 17, 0, 0, 2, 8, 0.5f},
                                         TextureCase{"oneRow", 1, 29, 0, 0, 2, 7, 1.0f / 6.0f},
                                         TextureCase{"oneColumn", 29, 1, 0, 0, 2, 7, 1.0f / 6.0f},
                                         TextureCase{"smallerThanWindow", 2, 3, 0, 0, 6, 8, 0.2f},
                                         TextureCase{"singlePixel", 1, 1, 3, 3, 2, 7, 1.0f / 6.0f}),
                         [](const testing::TestParamInfo<TextureCase>& info) { return std::string(info.param.name); });

TEST(TextureItem, WindowOffCopiesThePlaneIntoBothSlots) {
    // Strided views as the texture pass uses them: a component of 4-byte
    // pixels in, two components of 6-byte keys out.
    blitz::Array<Pixel, 2> image(blitz::Range(2, 12), blitz::Range(-1, 14));
    std::mt19937 rng(91u);
    for (int i = 2; i <= 12; ++i)
        for (int j = -1; j <= 14; ++j)
            image(i, j) = Pixel((unsigned char)rng(), (unsigned char)rng(), (unsigned char)rng(), 255);
    blitz::Array<Key, 2> keys = sameDomain<Key>(image);
    // The fill of 3 marks the key bytes that the call must leave alone; they lie between the ones
    // it writes.
    keys = Key(3, 3, 3, 3, 3, 3);
    const ByteArray plane = image.extractComponent((unsigned char)0, 1, 4);
    // Window 0 bypasses the bit depth as well: 7 bits are asked for, but the slots must receive
    // the full 8-bit samples. Component 1 of the image goes to key bytes 1 and 4.
    tc::textureItem(keys.extractComponent((unsigned char)0, 1, 6), keys.extractComponent((unsigned char)0, 4, 6), plane,
                    0, 7, 1.0f / 6.0f, ProgressRange());
    EXPECT_TRUE(blitz::all(keys.extractComponent((unsigned char)0, 1, 6) == plane));
    EXPECT_TRUE(blitz::all(keys.extractComponent((unsigned char)0, 4, 6) == plane));
    for (int c : {0, 2, 3, 5}) EXPECT_TRUE(blitz::all(keys.extractComponent((unsigned char)0, c, 6) == 3)) << c;
}

TEST(TextureItem, ConstantPlaneGivesTheQuantisedValueEverywhere) {
    struct Case {
        int bits;
        unsigned char value;
        int expected;
    };
    // Every quantile of equal values is that value, so the window size cannot matter and the shift
    // alone remains: 201 >> 1 = 100, 201 >> 8 = 0, 255 >> 5 = 7 and 17 >> 3 = 2.
    const Case cases[] = {{7, 201, 100}, {8, 201, 201}, {0, 201, 0}, {3, 255, 7}, {5, 17, 2}};
    for (const Case& c : cases) {
        for (int window : {1, 2, 5}) {
            SCOPED_TRACE(testing::Message() << "bits " << c.bits << " window " << window);
            ByteArray plane(13, 17), lower(13, 17), upper(13, 17);
            plane = c.value;
            tc::textureItem(lower, upper, plane, window, c.bits, 1.0f / 6.0f, ProgressRange());
            EXPECT_TRUE(blitz::all(lower == c.expected));
            EXPECT_TRUE(blitz::all(upper == c.expected));
        }
    }
}

TEST(TextureItem, BitDepthIsClampedToZeroToEight) {
    const ByteArray plane = randomArray<unsigned char>(19, 23, 0, 0, 255, 92u);
    struct Case {
        int asked, effective;
    };
    // A depth above 8 would ask for a negative shift and one below 0 for a shift past the whole
    // byte, so each must act like the nearest end of 0..8.
    const Case cases[] = {{11, 8}, {9, 8}, {-2, 0}};
    for (const Case& c : cases) {
        ByteArray l1(plane.shape()), u1(plane.shape()), l2(plane.shape()), u2(plane.shape());
        tc::textureItem(l1, u1, plane, 2, c.asked, 1.0f / 6.0f, ProgressRange());
        tc::textureItem(l2, u2, plane, 2, c.effective, 1.0f / 6.0f, ProgressRange());
        EXPECT_TRUE(blitz::all(l1 == l2)) << c.asked;
        EXPECT_TRUE(blitz::all(u1 == u2)) << c.asked;
    }
    ByteArray l(plane.shape()), u(plane.shape());
    tc::textureItem(l, u, plane, 2, 0, 1.0f / 6.0f, ProgressRange());
    // At depth 0 all eight bits are shifted out, so both slots are zero whatever the plane holds.
    EXPECT_TRUE(blitz::all(l == 0) && blitz::all(u == 0));
}

TEST(TextureItem, LowerEnvelopeNeverExceedsUpperEnvelope) {
    const ByteArray plane = randomArray<unsigned char>(40, 45, 0, 0, 255, 93u);
    ByteArray lower(plane.shape()), upper(plane.shape());
    tc::textureItem(lower, upper, plane, 2, 7, 1.0f / 6.0f, ProgressRange());
    EXPECT_TRUE(blitz::all(lower <= upper));
    // Equal slots would satisfy the check above as well; at least one pixel must show a real gap
    // between them.
    EXPECT_TRUE(blitz::any(lower < upper));
}

TEST(TextureItem, SlotsThatDoNotCoverThePlaneAreRejected) {
    const ByteArray plane(blitz::Range(0, 9), blitz::Range(0, 9));
    ByteArray small(blitz::Range(0, 9), blitz::Range(1, 9)), fine(10, 10);
    // The small slot lacks column 0. It is tried as the lower slot with a window and as the upper
    // slot with window 0, so the plain copy must check its slots too.
    EXPECT_THROW(tc::textureItem(small, fine, plane, 2, 7, 0.2f, ProgressRange()), std::invalid_argument);
    EXPECT_THROW(tc::textureItem(fine, small, plane, 0, 7, 0.2f, ProgressRange()), std::invalid_argument);
}

TEST(TextureItem, ComponentsOnSeparateThreadsMatchOneThread) {
    // The texture pass writes disjoint components of one key array from
    // several threads; the bytes must not depend on that.
    const int rows = 97, cols = 131;
    blitz::Array<Pixel, 2> image(rows, cols);
    std::mt19937 rng(94u);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            image(i, j) = Pixel((unsigned char)(i + (rng() & 31)), (unsigned char)(j * 2 + (rng() & 15)),
                                (unsigned char)rng(), 255);
    // Item i reads image component 2 - i and writes key bytes i and i + 3. The three items thus
    // fill six different bytes of each key and never write the same one, which is what allows them
    // to run side by side.
    auto item = [&](blitz::Array<Key, 2>& keys, int i) {
        tc::textureItem(keys.extractComponent((unsigned char)0, i, 6),
                        keys.extractComponent((unsigned char)0, i + 3, 6),
                        image.extractComponent((unsigned char)0, 2 - i, 4), 2, 7, 1.0f / 6.0f, ProgressRange());
    };
    blitz::Array<Key, 2> serial(rows, cols), parallel(rows, cols);
    serial = Key(0, 0, 0, 0, 0, 0);
    parallel = Key(0, 0, 0, 0, 0, 0);
    for (int i = 0; i < 3; ++i) item(serial, i);
    {
        boost::thread_group threads;
        // The loop variable is captured by value because it changes while the threads start; item
        // and parallel are captured by reference and must live until the join.
        for (int i = 0; i < 3; ++i) threads.create_thread([&, i] { item(parallel, i); });
        // The comparison below may read the array only after all three threads have ended.
        threads.join_all();
    }
    for (int c = 0; c < 6; ++c)
        EXPECT_TRUE(blitz::all(serial.extractComponent((unsigned char)0, c, 6) ==
                               parallel.extractComponent((unsigned char)0, c, 6)))
            << c;
}

TEST(TextureItems, BandsOnAnyNumberOfWorkersGiveTheBytesOfOneItemAtATime) {
    // Tall enough for several bands of rows, with an index base of its own;
    // the windows take the 3 x 3, the sorted and the running-histogram filters,
    // and window 0 copies.
    const int rows = 613, cols = 37, row0 = -5, col0 = 3;
    blitz::Array<Pixel, 2> image(blitz::Range(row0, row0 + rows - 1), blitz::Range(col0, col0 + cols - 1));
    std::mt19937 rng(95u);
    for (int i = image.lbound(0); i <= image.ubound(0); ++i)
        for (int j = image.lbound(1); j <= image.ubound(1); ++j)
            image(i, j) = Pixel((unsigned char)(i / 3 + (rng() & 63)), (unsigned char)(j * 5 + (rng() & 7)),
                                (unsigned char)rng(), 255);
    for (int window : {0, 1, 2, 5, 9}) {
        // The expected bytes come from textureItem, called once per item over the full height, so
        // they contain no band borders.
        blitz::Array<Key, 2> want = sameDomain<Key>(image);
        want = Key(0, 0, 0, 0, 0, 0);
        for (int i = 0; i < 3; ++i)
            tc::textureItem(want.extractComponent((unsigned char)0, i, 6),
                            want.extractComponent((unsigned char)0, i + 3, 6),
                            image.extractComponent((unsigned char)0, 2 - i, 4), window, 7, 1.0f / 6.0f,
                            ProgressRange());
        for (int threads : {1, 3, 8}) {
            SCOPED_TRACE(testing::Message() << "window " << window << ", " << threads << " workers");
            blitz::Array<Key, 2> keys = sameDomain<Key>(image);
            keys = Key(0, 0, 0, 0, 0, 0);
            std::vector<tc::TexturePlanes> items(3);
            for (int i = 0; i < 3; ++i) {
                // reference() makes the slot a view of the key array, so results land in keys.
                // Assigning with = would copy cells in Blitz++ and leave the slot without a link
                // to them.
                items[(std::size_t)i].lowerSlot.reference(keys.extractComponent((unsigned char)0, i, 6));
                items[(std::size_t)i].upperSlot.reference(keys.extractComponent((unsigned char)0, i + 3, 6));
                items[(std::size_t)i].plane.reference(image.extractComponent((unsigned char)0, 2 - i, 4));
            }
            // Each run gets a pool control of its own, so no state is carried from one worker
            // count to the next.
            tc::PoolControl pool;
            tc::textureItems(items, window, 7, 1.0f / 6.0f, pool, threads);
            for (int c = 0; c < 6; ++c)
                EXPECT_TRUE(blitz::all(keys.extractComponent((unsigned char)0, c, 6) ==
                                       want.extractComponent((unsigned char)0, c, 6)))
                    << c;
        }
    }
}

TEST(TextureItems, SlotsThatDoNotCoverThePlaneAreRejected) {
    const ByteArray plane(blitz::Range(0, 9), blitz::Range(0, 9));
    std::vector<tc::TexturePlanes> items(1);
    items[0].plane.reference(plane);
    // The slot lacks column 0. The temporary array may go at once, since Blitz++ counts references
    // and the slot keeps its memory alive.
    items[0].lowerSlot.reference(ByteArray(blitz::Range(0, 9), blitz::Range(1, 9)));
    items[0].upperSlot.reference(ByteArray(10, 10));
    tc::PoolControl pool;
    // The pool reports a worker's exception as its failure message.
    EXPECT_THROW(tc::textureItems(items, 2, 7, 0.2f, pool, 2), const char*);
}

} // namespace

TEST(TextureQuantileFilterBands, BandsWithAndWithoutSamplesOutsideTheRangeGiveTheWholeResult) {
    // Values beyond 60 .. 190 only in the bottom rows: bands whose windows
    // reach none skip the clamping, the others clamp, also those that reach
    // them only through the window; either way each output equals the filter
    // over the whole plane.
    for (int s : {3, 5, 11}) {
        SCOPED_TRACE(s);
        const tc::WindowMask mask = tc::makeDiscMask(s);
        ByteArray in = randomArray<unsigned char>(60, 33, 0, 0, 255, 41u + static_cast<unsigned>(s));
        // Rows 0 to 49 are folded into the range: 60 + v % 131 runs from 60 to 190. Rows 50 to 59
        // keep their values from 0 to 255.
        for (int i = 0; i < 60; ++i)
            for (int j = 0; j < 33; ++j)
                if (i < 50) in(i, j) = static_cast<unsigned char>(60 + in(i, j) % 131);
        const float q[2] = {0.3f, 0.7f};
        PairArray whole(in.shape());
        const IntBox box = tc::slidingQuantileFilter(whole, in, mask, q, 60, 190, ProgressRange());
        PairArray banded(in.shape());
        // Bands are seven rows high and the last one may be shorter. For the 11-wide disc, the
        // band of rows 28 to 34 reads down to row 44 and meets no outside value, while the band of
        // rows 35 to 41 reads down to row 51 and must clamp although its own rows are all within
        // the range.
        for (int r0 = box.lower[0]; r0 <= box.upper[0]; r0 += 7) {
            const IntBox band = IntBox::fromBounds(r0, box.lower[1], std::min(box.upper[0], r0 + 6), box.upper[1]);
            PairArray view = banded(band.domain());
            // A Blitz++ slice takes the base of the array it was cut from, here 0, and not the
            // band's first row. Without this line the filter would compute the band of rows 7 to
            // 13 as if it were rows 0 to 6.
            view.reindexSelf(band.lower);
            // The input is passed whole; the view's domain alone limits the rows computed, so
            // windows can reach past the band's lower edge.
            tc::slidingQuantileFilter(view, in, mask, q, 60, 190, ProgressRange());
        }
        for (int i = box.lower[0]; i <= box.upper[0]; ++i)
            for (int j = box.lower[1]; j <= box.upper[1]; ++j) {
                ASSERT_EQ(banded(i, j)[0], whole(i, j)[0]) << i << "," << j;
                ASSERT_EQ(banded(i, j)[1], whole(i, j)[1]) << i << "," << j;
            }
    }
}
